// Checks how the program looks on Windows, from inside the players' folder:
//   look_probe window SCALE [GRAB.png]
//     builds the main window the program's way (with a game folder known and
//     no update server) and checks that Qt's native style and the window icon
//     were loaded (the plugins shipped beside the program), that the screen's
//     scale is SCALE (the system's DPI setting, in percent), that every
//     control lies inside the window, none overlaps another, and every text
//     fits its control; GRAB.png gets Qt's own picture of the window. The
//     window then stays until it is closed; the status is the number of
//     failed checks.
//   look_probe resources EXE
//     reads back what the exe carries: its icon at the sizes Explorer asks
//     for, the version resource and the application manifest.
// Every failed check prints one line.

#include "app/globals.h"
#include "app/settings.h"
#include "platform/platform.h"
#include "platform/windows_platform.h"
#include "ui/main_window.h"
#include "ui/qt_toolkit.h"
#include "ui/translation.h"

#include <windows.h>

#include <shellapi.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

namespace {

int failures = 0;

void fail(const std::string& what)
{
    std::printf("FAILED: %s\n", what.c_str());
    std::fflush(stdout);
    ++failures;
}

void check(bool ok, const std::string& what)
{
    if (!ok)
        fail(what);
}

std::string name(const QWidget* w)
{
    const QString text = w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return (text + " \"" + b->text() + "\"").toStdString();
    if (const auto* l = qobject_cast<const QLabel*>(w))
        return (text + " \"" + l->text() + "\"").toStdString();
    return text.toStdString();
}

std::string rect(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The controls a player sees, without the frames that pad them.
std::vector<QWidget*> controls(QWidget* window)
{
    std::vector<QWidget*> found;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                             qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QPlainTextEdit*>(w) || w->objectName() == "scrollBar";
        if (control && w->isVisible() && w->window() == window)
            found.push_back(w);
    }
    return found;
}

void checkWindow(QWidget* window, int scale)
{
    const QString style = QApplication::style()->name();
    check(style == "windowsvista", "the style is \"" + style.toStdString() + "\", not \"windowsvista\"");
    check(!window->windowIcon().isNull(), "the window has no icon");
    const qreal ratio = window->screen()->devicePixelRatio();
    check(std::lround(ratio * 100) == scale,
          "the screen's scale is " + std::to_string(std::lround(ratio * 100)) + " %, not " + std::to_string(scale) + " %");

    const QRect inside = window->rect();
    std::vector<std::pair<QWidget*, QRect>> placed;
    for (QWidget* w : controls(window)) {
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        check(inside.contains(r), name(w) + " at " + rect(r) + " is not inside the window " + rect(inside));
        // The size a control asks for holds its text whole.
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QComboBox*>(w)) {
            const QSize hint = w->sizeHint();
            check(hint.width() <= w->width() && hint.height() <= w->height(),
                  name(w) + " is " + rect(r) + ", its text needs " + std::to_string(hint.width()) + "x" +
                      std::to_string(hint.height()));
        }
        if (auto* field = qobject_cast<QLineEdit*>(w)) {
            QStyleOptionFrame frame;
            frame.initFrom(field);
            frame.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, field);
            frame.state |= QStyle::State_Sunken;
            const QRect text = field->style()->subElementRect(QStyle::SE_LineEditContents, &frame, field);
            const int needed = field->fontMetrics().horizontalAdvance(field->text());
            check(!field->text().isEmpty(), name(w) + " holds no text");
            // QLineEdit keeps 2 pixels free on either side of its text.
            check(needed <= text.width() - 4, name(w) + "'s text area is " + std::to_string(text.width()) +
                                                   " wide, its text needs " + std::to_string(needed));
            check(field->fontMetrics().height() <= field->height(), name(w) + " is lower than its text");
            // Drawn, not only held: the text area has dark pixels.
            const QImage drawn = field->grab(text.adjusted(2, 0, -2, 0)).toImage();
            int dark = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    dark += qGray(drawn.pixel(x, y)) < 128;
            check(dark >= 20, name(w) + " draws no text (" + std::to_string(dark) + " dark pixels)");
        }
        placed.emplace_back(w, r);
    }
    check(placed.size() >= 12, "only " + std::to_string(placed.size()) + " controls are shown");
    // The scroll bar lies on the log panel's right edge on purpose.
    auto together = [](QWidget* a, QWidget* b) {
        return (a->objectName() == "scrollBar" && b->objectName() == "updateLog") ||
               (b->objectName() == "scrollBar" && a->objectName() == "updateLog");
    };
    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j)
            if (!together(placed[i].first, placed[j].first) && placed[i].second.intersects(placed[j].second))
                fail(name(placed[i].first) + " " + rect(placed[i].second) + " overlaps " + name(placed[j].first) + " " +
                     rect(placed[j].second));
    std::printf("style %s, scale %d %%, window %s, %zu controls checked\n", style.toStdString().c_str(),
                static_cast<int>(std::lround(ratio * 100)), rect(window->geometry()).c_str(), placed.size());
    std::fflush(stdout);
}

