/*
 * Turns a line of text into pieces the synthesiser can read, and the samples that come back into
 * evenly spaced speech. splitLine cuts the raw line into chunks, each tagged with the boundary
 * that follows it; festivalText then rewrites a chunk as Latin-1, and hasSpeech tells whether
 * anything pronounceable is left. After synthesis, soundSpan finds the part of the audio worth
 * keeping and pauseAfter turns the chunk's boundary into milliseconds of silence. Nothing but
 * constant tables and patterns is kept between calls.
 */
#include "platform/linux/libfestival/FestivalText.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavimor::real::festival
{

namespace
{

QStringList sentences(const QString &line)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, line);
    qsizetype start = 0;
    // The end of the text counts as a boundary too, so a last sentence without a full stop is
    // kept.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QString sentence = line.mid(start, end - start).trimmed();
        if (!sentence.isEmpty())
            out << sentence;
        start = end;
    }
    return out;
}

// Clauses end after a comma, semicolon or colon followed by a space ("3,5" stays whole), or
// before a dash with a space on both sides.
QStringList clauses(const QString &sentence)
{
    // Lookarounds consume only the spaces: a comma stays with the clause it ends, and a dash opens
    // the next one, where festivalText drops it as a bullet if the clause starts a chunk.
    static const QRegularExpression boundary(
        QStringLiteral("(?<=[,;:])\\s+|\\s+(?=[\\x{2013}\\x{2014}-]+\\s)"));
    QStringList out;
    for (const QString &piece : sentence.split(boundary, Qt::SkipEmptyParts))
        out << piece;
    return out;
}

QStringList words(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return text.split(space, Qt::SkipEmptyParts);
}

// Latin letters outside Latin-1 whose decomposition has no ASCII base.
const char *foldSpecial(char16_t c)
{
    // Has to be tried before decomposition: "Ł" does not decompose, so without its entry
    // festivalText would put a space there and "Łódź" would lose its first letter.
    switch (c) {
    case u'\u00DF':
        return "ss";
    case u'\u00E6':
        return "ae";
    case u'\u00C6':
        return "AE";
    case u'\u0153':
        return "oe";
    case u'\u0152':
        return "OE";
    case u'\u00F8':
        return "o";
    case u'\u00D8':
        return "O";
    case u'\u0142':
        return "l";
    case u'\u0141':
        return "L";
    case u'\u0111':
        return "d";
    case u'\u0110':
        return "D";
    case u'\u00F0':
        return "d";
    case u'\u00D0':
        return "D";
    case u'\u00FE':
        return "th";
    case u'\u00DE':
        return "Th";
    case u'\u0131':
        return "i";
    default:
        return nullptr;
    }
}

// The letters the Italian voices' letter-to-sound rules know besides ASCII.
bool italianLetter(char16_t c)
{
    // Compares single code units, so it relies on festivalText composing the text first: "e"
    // followed by a combining grave would not match "è".
    static const QString known = QStringLiteral("àáèéìíòóùúÀÁÈÉÌÍÒÓÙÚ");
    return known.contains(QChar(c));
}

