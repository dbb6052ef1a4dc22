#pragma once
// Where a control sits in a window's grid, for the window tests.

#include <QGridLayout>
#include <QWidget>

#include <ostream>

namespace tarnwick::test {

struct Cell {
    int row, column, span;
    bool operator==(const Cell&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Cell& c)
{
    return os << '(' << c.row << ',' << c.column << " span " << c.span << ')';
}

// The grid cell of `top`'s layout that holds `w`, or the frame around it;
// {-1, -1, 0} when none does.
inline Cell cellOf(QWidget* top, QWidget* w)
{
    auto* grid = qobject_cast<QGridLayout*>(top->layout());
    for (; w && w != top; w = w->parentWidget()) {
        const int index = grid->indexOf(w);
        if (index >= 0) {
            int row, column, rowSpan, columnSpan;
            grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
            return {row, column, columnSpan};
        }
    }
    return {-1, -1, 0};
}

} // namespace tarnwick::test