int window(int argc, wchar_t** argv)
{
    using namespace tarnwick;
    WindowsPlatform system;
    setPlatform(system);
    // No server answers here: the log panel keeps its heading, at once.
    settings().updateServer = "https://localhost:9";
    int qtArgc = 1;
    char program[] = "look_probe";
    char* qtArgv[] = {program, nullptr};
    QApplication app(qtArgc, qtArgv);
    installQtTranslation(app);
    QWidget main;
    root = &main;
    root->setWindowTitle(QStringLiteral("Corvane's Lumenkit"));
    QtToolkit qtToolkit(root);
    setToolkit(qtToolkit);
    // The data folder that start-up makes, for the window icon's file.
    std::error_code ec;
    std::filesystem::create_directories(osPath(datafolder), ec);
    gamepath = "C:\\Games\\魔兽世界\\_classic_";
    path.set(gamepath);
    render_gui();
    const int scale = _wtoi(argv[2]);
    const QString grab = argc > 3 ? QString::fromWCharArray(argv[3]) : QString();
    // Checked once the window has been laid out and painted.
    bool checked = false;
    QTimer::singleShot(300, [&] {
        checked = true;
        checkWindow(root, scale);
        if (!grab.isEmpty() && !root->grab().save(grab))
            fail("cannot save " + grab.toStdString());
        std::printf("checked\n");
        std::fflush(stdout);
    });
    app.exec();
    if (!checked)
        fail("the window was closed before it was checked");
    return failures;
}

// The icon group's image sizes, read from the exe's resources.
std::vector<int> iconSizes(HMODULE exe)
{
#pragma pack(push, 2)
    struct Entry {
        BYTE width, height, colours, reserved;
        WORD planes, bits;
        DWORD bytes;
        WORD id;
    };
    struct Group {
        WORD reserved, type, count;
        Entry entries[1];
    };
#pragma pack(pop)
    std::vector<int> sizes;
    HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    if (!found)
        return sizes;
    const auto* group = static_cast<const Group*>(LockResource(LoadResource(exe, found)));
    for (WORD i = 0; group && i < group->count; ++i)
        sizes.push_back(group->entries[i].width ? group->entries[i].width : 256);
    return sizes;
}

std::string manifest(HMODULE exe)
{
    HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    if (!found)
        return {};
    const auto* text = static_cast<const char*>(LockResource(LoadResource(exe, found)));
    return text ? std::string(text, SizeofResource(exe, found)) : std::string();
}

std::wstring versionText(const std::vector<char>& block, const wchar_t* key)
{
    // English (US), Unicode: the one translation the resource holds.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value)
        return {};
    return static_cast<const wchar_t*>(value);
}

std::string narrow(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

int resources(const wchar_t* exe)
{
    const std::wstring expected = QString::fromUtf8(TARNWICK_EXPECTED_VERSION).toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe, &ignored);
    std::vector<char> block(size);
    if (!size || !GetFileVersionInfoW(exe, 0, size, block.data())) {
        fail("the exe has no version resource");
    } else {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        check(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed,
              "the version resource has no fixed part");
        if (fixed) {
            const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                         std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                         std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                                         std::to_wstring(LOWORD(fixed->dwFileVersionLS));
            check(numbers == expected, "the file version is " + narrow(numbers));
        }
        for (const wchar_t* key : {L"FileVersion", L"ProductVersion"})
            check(versionText(block, key) == expected, narrow(key) + " is \"" + narrow(versionText(block, key)) + "\"");
        for (const wchar_t* key : {L"ProductName", L"FileDescription", L"LegalCopyright", L"CompanyName"})
            check(!versionText(block, key).empty(), narrow(key) + " is empty");
        std::printf("version %s, %s\n", narrow(versionText(block, L"ProductVersion")).c_str(),
                    narrow(versionText(block, L"FileDescription")).c_str());
    }

    check(ExtractIconExW(exe, -1, nullptr, nullptr, 0) >= 1, "Explorer finds no icon in the exe");
    HICON large = nullptr, small = nullptr;
    ExtractIconExW(exe, 0, &large, &small, 1);
    check(large && small, "the exe's first icon cannot be extracted");
    if (large)
        DestroyIcon(large);
    if (small)
        DestroyIcon(small);

    HMODULE image = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    check(image != nullptr, "the exe cannot be read as resources");
    if (image) {
        const std::vector<int> sizes = iconSizes(image);
        for (int want : {16, 24, 32, 48, 64})
            check(std::find(sizes.begin(), sizes.end(), want) != sizes.end(),
                  "the exe's icon has no " + std::to_string(want) + " x " + std::to_string(want) + " image");
        const std::string text = manifest(image);
        check(!text.empty(), "the exe has no manifest");
        for (const char* part : {">PerMonitorV2</dpiAwareness>", ">true</longPathAware>", "level=\"asInvoker\"",
                                 "uiAccess=\"false\"", "Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\"",
                                 "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"})
            check(text.find(part) != std::string::npos, std::string("the manifest lacks ") + part);
        check(text.find("activeCodePage") == std::string::npos, "the manifest changes the ANSI code page");
        std::printf("icon sizes:");
        for (int s : sizes)
            std::printf(" %d", s);
        std::printf("; manifest %zu bytes\n", text.size());
        FreeLibrary(image);
    }
    return failures;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 3 && std::wcscmp(argv[1], L"window") == 0)
        return window(argc, argv);
    if (argc == 3 && std::wcscmp(argv[1], L"resources") == 0)
        return resources(argv[2]);
    std::fprintf(stderr, "usage: look_probe window SCALE [GRAB.png] | resources EXE\n");
    return 2;
}
