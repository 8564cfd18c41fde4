// Cost of the X11 input services, and the time between a synthetic Ctrl+V and the moment the
// focused application asks for the clipboard (which bounds how soon the clipboard may be
// restored after a paste). bench/input/run.sh focuses a Chromium text field first.
//
//   input_bench [PASTES]

#include "platform/linux/desktop/QtClipboard.h"
#include "platform/linux/x11/X11Hotkeys.h"
#include "platform/linux/x11/X11Input.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace tavimor;
using namespace tavimor::real;

namespace
{

// Notes when another client asks us for the clipboard.
class SelectionRequests : public QAbstractNativeEventFilter
{
public:
    // The atom of the selection to watch is fixed here, so requests for other selections, such as
    // the primary one, never count.
    explicit SelectionRequests(xcb_atom_t clipboard) : clipboard_(clipboard) {}
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *ev = static_cast<xcb_generic_event_t *>(message);
        // The mask drops the top bit, which X sets on events that came through SendEvent, so both
        // kinds match. `!seen` keeps the time of the first request; an application may ask several
        // times for one paste.
        if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST &&
            reinterpret_cast<const xcb_selection_request_event_t *>(ev)->selection == clipboard_ && !seen) {
            seen = true;
            elapsedMs = clock.nsecsElapsed() / 1e6;
        }
        // False passes the event on to Qt. Returning true would swallow the request, and the
        // pasting application would get no answer.
        return false;
    }
    // The caller clears `seen` and restarts this clock before each paste; `elapsedMs` belongs to
    // the current paste only while `seen` is true.
    QElapsedTimer clock;
    bool seen = false;
    double elapsedMs = 0;

private:
    xcb_atom_t clipboard_;
};

// Serves events for at least `ms` milliseconds. A plain sleep would leave clipboard requests from
// other applications waiting.
void waitEvents(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

struct Figures {
    double median, min, max;
};

// Sorts its own copy. With an even count the median is the upper of the two middle values: 1, 2,
// 3, 4 gives 3. The -1 figures mean that nothing was measured.
Figures summarize(std::vector<double> v)
{
    if (v.empty())
        return {-1, -1, -1};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

template <class F> double averageMs(int n, F f)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
        f();
    return t.nsecsElapsed() / 1e6 / n;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // atoi() gives 0 for text that is no number, so "abc" and "-5" both end up as one paste.
    const int pastes = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    auto x = X11Connection::open();
    auto hotkeys = X11Hotkeys::open();
    auto input = X11Input::open();
    // The order matters: XKB is set up on the connection before the trial keymap read.
    if (!x || !hotkeys || !input || !XkbKeymap::setupXkb(x->connection()) ||
        !XkbKeymap::fromServer(x->connection())) {
        fprintf(stderr, "no X display with XKB\n");
        return 1;
    }

    const double keymapMs = averageMs(20, [&] { XkbKeymap::fromServer(x->connection()); });
    // Each round releases the combination again, so the next one can register it. A refused
    // registration still counts in the average.
    const double grabMs = averageMs(50, [&] {
        if (auto h = hotkeys->registerHotkey({keycode::v, KeyModifier::control | KeyModifier::alt}, 1, 1))
            hotkeys->unregisterHotkey(*h);
    });
    const double stateMs = averageMs(200, [&] { input->modifierFlags(); });

    QtClipboard clipboard;
    // Atoms are shared by the whole X server, so this one also matches events that arrive on Qt's
    // own connection.
    SelectionRequests requests(x->atom("CLIPBOARD"));
    app.installNativeEventFilter(&requests);
    std::vector<double> keyMs, askMs;
    for (int i = 0; i < pastes; ++i) {
        clipboard.writeText(QStringLiteral("prova %1 ").arg(i));
        waitEvents(50);
        // Cleared only after the wait, so a request set off by the clipboard change itself, say
        // from a clipboard manager, isn't taken for the paste if it comes within those 50 ms.
        requests.seen = false;
        // Started before the worker exists, so the figure includes starting the thread and posting
        // the keys.
        requests.clock.start();
        // Posted from a worker, as text delivery does; the main thread keeps serving.
        std::atomic<bool> posted{false};
        // A plain double is enough: the main thread reads it only after join().
        double postMs = 0;
        std::thread worker([&] {
            QElapsedTimer t;
            t.start();
            input->postCharacterKey(U'v', keycode::v, input->pasteModifier());
            postMs = t.nsecsElapsed() / 1e6;
            posted = true;
        });
        QElapsedTimer limit;
        limit.start();
        // Stops when the keys are posted and the request has come, or after 2 s. A paste that
        // times out adds to `keyMs` but not to `askMs`.
        while ((!posted || !requests.seen) && limit.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QThread::usleep(200);
        }
        worker.join();
        keyMs.push_back(postMs);
        if (requests.seen)
            askMs.push_back(requests.elapsedMs);
        // Leaves the application time to fetch the text before the next round replaces it.
        waitEvents(300);
    }
    const Figures key = summarize(keyMs);
    const Figures ask = summarize(askMs);
    printf("keymap read %.2f ms; hot key register+unregister %.2f ms; modifier state %.3f ms; "
           "Ctrl+V posted in %.2f ms (median, max %.2f); clipboard asked for %.1f ms after Ctrl+V "
           "(median, min %.1f, max %.1f, %zu of %d pastes)\n",
           keymapMs, grabMs, stateMs, key.median, key.max, ask.median, ask.min, ask.max, askMs.size(),
           pastes);
    return askMs.empty() ? 1 : 0;
}
