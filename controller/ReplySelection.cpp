// Reply selection: which part of a read is new reply text, and when to speak it.
#include "controller/Controller.h"
#include "controller/StatusTexts.h"
#include "controller/Text.h"
#include "platform/Log.h"

#include <QRegularExpression>

namespace tavimor
{

namespace
{

constexpr qsizetype kSpokenListLimit = 600;
constexpr qsizetype kSpokenListDrop = 100;
constexpr qsizetype kSpokenSetLimit = 6000;
constexpr int kMinPrefixGraphemes = 20;
constexpr int kMinPieceGraphemes = 2;

const QRegularExpression &letterOrDigit()
{
    static const QRegularExpression re(QStringLiteral("[\\p{L}\\p{M}\\p{N}]"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool isReadable(const QString &line)
{
    return text::graphemeCount(line) >= 2 && line.contains(letterOrDigit()) &&
           !Controller::ignorePattern().match(line).hasMatch();
}

} // namespace

const QRegularExpression &Controller::ignorePattern()
{
    // Unicode properties make \W mean "not a letter, digit or underscore" in every script.
    static const QRegularExpression re(
        QStringLiteral(
            "^(thinking|pensando|sta pensando.*|searching|ricerca.*|stop|stop generating|copy|copia|copied|"
            "copiato|regenerate|rigenera|retry|riprova|share|condividi|edit|modifica|good response|bad "
            "response|read aloud|leggi ad alta voce|new chat|nuova chat|show more|mostra altro|show "
            "less|mostra meno|vai ai contenuti|skip to content|chatgpt può commettere errori.*|chatgpt "
            "can make mistakes.*|risposta completata|ultima risposta|non letto|claude can make "
            "mistakes.*|claude può commettere errori.*)\\W*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    Q_ASSERT(re.isValid());
    return re;
}

void Controller::handle(const QStringList &lines)
{
    QStringList readable;
    for (const QString &line : lines) {
        const QString t = text::trimmed(line);
        if (isReadable(t))
            readable << t;
    }
    if (readable.isEmpty()) {
        if (status_ != status::noReadableText)
            qCInfo(log::controller, "the chat shows no readable text (%lld lines read)",
                   qlonglong(lines.size()));
        setStatus(status::noReadableText);
        return;
    }

    const qint64 hash = qint64(qHash(readable.join(QLatin1Char('\n'))));

    if (!baselineDone_) {
        for (const QString &line : readable)
            markSpoken(line);
        baselineDone_ = true;
        lastHash_ = hash;
        changedAt_ = services_.clock->now();
        qCInfo(log::controller, "baseline taken: %lld lines on screen are not read",
               qlonglong(readable.size()));
        setStatus(idleStatus());
        return;
    }

    if (hash != lastHash_) {
        lastHash_ = hash;
        changedAt_ = services_.clock->now();
    }

    QStringList fresh;
    for (const QString &line : readable) {
        if (!spoken_.contains(line))
            fresh << line;
    }
    if (fresh.isEmpty()) {
        setStatus(idleStatus());
        return;
    }

    const double elapsed = platform::secondsBetween(changedAt_, services_.clock->now());
    if (settings_->stability.get() > elapsed) {
        awaitingReply_ = false;
        setStatus(status::replyArriving);
        return;
    }

    QStringList pieces;
    for (const QString &line : fresh) {
        // Looked up before the line is marked, so it never finds itself.
        std::optional<QString> prefix;
        for (auto it = spokenList_.crbegin(); it != spokenList_.crend(); ++it) {
            if (text::graphemeCount(*it) >= kMinPrefixGraphemes && text::hasGraphemePrefix(line, *it)) {
                prefix = *it;
                break;
            }
        }
        markSpoken(line);

        const QString n = norm(line);
        if (!n.isEmpty() && std::any_of(ownTexts_.cbegin(), ownTexts_.cend(),
                                        [&](const QString &own) { return own.contains(n); }))
            continue;

        if (prefix) {
            // Only the continuation of a line that has grown since it was read.
            const QString rest = text::trimmed(line.mid(prefix->size()));
            if (text::graphemeCount(rest) >= kMinPieceGraphemes)
                pieces << rest;
        } else {
            pieces << line;
        }
    }

    const QString chunk = merge(pieces);
    if (chunk.isEmpty())
        return;
    lastChunk_ = chunk;
    awaitingReply_ = false;
    speakChunk(chunk);
}

void Controller::speakChunk(const QString &chunk)
{
    // Speaking is what retries an unreachable speech service, so it is always asked to.
    speaker_->speak(chunk);
    const bool available = speaker_->synth().isAvailable();
    qCInfo(log::controller, "reading a reply: %lld characters%s", qlonglong(chunk.size()),
           available ? "" : ", but the speech service cannot be reached");
    qCDebug(log::controller).noquote() << "reply text:" << chunk;
    setStatus(available ? status::reading : status::speechUnavailable);
}

QString Controller::idleStatus() const
{
    platform::SpeechSynthesizer &synth = speaker_->synth();
    // A reply still being read says so until its last line has been spoken; once speech has
    // ended (or died), it no longer does.
    if (synth.isSpeaking())
        return status::reading;
    // Finishing or delivering a dictation: its own status ("Invio a …") stands until it ends.
    if (talkTasks_ > 0)
        return status_;
    // Sent: true until the reply starts to come.
    if (awaitingReply_)
        return status::sent;
    if (!synth.isAvailable())
        return status::speechUnavailable;
    return status::listeningTo(displayName(settings_->target.get()));
}

void Controller::chatNotAnswering()
{
    const QString name = displayName(settings_->target.get());
    if (std::exchange(chatAnswering_, false))
        qCWarning(log::controller).noquote() << name << "does not answer the accessibility reads";
    // Nothing was learnt about the chat's text: the reading memory stays as it is.
    setStatus(status::notAnswering(name));
}

void Controller::markSpoken(const QString &line)
{
    spoken_.insert(line);
    spokenList_.append(line);
    if (spokenList_.size() > kSpokenListLimit)
        spokenList_.remove(0, kSpokenListDrop);
    if (spoken_.size() > kSpokenSetLimit)
        spoken_ = QSet<QString>(spokenList_.cbegin(), spokenList_.cend());
}

QString Controller::norm(const QString &s)
{
    QStringList words;
    QString word;
    for (const QChar ch : s.toLower()) {
        if (ch.isSpace()) {
            if (!word.isEmpty())
                words << std::exchange(word, QString());
        } else {
            word += ch;
        }
    }
    if (!word.isEmpty())
        words << word;
    return words.join(QLatin1Char(' '));
}

QString Controller::merge(const QStringList &pieces)
{
    static const QStringList sentenceEnds{".", "!", "?", ":", ";", QStringLiteral("…"), ")"};
    QString result;
    for (const QString &piece : pieces) {
        if (result.isEmpty()) {
            result = piece;
            continue;
        }
        // After a finished sentence the piece becomes an utterance of its own.
        result +=
            sentenceEnds.contains(text::lastGrapheme(result)) ? QStringLiteral("\n") : QStringLiteral(" ");
        result += piece;
    }
    return result;
}

void Controller::repeatLast()
{
    userActed();
    if (lastChunk_.isEmpty())
        return;
    speaker_->synth().stopSpeakingImmediately();
    speakChunk(lastChunk_);
}

} // namespace tavimor