// Typographic punctuation and symbols as festival's front ends read them (invisible ones not
// at all); false for any other character.
bool appendSymbol(QString &out, QChar ch, bool italian)
{
    // The spaces keep the word off its neighbours: "20°" becomes "20 gradi", and festivalText
    // collapses any surplus.
    const auto spoken = [italian](const char *it, const char *en) {
        return QLatin1Char(' ') + QLatin1String(italian ? it : en) + QLatin1Char(' ');
    };
    switch (ch.unicode()) {
    case u'\u2018':
    case u'\u2019':
    case u'\u201A':
    case u'\u201B':
    case u'\u2032':
    case u'\u02BC':
        out += QLatin1Char('\'');
        return true;
    case u'\u201C':
    case u'\u201D':
    case u'\u201E':
    case u'\u201F':
    case u'\u00AB':
    case u'\u00BB':
    case u'\u2033':
    case u'\u2039':
    case u'\u203A':
        out += QLatin1Char('"');
        return true;
    case u'\u2010':
    case u'\u2011':
    case u'\u2012':
    case u'\u2013':
    case u'\u2014':
    case u'\u2015':
    case u'\u2212':
        out += QLatin1Char('-');
        return true;
    case u'\u2026':
        out += QLatin1String("...");
        return true;
    case u'\u20AC':
        out += spoken("euro", "euros");
        return true;
    case u'\u00B0':
        out += spoken("gradi", "degrees");
        return true;
    case u'\u00D7':
        out += QLatin1String(" x ");
        return true;
    case u'\u00A3': // both front ends read "£5" as money
        out += ch;
        return true;
    // True with nothing appended: false would let the caller put a space here and break a
    // hyphenated or joined word in two.
    case u'\u00AD':
    case u'\u200B':
    case u'\u200C':
    case u'\u200D':
    case u'\u2060':
    case u'\uFEFF':
        return true; // invisible
    default:
        return false;
    }
}

} // namespace

// Short clauses are gathered until they hold three words, and a clause too long for the limit is
// cut between words. For a sentence of 30 words without commas and limits of 8 and 25, the result
// is 8 words ending in Boundary::word, then 22 ending in Boundary::sentence.
std::vector<Chunk> splitLine(const QString &line, int firstMaxWords, int maxWords)
{
    std::vector<Chunk> out;
    // The limit changes as soon as the first chunk is stored. At least 1, or the loop in flush
    // would take no words and never end.
    const auto cap = [&] { return std::max(1, out.empty() ? firstMaxWords : maxWords); };
    const auto flush = [&](QStringList pending, Boundary after) {
        while (pending.size() > cap()) {
            // Read once, before the push: afterwards cap() may return the larger limit, and the
            // words between the two would be lost.
            const int n = cap();
            out.push_back({pending.mid(0, n).join(QLatin1Char(' ')), Boundary::word});
            pending = pending.mid(n);
        }
        if (!pending.isEmpty())
            out.push_back({pending.join(QLatin1Char(' ')), after});
    };
    for (const QString &sentence : sentences(line)) {
        const QStringList parts = clauses(sentence);
        QStringList pending;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QStringList clauseWords = words(parts[i]);
            // Better to end a chunk at the clause than to overrun: with a limit of 2, "Sì, arrivo
            // subito" gives "Sì," and "arrivo subito".
            if (!pending.isEmpty() && pending.size() + clauseWords.size() > cap()) {
                flush(pending, Boundary::clause);
                pending.clear();
            }
            pending += clauseWords;
            // The last clause is left to the flush after the loop, so that the sentence ends with
            // its own boundary and not a clause's.
            if (pending.size() >= 3 && i + 1 < parts.size()) {
                flush(pending, Boundary::clause);
                pending.clear();
            }
        }
        flush(pending, Boundary::sentence);
    }
    return out;
}

