/*
 * Drives the real window on a Qt event loop, with a local HTTPS server in place of the update
 * server. A test sets globals such as gamepath or sourceid, calls render to bring the window up,
 * then finds widgets by object name or visible text and checks their state, the logged requests
 * and the recorded message boxes. newWindow starts over within a test and is followed by another
 * render. The last tests use QtToolkit directly: a worker thread asks for a box or a button state
 * while the test's thread runs the events.
 */
#include "app/icondata.h"
#include "app/jobs.h"
#include "app/settings.h"
#include "net/http_client.h"
#include "support/grid_cell.h"
#include "support/https_server.h"
#include "support/window_fixture.h"
#include "ui/main_window.h"
#include "ui/qt_toolkit.h"
#include "ui/window_icon.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

class MainWindow : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        useUpdateServer(server);
        settings().homepage = "https://home.example/";
        settings().forum = "https://forum.example/thread";
    }

    // Looks below root for an object name and type; null when nothing matches, or when the name
    // belongs to another type.
    template <class W = QWidget>
    W* byName(const char* name) const
    {
        return root->findChild<W*>(name);
    }
    // Finds the first push button or label whose text equals `text` exactly, trailing space
    // included; the result is null if there is none.
    QWidget* byText(const char* text) const
    {
        for (QWidget* w : root->findChildren<QWidget*>()) {
            if (auto* b = qobject_cast<QPushButton*>(w); b && b->text() == QString::fromUtf8(text))
                return b;
            if (auto* l = qobject_cast<QLabel*>(w); l && l->text() == QString::fromUtf8(text))
                return l;
        }
        return nullptr;
    }
    // Sends a release with no press before it, so a handler that waits for a full click would not
    // run, then processes the waiting events.
    void release(QWidget* w, Qt::MouseButton button)
    {
        QTest::mouseRelease(w, button, {}, w->rect().center());
        QCoreApplication::processEvents();
    }

    HttpsServer server{tmp / "server"};
};

TEST_F(MainWindow, EveryControlInItsCell)
{
    render();
    // Cells read as row, column and columns spanned. The log covers all four columns of row 1 and
    // the scroll bar lies over the last of them.
    const std::pair<QWidget*, Cell> expected[] = {
        {byText("游戏目录: "), {0, 0, 1}},    {byName("pathEntry"), {0, 1, 2}}, {byText("选择目录"), {0, 3, 1}},
        {byName("updateLog"), {1, 0, 4}},     {byName("scrollBar"), {1, 3, 1}}, {byText("更新线路: "), {2, 0, 1}},
        {byName("sourceBox"), {2, 1, 2}},     {byName("urlButton"), {2, 3, 1}}, {byText("更新插件"), {3, 0, 1}},
        {byText("修改字体"), {3, 1, 1}},      {byText("清理数据"), {3, 2, 1}},  {byText("启动游戏"), {3, 3, 1}},
    };
    for (const auto& [widget, cell] : expected) {
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(cellOf(root, widget), cell) << widget->objectName().toStdString();
    }
    EXPECT_TRUE(byName<QLineEdit>("pathEntry")->isReadOnly());
    EXPECT_TRUE(byName<QPlainTextEdit>("updateLog")->isReadOnly());
    EXPECT_FALSE(byName<QComboBox>("sourceBox")->isEditable());
    EXPECT_EQ(root->minimumSize(), root->maximumSize()) << "the window cannot be resized";
}

TEST_F(MainWindow, GameFolderButtonsFollowTheGameFolder)
{
    render();
    for (const char* name : {"addonButton", "fontButton", "cleanButton"})
        EXPECT_FALSE(byName(name)->isEnabled()) << name;
    EXPECT_TRUE(byText("选择目录")->isEnabled());
    EXPECT_TRUE(byText("启动游戏")->isEnabled());

    newWindow();
    // Both are set before render: the buttons come up enabled and the field shows path. The later
    // path.set checks that the field also follows changes once the window is up.
    gamepath = "X:\\Games\\_classic_";
    path.set(gamepath);
    render();
    for (const char* name : {"addonButton", "fontButton", "cleanButton"})
        EXPECT_TRUE(byName(name)->isEnabled()) << name;
    EXPECT_EQ(byName<QLineEdit>("pathEntry")->text().toStdString(), gamepath);
    path.set("X:\\Other");
    EXPECT_EQ(byName<QLineEdit>("pathEntry")->text().toStdString(), "X:\\Other") << "the field follows path";
}

