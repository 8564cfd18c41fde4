// How soon a dictation's delivery starts, and how long it takes, while the accessibility worker
// is busy with a first read of a long chat. bench/input/run_delivery.sh opens a generated chat
// page of many turns (it has a message box) in Chromium and runs this with its pid and window.
//
// Each round queues a read of the whole chat on the accessibility worker, lets it run for a
// moment, then does what the second press of the talk key does: starts the delivery, and hands
// it the text after the recogniser's 0.8 s. The first round's read is the mirror's first build;
// later rounds read the tree literally, which costs as much.
//
//   delivery_bench PID WINDOW [ROUNDS]

#include "accessibility/AXReader.h"
#include "delivery/Injector.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/desktop/QtClipboard.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "platform/linux/x11/X11Input.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

using namespace tavimor;

namespace
{

QElapsedTimer clock_;
double nowMs()
{
    return double(clock_.nsecsElapsed()) / 1e6;
}

// Notes when the delivery worker made its first call.
class TimedInput : public platform::InputSynthesizer
{
public:
    explicit TimedInput(platform::InputSynthesizer &in) : in_(in) {}
    std::atomic<double> firstCall{-1};
    void mark()
    {
        double none = -1;
        firstCall.compare_exchange_strong(none, nowMs());
    }
    KeyModifiers modifierFlags() override
    {
        mark();
        return in_.modifierFlags();
    }
    KeyModifiers pasteModifier() override { return in_.pasteModifier(); }
    void postKey(quint16 k, KeyModifiers f) override { in_.postKey(k, f); }
    void postCharacterKey(char32_t c, quint16 k, KeyModifiers f) override
    {
        pasteAt = nowMs();
        in_.postCharacterKey(c, k, f);
    }
    std::optional<platform::ScreenPoint> pointerLocation() override { return in_.pointerLocation(); }
    void postLeftClick(platform::ScreenPoint p) override { in_.postLeftClick(p); }
    void warpPointer(platform::ScreenPoint p) override { in_.warpPointer(p); }
    bool activate(const platform::RunningApp &a) override
    {
        mark();
        return in_.activate(a);
    }
    std::optional<quint64> activeWindow() override { return in_.activeWindow(); }
    std::atomic<double> pasteAt{-1};

private:
    platform::InputSynthesizer &in_;
};

class Literal : public platform::Accessibility
{
public:
    explicit Literal(real::AtspiAccessibility &ax) : ax_(ax) {}
    platform::AXElementRef application(qint32 pid) override { return ax_.literalApplication(pid); }

private:
    real::AtspiAccessibility &ax_;
};

void spin(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: delivery_bench PID WINDOW [ROUNDS]\n");
        return 2;
    }
    const qint32 pid = QByteArray(argv[1]).toInt();
    const int rounds = argc > 3 ? QByteArray(argv[3]).toInt() : 3;
    platform::RunningApp chat;
    chat.processIdentifier = pid;
    chat.window = QByteArray(argv[2]).toULongLong();

    real::AtspiAccessibility ax;
    Literal literal(ax);
    real::ThreadQueue axQueue(QStringLiteral("ax"));
    real::ThreadQueue deliveryQueue(QStringLiteral("delivery"));
    real::QtMainLoop mainLoop;
    real::QtClipboard clipboard;
    auto x = real::X11Input::open();
    auto axInput = real::X11Input::open();
    if (!x || !axInput) {
        std::fprintf(stderr, "no X display with XTEST\n");
        return 1;
    }
    TimedInput input(*x);
    clock_.start();

    std::atomic<double> focusAt{-1};
    Injector::Services services{mainLoop,
                                deliveryQueue,
                                input,
                                clipboard,
                                [&](platform::Job job) { axQueue.submitFirst(std::move(job)); },
                                [&](const platform::RunningApp &c) {
                                    focusAt = nowMs();
                                    // The browser shows only the chat: its whole tree.
                                    return AXReader::focusInput(ax, *axInput, c.processIdentifier);
                                }};
    axQueue.submit([&] { AXReader::enableManual(ax, pid); });
    // Until the page's tree has filled (a literal read, so the mirror's first build is left to
    // the first round).
    std::atomic<int> ready{0};
    for (int i = 0; i < 120 && ready <= 0; ++i) {
        std::atomic<bool> done{false};
        axQueue.submit([&] {
            ready = int(AXReader::readLines(literal, pid).size());
            done = true;
        });
        spin([&] { return done.load(); }, 60000);
        if (ready <= 0)
            spin([] { return false; }, 500);
    }
    if (ready <= 0) {
        std::fprintf(stderr, "the chat's tree never filled\n");
        return 1;
    }

    int failures = 0;
    for (int round = 1; round <= rounds; ++round) {
        std::atomic<double> readStart{-1}, readEnd{-1};
        std::atomic<int> lines{0};
        axQueue.submit([&, round] {
            readStart = nowMs();
            lines = int(
                AXReader::readLines(round == 1 ? static_cast<platform::Accessibility &>(ax) : literal, pid)
                    .size());
            readEnd = nowMs();
        });
        spin([&] { return readStart >= 0; }, 30000);
        spin([] { return false; }, 300); // the read is under way

        input.firstCall = -1;
        input.pasteAt = -1;
        focusAt = -1;
        const double press = nowMs();
        std::optional<Injector::Outcome> outcome;
        double doneAt = 0;
        auto delivery = Injector::start(services, chat, false, std::nullopt, [&](Injector::Result r) {
            outcome = r.outcome;
            doneAt = nowMs();
        });
        // The recogniser's final text comes 0.8 s after the press.
        spin([] { return false; }, 800);
        delivery->setText(QStringLiteral("prova %1 ").arg(round));
        spin([&] { return outcome.has_value(); }, 30000);
        spin([&] { return readEnd >= 0; }, 60000);

        // Without focusing (the worker busy past the limit) the text is pasted but not sent.
        const bool ok =
            outcome == Injector::Outcome::delivered || outcome == Injector::Outcome::pastedNotSent;
        failures += ok ? 0 : 1;
        std::printf("round %d: read of %d lines took %.0f ms (%s); delivery started %.1f ms after the press; "
                    "focusing started %.0f ms after the press%s; pasted at %.0f ms; done at %.0f ms: %s\n",
                    round, lines.load(), readEnd - readStart,
                    round == 1 ? "first read, mirror built" : "literal", input.firstCall - press,
                    focusAt < 0 ? -1.0 : focusAt - press, focusAt < 0 ? " (given up: worker busy)" : "",
                    input.pasteAt - press, doneAt - press, ok ? "delivered" : "NOT delivered");
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
