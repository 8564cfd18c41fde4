#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace tavimor::real::festival
{

// How a piece of a line ends, and so how long the silence after it is.
enum class Boundary {
    word,     // cut inside a clause to get the first sound out sooner: no pause
    clause,   // after a comma, semicolon, colon or spaced dash
    sentence, // after a sentence
};

struct Chunk {
    QString text;
    Boundary after = Boundary::sentence;
};

// Splits a line into the pieces synthesised one at a time, so that the first sound comes
// after the synthesis of a short piece rather than of the whole line, and no utterance grows
// past what the engine's fixed Lisp heap holds. Sentences, then clauses; a clause of fewer
// than three words joins the next one. The first piece has at most firstMaxWords words (cut
// at a word boundary when the first clause is longer), the others at most maxWords.
std::vector<Chunk> splitLine(const QString &line, int firstMaxWords = 8, int maxWords = 25);

// The text as festival's front end for the language ("it", "en") can read it, in Latin-1.
// The Italian voices read the accented vowels of Italian (à á è é ì í ò ó ù ú, capitals too)
// in Latin-1 and fail on any other byte above 127; the English front end reads ASCII only.
// So typographic quotes, apostrophes, dashes and spaces become their ASCII forms, other
// accented Latin letters lose their accent, the euro and degree signs become words, and what
// is left (emoji, other scripts, symbols) becomes a space. Never spells anything out.
QByteArray festivalText(const QString &text, const QString &language);

// Whether the prepared text has anything to say (a letter or a digit).
bool hasSpeech(const QByteArray &prepared);

// The stretch of samples between the leading and the trailing silence, in whole 10 ms
// blocks, keeping `marginMs` of silence either side. A block is sound when a sample in it is
// louder than a 32nd of the loudest sample, and than `floor` (some voices pad with low noise
// rather than zeros). Empty (begin == end) when everything is silent.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};
Span soundSpan(const std::vector<std::int16_t> &samples, int sampleRate, int marginMs = 30, int floor = 100);

// Silence after a piece, in milliseconds, at the speed asked for.
int pauseAfter(Boundary boundary, bool lastOfLine, double speed);

} // namespace tavimor::real::festival
