/*
 * Saves the clipboard, puts dictated text on it, tells whether that text is still there and puts
 * the old contents back. Writing and restoring go through QClipboard, while reading another
 * program's data on X runs on a worker thread with its own reader and comes back through the event
 * loop. Text is served by a QMimeData that counts how often it is fetched. At the end, handOver()
 * asks a clipboard manager to keep the contents, because X11 leaves the data with the program that
 * owns the selection.
 */
#include "platform/linux/desktop/QtClipboard.h"

#include "platform/Log.h"
#include "platform/linux/ThreadCheck.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "platform/linux/x11/X11ClipboardReader.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/XcbOwned.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <poll.h>

namespace tavimor::real
{

namespace
{
QClipboard *clipboard()
{
    // QClipboard belongs to the application's thread.
    if constexpr (threadChecks) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            threadRuleBroken("the clipboard");
    }
    return QGuiApplication::clipboard();
}

// Qt's own connection to the X server, when it runs on X.
xcb_connection_t *qtConnection()
{
    // The native interface is null when Qt runs on another platform, and callers take a null
    // connection to mean there is no X.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    // The 0 asks the server to create the atom if it does not exist, so NONE comes back only when
    // the request fails.
    auto r =
        xcbOwned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Set while this program reads its own clipboard data, which is no request of another program.
bool readingOwnData = false;
} // namespace

// The dictated text on the clipboard, counting the requests other programs make for it.
class QtClipboard::Served : public QMimeData
{
public:
    int requests = 0;

protected:
    // The base method is const, hence the cast; it is valid because writeText() creates the object
    // non-const.
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (!readingOwnData)
            ++const_cast<Served *>(this)->requests;
        return QMimeData::retrieveData(mimeType, type);
    }
};

QtClipboard::QtClipboard()
{
    // worker_ exists only together with reader_, so save() needs to test only worker_.
    if (qtConnection()) {
        reader_ = X11ClipboardReader::open();
        if (reader_)
            worker_ = std::make_unique<ThreadQueue>(QStringLiteral("org.tavimor.Tavimor.clipboard"));
    }
}

QtClipboard::~QtClipboard()
{
    worker_.reset(); // joins the reader's thread before the reader goes
}

// Names that belong to the selection protocol, or to Qt's internal form of an image, rather than
// data that could be saved and put back.
bool QtClipboard::isPseudoFormat(const QString &mimeType)
{
    static const QStringList pseudo{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                    QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS"),
                                    QStringLiteral("application/x-qt-image")};
    return pseudo.contains(mimeType);
}

quint32 QtClipboard::selectionOwner() const
{
    xcb_connection_t *c = qtConnection();
    if (!c)
        return 0;
    // Looked up once: an atom keeps its value as long as the X server runs.
    static const xcb_atom_t clipboardAtom = internAtom(c, "CLIPBOARD");
    auto r = xcbOwned(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboardAtom), nullptr));
    return r ? r->owner : 0;
}

void QtClipboard::save(std::function<void(platform::ClipboardSave)> done)
{
    // Posts to context_, so done is called later from the event loop and never from inside save()
    // or on the worker thread, whichever branch answers.
    const auto answer = [this, done](platform::ClipboardSave saved) {
        QMetaObject::invokeMethod(
            &context_, [done, saved = std::move(saved)] { done(saved); }, Qt::QueuedConnection);
    };
    // Our own data (what a delivery put back) is at hand; so is everything without X.
    if (clipboard()->ownsClipboard() || !worker_) {
        platform::ClipboardSave saved;
        // Reading our own data goes through Served::retrieveData() too; without the flag, a save
        // would look like another program fetching the text.
        readingOwnData = clipboard()->ownsClipboard();
        if (const QMimeData *data = clipboard()->mimeData(QClipboard::Clipboard)) {
            for (const QString &format : data->formats()) {
                if (isPseudoFormat(format))
                    continue;
                // A format that yields no bytes is dropped, so contents may end up empty, which
                // restore() treats as a request to clear.
                const QByteArray bytes = data->data(format);
                if (!bytes.isEmpty())
                    saved.contents.formats.append({format, bytes});
            }
        }
        readingOwnData = false;
        answer(std::move(saved));
        return;
    }
    // The task holds its own reference to the reader and does not reach it through this object.
    std::shared_ptr<X11ClipboardReader> reader = reader_;
    worker_->submit([reader, answer] { answer(reader->read(saveSilence, saveTotal)); });
}

