#include "ui/font_dialog.h"

#include "app/globals.h"
#include "app/toolkit.h"
#include "fonts/custom_fonts.h"
#include "platform/platform.h"
#include "ui/guard.h"
#include "ui/main_window.h"
#include "ui/qt_helpers.h"
#include "ui/window_icon.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace tarnwick {

namespace {

// The open dialog; null once it is closed.
QPointer<QWidget> dialog;

// Takes the dialog away and brings the main window back, before the closing notice.
void closeDialog()
{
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
        guarded([] { cancelFont(closeDialog); });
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
        place(grid, new QLabel(QString::fromUtf8(slot.label)), row, 0, 1, 0, 0, Qt::AlignCenter);
        auto* field = new SlotField(slot.value);
        field->setObjectName(QString::fromUtf8(slot.field));
        place(grid, field, row, 1, 2, 0, 0, Qt::AlignCenter);
        auto* choose = button("选择字体");
        QObject::connect(choose, &QPushButton::clicked, guard(slot.select));
        place(grid, choose, row, 3, 1, 0, 0, Qt::AlignCenter);
    }

    // Three buttons on overlapping pairs of columns, each centred on its pair.
    auto* confirm = button("确定修改", "confirmButton");
    QObject::connect(confirm, &QPushButton::clicked, guard([] { confimFont(closeDialog); }));
    place(grid, confirm, 3, 0, 2, 3, 1, Qt::AlignCenter);
    auto* restore = button("恢复默认", "defaultButton");
    QObject::connect(restore, &QPushButton::clicked, guard([] { defaultFont(closeDialog); }));
    place(grid, restore, 3, 1, 2, 3, 0, Qt::AlignCenter);
    auto* cancel = button("取消修改", "cancelButton");
    QObject::connect(cancel, &QPushButton::clicked, guard([] { cancelFont(closeDialog); }));
    place(grid, cancel, 3, 2, 2, 3, 0, Qt::AlignCenter);

    const QIcon icon = iconFile();
    if (!icon.isNull())
        window->setWindowIcon(icon);
    centreAndFix(window, 3, 3);
    window->show();

    showNotice("需指定TTF字体（留空不修改）！", BoxParent::FontDialog);
}

} // namespace tarnwick
