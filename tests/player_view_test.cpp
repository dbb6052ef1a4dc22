// What a player meets in the window beyond the controls' layout: Qt's own
// texts in Chinese, every control from the keyboard and a screen reader.

#include "app/progress.h"
#include "app/settings.h"
#include "ui/main_window.h"
#include "ui/qt_toolkit.h"
#include "ui/translation.h"
#include "support/window_fixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

// A button's text without its keyboard mnemonic: "是(&Y)" reads "是".
std::string plain(QString text)
{
    // The first alternative removes a bracketed mnemonic as a whole; the second drops a lone
    // ampersand, so "&OK" becomes "OK".
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
    return text.toStdString();
}

// Depends on main() having installed the Qt translation before the tests run.
TEST(QtTexts, MessageBoxesAndPickersSpeakChinese)
{
    struct Case {
        QMessageBox::StandardButtons buttons;
        std::vector<std::pair<QMessageBox::StandardButton, std::string>> texts;
    };
    const Case cases[] = {
        {QMessageBox::Ok, {{QMessageBox::Ok, "确定"}}},
        {QMessageBox::Ok | QMessageBox::Cancel, {{QMessageBox::Ok, "确定"}, {QMessageBox::Cancel, "取消"}}},
        {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         {{QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}, {QMessageBox::Cancel, "取消"}}},
    };
    for (const Case& c : cases) {
        QMessageBox box(QMessageBox::Question, "提示", "是否？", c.buttons);
        for (const auto& [button, text] : c.texts)
            EXPECT_EQ(plain(box.button(button)->text()), text);
    }

    QFileDialog picker;
    // A native dialog has no Qt child widgets, so findChild could not reach its buttons.
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::Directory);
    auto* buttons = picker.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(plain(buttons->button(QDialogButtonBox::Cancel)->text()), "取消");
    EXPECT_EQ(picker.labelText(QFileDialog::LookIn).toStdString().find("Look in"), std::string::npos);
}

// Points the downloads at a local port that refuses connections, so that updates fail quickly and
// without a network, and sets the two addresses that the link button's test expects to see opened.
class PlayerView : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        settings().updateServer = "https://localhost:1"; // refused at once: the log stays empty
        settings().sourcehosts = {"localhost:1", "localhost:1"};
        settings().homepage = "https://home.example/";
        settings().forum = "https://forum.example/thread";
    }

    // Compares the whole label and returns the first button that carries it, or null when there is
    // none.
    QPushButton* button(const char* text) const
    {
        for (auto* b : root->findChildren<QPushButton*>()) {
            if (b->text() == QString::fromUtf8(text))
                return b;
        }
        return nullptr;
    }
};

// Presses through the accessibility interface instead of sending input events, which is the route
// assistive software takes. The ASSERT macros return from the enclosing function, so this one has
// to return void.
void pressByScreenReader(QWidget* w)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->actionInterface(), nullptr);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

TEST_F(PlayerView, LinkButtonFromKeyboardMouseAndScreenReader)
{
    render();
    QPushButton* link = button("访问主页");
    ASSERT_NE(link, nullptr);
    const std::string home = "https://home.example/", forum = "https://forum.example/thread";
    struct Case {
        const char* how;
        std::function<void()> act;
        std::string opened;
    };
    // Every way of activating the button leads to the home page, and every way of asking for its
    // context menu leads to the forum.
    const Case cases[] = {
        {"Space", [&] { QTest::keyClick(link, Qt::Key_Space); }, home},
        {"Enter", [&] { QTest::keyClick(link, Qt::Key_Return); }, home},
        {"keypad Enter", [&] { QTest::keyClick(link, Qt::Key_Enter, Qt::KeypadModifier); }, home},
        {"screen reader", [&] { pressByScreenReader(link); }, home},
        {"left click", [&] { QTest::mouseClick(link, Qt::LeftButton); }, home},
        {"right click", [&] { QTest::mouseClick(link, Qt::RightButton); }, forum},
        {"context-menu key", [&] { QTest::keyClick(link, Qt::Key_Menu); }, forum},
        {"Shift+F10", [&] { QTest::keyClick(link, Qt::Key_F10, Qt::ShiftModifier); }, forum},
    };
    for (const Case& c : cases) {
        // The list of opened addresses grows over the whole loop, so each case is measured against
        // its own starting size. A key handled twice would give before + 2.
        const std::size_t before = fake.urls().size();
        c.act();
        QTest::qWait(300); // a screen reader's press is an animated click
        const auto urls = fake.urls();
        // This has to stop the test on failure, because back() on an empty list is undefined.
        ASSERT_EQ(urls.size(), before + 1) << c.how << ": one action, once";
        EXPECT_EQ(urls.back(), c.opened) << c.how;
    }
}

