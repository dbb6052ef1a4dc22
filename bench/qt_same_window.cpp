// The second reference of the start-up pair: the program's main window built
// with Qt alone, with the same controls, texts, cells and icon, and none of
// the program's start-up (settings, log, game folder, data folder). Against
// it, the start-up shows what the program adds to the window it shows.
//
//   bench-qt-same-window ICON-FILE

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace {

// Each control sits in a cell of its own with padding, as in the program.
void place(QGridLayout* grid, QWidget* control, int row, int column, int span, int padX, int padY,
           Qt::Alignment align = {})
{
    auto* cell = new QWidget;
    auto* box = new QHBoxLayout(cell);
    box->setContentsMargins(padX, padY, padX, padY);
    box->addWidget(control);
    grid->addWidget(cell, row, column, 1, span, align);
}

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Corvane's Lumenkit"));
    if (argc > 1)
        window.setWindowIcon(QIcon(QString::fromLocal8Bit(argv[1])));
    auto* grid = new QGridLayout(&window);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);

    place(grid, new QLabel(text("游戏目录: ")), 0, 0, 1, 0, 0);
    auto* path = new QLineEdit(text("C:\\Games\\World of Warcraft\\_classic_"));
    path->setReadOnly(true);
    place(grid, path, 0, 1, 2, 0, 0);
    place(grid, new QPushButton(text("选择目录")), 0, 3, 1, 0, 0);

    auto* log = new QPlainTextEdit;
    const QFontMetrics metrics(log->font());
    const int frame = 2 * log->frameWidth() + 8;
    log->setFixedSize(35 * metrics.horizontalAdvance('0') + frame, 8 * metrics.lineSpacing() + frame);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setPlainText(text("            插件更新日志\n"));
    log->setReadOnly(true);
    place(grid, log, 1, 0, 4, 8, 0, Qt::AlignLeft);
    place(grid, new QScrollBar(Qt::Vertical), 1, 3, 1, 5, 5, Qt::AlignRight);

    place(grid, new QLabel(text("更新线路: ")), 2, 0, 1, 0, 0);
    auto* mirrors = new QComboBox;
    mirrors->addItems({QStringLiteral("gitee"), QStringLiteral("github")});
    mirrors->setMinimumContentsLength(15);
    mirrors->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    place(grid, mirrors, 2, 1, 2, 8, 0);
    place(grid, new QPushButton(text("访问主页")), 2, 3, 1, 3, 0);

    int column = 0;
    for (const char* name : {"更新插件", "修改字体", "清理数据", "启动游戏"}) {
        place(grid, new QPushButton(text(name)), 3, column, 1, 3, column == 0 ? 1 : 0);
        ++column;
    }

    window.adjustSize();
    window.setFixedSize(window.sizeHint() + QSize(3, 5));
    window.show();
    return app.exec();
}
