#include "platform/linux/libfestival/FestivalChannel.h"

#include "platform/Log.h"
#include "platform/linux/libfestival/FestivalEngine.h"
#include "platform/linux/libfestival/FestivalText.h"
#include "platform/linux/libfestival/PulsePlayer.h"
#include "platform/linux/speechd/CombinedChannel.h"
#include "platform/linux/speechd/JobThread.h"
#include "platform/linux/speechd/SpeechdScales.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <set>

namespace tavimor::real
{

using festival::FestivalEngine;
using festival::PulsePlayer;

struct FestivalChannel::Shared {
    std::atomic<quint64> generation{1}; // bumped by every stop: older work is dropped
    std::set<MessageId> unfinished;     // main thread only
    mutable std::mutex mutex;           // for synthesis
    std::map<QString, Synthesis> synthesis;
};

struct FestivalChannel::Opened {
    bool ok = false;
    std::vector<FestivalEngine::VoiceInfo> voices;
};

namespace
{

// One thread for the life of the process: the library is bound to its stack. The stack is
// large because the Lisp collector marks nested lists recursively.
JobThread &festivalThread()
{
    static JobThread *const thread = new JobThread(QStringLiteral("tavimor-festival"), std::size_t(64) << 20);
    return *thread;
}

constexpr int laterPieceWords = 25;

// The first piece of a line is as long as the voice synthesises in about 100 ms, so the first
// sound comes soon even on a busy machine, where the HTS voice may take a tenth of the
// audio's length or more; between 2 and Options::firstPieceWords words.
constexpr double firstPieceSeconds = 0.1;
constexpr double secondsPerWord = 0.35; // at normal speed, both languages
int firstPieceWords(double realTimeFactor, double speed, int longest)
{
    const double words = firstPieceSeconds * speed / (std::max(realTimeFactor, 1e-4) * secondsPerWord);
    return std::clamp(int(words), 2, std::max(2, longest));
}

// Synthesis time against audio length, per voice: a running average over the pieces
// synthesised lately, starting from what an idle machine gives. Festival thread only.
std::map<QString, double> &realTimeFactors()
{
    static std::map<QString, double> factors;
    return factors;
}

} // namespace

FestivalChannel::FestivalChannel(platform::MainLoop &mainLoop) : FestivalChannel(mainLoop, Options{}) {}

FestivalChannel::FestivalChannel(platform::MainLoop &mainLoop, Options options)
    : mainLoop_(mainLoop), options_(std::move(options)), shared_(std::make_shared<Shared>()),
      self_(std::make_shared<FestivalChannel *>(this))
{
    std::weak_ptr<FestivalChannel *> weak = self_;
    platform::MainLoop *loop = &mainLoop_;
    player_ = std::make_unique<PulsePlayer>(QStringLiteral("Tavimor"), [weak, loop](qint64 message, bool ok) {
        loop->post([weak, message, ok] {
            const auto self = weak.lock();
            if (!self)
                return;
            FestivalChannel &channel = **self;
            if (channel.shared_->unfinished.erase(message) && channel.handlers_.event)
                channel.handlers_.event(message, ok ? Event::ended : Event::failed);
        });
    });
    player_->setGeneration(shared_->generation.load());
}

FestivalChannel::~FestivalChannel()
{
    self_.reset();
    const quint64 generation = ++shared_->generation;
    player_->setGeneration(generation);
    // Our jobs hold the player: let the festival thread get past them (at most the piece it
    // is synthesising) before it goes.
    std::promise<void> passed;
    festivalThread().post([&passed] { passed.set_value(); });
    passed.get_future().wait();
    player_.reset();
}

FestivalChannel::Options FestivalChannel::optionsFromEnvironment()
{
    Options options;
    if (!qEnvironmentVariableIsSet("TAVIMOR_FESTIVAL_VOICES"))
        return options;
    options.onlyVoices =
        qEnvironmentVariable("TAVIMOR_FESTIVAL_VOICES").split(QLatin1Char(','), Qt::SkipEmptyParts);
    options.enabled = !options.onlyVoices.isEmpty();
    return options;
}

void FestivalChannel::post(std::function<void(FestivalChannel &)> job)
{
    std::weak_ptr<FestivalChannel *> weak = self_;
    mainLoop_.post([weak, job = std::move(job)] {
        if (const auto self = weak.lock())
            job(**self);
    });
}

void FestivalChannel::setHandlers(Handlers handlers)
{
    handlers_ = std::move(handlers);
}

void FestivalChannel::open()
{
    if (opening_)
        return;
    opening_ = true;
    std::weak_ptr<FestivalChannel *> weak = self_;
    platform::MainLoop *loop = &mainLoop_;
    if (!options_.enabled) {
        post([](FestivalChannel &self) { self.finishOpen(Opened{}); });
        return;
    }
    festivalThread().post([weak, loop, only = options_.onlyVoices, heap = options_.heapCells] {
        FestivalEngine &engine = FestivalEngine::instance();
        auto opened = std::make_shared<Opened>();
        if (!engine.initialized() && FestivalEngine::voicesInstalled())
            engine.initialize(festivalThread().stackTop(), heap);
        if (engine.initialized() && !engine.broken())
            opened->voices = engine.loadVoices(only);
        opened->ok = !engine.broken() && !opened->voices.empty();
        loop->post([weak, opened] {
            if (const auto self = weak.lock())
                (*self)->finishOpen(*opened);
        });
    });
}

void FestivalChannel::finishOpen(const Opened &opened)
{
    opening_ = false;
    open_ = opened.ok;
    if (opened.ok) {
        voices_.clear();
        for (const FestivalEngine::VoiceInfo &voice : opened.voices) {
            voices_.push_back(platform::Voice{
                QLatin1String(identifierPrefix) + voice.name, voice.name + QStringLiteral(" (festival)"),
                voice.language, voiceQuality(QStringLiteral("libfestival"), voice.name, voice.language)});
        }
        QStringList names;
        for (const platform::Voice &voice : voices_)
            names << voice.name;
        qCInfo(log::speech) << "festival voices in use:" << names.join(QStringLiteral(", "));
    } else {
        qCInfo(log::speech) << "no festival voice: speech-dispatcher reads every language";
    }
    if (handlers_.opened)
        handlers_.opened(opened.ok);
}

bool FestivalChannel::isOpen() const
{
    return open_;
}

const std::vector<platform::Voice> &FestivalChannel::voices() const
{
    return voices_;
}

struct FestivalChannel::Piece {
    QByteArray text;
    festival::Boundary after;
};

// One line to synthesise on festival's thread, and where its audio and its outcome go.
struct FestivalChannel::Line {
    std::shared_ptr<Shared> shared;
    festival::PulsePlayer *player;
    std::weak_ptr<FestivalChannel *> weak;
    platform::MainLoop *loop;
    quint64 generation;
    MessageId id;
    QString text, name, language;
    double speed;
    int firstWords;
};

// The line cut into pieces and prepared for the voice, the first short enough to start soon;
// pieces with nothing to say are left out.
std::vector<FestivalChannel::Piece> FestivalChannel::piecesOf(const Line &line)
{
    std::vector<Piece> pieces;
    const double realTimeFactor = realTimeFactors().try_emplace(line.name, 0.05).first->second;
    const int first = firstPieceWords(realTimeFactor, line.speed, line.firstWords);
    for (const festival::Chunk &chunk : festival::splitLine(line.text, first, laterPieceWords)) {
        QByteArray prepared = festival::festivalText(chunk.text, line.language);
        if (festival::hasSpeech(prepared))
            pieces.push_back({std::move(prepared), chunk.after});
    }
    return pieces;
}

// On festival's thread: each piece synthesised and handed to the player, unless a stop came.
void FestivalChannel::synthesize(const Line &line)
{
    const auto stale = [&] { return line.shared->generation.load() != line.generation; };
    const auto failed = [&] {
        // Whatever of this line already plays would overlap its second reading.
        const quint64 next = ++line.shared->generation;
        line.player->setGeneration(next);
        const bool broken = FestivalEngine::instance().broken();
        line.loop->post([weak = line.weak, id = line.id, broken] {
            const auto self = weak.lock();
            if (!self)
                return;
            FestivalChannel &channel = **self;
            if (broken)
                channel.open_ = false;
            if (channel.shared_->unfinished.erase(id) && channel.handlers_.event)
                channel.handlers_.event(id, Event::failed);
        });
    };
    if (stale())
        return;
    FestivalEngine &engine = FestivalEngine::instance();
    if (!engine.select(line.name, line.speed)) {
        failed();
        return;
    }
    const std::vector<Piece> pieces = piecesOf(line);
    double &realTimeFactor = realTimeFactors().try_emplace(line.name, 0.05).first->second;
    if (pieces.empty()) {
        line.player->enqueue({line.generation, line.id, 0, {}, true});
        return;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (stale())
            return;
        const auto started = std::chrono::steady_clock::now();
        std::optional<FestivalEngine::Audio> audio = engine.synthesize(pieces[i].text);
        if (!audio) {
            failed();
            return;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double audioSeconds = double(audio->samples.size()) / std::max(1, audio->sampleRate);
        if (audioSeconds > 0.2) // a very short piece is mostly the front end's fixed cost
            realTimeFactor = 0.7 * realTimeFactor + 0.3 * seconds / audioSeconds;
        {
            std::lock_guard<std::mutex> lock(line.shared->mutex);
            Synthesis &tally = line.shared->synthesis[line.name];
            tally.seconds += seconds;
            tally.audioSeconds += audioSeconds;
        }
        // Festival pads each utterance with silence; the pauses between pieces are ours.
        const bool last = i + 1 == pieces.size();
        const festival::Span span = festival::soundSpan(audio->samples, audio->sampleRate);
        std::vector<std::int16_t> samples(audio->samples.begin() + std::ptrdiff_t(span.begin),
                                          audio->samples.begin() + std::ptrdiff_t(span.end));
        const int pauseMs = festival::pauseAfter(pieces[i].after, last, line.speed);
        samples.resize(samples.size() + std::size_t(audio->sampleRate) * std::size_t(pauseMs) / 1000, 0);
        qCDebug(log::speech) << "festival piece" << i + 1 << "of" << pieces.size() << "of message" << line.id
                             << ":" << samples.size() << "samples at" << audio->sampleRate << "Hz";
        line.player->enqueue({line.generation, line.id, audio->sampleRate, std::move(samples), last});
    }
}

SpeechChannel::Ticket FestivalChannel::say(const platform::Utterance &utterance)
{
    const Ticket ticket = ++nextTicket_;
    // Without a voice (speech-dispatcher is gone and the line's language is unknown): the
    // best Italian voice, the language of the program's users.
    std::optional<platform::Voice> voice =
        utterance.voice ? std::nullopt : CombinedChannel::bestVoice(voices_, QStringLiteral("it"));
    for (const platform::Voice &candidate : voices_)
        if (!voice && (!utterance.voice || candidate.identifier == utterance.voice->identifier))
            voice = candidate;
    if (!open_ || !voice) {
        const SayResult result{open_ ? SayResult::rejected : SayResult::broken, 0};
        post([ticket, result](FestivalChannel &self) {
            if (self.handlers_.said)
                self.handlers_.said(ticket, result);
        });
        return ticket;
    }
    const MessageId id = ++nextId_;
    shared_->unfinished.insert(id);
    post([ticket, id](FestivalChannel &self) {
        if (self.handlers_.said)
            self.handlers_.said(ticket, {SayResult::sent, id});
    });

    festivalThread().post(
        [line = Line{shared_, player_.get(), self_, &mainLoop_, shared_->generation.load(), id,
                     utterance.text, voice->identifier.mid(int(qstrlen(identifierPrefix))), voice->language,
                     speedForRate(utterance.rate), options_.firstPieceWords}] { synthesize(line); });
    return ticket;
}

void FestivalChannel::cancel()
{
    const quint64 generation = ++shared_->generation;
    player_->setGeneration(generation);
    const std::set<MessageId> cut = std::exchange(shared_->unfinished, {});
    post([cut](FestivalChannel &self) {
        for (const MessageId id : cut)
            if (self.handlers_.event)
                self.handlers_.event(id, Event::cancelled);
    });
}

std::map<QString, FestivalChannel::Synthesis> FestivalChannel::synthesis() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->synthesis;
}

SpeechChannel::Ticket FestivalChannel::probe()
{
    const Ticket ticket = ++nextTicket_;
    post([ticket](FestivalChannel &self) {
        if (self.handlers_.probed)
            self.handlers_.probed(ticket, self.open_);
    });
    return ticket;
}

} // namespace tavimor::real
