#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavimor::real::festival
{

// Debian's festival library, in this process. It keeps global state, is not thread-safe and
// its Lisp garbage collector scans the C stack of the thread that calls it: every member runs
// on one dedicated thread, the same for the life of the process, and that thread's stack top
// must be given to initialize(). The library cannot be set up twice, so there is at most one
// engine per process.
//
// Never starts festival's server and never reads text through the Lisp reader: text reaches
// the synthesiser as a string object.
class FestivalEngine
{
public:
    struct VoiceInfo {
        QString name;     // festival's name, "lp_diphone"
        QString language; // "it", "en-US", "en-GB"
    };
    struct Audio {
        std::vector<std::int16_t> samples; // mono
        int sampleRate = 0;
    };

    static FestivalEngine &instance();

    // Whether festival's data and at least one voice of a language we read are installed:
    // without them the library is not even set up. Any thread.
    static bool voicesInstalled();

    // Loads the library's Lisp files (not the user's festival start-up files). heapCells
    // fixes the Lisp heap for good: the English front end alone keeps some 400000 cells.
    bool initialize(const void *stackTop, long heapCells);
    bool initialized() const { return initialized_; }
    // After any error inside the library its state is unknown: it is not used again.
    bool broken() const { return broken_; }

    // Installed voices of the languages we prepare text for, each loaded and tried once,
    // optionally only those named.
    std::vector<VoiceInfo> loadVoices(const QStringList &only = {});

    // Makes the voice current at the speed asked for (1 normal, 2 double).
    bool select(const QString &name, double speed);
    // Synthesises Latin-1 text (see festivalText) with the current voice.
    std::optional<Audio> synthesize(const QByteArray &latin1);

private:
    FestivalEngine() = default;
    template <typename F> bool guarded(F &&body);

    bool initialized_ = false;
    bool broken_ = false;
    QString current_;
};

} // namespace tavimor::real::festival
