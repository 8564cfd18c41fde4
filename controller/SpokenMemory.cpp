/*
 * Tells texts already read from new ones by stamping each with a running counter: a stamp above
 * the value saved when a read begins means the text was seen in that read. A read runs beginRead,
 * then freshAmong and mark, then endRead, which trims old entries. Marks also enter a bounded
 * queue, indexed by their opening characters, which grownFrom searches.
 */
#include "controller/SpokenMemory.h"

#include "controller/Text.h"

#include <algorithm>

namespace tavimor
{

namespace
{
// How far past its bound the off-screen part may grow before it is trimmed, so that the
// trimming pass runs once per many reads rather than at every one.
constexpr qsizetype kTrimSlack = 500;
} // namespace

void SpokenMemory::beginRead()
{
    readStart_ = clock_;
    shown_ = 0;
}

// Unknown lines are returned but not stored, so they keep coming back as fresh until mark is
// called with them.
QStringList SpokenMemory::freshAmong(const QStringList &lines)
{
    QStringList fresh;
    for (const QString &line : lines) {
        const auto it = seen_.find(line);
        if (it == seen_.end()) {
            fresh << line;
        } else if (it.value() <= readStart_) {
            // Restamped once per read: a repeat finds its stamp already above readStart_, so
            // shown_ counts distinct texts.
            it.value() = ++clock_;
            ++shown_;
        }
    }
    return fresh;
}

void SpokenMemory::mark(const QString &text)
{
    if (const auto it = seen_.find(text); it == seen_.end()) {
        seen_.insert(text, ++clock_);
        ++shown_;
    } else if (it.value() <= readStart_) {
        it.value() = ++clock_;
        ++shown_;
    }

    const bool isLong = text::hasAtLeastGraphemes(text, grownFromLength);
    recent_.push_back({nextSeq_, text, isLong});
    if (isLong)
        byStart_[startOf(text)].push_back(nextSeq_);
    ++nextSeq_;
    // At 601 marks, 100 go and 501 stay. The index must shrink with the queue, because grownFrom
    // turns its numbers into queue positions.
    if (qsizetype(recent_.size()) > recentLimit) {
        for (qsizetype i = 0; i < recentDrop; ++i) {
            const Mark &oldest = recent_.front();
            if (oldest.long_) {
                const auto it = byStart_.find(startOf(oldest.text));
                it->erase(it->begin()); // the oldest of its start is the front
                if (it->empty())
                    byStart_.erase(it);
            }
            recent_.pop_front();
        }
    }
}

std::optional<QString> SpokenMemory::grownFrom(const QString &line) const
{
    if (line.size() < grownFromLength)
        return std::nullopt;
    const auto it = byStart_.constFind(startOf(line));
    if (it == byStart_.cend())
        return std::nullopt;
    const quint64 first = recent_.front().seq;
    for (auto seq = it->crbegin(); seq != it->crend(); ++seq) {
        // Numbers in the queue run without gaps, so with 100 at the front, mark 130 sits at
        // position 30.
        const Mark &mark = recent_[std::size_t(*seq - first)];
        if (text::hasGraphemePrefix(line, mark.text))
            return mark.text;
    }
    return std::nullopt;
}

void SpokenMemory::endRead()
{
    if (seen_.size() <= shown_ + offScreenKept + kTrimSlack)
        return;
    // Keep the `offScreenKept` off-screen texts seen last (every text has a time of its own).
    std::vector<quint64> offScreen;
    offScreen.reserve(std::size_t(seen_.size() - shown_));
    for (auto it = seen_.cbegin(); it != seen_.cend(); ++it) {
        if (it.value() <= readStart_)
            offScreen.push_back(it.value());
    }
    if (qsizetype(offScreen.size()) <= offScreenKept)
        return;
    // With 2501 off-screen stamps the cut is index 501: the 501 smallest are removed, while
    // on-screen stamps, being larger, survive.
    const auto cut = offScreen.end() - offScreenKept;
    std::nth_element(offScreen.begin(), cut, offScreen.end());
    const quint64 oldestKept = *cut;
    seen_.removeIf([&](const QHash<QString, quint64>::iterator &it) { return it.value() < oldestKept; });
}

void SpokenMemory::clear()
{
    seen_.clear();
    recent_.clear();
    byStart_.clear();
    shown_ = 0;
}

QStringList SpokenMemory::recent() const
{
    QStringList out;
    for (const Mark &m : recent_)
        out << m.text;
    return out;
}

} // namespace tavimor
