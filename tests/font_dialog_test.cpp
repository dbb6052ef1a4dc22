/*
 * Drives the custom font dialog through the real main window and checks what the user would see:
 * message boxes, window visibility, layout and the font files written. The fixture sets up a game
 * folder, shows the main window and routes every toolkit call through a recorder that notes which
 * windows were visible at each message box. A test opens the dialog, finds widgets by object name,
 * text or grid cell, acts on them and compares the records. Records are cleared between opening
 * and acting, because opening itself shows a box. The last test swaps in the Qt toolkit and clicks
 * its real boxes from a timer.
 */
#include "app/jobs.h"
#include "app/settings.h"
#include "fonts/custom_fonts.h"
#include "platform/native_fs.h"
#include "support/grid_cell.h"
#include "support/https_server.h"
#include "support/window_fixture.h"
#include "ui/font_dialog.h"
#include "ui/main_window.h"
#include "ui/qt_toolkit.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The open dialog, if any; one that is closed but not yet deleted counts as gone.
QWidget* openDialog()
{
    // Deferred deletes normally wait for the event loop, which most tests never enter, so they are
    // delivered by hand for all receivers. After this call a pointer to a closed dialog may
    // dangle.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return root ? root->findChild<QWidget*>("fontDialog") : nullptr;
}

// Records, with every box, whether the main window and the dialog were on screen.
class WatchingToolkit final : public Toolkit {
public:
    explicit WatchingToolkit(ScriptedToolkit& inner) : inner_(inner) {}

    struct Screen {
        bool mainWindow, dialog;
        bool operator==(const Screen&) const = default;
    };

    void showMessage(BoxKind kind, const std::string& text, BoxParent parent) override
    {
        // Looks the dialog up without openDialog(), which would also run pending deletes, here
        // while a box is being shown.
        QWidget* dialog = root ? root->findChild<QWidget*>("fontDialog") : nullptr;
        // The state is taken before forwarding, so it describes the moment the box appears. A
        // dialog that is hidden but not yet deleted counts as not on screen.
        seen.push_back({root && root->isVisible(), dialog && dialog->isVisible()});
        inner_.showMessage(kind, text, parent);
    }
    Answer ask(Question q, const std::string& text, BoxParent parent) override { return inner_.ask(q, text, parent); }
    std::string pickFolder() override { return inner_.pickFolder(); }
    std::string pickFile() override { return inner_.pickFile(); }
    void setButtonEnabled(GameButton b, bool enabled) override { inner_.setButtonEnabled(b, enabled); }

    // One entry per showMessage() call, oldest first; the other calls pass through unrecorded.
    std::vector<Screen> seen;

private:
    ScriptedToolkit& inner_;
};

// Lets a failed comparison print readable states; it must stay in the namespace of WatchingToolkit
// so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const WatchingToolkit::Screen& s)
{
    return os << "{main window " << (s.mainWindow ? "shown" : "hidden") << ", dialog "
              << (s.dialog ? "shown" : "hidden") << '}';
}

using Screen = WatchingToolkit::Screen;
const Screen dialogOnly{false, true};
const Screen mainWindowOnly{true, false};

class FontDialog : public WindowTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the recorder installed next is the toolkit in force when
        // the test starts. The main window is shown last, giving the later hidden checks something
        // to detect.
        WindowTest::SetUp();
        setToolkit(watch);
        placeGame();
        root->show();
    }

    // Opens the dialog as a release on the font button would.
    QWidget* open()
    {
        fontRight();
        QWidget* dialog = openDialog();
        // ASSERT_NE cannot be used in a function that returns a value, so callers must check the
        // result for null themselves.
        EXPECT_NE(dialog, nullptr) << "the dialog did not open";
        return dialog;
    }

    // Finds a button by its exact text. Three buttons share the text "选择字体", so those need a row
    // as well; a negative row accepts the first match. Returns null when nothing matches, which
    // ClosingPaths relies on.
    QPushButton* button(QWidget* dialog, const char* text, int row = -1) const
    {
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == QString::fromUtf8(text) && (row < 0 || cellOf(dialog, b).row == row))
                return b;
        }
        return nullptr;
    }
    QWidget* label(QWidget* dialog, const char* text) const
    {
        for (auto* l : dialog->findChildren<QLabel*>()) {
            if (l->text() == QString::fromUtf8(text))
                return l;
        }
        return nullptr;
    }

    WatchingToolkit watch{boxes};
};

