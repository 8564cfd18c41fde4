// What heavy replies cost the main thread. The Controller runs on Qt's real main loop with a real
// accessibility queue thread; the chat is a recorded tree that, after the baseline, grows one
// heavy reply at once (the reply watcher then waits the default 1 s stability and reads it).
// Speech goes to a recording substitute, languages to the real CLD2 detector, so the Speaker's
// share of the main thread is counted too.
//
// For each case it prints, over the ticks from the reply's appearance until 2 s after it was
// handed to speech: the longest CPU time the main thread spent on one tick (the tick itself and
// the handling of its read) with the part of it spent detecting languages for the Speaker, the
// median, how long until speech started, the lines queued for speech and the final status.
//
//   reply_bench [CASE...]   cases: 1mb 5000 20000 100000 deep chat7000 (all by default)

#include "controller/Controller.h"
#include "platform/fake/FakeServices.h"
#include "platform/linux/cld2/Cld2LanguageRecognizer.h"
#include "platform/linux/qt/QtMainLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

using namespace tavimor;
using namespace std::chrono_literals;

namespace
{

constexpr qint32 kPid = 77;

// CPU time of the calling thread, in nanoseconds: what the thread itself spent, whatever else
// the machine is busy with.
qint64 threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Times every piece of main-thread work the Controller hands to the loop. A tick is the timer's
// job plus whatever runs until the next one (the posted handling of its read).
class TimingLoop : public platform::MainLoop
{
public:
    explicit TimingLoop(platform::MainLoop &inner) : inner_(inner) {}

    void post(platform::Job job) override { inner_.post(timed(std::move(job), false)); }
    void postDelayed(std::chrono::milliseconds delay, platform::Job job) override
    {
        inner_.postDelayed(delay, timed(std::move(job), false));
    }
    std::unique_ptr<platform::RepeatingTimer> startRepeating(std::chrono::milliseconds interval,
                                                             platform::Job fire) override
    {
        return inner_.startRepeating(interval, timed(std::move(fire), true));
    }

