#include "app/globals.h"
#include "app/startup.h"
#include "sync/addon.h"
#include "sync/git_http.h"
#include "ui/qt_toolkit.h"

#ifdef _WIN32
#include "platform/windows_platform.h"
#else
#include "platform/wine_platform.h"
#endif

#include <QApplication>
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

    QApplication app(argc, argv);
    QWidget root;
    root.hide();
    root.setWindowTitle(QStringLiteral("Corvane's Lumenkit"));
    QtToolkit qtToolkit(&root);
    setToolkit(qtToolkit);

    installGitTransport();
    init();

    root.show();
    checkUpdate();
    app.exec();

    // Workers are not waited for: end here rather than tear down state they may still use.
    system.exitProcess(0);
}
