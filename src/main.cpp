#include "app/backups.h"
#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "diag/crash_report.h"
#include "diag/log.h"
#include "fs/pending_writes.h"
#include "net/http_client.h"
#include "selfupdate/check_version.h"
#include "sync/addon.h"
#include "sync/git_http.h"
#include "ui/guard.h"
#include "ui/main_window.h"
#include "ui/qt_toolkit.h"
#include "ui/translation.h"

#ifdef _WIN32
#include "platform/windows_platform.h"
#else
#include "platform/wine_platform.h"
#endif

#include <QApplication>
#include <QPushButton>
#include <QWidget>

using namespace tarnwick;

int main(int argc, char** argv)
{
#ifdef _WIN32
    WindowsPlatform system;
#else
    WinePlatform system;
#endif
    setPlatform(system);
    // First, so that everything after it can be followed in the log.
    startLog();

    // The HTTP client takes its settings once, before any request.
    setCaFile(settings().caFile);

    QApplication app(argc, argv);
    installQtTranslation(app);
    QWidget window;
    root = &window;
    root->hide();
    root->setWindowTitle(QStringLiteral("Corvane's Lumenkit"));
    QtToolkit qtToolkit(root);
    setToolkit(qtToolkit);

    if (!claimDataFolder())
        return 0;
    noteRunStart();
    guarded(init);
    logSettingsInUse();
    guarded(render_gui);
    qtToolkit.setButton(GameButton::Addon, addonButton);
    qtToolkit.setButton(GameButton::Font, fontButton);
    qtToolkit.setButton(GameButton::Clean, cleanButton);
    // The window paints before the version and update checks talk to the
    // network, and before libgit2 starts (it reads the system's certificates).
    QCoreApplication::processEvents();
    guarded(installGitTransport);
    // Where a run that ended early put the player's files, before anything else.
    guarded(tellUntoldBackups);
    guarded(checkVersion);
    guarded(checkUpdate);
    app.exec();

    // Workers are not waited for: end here rather than tear down state they may
    // still use. Only a file write under way is let finish, for a few seconds.
    logLine("the window is closed: the program ends");
    waitForPendingWrites(pendingWriteBound);
    endRun();
    system.exitProcess(0);
}