    // Main thread only.
    std::vector<qint64> ticks;     // nanoseconds of main-thread work per tick
    std::vector<qint64> languages; // of which language detection (the Speaker's voice choice)
    const qint64 *languageClock = nullptr;
    void reset()
    {
        ticks.clear();
        languages.clear();
    }

private:
    platform::Job timed(platform::Job job, bool startsTick)
    {
        return [this, job = std::move(job), startsTick] {
            if (startsTick || ticks.empty()) {
                ticks.push_back(0);
                languages.push_back(0);
            }
            const qint64 languagesBefore = *languageClock;
            const qint64 cpuBefore = threadCpu();
            job();
            ticks.back() += threadCpu() - cpuBefore;
            languages.back() += *languageClock - languagesBefore;
        };
    }
    platform::MainLoop &inner_;
};

// Language detection, timed.
class TimedLanguages : public platform::LanguageRecognizer
{
public:
    std::optional<QString> dominantLanguage(const QString &text) override
    {
        const qint64 before = threadCpu();
        auto language = inner_.dominantLanguage(text);
        spent += threadCpu() - before;
        return language;
    }
    qint64 spent = 0;

private:
    real::Cld2LanguageRecognizer inner_;
};

// The chat's tree, replaced whole from the main thread while the queue reads the current one.
class SwappableAccessibility : public platform::Accessibility
{
public:
    platform::AXElementRef application(qint32 pid) override
    {
        std::lock_guard lock(mutex_);
        if (pid != kPid || !app_)
            return fake::application({});
        return app_;
    }
    void set(std::shared_ptr<fake::RecordedElement> app)
    {
        std::lock_guard lock(mutex_);
        app_ = std::move(app);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<fake::RecordedElement> app_;
};

QString sentence(int i)
{
    return QStringLiteral("Paragrafo %1: il modello spiega con calma un passo del ragionamento, "
                          "con una frase di lunghezza media.")
        .arg(i);
}

// A conversation of `turns` exchanges, then (if given) the reply's paragraphs.
std::shared_ptr<fake::RecordedElement> chat(int turns, std::vector<fake::Node> reply)
{
    std::vector<fake::Node> body;
    for (int t = 0; t < turns; ++t) {
        body.push_back(fake::heading(QStringLiteral("You said:")));
        body.push_back(fake::group({fake::staticText(QStringLiteral("Domanda %1").arg(t))}));
        body.push_back(fake::heading(QStringLiteral("ChatGPT said:")));
        body.push_back(fake::group({fake::staticText(sentence(-t - 1))}));
    }
    if (!reply.empty()) {
        body.push_back(fake::heading(QStringLiteral("ChatGPT said:")));
        body.push_back(fake::group(std::move(reply)));
    }
    return fake::application({fake::window(QStringLiteral("ChatGPT"), std::move(body))});
}

std::vector<fake::Node> paragraphs(int count, int from = 0)
{
    std::vector<fake::Node> out;
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        out.push_back(fake::group({fake::staticText(sentence(from + i))}));
    return out;
}

struct Case {
    const char *name;
    int turns;                                        // of the conversation at the baseline
    std::function<std::vector<fake::Node>()> oldText; // more paragraphs at the baseline
    std::function<std::vector<fake::Node>()> reply;
};

bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

void run(const Case &c)
{
    fake::FakeServices fakes;
    real::QtMainLoop qtLoop;
    TimingLoop loop(qtLoop);
    real::SystemClock clock;
    real::ThreadSleeper sleeper;
    SwappableAccessibility ax;
    TimedLanguages languages;
    loop.languageClock = &languages.spent;
    platform::RunningApp app;
    app.processIdentifier = kPid;
    app.localizedName = QStringLiteral("ChatGPT");
    fakes.workspace.apps = {app};

    platform::Services s = fakes.services();
    s.mainLoop = &loop;
    s.clock = &clock;
    s.workerSleeper = &sleeper;
    s.accessibility = &ax;
    s.languages = &languages;
    s.makeSerialQueue = [](const QString &label) { return std::make_unique<real::ThreadQueue>(label); };

    std::vector<fake::Node> old = c.oldText ? c.oldText() : std::vector<fake::Node>{};
    auto before = chat(c.turns, old);
    ax.set(before);
    auto controller = std::make_unique<Controller>(s);
    const QString ready = QStringLiteral("Pronto: ascolto ChatGPT");
    if (!runUntil([&] { return controller->status() == ready; }, 60s)) {
        std::printf("%-9s no baseline: %s\n", c.name, qPrintable(controller->status()));
        return;
    }
    const qint64 baselineTick =
        loop.ticks.empty() ? 0 : *std::max_element(loop.ticks.begin(), loop.ticks.end());

    // The reply appears whole; the tree then stays as it is.
    std::vector<fake::Node> withReply = old;
    auto after = chat(c.turns, [&] {
        auto reply = c.reply();
        if (old.empty())
            return reply;
        // The old paragraphs stay in front of the reply, in the same place.
        std::vector<fake::Node> all = std::move(withReply);
        all.push_back(fake::group(std::move(reply)));
        return all;
    }());
    loop.reset();
    QElapsedTimer sinceReply;
    sinceReply.start();
    ax.set(after);
    // A reply nested too deep is never read: its end is the status that says so.
    const bool spoke = runUntil(
        [&] {
            return !fakes.synthesizer.queued.empty() ||
                   controller->status().contains(QStringLiteral("annidat"));
        },
        240s);
    const qint64 toSpeech = sinceReply.elapsed();
    runUntil([] { return false; }, 2s);

    std::vector<qint64> ticks = loop.ticks;
    const std::size_t longest = std::size_t(std::max_element(ticks.begin(), ticks.end()) - ticks.begin());
    const qint64 worst = ticks.empty() ? 0 : ticks[longest];
    const qint64 worstLanguages = ticks.empty() ? 0 : loop.languages[longest];
    std::sort(ticks.begin(), ticks.end());
    const qint64 median = ticks.empty() ? 0 : ticks[ticks.size() / 2];
    std::printf(
        "%-9s baseline tick %7.1f ms | after the reply: %3zu ticks, longest %7.1f ms (language detection "
        "%7.1f ms), median %6.2f ms | %s after %6.2f s, %zu lines | %s\n",
        c.name, ms(baselineTick), ticks.size(), ms(worst), ms(worstLanguages), ms(median),
        spoke ? "done" : "NOT DONE", double(toSpeech) / 1000.0, fakes.synthesizer.queued.size(),
        qPrintable(controller->status()));
    std::fflush(stdout);
    controller.reset();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::vector<Case> cases{
        {"1mb",
         20,
         {},
         [] {
             QString big;
             for (int i = 0; big.size() < 1000000; ++i)
                 big += sentence(i) + QLatin1Char(' ');
             return std::vector<fake::Node>{fake::group({fake::staticText(big)})};
         }},
        {"5000", 20, {}, [] { return paragraphs(5000); }},
        {"20000", 20, {}, [] { return paragraphs(20000); }},
        {"100000", 20, {}, [] { return paragraphs(100000); }},
        {"deep",
         20,
         {},
         [] {
             fake::Node deep = fake::group({fake::staticText(sentence(0))});
             for (int i = 0; i < 70; ++i)
                 deep = fake::group({deep});
             return std::vector<fake::Node>{std::move(deep)};
         }},
        {"chat7000", 0, [] { return paragraphs(7000, 100000); }, [] { return paragraphs(3); }},
    };
    QStringList wanted;
    for (int i = 1; i < argc; ++i)
        wanted << QString::fromLocal8Bit(argv[i]);
    for (const Case &c : cases) {
        if (wanted.isEmpty() || wanted.contains(QLatin1String(c.name)))
            run(c);
    }
    return 0;
}
