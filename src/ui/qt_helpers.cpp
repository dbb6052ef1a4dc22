/*
 * Converts standard strings and paths to Qt strings, and builds buttons, padded grid cells and
 * fixed-size windows; no state is kept between calls.
 */
#include "ui/qt_helpers.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace tarnwick {

// The explicit length keeps embedded null characters, which a plain C-string conversion would stop
// at.
QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString qpath(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

QWidget* place(QGridLayout* grid, QWidget* control, int row, int column, int span, int padX, int padY,
               Qt::Alignment align)
{
    auto* cell = new QWidget;
    // Giving the layout its widget here makes addWidget reparent the control to the cell, so
    // hiding or deleting the cell takes the control along.
    auto* box = new QHBoxLayout(cell);
    box->setContentsMargins(padX, padY, padX, padY);
    box->addWidget(control);
    grid->addWidget(cell, row, column, 1, span, align);
    return cell;
}

QPushButton* button(const char* text, const char* name)
{
    auto* b = new QPushButton(QString::fromUtf8(text));
    if (name)
        b->setObjectName(QString::fromUtf8(name));
    return b;
}

void centreAndFix(QWidget* window, int growX, int growY)
{
    // The natural size decides the centring; the window is then a little larger and fixed.
    window->adjustSize();
    const QSize natural = window->sizeHint();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    window->setFixedSize(natural.width() + growX, natural.height() + growY);
    // Growth falls to the right and below: a natural 400 by 300 on 1024 by 768 goes to (312, 234),
    // whatever growX and growY are.
    window->move((area.width() - natural.width()) / 2, (area.height() - natural.height()) / 2);
}

} // namespace tarnwick
