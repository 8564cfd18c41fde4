#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

namespace tavimor
{

// What reply selection remembers of the texts it has read aloud or taken into a baseline.
//
// Two parts, bounded by different rules:
// - the texts themselves, to tell fresh lines from known ones. A text is kept as long as it is
//   on screen, however long the chat, so that what was there at the baseline is never read;
//   once off screen it is kept among the `offScreenKept` most recently seen ones, so that a
//   text that briefly leaves the tree (a re-rendered turn) does not come back as new;
// - the most recent marks (at most `recentLimit`, the oldest `recentDrop` dropped together),
//   searched for an earlier version of a line that has grown since it was read.
// Main thread only.
class SpokenMemory
{
public:
    static constexpr qsizetype recentLimit = 600;
    static constexpr qsizetype recentDrop = 100;
    static constexpr qsizetype offScreenKept = 2000;
    // An earlier version counts only from this many characters on.
    static constexpr int grownFromLength = 20;

    // Starts a read: the texts it shows (passed to freshAmong or mark) are the ones on screen.
    void beginRead();
    // The lines not remembered, in order and with their repetitions; the others are noted as
    // still on screen.
    QStringList freshAmong(const QStringList &lines);
    // Remembers a text as read (or taken into a baseline) now.
    void mark(const QString &text);
    // The newest recent mark of at least `grownFromLength` characters that the line begins with
    // (ending on a character boundary), if any.
    std::optional<QString> grownFrom(const QString &line) const;
    // Forgets the least recently seen texts that are off screen, beyond `offScreenKept`.
    void endRead();
    void clear();

    bool contains(const QString &text) const { return seen_.contains(text); }
    qsizetype size() const { return seen_.size(); }
    // The recent marks, oldest first.
    QStringList recent() const;

private:
    struct Mark {
        quint64 seq;
        QString text;
        bool long_;
    };
    static QString startOf(const QString &text) { return text.left(grownFromLength); }

    // Text -> when it was last shown or marked, on a counter of such events: a text is on screen
    // when that was after the current read began.
    QHash<QString, quint64> seen_;
    quint64 clock_ = 0;
    quint64 readStart_ = 0;
    qsizetype shown_ = 0; // texts seen in the current read
    std::deque<Mark> recent_;
    quint64 nextSeq_ = 0;
    // The first characters of each long recent mark -> the marks' numbers, oldest first.
    QHash<QString, std::vector<quint64>> byStart_;
};

} // namespace tavimor
