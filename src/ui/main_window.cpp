#include "ui/main_window.h"

#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/icondata.h"
#include "app/settings.h"
#include "fonts/font_update.h"
#include "fs/write_file.h"
#include "platform/http_client.h"
#include "platform/platform.h"
#include "selfupdate/update_log.h"
#include "sync/addon.h"
#include "sync/mirror.h"
#include "text/split.h"
#include "text/utf8.h"
#include "tools/cleanup.h"
#include "tools/launcher.h"
#include "ui/button_actions.h"
#include "ui/font_dialog.h"
#include "ui/guard.h"
#include "ui/select_path.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <functional>

namespace tarnwick {

QWidget* root = nullptr;
QPushButton* addonButton = nullptr;
QPushButton* fontButton = nullptr;
QPushButton* cleanButton = nullptr;

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string decodeBase64(const char* text)
{
    const int length = static_cast<int>(std::strlen(text));
    std::string out(static_cast<std::size_t>(length) / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text), length);
    if (n < 0)
        return {};
    // EVP_DecodeBlock counts "=" padding as output bytes.
    int padding = 0;
    for (int i = length - 1; i >= 0 && text[i] == '='; --i)
        ++padding;
    out.resize(static_cast<std::size_t>(n - padding));
    return out;
}

// Writes the icon file once; an existing file is used as it is.
void applyIcon()
{
    const auto file = osPath(datafolder + "/tarnwick.ico");
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        try {
            writeWholeFile(file, decodeBase64(icondata));
        } catch (const std::exception&) {
            // The window shows without an icon then.
        }
    }
    if (std::filesystem::exists(file, ec))
        root->setWindowIcon(QIcon(QString::fromStdString(file.string())));
}

constexpr const char* logHeading = "            插件更新日志\n";

// Fetched once the window shows; the window paints while the request runs.
void fillUpdateLog(QPlainTextEdit* panel)
{
    const auto body = fetchUpdateLog();
    if (!body) {
        diagnostic("下载日志文件出错！");
        return;
    }
    panel->setPlainText(qs(updateLogText(*body)));
}

// The panel lays out each line as one block, in time that grows faster than
// its length: a line of a megabyte would hold the window for minutes. Longer
// lines go in pieces of this many bytes (the panel wraps them anyway).
constexpr std::size_t longestLine = 1024;

// A control in its grid cell, inside a frame that gives it its padding.
QWidget* place(QGridLayout* grid, QWidget* control, int row, int column, int span, int padX, int padY,
               Qt::Alignment align = {})
{
    auto* cell = new QWidget;
    auto* box = new QHBoxLayout(cell);
    box->setContentsMargins(padX, padY, padX, padY);
    box->addWidget(control);
    grid->addWidget(cell, row, column, 1, span, align);
    return cell;
}

QPushButton* button(const char* text) { return new QPushButton(QString::fromUtf8(text)); }

} // namespace

std::string updateLogText(const std::string& body)
{
    std::string text = logHeading;
    for (const std::string_view line : splitAt(body, '\n')) {
        std::string piece(line);
        std::erase(piece, '\r');
        for (std::size_t at = 0;;) {
            const std::string part = cutAtCharacter(piece.substr(at, longestLine + 1), longestLine);
            text += "\n" + part;
            at += part.size();
            if (at >= piece.size() || part.empty())
                break;
        }
    }
    return text;
}

void visitWEB() { platform().openUrl(settings().homepage); }
void visitBBS() { platform().openUrl(settings().forum); }