TEST_F(FontDialog, OpensOverTheHiddenMainWindow)
{
    QWidget* dialog = open();
    ASSERT_NE(dialog, nullptr);
    // Being a window of its own is what keeps the dialog visible while its parent is hidden; a
    // plain child widget would vanish with it.
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(dialog->parentWidget(), root) << "it belongs to the main window";
    EXPECT_EQ(dialog->windowTitle().toStdString(), "自定义字体");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(root->isVisible());
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{{"提示", "需指定TTF字体（留空不修改）！", BoxParent::FontDialog}}));
    EXPECT_EQ(watch.seen, std::vector<Screen>{dialogOnly});
}

TEST_F(FontDialog, EveryControlInItsCell)
{
    QWidget* dialog = open();
    ASSERT_NE(dialog, nullptr);
    // Each cell is row, column and column span. The bottom buttons overlap on purpose: with span 2
    // from columns 0, 1 and 2 they cover columns 0-1, 1-2 and 2-3, which spreads three buttons
    // over four columns.
    const std::pair<QWidget*, Cell> expected[] = {
        {label(dialog, "主字体: "), {0, 0, 1}},
        {dialog->findChild<QWidget*>("mainFont"), {0, 1, 2}},
        {button(dialog, "选择字体", 0), {0, 3, 1}},
        {label(dialog, "战斗字体: "), {1, 0, 1}},
        {dialog->findChild<QWidget*>("fightFont"), {1, 1, 2}},
        {button(dialog, "选择字体", 1), {1, 3, 1}},
        {label(dialog, "DCT/DEX: "), {2, 0, 1}},
        {dialog->findChild<QWidget*>("dctdexFont"), {2, 1, 2}},
        {button(dialog, "选择字体", 2), {2, 3, 1}},
        {button(dialog, "确定修改"), {3, 0, 2}},
        {button(dialog, "恢复默认"), {3, 1, 2}},
        {button(dialog, "取消修改"), {3, 2, 2}},
    };
    for (const auto& [widget, cell] : expected) {
        ASSERT_NE(widget, nullptr) << cell;
        EXPECT_EQ(cellOf(dialog, widget), cell) << widget->objectName().toStdString();
    }
    // Three pickers and three actions; the count catches an extra button that the table above
    // would miss.
    EXPECT_EQ(dialog->findChildren<QPushButton*>().size(), 6);
    for (const char* name : {"mainFont", "fightFont", "dctdexFont"}) {
        auto* field = dialog->findChild<QLineEdit*>(name);
        EXPECT_TRUE(field->isReadOnly()) << name;
        EXPECT_EQ(field->text(), QString()) << name;
        // Room for at least twenty digits in the field's own font, so the check holds whatever
        // font the platform supplies.
        EXPECT_GE(field->width(), 20 * field->fontMetrics().horizontalAdvance(QLatin1Char('0'))) << name;
    }
    // The row's buttons are centred on their pair of columns.
    for (const char* text : {"确定修改", "恢复默认", "取消修改"}) {
        auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
        const Cell cell = cellOf(dialog, button(dialog, text));
        // For "恢复默认" in column 1 this joins the rectangles of columns 1 and 2. They are in dialog
        // coordinates, hence the mapTo() below, and one pixel of slack absorbs integer rounding of
        // the centres.
        const QRect span = grid->cellRect(cell.row, cell.column).united(grid->cellRect(cell.row, cell.column + 1));
        QWidget* b = button(dialog, text);
        const QPoint centre = b->mapTo(dialog, b->rect().center());
        EXPECT_LE(std::abs(centre.x() - span.center().x()), 1) << text;
    }
}

