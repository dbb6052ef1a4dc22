#include "ui/font_dialog.h"

#include "app/globals.h"
#include "app/toolkit.h"
#include "fonts/custom_fonts.h"
#include "platform/platform.h"
#include "ui/main_window.h"
#include "ui/qt_toolkit.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <filesystem>

namespace tarnwick {

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The open dialog; null once it is closed.
QPointer<QWidget> dialog;

// Boxes asked for over the dialog go over this window (none: the main window).
void setBoxParent(QWidget* window)
{
    if (auto* qt = dynamic_cast<QtToolkit*>(&toolkit()))
        qt->setFontDialog(window);
}

// Takes the dialog away and brings the main window back, before the closing notice.
void closeDialog()
{
    setBoxParent(nullptr);
    if (dialog) {
        dialog->hide();
        // Deleted once the click that closes it has been handled.
        dialog->deleteLater();
        dialog = nullptr;
    }
    if (root)
        root->show();
}

class FontDialog final : public QWidget {
public:
    explicit FontDialog(QWidget* owner) : QWidget(owner, Qt::Window) {}

protected:
    // The window's close button is "取消修改".
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        cancelFont(closeDialog);
    }
};

// The read-only field of a slot, twenty average characters wide, showing the
// slot's value with its end (the file name) in view.
class SlotField final : public QLineEdit {
public:
    explicit SlotField(TextVariable& value)
    {
        setReadOnly(true);
        value.bind([field = QPointer<QLineEdit>(this)](const std::string& text) {
            if (!field)
                return;
            field->setText(qs(text));
            field->setCursorPosition(static_cast<int>(field->text().size()));
        });
    }

    QSize sizeHint() const override
    {
        // Qt sizes a field for seventeen "x"; this one is twenty "0" wide.
        QSize size = QLineEdit::sizeHint();
        const QFontMetrics metrics(font());
        size.setWidth(size.width() - 17 * metrics.horizontalAdvance(QLatin1Char('x')) +
                      20 * metrics.horizontalAdvance(QLatin1Char('0')));
        return size;
    }
};

// A control centred in its grid cell, inside a frame that gives it its padding.
void place(QGridLayout* grid, QWidget* control, int row, int column, int span, int padX, int padY)
{
    auto* cell = new QWidget;
    auto* box = new QHBoxLayout(cell);
    box->setContentsMargins(padX, padY, padX, padY);
    box->addWidget(control);
    grid->addWidget(cell, row, column, 1, span, Qt::AlignCenter);
}

QPushButton* button(const char* text, const char* name)
{
    auto* b = new QPushButton(QString::fromUtf8(text));
    b->setObjectName(QString::fromUtf8(name));
    return b;
}

} // namespace

void fontRight()
{
    if (gamepath.empty())
        return;
    customFonts();
}

void customFonts()
{
    if (dialog) {
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    if (!beginCustomFonts())
        return;

    auto* window = new FontDialog(root);
    window->setObjectName("fontDialog");
    dialog = window;
    if (root)
        root->hide();
    window->setWindowTitle(QString::fromUtf8("自定义字体"));

    auto* grid = new QGridLayout(window);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);

    struct Slot {
        const char* label;
        TextVariable& value;
        const char* field;
        void (*select)();
    };
    const Slot rows[] = {
        {"主字体: ", mainFont, "mainFont", selectMainFont},
        {"战斗字体: ", fightFont, "fightFont", selectFightFont},
        {"DCT/DEX: ", dctdexFont, "dctdexFont", selectDCTDEXFont},
    };
    for (int row = 0; row < 3; ++row) {
        const Slot& slot = rows[row];
        place(grid, new QLabel(QString::fromUtf8(slot.label)), row, 0, 1, 0, 0);
        auto* field = new SlotField(slot.value);
        field->setObjectName(QString::fromUtf8(slot.field));
        place(grid, field, row, 1, 2, 0, 0);
        auto* choose = new QPushButton(QString::fromUtf8("选择字体"));
        QObject::connect(choose, &QPushButton::clicked, [select = slot.select] { select(); });
        place(grid, choose, row, 3, 1, 0, 0);
    }

    // Three buttons on overlapping pairs of columns, each centred on its pair.
    auto* confirm = button("确定修改", "confirmButton");
    QObject::connect(confirm, &QPushButton::clicked, [] { confimFont(closeDialog); });
    place(grid, confirm, 3, 0, 2, 3, 1);
    auto* restore = button("恢复默认", "defaultButton");
    QObject::connect(restore, &QPushButton::clicked, [] { defaultFont(closeDialog); });
    place(grid, restore, 3, 1, 2, 3, 0);
    auto* cancel = button("取消修改", "cancelButton");
    QObject::connect(cancel, &QPushButton::clicked, [] { cancelFont(closeDialog); });
    place(grid, cancel, 3, 2, 2, 3, 0);

    const std::filesystem::path icon = osPath(datafolder + "/tarnwick.ico");
    std::error_code ec;
    if (std::filesystem::exists(icon, ec))
        window->setWindowIcon(QIcon(QString::fromStdU16String(icon.u16string())));

    // The natural size decides the centring; the window is then a little larger and fixed.
    window->adjustSize();
    const QSize natural = window->sizeHint();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    window->setFixedSize(natural.width() + 3, natural.height() + 3);
    window->move((area.width() - natural.width()) / 2, (area.height() - natural.height()) / 2);
    window->show();

    setBoxParent(window);
    showNotice("需指定TTF字体（留空不修改）！", BoxParent::FontDialog);
}

} // namespace tarnwick