TEST_F(MainWindow, UpdateLogFromTheServer)
{
    const std::string heading = "            插件更新日志\n";
    struct Case {
        std::string body;
        std::string shown;
    };
    // The heading is followed by a blank line and then the body, with CR LF turned into LF. An
    // empty body leaves just the heading and that line.
    const Case cases[] = {
        {"", heading + "\n"},
        {"第一行\r\n第二行", heading + "\n第一行\n第二行"},
        {"ends with a line end\n", heading + "\nends with a line end\n"},
    };
    for (const Case& c : cases) {
        writeFile(tmp / "server" / "files" / "log.txt", c.body);
        newWindow();
        EXPECT_EQ(render(), "");
        EXPECT_EQ(byName<QPlainTextEdit>("updateLog")->toPlainText().toStdString(), c.shown);
    }
    EXPECT_NE(server.requests().back().find("/log.txt?key="), std::string::npos);
}

TEST_F(MainWindow, UpdateLogFailuresLeaveTheHeading)
{
    // The byte ff cannot occur in UTF-8, so the body is refused as a whole and the heading stands
    // alone.
    writeFile(tmp / "server" / "files" / "log.txt", "bad \xff bytes");
    EXPECT_EQ(render(), "下载日志文件出错！\n");
    EXPECT_EQ(byName<QPlainTextEdit>("updateLog")->toPlainText().toStdString(), "            插件更新日志\n");

    server.setFault(Fault::Down);
    newWindow();
    EXPECT_EQ(render(), "下载日志文件出错！\n");
    EXPECT_TRUE(root->isVisible()) << "the window is shown all the same";
}

TEST_F(MainWindow, SelectorShowsTheDetectedMirror)
{
    sourceid = 1;
    render();
    auto* box = byName<QComboBox>("sourceBox");
    EXPECT_EQ(box->count(), 2);
    EXPECT_EQ(box->currentText().toStdString(), "github");
    EXPECT_EQ(source.get(), "github");
}

TEST_F(MainWindow, RefusedSwitchPutsTheSelectorBack)
{
    render();
    auto* box = byName<QComboBox>("sourceBox");
    ASSERT_TRUE(beginJob(Job::Addon));
    box->setCurrentIndex(1);
    // setCurrentIndex does not emit textActivated, which Qt keeps for the user's own choice, so
    // the test emits it.
    emit box->textActivated(box->currentText());
    endJob(Job::Addon);
    EXPECT_EQ(box->currentText().toStdString(), "gitee");
    EXPECT_EQ(sourceid, 0);
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice("插件正在更新，请稍后再切换线路！")});
}

