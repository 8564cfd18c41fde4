#include "controller/Text.h"

#include <QTextBoundaryFinder>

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
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    finder.toEnd();
    const qsizetype end = s.size();
    const qsizetype start = finder.toPreviousBoundary();
    return s.mid(start, end - start);
}

} // namespace tavimor::text