TEST_F(PlayerView, FontUpdateAndFolderChoiceFromTheKeyboard)
{
    const std::string game = "X:\\Games\\_classic_";
    writeFile(at(game) / "WowClassic.exe", "game");
    gamepath = game;
    render();

    QTest::keyClick(button("修改字体"), Qt::Key_Space);
    // The update reports its failure later, so the loop keeps the event loop running for up to 400
    // times 10 ms, about 4 seconds, and leaves as soon as a box appears.
    for (int i = 0; i < 400 && boxes.boxes().empty(); ++i)
        QTest::qWait(10);
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("字体下载失败，请换源或重试！")}) << "the font update ran";
    // The button is enabled again when the update is over; going on earlier would let the running
    // update overlap the next step.
    for (int i = 0; i < 400 && !button("修改字体")->isEnabled(); ++i)
        QTest::qWait(10);

    // Emptied so that the next comparison sees only what the folder choice reports.
    boxes.clear();
    QTest::keyClick(button("选择目录"), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("文件夹错误，请重新选择！")}) << "Enter chose a folder";

    // Disabled now: keys do nothing.
    QTest::keyClick(button("修改字体"), Qt::Key_Space);
    QTest::keyClick(button("修改字体"), Qt::Key_F10, Qt::ShiftModifier);
    QTest::qWait(50);
    // The one box is still the folder error from above; a key that got through to the update could
    // have added another.
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

TEST_F(PlayerView, EveryControlHasAnAccessibleName)
{
    render();
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // The scroll bar is recognised by its object name, as it need not be one of the four
        // classes tested here.
        const bool control = qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w)
            || qobject_cast<QComboBox*>(w) || qobject_cast<QPlainTextEdit*>(w) || w->objectName() == "scrollBar";
        if (!control)
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        const QString name = a->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty()) << w->metaObject()->className();
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            // What a screen reader says for a button has to be the label that is seen on it.
            EXPECT_EQ(name, b->text());
        }
    }
}

// Answers the picker that opens with `choice` and tells where it opened.
std::string answerPicker(const fs::path& choice, const std::function<std::string()>& open)
{
    std::string openedAt;
    // open() does not return until the picker closes, so the answer has to come from a timer that
    // fires in the picker's own event loop. The timer goes out of scope with this function, which
    // ends the polling.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* picker = qobject_cast<QFileDialog*>(w);
            if (!picker || !picker->isVisible())
                continue;
            // Kept from the first tick only, because selectFile below can move the picker to
            // another folder.
            if (openedAt.empty())
                openedAt = picker->directory().absolutePath().toStdString();
            // A picker takes no answer into its name field while that field has
            // the focus (which it gets once the window is active).
            if (QWidget* focused = picker->focusWidget())
                focused->clearFocus();
            // Until it closes: the picker lists a folder in the background, and
            // an answer in a folder not listed yet only opens that folder.
            picker->selectFile(QString::fromStdString(choice.string()));
            // QFileDialog redeclares accept() as protected, so the call goes through QDialog,
            // where it is public, and virtual dispatch still reaches the override.
            static_cast<QDialog*>(picker)->accept(); // QFileDialog's own, as its Open button
        }
    });
    timer.start(10);
    // openedAt is handed to the concatenation by reference and read after open() has returned, so
    // it holds what the timer stored in the meantime.
    return open() + "|" + openedAt;
}

