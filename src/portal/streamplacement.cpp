#include "portal/streamplacement.h"

namespace StreamPlacement {

namespace {

// How well `text` names the output `name`: its whole length when it is the name itself or
// ends in it after a separator ("kwin-screencast-DP-1" names "DP-1", not "eDP-1"), else 0.
int nameMatch(const QString &text, const QString &name)
{
    if (name.isEmpty() || text.isEmpty())
        return 0;
    if (text == name)
        return int(name.size()) + 1; // the name alone beats a name at the end of another
    if (!text.endsWith(name))
        return 0;
    const QChar before = text.at(text.size() - name.size() - 1);
    return before == QLatin1Char('-') || before == QLatin1Char(' ') || before == QLatin1Char(':')
            || before == QLatin1Char('_') || before == QLatin1Char('/')
        ? int(name.size())
        : 0;
}

// Beyond this far from the origin, in logical pixels, no desktop puts a monitor.
constexpr qint64 farthestPx = qint64(1) << 24;

// What the desktop said of `stream`, less a place or a size that no desktop has (a QRect could
// not even hold it): those count as not told.
Stream believable(Stream stream)
{
    const auto near = [](qint64 value) { return value >= -farthestPx && value <= farthestPx; };
    if (stream.size.isValid() && !(near(stream.size.width()) && near(stream.size.height())))
        stream.size = QSize();
    if (stream.hasPosition && !(near(stream.position.x()) && near(stream.position.y())))
        stream.hasPosition = false;
    return stream;
}

} // namespace

int namedOutput(const Stream &stream, const QList<Output> &outputs)
{
    QStringList texts = stream.nodeNames;
    texts.prepend(stream.mappingId);
    int best = -1;
    int bestScore = 0;
    bool tie = false;
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        int score = 0;
        for (const QString &text : std::as_const(texts))
            score = std::max(score, nameMatch(text, outputs[i].name));
        if (score == 0)
            continue;
        if (score > bestScore) {
            best = int(i);
            bestScore = score;
            tie = false;
        } else if (score == bestScore) {
            tie = true;
        }
    }
    return tie ? -1 : best;
}

Placement place(const QList<Stream> &told, const QList<Output> &outputs)
{
    QList<Stream> streams;
    for (const Stream &stream : told)
        streams.append(believable(stream));
    Placement result;
    const qsizetype n = streams.size();
    result.areas.fill(QRect(), n);
    result.placed.fill(false, n);
    QList<int> claims(n, -1); // the output each stream was found to show

    for (qsizetype i = 0; i < n; ++i) {
        const Stream &stream = streams[i];
        if (stream.hasPosition) {
            result.areas[i]
                = QRect(stream.position, stream.size.isValid() ? stream.size : QSize(0, 0));
            result.placed[i] = true;
            continue;
        }
        claims[i] = namedOutput(stream, outputs);
    }
    // By size alone only where it cannot be another: one output of that size is left, and
    // no other stream left has that size.
    for (qsizetype i = 0; i < n; ++i) {
        if (result.placed[i] || claims[i] >= 0 || !streams[i].size.isValid())
            continue;
        const QSize size = streams[i].size;
        int match = -1;
        int matches = 0;
        for (qsizetype o = 0; o < outputs.size(); ++o) {
            if (outputs[o].area.size() != size || claims.contains(int(o)))
                continue;
            match = int(o);
            ++matches;
        }
        int sameSize = 0;
        for (qsizetype j = 0; j < n; ++j)
            if (!result.placed[j] && claims[j] < 0 && streams[j].size == size)
                ++sameSize;
        if (matches == 1 && sameSize == 1)
            claims[i] = match;
    }
    // One stream of a desktop of one monitor shows that monitor, whatever its size says.
    if (n == 1 && outputs.size() == 1 && !result.placed[0] && claims[0] < 0)
        claims[0] = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (result.placed[i] || claims[i] < 0)
            continue;
        if (claims.count(claims[i]) > 1)
            continue; // two streams say they show one monitor: neither can be trusted
        result.areas[i] = outputs[claims[i]].area;
        result.placed[i] = true;
    }
    result.complete = !result.placed.contains(false);
    return result;
}

} // namespace StreamPlacement
