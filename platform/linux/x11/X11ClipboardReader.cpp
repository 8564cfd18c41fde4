/*
 * Copies the clipboard by asking its owner for each format in turn and collecting the answers in
 * one property of a small window that is never shown. read() first converts TARGETS to learn what
 * is offered, then converts the real formats through Transfer. There convert() sends the request,
 * waitFor() waits for the owner's event, and takeProperty() fetches and deletes the data. All
 * conversions share that window and property, so one must end before the next begins, and the
 * overall deadline is fixed when read() builds its Transfer.
 */
#include "platform/linux/x11/X11ClipboardReader.h"

#include "platform/Log.h"
#include "platform/linux/x11/XcbOwned.h"

#include <algorithm>
#include <poll.h>

namespace tavimor::real
{

namespace
{
using Clock = std::chrono::steady_clock;
using Event = XcbOwned<xcb_generic_event_t>;
} // namespace

// One read: its deadlines and the events that arrived out of turn.
struct X11ClipboardReader::Transfer {
    X11Connection &x;
    xcb_window_t window;
    xcb_atom_t clipboard, property, incr;
    std::chrono::milliseconds silence;
    Clock::time_point end;

    // The next event the predicate accepts; none once the owner has been silent too long.
    template <class Accept> Event waitFor(Accept accept)
    {
        auto *c = x.connection();
        // Requests only sit in XCB's buffer until flushed; without this the owner might never see
        // the one being waited for.
        xcb_flush(c);
        // Each wait gets a fresh silence limit but never runs past the end of the whole read: with
        // 500 ms of silence allowed and 200 ms left in total, it gives up after 200 ms.
        const Clock::time_point giveUp = std::min(end, Clock::now() + silence);
        for (;;) {
            // Empty XCB's queue before sleeping: a reply read earlier may have brought events in
            // with it, and poll() on the socket would not wake for those. Events that the
            // predicate turns down are freed here.
            while (Event ev{xcb_poll_for_event(c)}) {
                if (accept(ev.get()))
                    return ev;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(c))
                return nullptr;
            // The cast above rounds down, so one millisecond is added to avoid waking just short
            // of the deadline. An early wake-up does no harm, as the loop looks at the queue and
            // the clock again.
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, int(left.count()) + 1);
        }
    }

    std::optional<QByteArray> takeProperty(xcb_atom_t *type)
    {
        auto *c = x.connection();
        // The length counts 4-byte units and is large enough to take the whole property at once.
        // The delete flag removes it after reading, which is also the owner's signal to send the
        // next piece of an INCR transfer.
        auto r = xcbOwned(xcb_get_property_reply(
            c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff), nullptr));
        if (!r)
            return std::nullopt;
        *type = r->type;
        return QByteArray(static_cast<const char *>(xcb_get_property_value(r.get())),
                          xcb_get_property_value_length(r.get()));
    }

    // The owner's data for one target; none when it refused or did not answer in time, with
    // `timedOut` telling which.
    std::optional<QByteArray> convert(xcb_atom_t target, xcb_atom_t *type, bool *timedOut)
    {
        auto *c = x.connection();
        *timedOut = false;
        xcb_delete_property(c, window, property);
        xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
        // The mask drops the bit that marks events sent by another client, as SelectionNotify is.
        // Matching the target keeps a late answer for another format from being taken for this
        // one.
        Event notify = waitFor([&](xcb_generic_event_t *ev) {
            if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            const auto *n = reinterpret_cast<xcb_selection_notify_event_t *>(ev);
            return n->selection == clipboard && n->target == target;
        });
        if (!notify) {
            *timedOut = true;
            return std::nullopt;
        }
        // No property means that the owner refused this target; timedOut stays false, so read()
        // can go on with the others.
        if (reinterpret_cast<xcb_selection_notify_event_t *>(notify.get())->property == XCB_ATOM_NONE)
            return std::nullopt;
        auto data = takeProperty(type);
        if (!data || *type != incr)
            return data;
        // Large data comes in pieces: each one is put in the property after we delete the last.
        QByteArray all;
        for (;;) {
            // Our own deletions raise PropertyNotify too, hence the test for a new value. The
            // notice for the INCR property itself came before SelectionNotify and was dropped by
            // the wait above.
            Event piece = waitFor([&](xcb_generic_event_t *ev) {
                if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto *p = reinterpret_cast<xcb_property_notify_event_t *>(ev);
                return p->window == window && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!piece) {
                *timedOut = true;
                return std::nullopt;
            }
            auto chunk = takeProperty(type);
            if (!chunk)
                return std::nullopt;
            // A piece of zero length marks the end of the transfer.
            if (chunk->isEmpty())
                return all;
            all += *chunk;
        }
    }
};

std::unique_ptr<X11ClipboardReader> X11ClipboardReader::open(const char *display)
{
    auto x = X11Connection::open(display);
    if (!x)
        return nullptr;
    return std::unique_ptr<X11ClipboardReader>(new X11ClipboardReader(std::move(x)));
}

X11ClipboardReader::X11ClipboardReader(std::unique_ptr<X11Connection> x) : x_(std::move(x))
{
    auto *c = x_->connection();
    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
    window_ = xcb_generate_id(c);
    // Without property events on this window, convert() would never learn of the pieces of an INCR
    // transfer.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, x_->root(), -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_flush(c);
    // Set up here, read from the clipboard worker.
    x_->handOver();
}

