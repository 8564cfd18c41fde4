/*
 * Builds pocketsphinx decoders for two languages, runs samples through them and scores the words
 * that come out. english() loads the installed dictionary and language model, while italian()
 * first writes its own dictionary and bigram model to a work directory and loads those; both end
 * in makeDecoder() with the same acoustic model. referenceWords() is the shared normaliser:
 * vocabulary, phones and bigrams are all derived from its output, so the spellings in the two
 * written files agree. recognise() returns words in lower case, ready for wordErrors() to compare
 * with a reference list.
 */
#include "Recognizer.h"

#include <pocketsphinx.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>

namespace bench
{

namespace
{
const char *const modelDir = "/usr/share/pocketsphinx/model/en-us";

// Null when the options are refused or the models can't be loaded. Otherwise the caller owns the
// decoder and must release it with ps_free().
ps_decoder_t *makeDecoder(const QByteArray &dict, const QByteArray &lm)
{
    const QByteArray hmm = QByteArray(modelDir) + "/en-us";
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict",
                                   dict.constData(), "-lm", lm.constData(), "-logfn", "/dev/null", nullptr);
    if (!config)
        return nullptr;
    ps_decoder_t *decoder = ps_init(config);
    // The decoder holds its own reference to the configuration, so this drops only ours, and it is
    // needed just as much when ps_init() failed.
    cmd_ln_free_r(config);
    return decoder;
}

// Expects a lower-case letter without accent. The null character that at() gives beyond a word's
// ends is no vowel, which the rules below rely on.
bool vowel(QChar c)
{
    return QStringLiteral("aeiou").contains(c);
}
} // namespace

// Decomposition splits "è" into "e" and a combining accent, and the accent is then dropped.
// Whatever is not a letter a-z or a digit separates words: "Perché l'amico?" gives "perche", "l",
// "amico".
QStringList referenceWords(const QString &sentence)
{
    QString folded;
    for (const QChar c : sentence.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing)
            folded += c.toLower();
    static const QRegularExpression notWord(QStringLiteral("[^a-z0-9]+"));
    return folded.split(notWord, Qt::SkipEmptyParts);
}

// Walks the letters once, choosing phones by the neighbouring letters; a rule that uses up several
// letters moves `i` forward itself, and the loop then steps past the last one.
QStringList italianPhones(const QString &input)
{
    // Joining makes one run of letters of the input, so "l'amico" is read as "lamico".
    const QString w = referenceWords(input).join(QString());
    QStringList out;
    // Gives a null character outside the word, so the rules can look ahead or back without
    // checking bounds.
    const auto at = [&](qsizetype i) { return i >= 0 && i < w.size() ? w[i] : QChar(); };
    for (qsizetype i = 0; i < w.size(); ++i) {
        const QChar c = w[i];
        if (i > 0 && c == w[i - 1] && !vowel(c))
            continue; // double consonants are one phone to this model
        const QChar n = at(i + 1);
        const bool soft = n == QLatin1Char('e') || n == QLatin1Char('i');
        // "ci", "gi", "sci" before another vowel: the i only softens.
        const auto skipSofteningI = [&](qsizetype afterConsonant) {
            // Leaves `i` on the silent letter, and the loop's increment then lands on the vowel
            // after it. "ciao" becomes CH AA OW, but "cibo" keeps its vowel: CH IY B OW.
            if (at(afterConsonant) == QLatin1Char('i') && vowel(at(afterConsonant + 1)))
                i = afterConsonant;
        };
        switch (c.unicode()) {
        case 'a':
            out << "AA";
            break;
        case 'e':
            out << "EH";
            break;
        case 'o':
            out << "OW";
            break;
        case 'i':
            // A glide only between a consonant and a vowel: "piano" gives P Y AA N OW, while
            // "ieri" starts with IY.
            out << (vowel(n) && i > 0 && !vowel(at(i - 1)) ? "Y" : "IY");
            break;
        case 'u':
            // After q or g and before a vowel the u is a glide, as in "guerra", G W EH R AA.
            // Elsewhere it stays a full vowel: "buono" gives B UW OW N OW.
            out << (vowel(n) && i > 0 && (at(i - 1) == QLatin1Char('q') || at(i - 1) == QLatin1Char('g'))
                        ? "W"
                        : "UW");
            break;
        case 'c':
            if (n == QLatin1Char('h')) {
                out << "K";
                ++i;
            } else if (soft) {
                out << "CH";
                skipSofteningI(i + 1);
            } else {
                out << "K";
            }
            break;
        case 'g':
            if (n == QLatin1Char('h')) {
                out << "G";
                ++i;
            } else if (n == QLatin1Char('n')) {
                // Two phones stand in for the single Italian sound: "bagno" gives B AA N Y OW.
                out << "N"
                    << "Y";
                ++i;
            } else if (n == QLatin1Char('l') && at(i + 2) == QLatin1Char('i')) {
                out << "L"
                    << "Y";
                // Skips the i only when a vowel follows. "figlio" gives F IY L Y OW, whereas
                // "figli" must still sound its last letter: F IY L Y IY.
                i += vowel(at(i + 3)) ? 2 : 1;
            } else if (soft) {
                out << "JH";
                skipSofteningI(i + 1);
            } else {
                out << "G";
            }
            break;
        case 's':
            if (n == QLatin1Char('c') && (at(i + 2) == QLatin1Char('e') || at(i + 2) == QLatin1Char('i'))) {
                out << "SH";
                // Moves onto the c first, so that the i tested next is the one after "sc":
                // "scienza" gives SH EH N T S AA, "pesce" gives P EH SH EH.
                ++i;
                skipSofteningI(i + 1);
            } else {
                out << "S";
            }
            break;
        case 'z':
            out << "T"
                << "S";
            break;
        case 'q':
            out << "K";
            break;
        // Silent, as in "ho", which gives just OW.
        case 'h':
            break;
        case 'x':
            out << "K"
                << "S";
            break;
        case 'j':
            out << "Y";
            break;
        case 'y':
            out << "IY";
            break;
        case 'w':
            out << "W";
            break;
        case 'k':
            out << "K";
            break;
        case 'b':
            out << "B";
            break;
        case 'd':
            out << "D";
            break;
        case 'f':
            out << "F";
            break;
        case 'l':
            out << "L";
            break;
        case 'm':
            out << "M";
            break;
        case 'n':
            out << "N";
            break;
        case 'p':
            out << "P";
            break;
        case 'r':
            out << "R";
            break;
        case 't':
            out << "T";
            break;
        case 'v':
            out << "V";
            break;
        default:
            break;
        }
    }
    return out;
}

