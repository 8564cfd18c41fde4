#pragma once

#include <QString>

// Text rules shared by reply selection: lengths count user-perceived characters
// (grapheme clusters) and white space is the Unicode white-space-and-newline class.
namespace tavimor::text
{

// Trims the Unicode white-space-and-newline class (Z categories, U+0009-U+000D, U+0085).
QString trimmed(const QString &s);
// Number of grapheme clusters.
int graphemeCount(const QString &s);
// Whether s has at least n grapheme clusters; looks no further than the n-th, so that a long
// text costs no more than a short one.
bool hasAtLeastGraphemes(const QString &s, int n);
// Whether s begins with prefix, ending on a grapheme boundary of s.
bool hasGraphemePrefix(const QString &s, const QString &prefix);
// The last grapheme cluster of s (empty for an empty s).
QString lastGrapheme(const QString &s);

} // namespace tavimor::text
