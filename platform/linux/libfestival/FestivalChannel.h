#pragma once

#include "platform/MainLoop.h"
#include "platform/linux/speechd/SpeechChannel.h"

#include <QStringList>
#include <atomic>
#include <map>
#include <memory>

namespace tavimor::real
{

class JobThread;
namespace festival
{
class PulsePlayer;
}

// Festival's voices, synthesised in this process and played through PulseAudio: no festival
// server is started (one would evaluate any Lisp a local user sends to its TCP port), and
// nothing of the user's own festival or speech-dispatcher set-up is touched.
//
// The library runs on one thread of its own, for the life of the process; each line is cut
// into short pieces (see splitLine) that are synthesised one after the other while the
// previous ones play. A stop drops what is queued and flushes the audio at once.
class FestivalChannel : public SpeechChannel
{
public:
    struct Options {
        bool enabled = true;        // false: no voice at all, the library is not even set up
        QStringList onlyVoices;     // offer only these installed voices (empty: all)
        long heapCells = 1'500'000; // Lisp heap, fixed for the life of the process
        int firstPieceWords = 8;    // longest first piece of a line (shorter for a slow voice)
    };

    // The identifier of festival's voices: "libfestival/<festival's voice name>".
    static constexpr const char *identifierPrefix = "libfestival/";

    // TAVIMOR_FESTIVAL_VOICES, when set, names the festival voices to use, separated by
    // commas; empty, none: speech-dispatcher reads everything. Unset: every voice of ours.
    static Options optionsFromEnvironment();

    explicit FestivalChannel(platform::MainLoop &mainLoop);
    FestivalChannel(platform::MainLoop &mainLoop, Options options);
    ~FestivalChannel() override;
    FestivalChannel(const FestivalChannel &) = delete;
    FestivalChannel &operator=(const FestivalChannel &) = delete;

    void setHandlers(Handlers handlers) override;
    void open() override;
    bool isOpen() const override;
    const std::vector<platform::Voice> &voices() const override;
    Ticket say(const platform::Utterance &utterance) override;
    void cancel() override;
    Ticket probe() override;

    // Time spent synthesising, against the length of what came out, per festival voice name
    // (for the benchmark's real-time factor). Any thread.
    struct Synthesis {
        double seconds = 0;
        double audioSeconds = 0;
    };
    std::map<QString, Synthesis> synthesis() const;

    struct Shared; // what the festival and audio threads share with us

private:
    struct Opened;
    struct Line;
    struct Piece;
    void finishOpen(const Opened &opened);
    static std::vector<Piece> piecesOf(const Line &line);
    static void synthesize(const Line &line);
    void post(std::function<void(FestivalChannel &)> job);

    platform::MainLoop &mainLoop_;
    Options options_;
    Handlers handlers_;
    bool open_ = false;
    bool opening_ = false;
    std::vector<platform::Voice> voices_;
    Ticket nextTicket_ = 0;
    MessageId nextId_ = 0;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<FestivalChannel *> self_; // held weakly by posted jobs
    std::unique_ptr<festival::PulsePlayer> player_;
};

} // namespace tavimor::real