std::unique_ptr<Recognizer> Recognizer::english()
{
    const QByteArray dir(modelDir);
    ps_decoder_t *decoder = makeDecoder(dir + "/cmudict-en-us.dict", dir + "/en-us.lm.bin");
    // The constructor is private, so std::make_unique can't reach it.
    return decoder ? std::unique_ptr<Recognizer>(new Recognizer(decoder)) : nullptr;
}

// A bigram model of the sentences (absolute discounting, backing off to every word of them),
// in the ARPA text format pocketsphinx reads.
QByteArray bigramModel(const QStringList &sentences)
{
    std::map<QString, double> unigrams;
    std::map<std::pair<QString, QString>, double> bigrams;
    for (const QString &sentence : sentences) {
        // The markers make sentence starts and ends part of the bigrams: "ciao mondo" counts <s>
        // ciao, ciao mondo and mondo </s>.
        const QStringList words = QStringList{QStringLiteral("<s>")} + referenceWords(sentence) +
                                  QStringList{QStringLiteral("</s>")};
        for (qsizetype i = 0; i < words.size(); ++i) {
            unigrams[words[i]] += 1;
            if (i > 0)
                bigrams[{words[i - 1], words[i]}] += 1;
        }
    }
    // <s> is left out of the total and of the types because it is only ever a history, never a
    // predicted word.
    double total = 0;
    for (const auto &[word, count] : unigrams)
        if (word != QLatin1String("<s>"))
            total += count;
    const double types = double(unigrams.size() - 1);
    std::map<QString, double> p1;
    // Add-one smoothing. For the single sentence "ciao mondo", total and types are both 3, so each
    // of ciao, mondo and </s> gets (1 + 1) / (3 + 3) = 1/3.
    for (const auto &[word, count] : unigrams)
        if (word != QLatin1String("<s>"))
            p1[word] = (count + 1) / (total + types);
    const double discount = 0.5;
    // For each first word: how often something followed it, how many different words did, and the
    // summed unigram probability of those words.
    std::map<QString, double> history, followers, covered;
    for (const auto &[pair, count] : bigrams) {
        history[pair.first] += count;
        followers[pair.first] += 1;
        covered[pair.first] += p1[pair.second];
    }
    QByteArray out = "\\data\\\n";
    out += "ngram 1=" + QByteArray::number(qlonglong(unigrams.size())) + "\n";
    out += "ngram 2=" + QByteArray::number(qlonglong(bigrams.size())) + "\n\n\\1-grams:\n";
    for (const auto &[word, count] : unigrams) {
        const double p = word == QLatin1String("<s>") ? -99 : std::log10(p1[word]);
        out += QByteArray::number(p, 'f', 4) + ' ' + word.toUtf8();
        if (history.count(word)) {
            // The discounts taken from the seen pairs are shared among the unseen successors. In
            // "ciao mondo", ciao has left = 0.5 * 1 / 1 = 0.5 and covered = 1/3, so the weight is
            // 0.5 / (2/3) = 0.75, written as -0.1249. </s> has no successor and gets no weight.
            const double left = discount * followers[word] / history[word];
            out += ' ' + QByteArray::number(std::log10(left / (1 - covered[word])), 'f', 4);
        }
        out += '\n';
    }
    out += "\n\\2-grams:\n";
    // A listed pair was counted at least once, so the discounted count is at least 0.5 and the
    // logarithm is defined. The pair ciao mondo gets 0.5 / 1, written as -0.3010.
    for (const auto &[pair, count] : bigrams)
        out += QByteArray::number(std::log10((count - discount) / history[pair.first]), 'f', 4) + ' ' +
               pair.first.toUtf8() + ' ' + pair.second.toUtf8() + '\n';
    out += "\n\\end\\\n";
    return out;
}