TEST_F(FontDialog, GeometryFromTheNaturalSize)
{
    QWidget* dialog = open();
    ASSERT_NE(dialog, nullptr);
    const QSize natural = dialog->sizeHint();
    EXPECT_EQ(dialog->size(), QSize(natural.width() + 3, natural.height() + 3));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "the dialog cannot be resized";
    const QRect screen = dialog->screen()->geometry();
    // The position is centred on the natural size, not on the size with 3 added. On a 1920x1080
    // screen a 400x200 hint gives a 403x203 dialog at (760, 440).
    EXPECT_EQ(dialog->pos(), QPoint((screen.width() - natural.width()) / 2, (screen.height() - natural.height()) / 2));
}

TEST_F(FontDialog, IconFromTheDataFolder)
{
    QWidget* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->windowIcon().isNull()) << "no icon file, no icon";
    dialog->close();

    QPixmap picture(16, 16);
    picture.fill(Qt::darkCyan);
    // The format is named because save() would otherwise choose it from the .ico suffix. The
    // second opening must pick up the new file, so the icon cannot be settled once at start-up.
    ASSERT_TRUE(picture.save(QString::fromStdString((data / "tarnwick.ico").string()), "PNG"));
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->windowIcon().isNull());
}

// Every way out shows the main window again before the closing notice, and
// leaves no dialog behind.
TEST_F(FontDialog, ClosingPaths)
{
    struct Case {
        const char* how;
        std::string notice;
    };
    const Case cases[] = {
        {"确定修改", "字体未修改！"},
        {"恢复默认", "已恢复为插件包默认字体！"},
        {"取消修改", "字体未修改！"},
        {"the window's close button", "字体未修改！"},
    };
    for (const Case& c : cases) {
        QWidget* dialog = open();
        ASSERT_NE(dialog, nullptr);
        // Drops the notice shown on opening, leaving only what the closing action produces.
        boxes.clear();
        watch.seen.clear();
        // The last case's text matches no button, so button() returns null and the window is
        // closed directly.
        if (QPushButton* b = button(dialog, c.how))
            b->click();
        else
            dialog->close();
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice(c.notice)}) << c.how;
        EXPECT_EQ(watch.seen, std::vector<Screen>{mainWindowOnly}) << c.how;
        // This call also carries out the pending delete, so the dialog pointer must not be used
        // after it.
        EXPECT_EQ(openDialog(), nullptr) << c.how;
        EXPECT_TRUE(root->isVisible()) << c.how;
    }
}

TEST_F(FontDialog, ChoosingFillsTheFieldsAndConfirmWritesThem)
{
    // The upper-case suffix also checks that the TTF test ignores case.
    const std::string chosen = "X:\\My Fonts\\A rather long folder name, so that the field scrolls\\Brush.TTF";
    writeFile(at(chosen), "player's brush font");
    QWidget* dialog = open();
    ASSERT_NE(dialog, nullptr);
    auto* mainField = dialog->findChild<QLineEdit*>("mainFont");
    auto* fightField = dialog->findChild<QLineEdit*>("fightFont");

    boxes.clear();
    watch.seen.clear();
    boxes.pick(chosen);
    button(dialog, "选择字体", 0)->click();
    EXPECT_EQ(mainField->text().toStdString(), chosen);
    // A line edit scrolls to keep its cursor visible, so a cursor at the end shows the tail of a
    // long path.
    EXPECT_EQ(mainField->cursorPosition(), mainField->text().size()) << "the file name is in view";

    // A valid choice comes first, so the empty field below shows that refusing the .otf file
    // clears the earlier choice instead of keeping it. The single error box covers all three
    // picks, so both TTF choices passed without complaint.
    boxes.pick("X:\\My Fonts\\Brush.TTF");
    button(dialog, "选择字体", 1)->click();
    boxes.pick("X:\\My Fonts\\Brush.otf");
    button(dialog, "选择字体", 1)->click();
    EXPECT_EQ(fightField->text(), QString());
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("请选择TTF字体！")});
    EXPECT_EQ(watch.seen, std::vector<Screen>{dialogOnly});

    boxes.clear();
    button(dialog, "确定修改")->click();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice("字体修改完毕！")});
    EXPECT_EQ(readFile(at(game) / "Fonts/ARKai_T.ttf"), "player's brush font");
    EXPECT_FALSE(fs::exists(at(game) / "Fonts/SKURRI.ttf")) << "the refused combat font wrote nothing";

    // Each opening starts with empty slots.
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLineEdit*>("mainFont")->text(), QString());
    // The stored choice is reset along with the field; otherwise a later confirm could write a
    // font the dialog no longer shows.
    EXPECT_EQ(mainFont.get(), "");
}

