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

constexpr int kMinPieceGraphemes = 2;

const QRegularExpression &letterOrDigit()
{
    static thread_local const QRegularExpression re(QStringLiteral("[\\p{L}\\p{M}\\p{N}]"),
                                                    QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool isReadable(const QString &line)
{
    return text::hasAtLeastGraphemes(line, 2) && line.contains(letterOrDigit()) &&
           !Controller::ignorePattern().match(line).hasMatch();
}

// Starts a read of the spoken memory and ends it however handle() returns.
struct MemoryRead {
    explicit MemoryRead(SpokenMemory &m) : memory(m) { memory.beginRead(); }
    ~MemoryRead() { memory.endRead(); }
    MemoryRead(const MemoryRead &) = delete;
    MemoryRead &operator=(const MemoryRead &) = delete;
    SpokenMemory &memory;
};

} // namespace

const QRegularExpression &Controller::ignorePattern()
{
    // Unicode properties make \W mean "not a letter, digit or underscore" in every script.
    // One per thread: reads are filtered on the accessibility queue, and a shared expression
    // would have to be matched under a lock.
    static thread_local const QRegularExpression re(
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

Controller::Reading Controller::prepare(const QStringList &lines, AXReader::LimitsHit limits)
{
    Reading reading;
    reading.limits = limits;
    for (const QString &line : lines) {
        QString t = text::trimmed(line);
        if (isReadable(t))
            reading.lines << std::move(t);
    }
    // Only ever compared with earlier hashes of this run.
    reading.hash = qint64(qHashRange(reading.lines.cbegin(), reading.lines.cend()));
    return reading;
}

void Controller::handle(const Reading &reading)
{
    const QStringList &readable = reading.lines;
    if (readable.isEmpty()) {
        if (status_ != status::noReadableText)
            qCInfo(log::controller, "the chat shows no readable text");
        setStatus(status::noReadableText);
        return;
    }
    if (reading.limits != limitsHit_) {
        limitsHit_ = reading.limits;
        if (limitsHit_.any())
            qCWarning(log::controller) << "part of the chat is not read: the tree is over the"
                                       << (limitsHit_.budget ? "element budget" : "depth limit");
        else
            qCInfo(log::controller) << "the chat's tree is within the reading limits again";
    }

    const MemoryRead memoryRead(spoken_);
    const qint64 hash = reading.hash;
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

    const QStringList fresh = spoken_.freshAmong(readable);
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
        const std::optional<QString> prefix = spoken_.grownFrom(line);
        markSpoken(line);

        const QString n = norm(line);
        if (!n.isEmpty() && std::any_of(ownTexts_.cbegin(), ownTexts_.cend(),
                                        [&](const QString &own) { return own.contains(n); }))
            continue;

        if (prefix) {
            // Only the continuation of a line that has grown since it was read.
            QString rest = text::trimmed(line.mid(prefix->size()));
            if (text::hasAtLeastGraphemes(rest, kMinPieceGraphemes))
                pieces << std::move(rest);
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
    if (limitsHit_.budget)
        return status::chatTooLong;
    if (limitsHit_.depth)
        return status::textTooDeep;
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
    spoken_.mark(line);
}

QString Controller::norm(const QString &s)
{
    // One pass over the lower-cased text: white space runs become one space, ends are dropped.
    const QString lower = s.toLower();
    QString out;
    out.reserve(lower.size());
    bool space = false;
    for (const QChar ch : lower) {
        if (ch.isSpace()) {
            space = !out.isEmpty();
            continue;
        }
        if (space)
            out += QLatin1Char(' ');
        space = false;
        out += ch;
    }
    return out;
}

QString Controller::merge(const QStringList &pieces)
{
    static const QStringList sentenceEnds{".", "!", "?", ":", ";", QStringLiteral("…"), ")"};
    QString result;
    // The result ends as its last piece does; looking at the piece alone keeps a reply of
    // thousands of paragraphs from costing the square of its length.
    const QString *last = nullptr;
    for (const QString &piece : pieces) {
        if (result.isEmpty()) {
            result = piece;
            last = &piece;
            continue;
        }
        // After a finished sentence the piece becomes an utterance of its own.
        result +=
            sentenceEnds.contains(text::lastGrapheme(*last)) ? QStringLiteral("\n") : QStringLiteral(" ");
        result += piece;
        last = &piece;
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
