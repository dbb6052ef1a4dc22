// The window at start-up against a slow or hostile update server: it shows
// before any network step, keeps painting while the checks wait, shows a log
// of any line lengths in pieces the panel lays out quickly, and an error that
// escapes a control's action ends that action only.

#include "app/settings.h"
#include "selfupdate/update_log.h"
#include "support/https_server.h"
#include "support/window_fixture.h"
#include "text/utf8.h"
#include "ui/main_window.h"
#include "ui/qt_toolkit.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <stdexcept>

namespace tarnwick {
namespace {

using namespace test;
using namespace std::chrono_literals;

class WindowAtStart : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        useUpdateServer(server);
    }

    QPlainTextEdit* panel() const { return root->findChild<QPlainTextEdit*>("updateLog"); }

    HttpsServer server{tmp / "server"};
};

TEST_F(WindowAtStart, ShowsFirstAndKeepsPaintingWhileTheLogIsFetched)
{
    writeFile(tmp / "server" / "files" / "log.txt", "第一行");
    server.setSlowDelay(1500ms);
    server.setFault(Fault::Slow);
    QtToolkit qt(root);
    setToolkit(qt);

    // A timer stands for the paint events: it runs only if the event loop does.
    int ticks = 0;
    bool shownAtFirstTick = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (ticks++ == 0)
            shownAtFirstTick = root->isVisible();
    });
    timer.start(50);
    render_gui();
    timer.stop();

    EXPECT_GT(ticks, 5) << "the event loop stood still while the log was fetched";
    EXPECT_TRUE(shownAtFirstTick) << "the window was not shown before the request";
    EXPECT_EQ(panel()->toPlainText().toStdString(), "            插件更新日志\n\n第一行");
    setToolkit(boxes);
}

TEST_F(WindowAtStart, LongLogsAreCutAndShownInShortBlocks)
{
    struct Case {
        const char* why;
        std::string body;
    };
    const Case cases[] = {
        {"one line of a megabyte, no line end", std::string(1024 * 1024, 'x')},
        {"a megabyte of Chinese text in one line", [] {
             std::string s;
             while (s.size() < 1024 * 1024)
                 s += "插件更新";
             return s;
         }()},
        {"short lines beyond the limit", [] {
             std::string s;
             while (s.size() < 1024 * 1024)
                 s += "2020.1.18 修复字体\r\n";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        writeFile(tmp / "server" / "files" / "log.txt", c.body);
        newWindow();
        testing::internal::CaptureStdout();
        render_gui();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the cut log is still shown";
        const QString shown = panel()->toPlainText();
        EXPECT_TRUE(shown.startsWith(QString::fromUtf8("            插件更新日志\n\n")));
        // Everything up to the cut, at a character boundary, without the carriage returns.
        std::string expected = cutAtCharacter(c.body, settings().logLimit);
        std::erase(expected, '\r');
        std::string text = shown.toStdString().substr(std::string("            插件更新日志\n\n").size());
        std::erase(text, '\n');
        std::erase(expected, '\n');
        EXPECT_EQ(text, expected);
        int longest = 0;
        for (QTextBlock b = panel()->document()->begin(); b.isValid(); b = b.next())
            longest = std::max(longest, static_cast<int>(b.text().toUtf8().size()));
        EXPECT_LE(longest, 1024);
    }
}

// A toolkit whose folder picker fails, as a broken system dialog might.
class FailingPicker final : public Toolkit {
public:
    void showMessage(BoxKind, const std::string&, BoxParent) override {}
    Answer ask(Question, const std::string&, BoxParent) override { return Answer::Cancel; }
    std::string pickFolder() override { throw std::runtime_error("the folder picker failed"); }
    std::string pickFile() override { return {}; }
    void setButtonEnabled(GameButton, bool) override {}
};

TEST_F(WindowAtStart, AnErrorInAControlsActionEndsThatActionOnly)
{
    testing::internal::CaptureStdout();
    render_gui();
    FailingPicker failing;
    setToolkit(failing);
    QPushButton* choose = nullptr;
    for (auto* b : root->findChildren<QPushButton*>()) {
        if (b->text() == QString::fromUtf8("选择目录"))
            choose = b;
    }
    ASSERT_NE(choose, nullptr);
    QTest::mouseClick(choose, Qt::LeftButton);
    QCoreApplication::processEvents();
    const std::string out = testing::internal::GetCapturedStdout();
    setToolkit(boxes);
    EXPECT_NE(out.find("操作出错，已中止！"), std::string::npos) << out;
    EXPECT_TRUE(root->isVisible());
    EXPECT_TRUE(choose->isEnabled()) << "the window goes on taking clicks";
}

} // namespace
} // namespace tarnwick