X11ClipboardReader::~X11ClipboardReader()
{
    // The worker that read with it has ended.
    x_->handOver();
    xcb_destroy_window(x_->connection(), window_);
    xcb_flush(x_->connection());
}

bool X11ClipboardReader::isPseudoTarget(const QByteArray &name)
{
    static const QList<QByteArray> pseudo{"TARGETS",
                                          "MULTIPLE",
                                          "TIMESTAMP",
                                          "SAVE_TARGETS",
                                          "DELETE",
                                          "INSERT_SELECTION",
                                          "INSERT_PROPERTY",
                                          "PIXMAP",
                                          "BITMAP",
                                          "DRAWABLE",
                                          "COLORMAP",
                                          "ATOM_PAIR",
                                          "INCR",
                                          "application/x-qt-image"};
    return pseudo.contains(name);
}

platform::ClipboardSave X11ClipboardReader::read(std::chrono::milliseconds silence,
                                                 std::chrono::milliseconds total)
{
    auto *c = x_->connection();
    // Answers to an earlier read that gave up on them.
    while (auto ev = xcbOwned(xcb_poll_for_event(c))) {
    }
    platform::ClipboardSave out;
    Transfer t{*x_,
               window_,
               x_->atom("CLIPBOARD"),
               x_->atom("TAVIMOR_CLIPBOARD"),
               x_->atom("INCR"),
               silence,
               Clock::now() + total};

    auto owner = xcbOwned(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, t.clipboard), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return out; // an empty clipboard, all of it

    xcb_atom_t type = 0;
    bool timedOut = false;
    const auto targets = t.convert(x_->atom("TARGETS"), &type, &timedOut);
    if (!targets) {
        out.complete = !timedOut;
        if (timedOut)
            qCInfo(log::delivery) << "the clipboard's owner did not list its formats in time";
        return out;
    }
    // The answer holds packed 4-byte atoms: 12 bytes make 3 of them.
    std::vector<xcb_atom_t> atoms(reinterpret_cast<const xcb_atom_t *>(targets->constData()),
                                  reinterpret_cast<const xcb_atom_t *>(targets->constData()) +
                                      targets->size() / qsizetype(sizeof(xcb_atom_t)));
    // All names are requested before any reply is read, which costs about one round trip instead
    // of one per format. cookies[i] belongs to atoms[i].
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (xcb_atom_t a : atoms)
        cookies.push_back(xcb_get_atom_name(c, a));
    const xcb_atom_t utf8 = x_->atom("UTF8_STRING");
    const xcb_atom_t text = x_->atom("TEXT");

    // The legacy text targets make one "text/plain", in UTF-8, from the best of them.
    std::optional<xcb_atom_t> plainFrom;
    QList<std::pair<QByteArray, xcb_atom_t>> wanted;
    bool explicitPlain = false;
    for (size_t i = 0; i < atoms.size(); ++i) {
        auto r = xcbOwned(xcb_get_atom_name_reply(c, cookies[i], nullptr));
        if (!r)
            continue;
        const QByteArray name(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
        if (isPseudoTarget(name))
            continue;
        if (atoms[i] == utf8 || atoms[i] == XCB_ATOM_STRING || atoms[i] == text) {
            // UTF8_STRING beats STRING, which beats TEXT, in whatever order they are listed: TEXT,
            // STRING, UTF8_STRING moves up twice, while STRING after UTF8_STRING changes nothing.
            if (!plainFrom || atoms[i] == utf8 || (*plainFrom == text && atoms[i] == XCB_ATOM_STRING))
                plainFrom = atoms[i];
            continue;
        }
        if (name == "text/plain")
            explicitPlain = true;
        if (std::none_of(wanted.begin(), wanted.end(), [&](const auto &w) { return w.first == name; }))
            wanted.append({name, atoms[i]});
    }

    // Leaves the type of the answer in the shared `type`, which the text branch below needs to
    // choose the decoding.
    const auto fetch = [&](xcb_atom_t target) -> std::optional<QByteArray> {
        if (!out.complete)
            return std::nullopt;
        bool late = false;
        auto data = t.convert(target, &type, &late);
        if (late) {
            // A silent owner stays silent: the remaining formats would only add waits.
            out.complete = false;
            qCInfo(log::delivery) << "the clipboard's owner did not hand over a format in time";
        }
        return data;
    };
    for (const auto &[name, atom] : wanted) {
        if (auto data = fetch(atom); data && !data->isEmpty())
            out.contents.formats.append({QString::fromLatin1(name), *data});
    }
    if (plainFrom && !explicitPlain) {
        if (auto data = fetch(*plainFrom); data && !data->isEmpty()) {
            // STRING is Latin-1; what came as UTF8_STRING (or TEXT answered as such) is UTF-8.
            const QString plain =
                type == XCB_ATOM_STRING ? QString::fromLatin1(*data) : QString::fromUtf8(*data);
            out.contents.formats.append({QStringLiteral("text/plain"), plain.toUtf8()});
        }
    }
    return out;
}

} // namespace tavimor::real
