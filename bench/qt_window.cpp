// The reference of the start-up pair: a minimal Qt program that shows one window.

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Hello"));
    window.setWindowTitle(QStringLiteral("bench window"));
    window.show();
    return app.exec();
}
