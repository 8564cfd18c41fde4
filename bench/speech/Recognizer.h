#pragma once

// The intelligibility proxy of the speech benchmark: recognise what a voice said and count
// the word errors against what it was given. English: pocketsphinx with its US English model
// and language model. Italian, for which Debian has no model: the same acoustic model with a
// closed vocabulary (the words of the Italian sentences, their Italian spelling turned into
// the model's phones by rule) and a bigram model of the sentences that backs off to any of
// those words, so the sentences are the likeliest but any order and count of words can come
// out: a voice that is hard to follow gets words wrong, dropped or added.

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

struct ps_decoder_s;

namespace bench
{

class Recognizer
{
public:
    // English with the full language model, or a closed vocabulary of Italian words.
    static std::unique_ptr<Recognizer> english();
    static std::unique_ptr<Recognizer> italian(const QStringList &sentences, const QString &workDir);
    ~Recognizer();

    // 16 kHz mono; the words recognised, lower case.
    QStringList recognise(const std::vector<qint16> &samples);

private:
    explicit Recognizer(ps_decoder_s *decoder) : decoder_(decoder) {}
    ps_decoder_s *decoder_ = nullptr;
};

// Words as the recogniser writes them: lower case, no punctuation, accents removed.
QStringList referenceWords(const QString &sentence);
// Phones of the US English model for an Italian word (accents already removed or not).
QStringList italianPhones(const QString &word);
// Word errors (substitutions, deletions, insertions) to turn `heard` into `said`.
int wordErrors(const QStringList &said, const QStringList &heard);

} // namespace bench