bool QtClipboard::writeText(const QString &text)
{
    auto *data = new Served;
    data->setText(text);
    // The clipboard takes ownership of data; current_ only observes it.
    clipboard()->setMimeData(data, QClipboard::Clipboard);
    current_ = data;
    currentText_ = text;
    // Read after the data is set, so this is the window holding our text; holdsText() compares
    // against it later.
    ownerWindow_ = selectionOwner();
    return clipboard()->ownsClipboard();
}

// Four local checks come first, then one round trip to the X server, which already knows of a new
// owner when Qt may not.
bool QtClipboard::holdsText(const QString &text)
{
    // Not owning it means someone copied since: their data, even if equal, is not ours.
    if (!current_ || currentText_ != text || !clipboard()->ownsClipboard() ||
        clipboard()->mimeData(QClipboard::Clipboard) != current_)
        return false;
    // Qt learns that another program took the clipboard only when its event loop gets there.
    return !qtConnection() || selectionOwner() == ownerWindow_;
}

// Counts from zero for each writeText(), and is zero again after restore().
int QtClipboard::textRequests()
{
    return current_ ? current_->requests : 0;
}

void QtClipboard::restore(const platform::ClipboardContents &contents)
{
    // From here on the dictated text no longer counts as present, so holdsText() answers false
    // even if the restored text is equal.
    current_ = nullptr;
    if (contents.isEmpty()) {
        clipboard()->clear(QClipboard::Clipboard);
        return;
    }
    auto *data = new QMimeData;
    for (const auto &[format, bytes] : contents.formats)
        data->setData(format, bytes);
    clipboard()->setMimeData(data, QClipboard::Clipboard);
}

// True means nothing of ours is left to lose: either another program owns the clipboard or the
// manager took the contents. No X connection, no manager, a refusal and a timeout all give false.
bool QtClipboard::handOver(std::chrono::milliseconds limit)
{
    if (!clipboard()->ownsClipboard())
        return true;
    // A separate connection lets the loop below poll for the manager's reply itself, while Qt's
    // connection goes on serving the data.
    auto x = X11Connection::open();
    if (!x)
        return false;
    auto *c = x->connection();
    const xcb_atom_t manager = x->atom("CLIPBOARD_MANAGER");
    auto owner = xcbOwned(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager), nullptr));
    const bool hasManager = owner && owner->owner != XCB_WINDOW_NONE;
    if (!hasManager) {
        qCInfo(log::delivery) << "no clipboard manager: what the clipboard holds goes with the program";
        return false;
    }
    // The manager reads every format from us (Qt answers on this thread's event loop), then
    // tells the window that asked.
    const xcb_window_t window = xcb_generate_id(c);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x->root(), -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_convert_selection(c, window, manager, x->atom("SAVE_TARGETS"), x->atom("TAVIMOR_SAVE_TARGETS"),
                          XCB_CURRENT_TIME);
    // xcb buffers requests; without the flush the manager might not see this one before the wait
    // begins.
    xcb_flush(c);
    QElapsedTimer elapsed;
    elapsed.start();
    // Each pass drains our replies, lets Qt work for up to about 10 ms, then sleeps at most 5 ms
    // unless something arrives on our connection.
    while (elapsed.elapsed() < limit.count()) {
        while (auto ev = xcbOwned(xcb_poll_for_event(c))) {
            // The cast is made before the type is known; notify is read only once the type check
            // in the next condition has passed.
            const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(ev.get());
            // The mask removes the bit that marks events sent by another client, as selection
            // replies are: 159 & 0x7f gives 31, the SelectionNotify code.
            const bool answer =
                (ev->response_type & 0x7f) == XCB_SELECTION_NOTIFY && notify->selection == manager;
            // A reply without a property is how the protocol reports a refusal.
            const bool taken = answer && notify->property != XCB_ATOM_NONE;
            if (answer) {
                if (taken)
                    qCInfo(log::delivery) << "the clipboard manager keeps what the clipboard holds";
                else
                    qCWarning(log::delivery)
                        << "the clipboard manager refused to keep what the clipboard holds";
                return taken;
            }
        }
        // The manager fetches the formats through Qt's connection on this thread; without this
        // call it would get no data and the wait would run out.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, 5);
    }
    qCWarning(log::delivery)
        << "the clipboard manager did not answer in time: what the clipboard holds is lost";
    return false;
}

} // namespace tavimor::real
