/*
 * Fills the main window with four rows of controls on one grid and wires them to their actions.
 * render_gui needs root to exist already; it places the rows, prepares the keyboard, measures the
 * rows and shows the window before it fetches the update log. The folder field and the mirror
 * selector follow the shared path and source variables through bindings. Button and selector
 * handlers run under the guard, so an exception in one leaves the window working.
 */
#include "ui/main_window.h"

#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/settings.h"
#include "fonts/font_update.h"
#include "platform/platform.h"
#include "selfupdate/update_log.h"
#include "sync/addon.h"
#include "sync/mirror.h"
#include "tools/cleanup.h"
#include "tools/launcher.h"
#include "ui/button_actions.h"
#include "ui/font_dialog.h"
#include "ui/guard.h"
#include "ui/qt_helpers.h"
#include "ui/select_path.h"
#include "ui/window_icon.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>

namespace tarnwick {

QWidget* root = nullptr;
QPushButton* addonButton = nullptr;
QPushButton* fontButton = nullptr;
QPushButton* cleanButton = nullptr;

namespace {

QLabel* label(const char* text) { return new QLabel(QString::fromUtf8(text)); }

// Row 0: the game folder, shown read-only, and the button that chooses it.
void folderRow(QGridLayout* grid)
{
    place(grid, label("游戏目录: "), 0, 0, 1, 0, 0);
    auto* pathEntry = new QLineEdit(qs(path.get()));
    pathEntry->setObjectName("pathEntry");
    pathEntry->setReadOnly(true);
    pathEntry->setAccessibleName(QString::fromUtf8("游戏目录"));
    // The variable can outlive the field, so the binding holds a pointer that turns null when the
    // field is deleted.
    path.bind([field = QPointer<QLineEdit>(pathEntry)](const std::string& text) {
        if (field)
            field->setText(qs(text));
    });
    place(grid, pathEntry, 0, 1, 2, 0, 0);
    auto* choose = button("选择目录");
    QObject::connect(choose, &QPushButton::clicked, guard(selectPath));
    place(grid, choose, 0, 3, 1, 0, 0);
}

// Row 1: the update log, 35 characters by 8 lines, and its own scroll bar.
QPlainTextEdit* logRow(QGridLayout* grid)
{
    auto* updateLog = new QPlainTextEdit;
    updateLog->setObjectName("updateLog");
    updateLog->setAccessibleName(QString::fromUtf8("插件更新日志"));
    const QFontMetrics metrics(updateLog->font());
    const int frame = 2 * updateLog->frameWidth() + 8;
    updateLog->setFixedSize(35 * metrics.horizontalAdvance('0') + frame, 8 * metrics.lineSpacing() + frame);
    // The hidden inner bar still keeps the range and position that the separate bar mirrors.
    updateLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    updateLog->setPlainText(QString::fromUtf8(logHeading));
    place(grid, updateLog, 1, 0, 4, 8, 0, Qt::AlignLeft);
    auto* scrollBar = new QScrollBar(Qt::Vertical);
    scrollBar->setObjectName("scrollBar");
    scrollBar->setAccessibleName(QString::fromUtf8("插件更新日志"));
    QScrollBar* inner = updateLog->verticalScrollBar();
    QObject::connect(inner, &QScrollBar::rangeChanged, scrollBar, &QScrollBar::setRange);
    QObject::connect(inner, &QScrollBar::valueChanged, scrollBar, &QScrollBar::setValue);
    // Linking both ways does not loop, as setValue sends valueChanged only when the value really
    // changes.
    QObject::connect(scrollBar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    // rangeChanged reports only later changes, so the present range is copied by hand.
    scrollBar->setRange(inner->minimum(), inner->maximum());
    scrollBar->setPageStep(inner->pageStep());
    // The log spans all four columns, so the bar shares the last one with it: log to the left, bar
    // to the right.
    place(grid, scrollBar, 1, 3, 1, 5, 5, Qt::AlignRight);
    updateLog->setReadOnly(true);
    return updateLog;
}

// Row 2: the mirror selector and the home page button.
void sourceRow(QGridLayout* grid)
{
    place(grid, label("更新线路: "), 2, 0, 1, 0, 0);
    auto* sourceBox = new QComboBox;
    sourceBox->setObjectName("sourceBox");
    sourceBox->setAccessibleName(QString::fromUtf8("更新线路"));
    for (const std::string& name : sourcelist)
        sourceBox->addItem(qs(name));
    // sourceid must be a valid index of sourcelist: it also picks the name below, unchecked.
    sourceBox->setCurrentIndex(sourceid);
    sourceBox->setMinimumContentsLength(15);
    sourceBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    source.set(sourcelist[static_cast<std::size_t>(sourceid)]);
    // A refused switch puts the selector back.
    source.bind([box = QPointer<QComboBox>(sourceBox)](const std::string& text) {
        if (box && box->currentText() != qs(text))
            box->setCurrentText(qs(text));
    });
    // textActivated comes only from the player's choice, so the binding's setCurrentText cannot
    // start another switch. Picking the current mirror again still calls switchSource.
    QObject::connect(sourceBox, &QComboBox::textActivated, [](const QString& text) {
        // guard drops the signal's arguments and the text is needed here, so guarded is called
        // directly.
        guarded([&] {
            source.set(text.toStdString());
            switchSource();
        });
    });
    place(grid, sourceBox, 2, 1, 2, 8, 0);
    auto* urlButton = button("访问主页", "urlButton");
    bindButtonActions(urlButton, visitWEB, visitBBS);
    place(grid, urlButton, 2, 3, 1, 3, 0);
}

// Row 3: the four operations; the three that need a game folder start
// disabled without one.
void operationRow(QGridLayout* grid)
{
    addonButton = button("更新插件", "addonButton");
    QObject::connect(addonButton, &QPushButton::clicked, guard(thread_updateAddon));
    place(grid, addonButton, 3, 0, 1, 3, 1);
    fontButton = button("修改字体", "fontButton");
    bindButtonActions(fontButton, fontLeft, fontRight);
    place(grid, fontButton, 3, 1, 1, 3, 0);
    cleanButton = button("清理数据", "cleanButton");
    QObject::connect(cleanButton, &QPushButton::clicked, guard(cleanData));
    place(grid, cleanButton, 3, 2, 1, 3, 0);
    auto* launch = button("启动游戏");
    QObject::connect(launch, &QPushButton::clicked, guard(selectBNClient));
    place(grid, launch, 3, 3, 1, 3, 0);
    for (QPushButton* b : {addonButton, fontButton, cleanButton})
        b->setEnabled(!gamepath.empty());
}

// Each row's height is its tallest control plus the row's padding.
void fitRows(QGridLayout* grid)
{
    struct RowSetting {
        int row, minimum, pad;
    };
    // Row, least height, padding: a tallest control of 24 gives row 0 max(10, 24 + 10) = 34 and
    // row 2 a height of 32. Row 3 is left to the layout.
    for (const RowSetting r : {RowSetting{0, 10, 10}, RowSetting{1, 10, 3}, RowSetting{2, 10, 8}}) {
        int tallest = 0;
        for (int c = 0; c < grid->columnCount(); ++c) {
            if (QLayoutItem* item = grid->itemAtPosition(r.row, c))
                tallest = std::max(tallest, item->sizeHint().height());
        }
        grid->setRowMinimumHeight(r.row, std::max(r.minimum, tallest + r.pad));
    }
    // Needs the label folderRow puts at row 0, column 0; a label 60 wide gives 65.
    grid->setColumnMinimumWidth(0, std::max(10, grid->itemAtPosition(0, 0)->sizeHint().width() + 5));
}

// Fetched once the window shows; the window paints while the request runs.
void fillUpdateLog(QPlainTextEdit* panel)
{
    const auto body = fetchUpdateLog();
    if (!body) {
        diagnostic("下载日志文件出错！");
        // The heading set by logRow stays in the panel.
        return;
    }
    panel->setPlainText(qs(updateLogText(*body)));
}

} // namespace

void visitWEB() { platform().openUrl(settings().homepage); }
void visitBBS() { platform().openUrl(settings().forum); }

void render_gui()
{
    writeIconFile();
    const QIcon icon = iconFile();
    if (!icon.isNull())
        root->setWindowIcon(icon);
    // Becomes root's layout, and a widget takes only one, so render_gui can run once per window.
    auto* grid = new QGridLayout(root);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    folderRow(grid);
    QPlainTextEdit* updateLog = logRow(grid);
    sourceRow(grid);
    operationRow(grid);
    // Both this and fitRows work on what the rows have already placed, so they come after them.
    prepareForKeyboard(root);
    fitRows(grid);
    centreAndFix(root, 3, 5);
    root->show();
    // The window paints first: the request loads the network libraries,
    // which would otherwise hold the first frame back.
    QCoreApplication::processEvents();
    guarded([updateLog] { fillUpdateLog(updateLog); });
}

} // namespace tarnwick
