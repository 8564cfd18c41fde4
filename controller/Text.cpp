#include "controller/Text.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace tavimor::text
{

QString trimmed(const QString &s)
{
    // QChar::isSpace is exactly the Z categories plus U+0009-U+000D and U+0085.
    return s.trimmed();
}

int graphemeCount(const QString &s)
{
    if (s.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool hasAtLeastGraphemes(const QString &s, int n)
{
    if (n <= 0)
        return true;
    // Every grapheme takes at least one code unit.
    if (s.size() < n)
        return false;
    // Each ASCII character but CR (which joins a following LF) starts a grapheme of its own.
    if (std::all_of(s.cbegin(), s.cbegin() + n, [](QChar c) { return c.unicode() < 0x80 && c != u'\r'; }))
        return true;
    // Looked at through a window of the text: the finder analyses all it is given.
    qsizetype window = 4 * qsizetype(n) + 16;
    for (;;) {
        const bool whole = window >= s.size();
        const QString part = whole ? s : s.left(window);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
        int count = 0;
        qsizetype at = 0;
        while ((at = finder.toNextBoundary()) != -1) {
            // Inside a cut window the last boundary may be the cut, not a real one.
            if (!whole && at >= part.size())
                break;
            if (++count >= n)
                return true;
        }
        if (whole)
            return false;
        window *= 4;
    }
}

bool hasGraphemePrefix(const QString &s, const QString &prefix)
{
    if (!s.startsWith(prefix))
        return false;
    if (prefix.size() == s.size() || prefix.isEmpty())
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    finder.setPosition(int(prefix.size()));
    return finder.isAtBoundary();
}

QString lastGrapheme(const QString &s)
{
    if (s.isEmpty())
        return {};
    // An ASCII character after another (or alone) is a grapheme of its own, CR and LF aside.
    const auto plain = [](QChar c) { return c.unicode() < 0x80 && c != u'\r' && c != u'\n'; };
    if (plain(s.back()) && (s.size() == 1 || plain(s[s.size() - 2])))
        return s.right(1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    finder.toEnd();
    const qsizetype end = s.size();
    const qsizetype start = finder.toPreviousBoundary();
    return s.mid(start, end - start);
}

} // namespace tavimor::text