std::unique_ptr<Recognizer> Recognizer::italian(const QStringList &sentences, const QString &workDir)
{
    QStringList vocabulary;
    for (const QString &s : sentences)
        vocabulary += referenceWords(s);
    vocabulary.removeDuplicates();
    std::sort(vocabulary.begin(), vocabulary.end());
    QFile dict(workDir + QStringLiteral("/it.dict"));
    QFile model(workDir + QStringLiteral("/it.arpa"));
    // The directory must already exist. Opening for writing empties both files, so a later call
    // with the same directory replaces the earlier dictionary and model.
    if (!dict.open(QIODevice::WriteOnly) || !model.open(QIODevice::WriteOnly))
        return nullptr;
    for (const QString &word : vocabulary)
        dict.write((word + QLatin1Char(' ') + italianPhones(word).join(QLatin1Char(' ')) + QLatin1Char('\n'))
                       .toUtf8());
    // Closing flushes the buffered text. Both files must be complete before makeDecoder(), which
    // opens them again by name.
    dict.close();
    model.write(bigramModel(sentences));
    model.close();
    ps_decoder_t *decoder =
        makeDecoder(QFile::encodeName(dict.fileName()), QFile::encodeName(model.fileName()));
    return decoder ? std::unique_ptr<Recognizer>(new Recognizer(decoder)) : nullptr;
}

Recognizer::~Recognizer()
{
    if (decoder_)
        ps_free(decoder_);
}

QStringList Recognizer::recognise(const std::vector<qint16> &samples)
{
    ps_start_utt(decoder_);
    // The last argument says that the buffer holds the whole utterance, so a recording has to be
    // passed in one call, not in pieces.
    ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(decoder_);
    int32 score = 0;
    const char *hyp = ps_get_hyp(decoder_, &score);
    QStringList words;
    // The hypothesis is null when nothing was recognised; the result is then an empty list, and
    // wordErrors() counts each reference word as an error.
    for (const QString &w : QString::fromUtf8(hyp ? hyp : "").split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString word = w.toLower();
        // The dictionary marks alternative pronunciations with a number, as in "the(2)"; cutting
        // it off leaves the plain word to compare.
        const qsizetype alternative = word.indexOf(QLatin1Char('('));
        if (alternative > 0)
            word.truncate(alternative);
        // Drops markers for silence and noise, such as <sil> and [NOISE], which would otherwise
        // count as inserted words.
        if (!word.startsWith(QLatin1Char('<')) && !word.startsWith(QLatin1Char('[')))
            words << word;
    }
    return words;
}

// Edit distance over words, keeping two rows of the table. `previous[j]` is the cost of matching
// the said words handled so far with the first j heard ones. Said "il gatto dorme", heard "il
// gatto nero dorme": the result is 1, for the extra word.
int wordErrors(const QStringList &said, const QStringList &heard)
{
    std::vector<int> previous(std::size_t(heard.size()) + 1), row(previous.size());
    for (std::size_t j = 0; j < previous.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= said.size(); ++i) {
        // With nothing heard, all i said words are missing.
        row[0] = int(i);
        for (qsizetype j = 1; j <= heard.size(); ++j)
            row[std::size_t(j)] =
                std::min({previous[std::size_t(j)] + 1, row[std::size_t(j - 1)] + 1,
                          previous[std::size_t(j - 1)] + (said[i - 1] == heard[j - 1] ? 0 : 1)});
        // The finished row is now in `previous`, which is why the result is read there. If nothing
        // was said, it still holds the starting row, and the result is the number of heard words.
        std::swap(previous, row);
    }
    return previous.back();
}

} // namespace bench