TEST_F(MainWindow, ReleasesOnTheLinkAndFontButtons)
{
    render();
    release(byName("urlButton"), Qt::LeftButton);
    release(byName("urlButton"), Qt::RightButton);
    release(byName("urlButton"), Qt::MiddleButton);
    EXPECT_EQ(fake.urls(),
              (std::vector<std::string>{"https://home.example/", "https://forum.example/thread", "https://forum.example/thread"}));

    release(byName("fontButton"), Qt::RightButton); // disabled: nothing opens
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_TRUE(w == root || !w->isVisible()) << "a window opened";
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(MainWindow, GeometryFromTheNaturalSize)
{
    render();
    const QSize natural = root->sizeHint();
    // The window is 3 wider and 5 taller than its hint, yet centred by the hint alone. On a 1920
    // by 1080 screen a hint of 400 by 300 gives a size of 403 by 305 at (760, 390).
    EXPECT_EQ(root->size(), QSize(natural.width() + 3, natural.height() + 5));
    const QRect screen = root->screen()->geometry();
    EXPECT_EQ(root->pos(), QPoint((screen.width() - natural.width()) / 2, (screen.height() - natural.height()) / 2));
}

TEST_F(MainWindow, IconIsWrittenOnceAndNeverRewritten)
{
    render();
    const std::string icon = readFile(data / "tarnwick.ico");
    EXPECT_EQ(icon.size(), 16958u);
    EXPECT_EQ(icon.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
    EXPECT_FALSE(root->windowIcon().isNull());

    writeFile(data / "tarnwick.ico", "a leftover of any content");
    newWindow();
    render();
    EXPECT_EQ(readFile(data / "tarnwick.ico"), "a leftover of any content");
}

// The window's icon is decoded without Qt's image plugin when the file is one
// 32-bit image: each variant must come out as the plugin reads it.
TEST_F(MainWindow, IconDecodedAsQtReadsIt)
{
    render();
    const std::string icon = readFile(data / "tarnwick.ico");
    // The first 22 bytes are the 6-byte icon header and one 16-byte directory entry, the next 40
    // the bitmap header. Pixels thus start at 62 and the mask at 62 + 16384 = 16446; its 64 rows
    // of 8 bytes bring the file to 16958.
    const std::size_t pixels = 22 + 40, mask = pixels + 64 * 64 * 4; // the mask's rows follow the pixels
    const auto changed = [&](const std::function<void(std::string&)>& change) {
        std::string bytes = icon;
        change(bytes);
        return bytes;
    };
    const std::pair<const char*, std::string> same[] = {
        {"as built in", icon},
        {"mask bits set", changed([&](std::string& b) {
             for (std::size_t i = mask; i < b.size(); i += 3)
                 b[i] = '\xa5';
         })},
        {"alpha zero everywhere", changed([&](std::string& b) {
             for (std::size_t i = pixels + 3; i < mask; i += 4)
                 b[i] = 0;
         })},
        {"every colour and alpha", changed([&](std::string& b) {
             for (std::size_t i = pixels; i < mask; ++i)
                 b[i] = static_cast<char>(i * 7 % 251);
         })},
    };
    for (const auto& [what, bytes] : same) {
        const QImage ours = decodedIcon(bytes);
        const QImage qt = QImage::fromData(QByteArray::fromStdString(bytes), "ICO");
        ASSERT_FALSE(ours.isNull()) << what;
        ASSERT_FALSE(qt.isNull()) << what << ": no ICO plugin";
        // The premultiplied form gives both images one format and drops the colour under fully
        // transparent pixels, which cannot be seen and may differ between readers.
        EXPECT_EQ(ours.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  qt.convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << what;
    }

    // Anything else is left to Qt's reader.
    const std::pair<const char*, std::string> declined[] = {
        {"empty", ""},
        {"cut in the pixels", icon.substr(0, 2000)},
        {"cut in the mask", icon.substr(0, icon.size() - 1)},
        {"two images", changed([](std::string& b) { b[4] = 2; })},
        {"offset past the end", changed([](std::string& b) { b[21] = '\x7f'; })},
        {"8 bits a pixel", changed([&](std::string& b) { b[22 + 14] = 8; })},
        {"compressed", changed([&](std::string& b) { b[22 + 16] = 3; })},
        {"header height not twice the icon's", changed([&](std::string& b) { b[22 + 8] = 64; })},
    };
    // A null image is the answer for these. Byte 21 is the top byte of the image offset; 22 + 8,
    // 22 + 14 and 22 + 16 are the bitmap header's height, bits per pixel and compression. A
    // 64-pixel icon needs a height of 128 there, as the mask is counted too, so 64 is declined.
    for (const auto& [what, bytes] : declined)
        EXPECT_TRUE(decodedIcon(bytes).isNull()) << what;

    // A PNG icon, which the plugin reads, still gives the window its icon.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    // The icon header and the start of one directory entry, 14 bytes whose NULs are kept by the
    // explicit length. The loop adds the PNG's size and its offset as little-endian 32-bit values;
    // the offset is 14 + 8 = 22.
    std::string ico("\0\0\1\0\1\0\x20\x20\0\0\1\0\x20\0", 14);
    for (const std::uint32_t v : {static_cast<std::uint32_t>(png.size()), 22u})
        for (int i = 0; i < 4; ++i)
            ico += static_cast<char>(v >> (8 * i) & 0xff);
    // Replaces the file written by the first render; an existing file is kept, so the new window
    // reads this one.
    writeFile(data / "tarnwick.ico", ico + png.toStdString());
    newWindow();
    render();
    EXPECT_EQ(root->windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
}

// Clicks `button` of the first message box that opens, once it is up. The
// box runs its own event loop, so the click comes from a timer inside it.
void answerBox(QMessageBox::StandardButton button, std::string* title = nullptr, std::string* text = nullptr)
{
    bool answered = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
        }
        if (!box || answered)
            return;
        // Set before the click, as events run while the box closes could fire the timer again.
        answered = true;
        if (title)
            *title = box->windowTitle().toStdString();
        if (text)
            *text = box->text().toStdString();
        if (button == QMessageBox::NoButton)
            box->reject(); // closed with the window's close button or Escape
        else
            box->button(button)->click();
    });
    timer.start(5);
    // Waits about 10 s at most for a box (2000 times 5 ms). While the box's own loop runs, qWait
    // does not return, and the timer is what still gets through.
    for (int i = 0; i < 2000 && !answered; ++i)
        QTest::qWait(5);
    EXPECT_TRUE(answered) << "no box opened";
}

TEST_F(MainWindow, WorkersBoxOpensOnTheUserInterfaceThreadAndWaits)
{
    render();
    QtToolkit qt(root);
    std::atomic<bool> returned = false;
    std::thread worker([&] {
        qt.showMessage(BoxKind::Error, "插件下载失败，请换源或重试！", BoxParent::MainWindow);
        returned = true;
    });
    std::string title, text;
    // This thread runs no events during the sleep, so the box cannot be answered yet and
    // showMessage must not return.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned) << "the worker waits for the box";
    answerBox(QMessageBox::Ok, &title, &text);
    // Joining before the box was answered would deadlock: the worker waits for this thread, which
    // would wait for the worker.
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(title, "错误");
    EXPECT_EQ(text, "插件下载失败，请换源或重试！");
}

TEST_F(MainWindow, QuestionsAndTheirAnswers)
{
    render();
    QtToolkit qt(root);
    struct Case {
        Question question;
        QMessageBox::StandardButton click;
        Answer expected;
    };
    // NoButton closes the box without choosing, which counts as Cancel for both kinds of question.
    const Case cases[] = {
        {Question::OkCancel, QMessageBox::Ok, Answer::Ok},
        {Question::OkCancel, QMessageBox::Cancel, Answer::Cancel},
        {Question::OkCancel, QMessageBox::NoButton, Answer::Cancel},
        {Question::YesNoCancel, QMessageBox::Yes, Answer::Yes},
        {Question::YesNoCancel, QMessageBox::No, Answer::No},
        {Question::YesNoCancel, QMessageBox::NoButton, Answer::Cancel},
    };
    for (const Case& c : cases) {
        Answer got = Answer::Ok;
        std::thread worker([&] { got = qt.ask(c.question, "是否？", BoxParent::MainWindow); });
        std::string title;
        answerBox(c.click, &title);
        worker.join();
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(title, "提示");
    }
}

TEST_F(MainWindow, ButtonStatesFromAWorker)
{
    render();
    QtToolkit qt(root);
    qt.setButton(GameButton::Addon, addonButton);
    addonButton->setEnabled(false);
    // Widgets belong to the test's thread, so the loop below keeps running events until the
    // worker's request takes effect, and joins afterwards.
    std::thread worker([&] { qt.setButtonEnabled(GameButton::Addon, true); });
    for (int i = 0; i < 2000 && !addonButton->isEnabled(); ++i)
        QTest::qWait(5);
    worker.join();
    EXPECT_TRUE(addonButton->isEnabled());
}

} // namespace
} // namespace tarnwick
