// Saves a picture of the whole X display: screenshot OUT.png [--not-blank]
// With --not-blank it fails (status 3) when the picture is all but one
// colour: no window was drawn, or the window is empty.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool notBlank = argc == 3 && std::strcmp(argv[2], "--not-blank") == 0;
    if (argc != 2 && !notBlank) {
        std::fprintf(stderr, "usage: screenshot OUT.png [--not-blank]\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap picture = screen ? screen->grabWindow(0) : QPixmap();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot grab the screen\n");
        return 1;
    }
    if (notBlank) {
        // A drawn window has a frame, buttons and text: many colours.
        const QImage image = picture.toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height() && colours.size() < 16; y += 2)
            for (int x = 0; x < image.width() && colours.size() < 16; x += 2)
                colours.insert(image.pixel(x, y));
        if (colours.size() < 16) {
            std::fprintf(stderr, "the picture is blank: %lld colours\n", static_cast<long long>(colours.size()));
            return 3;
        }
    }
    return 0;
}
