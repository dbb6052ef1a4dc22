// The reference of the start-up pair: a minimal Qt program that shows one
// window. Given a text, the window shows that text instead of "Hello" (to
// weigh what drawing another script's letters costs by itself).

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel window(argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("Hello"));
    window.setWindowTitle(QStringLiteral("bench window"));
    window.show();
    return app.exec();
}
