#include "capture/outputscale.h"

#include <cmath>

namespace {

qint64 floorDiv(qint64 n, qint64 d)
{
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

struct Fraction
{
    qint64 num;
    qint64 den; // 0: no bound
};

bool below(const Fraction &a, const Fraction &b)
{
    if (b.den == 0)
        return a.den != 0;
    if (a.den == 0)
        return false;
    return a.num * b.den < b.num * a.den;
}

// The fraction with the least denominator strictly between `low` and `high`, for
// 0 <= low < high: its continued fraction follows theirs as long as they agree.
Fraction simplestBetween(const Fraction &low, const Fraction &high)
{
    const qint64 whole = low.num / low.den;
    if (high.den == 0 || (whole + 1) * high.den < high.num)
        return { whole + 1, 1 };
    // Both lie within [whole, whole + 1]: what is left over is 1/y, and y lies between the
    // reciprocals, which swap ends.
    const Fraction y = simplestBetween(
        { high.den, high.num - whole * high.den }, { low.den, low.num - whole * low.den });
    return { whole * y.num + y.den, y.num };
}

} // namespace

OutputScale OutputScale::fromSizes(const QSize &pixels, const QSize &logical)
{
    // A logical length L of P pixels, rounded either way, holds for any scale strictly
    // between P / (L + 1) and P / (L - 1).
    Fraction low { 0, 1 };
    Fraction high { 1, 0 };
    const qint64 p[2] = { pixels.width(), pixels.height() };
    const qint64 l[2] = { logical.width(), logical.height() };
    for (int axis = 0; axis < 2; ++axis) {
        if (p[axis] <= 0 || l[axis] <= 0)
            return {};
        const Fraction axisLow { p[axis], l[axis] + 1 };
        const Fraction axisHigh { p[axis], l[axis] - 1 };
        // Sizes that contradict each other: the width alone decides.
        if (axis == 1 && (!below(axisLow, high) || !below(low, axisHigh)))
            break;
        if (below(low, axisLow))
            low = axisLow;
        if (below(axisHigh, high))
            high = axisHigh;
    }
    const Fraction scale = simplestBetween(low, high);
    return { scale.num, scale.den };
}

int OutputScale::pixelAt(int at) const
{
    return int(floorDiv(pixels * at, layout));
}

int OutputScale::wholeAtOrBefore(int at) const
{
    return int(floorDiv(at, layout) * layout);
}

int OutputScale::wholeCovering(int length) const
{
    return int((length + pixels - 1) / pixels * layout);
}

QPoint pointInArea(const QRect &area, const QSize &layoutSize, const QPointF &local)
{
    if (layoutSize.isEmpty())
        return area.topLeft();
    // Past the output's far edges (a drag that went on to another output) it goes on at the
    // same rate.
    const auto along = [](double at, int areaLength, int layoutLength) {
        return int(std::floor(at * areaLength / layoutLength));
    };
    return area.topLeft()
        + QPoint(along(local.x(), area.width(), layoutSize.width()),
            along(local.y(), area.height(), layoutSize.height()));
}