TEST_F(FontDialog, RefusedWhileAnotherRunWritesTheFonts)
{
    for (const auto& [job, text] :
         {std::pair{Job::Fonts, "字体正在更新，请稍候！"}, std::pair{Job::Addon, "插件正在更新，请稍候！"}}) {
        boxes.clear();
        ASSERT_TRUE(beginJob(job));
        fontRight();
        // The job is released before the checks, so the next pass starts with no job held.
        endJob(job);
        EXPECT_EQ(openDialog(), nullptr);
        EXPECT_TRUE(root->isVisible());
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice(text)});
    }
    // With no game path the click is ignored silently: no dialog and no box.
    gamepath.clear();
    boxes.clear();
    fontRight();
    EXPECT_EQ(openDialog(), nullptr);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(FontDialog, MiddleAndRightReleasesOnTheFontButtonOpenIt)
{
    HttpsServer server{tmp / "server"};
    useUpdateServer(server);
    path.set(gamepath);
    root->hide(); // as at start-up, until the window is built
    // Keeps whatever render_gui() prints out of the test output.
    testing::internal::CaptureStdout();
    render_gui();
    testing::internal::GetCapturedStdout();

    for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
        // A release is sent without a press, so opening must hang on the release alone. Closing
        // the dialog at the end of each pass brings the main window back for the next button.
        QTest::mouseRelease(fontButton, b, {}, fontButton->rect().center());
        QCoreApplication::processEvents();
        QWidget* dialog = openDialog();
        ASSERT_NE(dialog, nullptr) << b;
        EXPECT_FALSE(root->isVisible());
        dialog->close();
        EXPECT_TRUE(root->isVisible());
    }
}

// Clicks OK on every message box that opens, noting each one's text and window.
class BoxClicker {
public:
    BoxClicker()
    {
        // A modal box runs its own event loop and blocks the test code, but timers still fire
        // inside that loop, so the click has to come from here.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // A box already dismissed can still be listed until it is destroyed; skipping
                // hidden ones avoids recording it twice.
                if (!box || !box->isVisible())
                    continue;
                seen.push_back({box->text().toStdString(), box->parentWidget()});
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer_.start(5);
    }

    struct Seen {
        std::string text;
        // Kept for comparing addresses only, since the window may be gone by the time it is read.
        QWidget* parent;
    };
    std::vector<Seen> seen;

private:
    QTimer timer_;
};

TEST_F(FontDialog, BoxesAreModalOverTheirWindows)
{
    QtToolkit qt(root);
    setToolkit(qt);
    // Must be running before open(), whose first box would otherwise wait forever for a click.
    BoxClicker clicker;
    QWidget* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(clicker.seen.size(), 1u);
    EXPECT_EQ(clicker.seen[0].text, "需指定TTF字体（留空不修改）！");
    EXPECT_EQ(clicker.seen[0].parent, dialog);

    button(dialog, "取消修改")->click();
    ASSERT_EQ(clicker.seen.size(), 2u);
    EXPECT_EQ(clicker.seen[1].text, "字体未修改！");
    EXPECT_EQ(clicker.seen[1].parent, root);
}

} // namespace
} // namespace tarnwick