TEST_F(PlayerView, PickersOpenInThePrefixAndAnswerInWindowsForm)
{
    render();
    QtToolkit qt(root);
    const std::string wow = "X:\\Games\\World of Warcraft";
    writeFile(at(wow + "\\_classic_\\WowClassic.exe"), "game");
    writeFile(at(wow + "\\fonts\\mine.ttf"), "font");
    // The comparison is on text, so symbolic links in the temporary path are resolved here first.
    const std::string driveC = fs::canonical(tmp / "drive_c").string();

    // No game folder yet: drive C:.
    EXPECT_EQ(answerPicker(at(wow), [&] { return qt.pickFolder(); }), wow + "|" + driveC);
    // Then the game folder.
    gamepath = wow + "\\_classic_";
    EXPECT_EQ(answerPicker(at(wow + "\\fonts\\mine.ttf"), [&] { return qt.pickFile(); }),
              wow + "\\fonts\\mine.ttf|" + fs::canonical(at(gamepath)).string());
}

TEST_F(PlayerView, ProgressIsThinnedAndEndsWithTheButtonsOwnText)
{
    {
        // The inner scope ends the report before the check, since its closing text would be sent
        // on destruction.
        ProgressReport quiet(GameButton::Addon);
    }
    EXPECT_TRUE(boxes.progress(GameButton::Addon).empty()) << "nothing shown, nothing to give back";

    {
        ProgressReport report(GameButton::Addon);
        // The first call, 1 of 100000, rounds down to 0%, which is the first text expected below.
        // Most of the later calls must show nothing.
        for (std::uint64_t i = 1; i <= 100000; ++i)
            report.copying(i, 100000);
        report.downloading(5, 10); // a new step shows at once
    }
    const auto texts = boxes.progress(GameButton::Addon);
    // At least the first copying text, the downloading text and the closing empty one. Stopping
    // here on failure also keeps the index size() - 2 valid.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_LT(texts.size(), 10u) << "a few texts a second, not one per file";
    EXPECT_EQ(texts.front(), "复制中 0%");
    // 5 of 10 gives 50%. It is second to last because the report's end adds the empty text after
    // it.
    EXPECT_EQ(texts[texts.size() - 2], "下载中 50%");
    EXPECT_EQ(texts.back(), "");
}

TEST_F(PlayerView, ProgressFromAWorkerNeverWaitsForTheWindow)
{
    render();
    QtToolkit qt(root);
    // Ties the button to its identifier, by which showProgress finds it.
    qt.setButton(GameButton::Addon, addonButton);
    addonButton->setEnabled(false);
    // Joined before the window's thread handles any event: a call that
    // waited for it would never return.
    std::thread([&] { qt.showProgress(GameButton::Addon, "下载中 37%"); }).join();
    // The worker's text was only queued for this thread; it reaches the button when the events are
    // handled here.
    QCoreApplication::processEvents();
    EXPECT_EQ(addonButton->text().toStdString(), "下载中 37%");
    for (const char* text : {"下载中 100%", "复制中 100%"}) {
        std::thread([&] { qt.showProgress(GameButton::Addon, text); }).join();
        QCoreApplication::processEvents();
        EXPECT_EQ(addonButton->text().toStdString(), text);
        // The label's width plus the style's button margin must not exceed the button. 100% is
        // tried because it is the longest figure a percentage reaches.
        const int margin = addonButton->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, addonButton);
        EXPECT_LE(addonButton->fontMetrics().horizontalAdvance(addonButton->text()) + margin, addonButton->width())
            << text << " fits the fixed window";
    }
    // An empty text is the signal to put the button's own label back.
    std::thread([&] { qt.showProgress(GameButton::Addon, ""); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(addonButton->text().toStdString(), "更新插件");
}

} // namespace
} // namespace tarnwick

int main(int argc, char** argv)
{
    // Qt reads this variable while QApplication is constructed, so it must be set before. The
    // offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Comes after the application object exists and before any test creates a dialog, so that Qt's
    // own texts are already translated.
    tarnwick::installQtTranslation(app);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