QByteArray festivalText(const QString &text, const QString &language)
{
    const bool italian = language.startsWith(QLatin1String("it"));
    // Composed first, so that a letter and its combining accent are one character; a separate
    // accent would become a space inside the word.
    const QString normalized = text.normalized(QString::NormalizationForm_C);
    QString out; // only Latin-1 from here on
    out.reserve(normalized.size());
    for (qsizetype i = 0; i < normalized.size(); ++i) {
        const QChar ch = normalized[i];
        const char16_t c = ch.unicode();
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
            continue;
        }
        if (appendSymbol(out, ch, italian))
            continue;
        if (italian && italianLetter(c)) {
            out += ch;
            continue;
        }
        if (const char *folded = foldSpecial(c)) {
            out += QLatin1String(folded);
            continue;
        }
        // In English text "café" comes out as "cafe"; a Greek letter, whose base is not A to Z,
        // leaves a space.
        if (ch.isLetter()) {
            // An accented Latin letter reads as its base letter; other scripts are not read.
            const QString decomposed = QString(ch).normalized(QString::NormalizationForm_D);
            const char16_t base = decomposed.isEmpty() ? 0 : decomposed[0].unicode();
            out +=
                (base >= u'A' && base <= u'Z') || (base >= u'a' && base <= u'z') ? QChar(base) : QChar(u' ');
            continue;
        }
        if (ch.isDigit() && ch.digitValue() >= 0) {
            out += QChar(u'0' + ch.digitValue());
            continue;
        }
        if (ch.isHighSurrogate() && i + 1 < normalized.size())
            ++i; // the pair is one character (an emoji, most likely)
        out += QLatin1Char(' ');
    }
    // A dash standing alone is a pause, or a list bullet at the start, never "minus" (the
    // Italian voices say "meno"); "-5" and "e-mail" stay.
    static const QRegularExpression bullet(QStringLiteral("^\\s*[-*]+\\s+"));
    static const QRegularExpression dash(QStringLiteral("\\s+-+(?=\\s|$)"));
    // Bullets go first: in " - uno" the dash pattern would otherwise match and leave ", uno".
    // Inside a line, "uno – due" is by now "uno - due" and becomes "uno, due".
    out.replace(bullet, QString());
    out.replace(dash, QStringLiteral(","));
    return out.simplified().toLatin1();
}

bool hasSpeech(const QByteArray &prepared)
{
    // Bytes from 0xC0 up are the accented letters kept for Italian; a lone pound sign, 0xA3, does
    // not count. The cast matters because char may be signed.
    return std::any_of(prepared.begin(), prepared.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0xC0;
    });
}

Span soundSpan(const std::vector<std::int16_t> &samples, int sampleRate, int marginMs, int floor)
{
    // Loud is relative to the piece: some voices pad with low noise rather than zeros.
    int peak = 0;
    for (const std::int16_t s : samples)
        peak = std::max(peak, std::abs(int(s)));
    // A peak of 16000 gives 500; for a very quiet piece the floor takes over, so faint noise is
    // not taken for speech.
    const int threshold = std::max(floor, peak / 32);
    // Blocks of 10 ms, 160 samples at 16000 Hz; at least one sample, so the scans below move
    // forward.
    const std::size_t block = std::max<std::size_t>(1, std::size_t(sampleRate) / 100);
    const auto loudBlock = [&](std::size_t start) {
        const std::size_t end = std::min(samples.size(), start + block);
        for (std::size_t i = start; i < end; ++i)
            if (std::abs(int(samples[i])) > threshold)
                return true;
        return false;
    };
    std::size_t first = samples.size();
    for (std::size_t at = 0; at < samples.size(); at += block)
        if (loudBlock(at)) {
            first = at;
            break;
        }
    // Also the way out for empty input, where both sides are 0.
    if (first == samples.size())
        return {};
    std::size_t last = first;
    // Runs to the end without stopping at a quiet block, so silence between words stays in the
    // span. The end is exclusive and clamped, as the last block may be partial.
    for (std::size_t at = first; at < samples.size(); at += block)
        if (loudBlock(at))
            last = std::min(samples.size(), at + block);
    const std::size_t margin = std::size_t(sampleRate) * std::size_t(std::max(0, marginMs)) / 1000;
    // Compared before subtracting, because the unsigned difference would wrap. At 16000 Hz a 20 ms
    // margin is 320 samples: sound starting at 3200 gives 2880, sound starting at 160 gives 0.
    return {first > margin ? first - margin : 0, std::min(samples.size(), last + margin)};
}

int pauseAfter(Boundary boundary, bool lastOfLine, double speed)
{
    if (lastOfLine || speed <= 0)
        return 0; // the pause between lines is the synthesiser's
    // Pauses shrink as speech speeds up: at speed 2 a clause gets 75 ms and a sentence 150. A cut
    // between words gets none, since it falls in the middle of a phrase.
    switch (boundary) {
    case Boundary::word:
        return 0;
    case Boundary::clause:
        return int(std::lround(150 / speed));
    case Boundary::sentence:
        return int(std::lround(300 / speed));
    }
    return 0;
}

} // namespace tavimor::real::festival