void render_gui()
{
    applyIcon();
    auto* grid = new QGridLayout(root);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);

    place(grid, new QLabel(QString::fromUtf8("游戏目录: ")), 0, 0, 1, 0, 0);
    auto* pathEntry = new QLineEdit(qs(path.get()));
    pathEntry->setObjectName("pathEntry");
    pathEntry->setReadOnly(true);
    pathEntry->setAccessibleName(QString::fromUtf8("游戏目录"));
    path.bind([field = QPointer<QLineEdit>(pathEntry)](const std::string& text) {
        if (field)
            field->setText(qs(text));
    });
    place(grid, pathEntry, 0, 1, 2, 0, 0);
    auto* choose = button("选择目录");
    QObject::connect(choose, &QPushButton::clicked, guard(selectPath));
    place(grid, choose, 0, 3, 1, 0, 0);

    auto* updateLog = new QPlainTextEdit;
    updateLog->setObjectName("updateLog");
    updateLog->setAccessibleName(QString::fromUtf8("插件更新日志"));
    const QFontMetrics metrics(updateLog->font());
    const int frame = 2 * updateLog->frameWidth() + 8;
    updateLog->setFixedSize(35 * metrics.horizontalAdvance('0') + frame, 8 * metrics.lineSpacing() + frame);
    updateLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    updateLog->setPlainText(QString::fromUtf8(logHeading));
    place(grid, updateLog, 1, 0, 4, 8, 0, Qt::AlignLeft);
    auto* scrollBar = new QScrollBar(Qt::Vertical);
    scrollBar->setObjectName("scrollBar");
    scrollBar->setAccessibleName(QString::fromUtf8("插件更新日志"));
    QScrollBar* inner = updateLog->verticalScrollBar();
    QObject::connect(inner, &QScrollBar::rangeChanged, scrollBar, &QScrollBar::setRange);
    QObject::connect(inner, &QScrollBar::valueChanged, scrollBar, &QScrollBar::setValue);
    QObject::connect(scrollBar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    scrollBar->setRange(inner->minimum(), inner->maximum());
    scrollBar->setPageStep(inner->pageStep());
    place(grid, scrollBar, 1, 3, 1, 5, 5, Qt::AlignRight);
    updateLog->setReadOnly(true);

    place(grid, new QLabel(QString::fromUtf8("更新线路: ")), 2, 0, 1, 0, 0);
    auto* sourceBox = new QComboBox;
    sourceBox->setObjectName("sourceBox");
    sourceBox->setAccessibleName(QString::fromUtf8("更新线路"));
    for (const std::string& name : sourcelist)
        sourceBox->addItem(qs(name));
    sourceBox->setCurrentIndex(sourceid);
    sourceBox->setMinimumContentsLength(15);
    sourceBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    source.set(sourcelist[static_cast<std::size_t>(sourceid)]);
    // A refused switch puts the selector back.
    source.bind([box = QPointer<QComboBox>(sourceBox)](const std::string& text) {
        if (box && box->currentText() != qs(text))
            box->setCurrentText(qs(text));
    });
    QObject::connect(sourceBox, &QComboBox::textActivated, [](const QString& text) {
        guarded([&] {
            source.set(text.toStdString());
            switchSource();
        });
    });
    place(grid, sourceBox, 2, 1, 2, 8, 0);
    auto* urlButton = button("访问主页");
    urlButton->setObjectName("urlButton");
    bindButtonActions(urlButton, visitWEB, visitBBS);
    place(grid, urlButton, 2, 3, 1, 3, 0);

    addonButton = button("更新插件");
    addonButton->setObjectName("addonButton");
    QObject::connect(addonButton, &QPushButton::clicked, guard(thread_updateAddon));
    place(grid, addonButton, 3, 0, 1, 3, 1);
    fontButton = button("修改字体");
    fontButton->setObjectName("fontButton");
    bindButtonActions(fontButton, fontLeft, fontRight);
    place(grid, fontButton, 3, 1, 1, 3, 0);
    cleanButton = button("清理数据");
    cleanButton->setObjectName("cleanButton");
    QObject::connect(cleanButton, &QPushButton::clicked, guard(cleanData));
    place(grid, cleanButton, 3, 2, 1, 3, 0);
    auto* launch = button("启动游戏");
    QObject::connect(launch, &QPushButton::clicked, guard(selectBNClient));
    place(grid, launch, 3, 3, 1, 3, 0);
    for (QPushButton* b : {addonButton, fontButton, cleanButton})
        b->setEnabled(!gamepath.empty());
    prepareForKeyboard(root);

    // Each row's height is its tallest control plus the row's padding.
    struct RowSetting {
        int row, minimum, pad;
    };
    for (const RowSetting r : {RowSetting{0, 10, 10}, RowSetting{1, 10, 3}, RowSetting{2, 10, 8}}) {
        int tallest = 0;
        for (int c = 0; c < grid->columnCount(); ++c) {
            if (QLayoutItem* item = grid->itemAtPosition(r.row, c))
                tallest = std::max(tallest, item->sizeHint().height());
        }
        grid->setRowMinimumHeight(r.row, std::max(r.minimum, tallest + r.pad));
    }
    grid->setColumnMinimumWidth(0, std::max(10, grid->itemAtPosition(0, 0)->sizeHint().width() + 5));

    // The natural size decides the centring; the window is then a little larger and fixed.
    root->adjustSize();
    const QSize natural = root->sizeHint();
    const QRect screen = root->screen() ? root->screen()->geometry() : QRect(0, 0, 1024, 768);
    root->setFixedSize(natural.width() + 3, natural.height() + 5);
    root->move((screen.width() - natural.width()) / 2, (screen.height() - natural.height()) / 2);
    root->show();
    guarded([updateLog] { fillUpdateLog(updateLog); });
}

} // namespace tarnwick
