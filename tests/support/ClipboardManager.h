#pragma once

// The smallest clipboard manager of a desktop, for tests: it owns the CLIPBOARD_MANAGER
// selection and, asked to SAVE_TARGETS, copies every format of the clipboard from its owner
// and takes the clipboard over with them, then tells the asker, as the freedesktop clipboard
// manager protocol has it. A test binary started again as `--clipboard-manager` runs it until
// killed; it prints "ready" once it owns the selection.

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace testsupport
{

inline int runClipboardManager()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    const auto atom = [c](const char *name) {
        auto *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    const xcb_atom_t manager = atom("CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = atom("SAVE_TARGETS");
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_set_selection_owner(c, window, manager, XCB_CURRENT_TIME);
    xcb_flush(c);

    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [=] {
        while (xcb_generic_event_t *ev = xcb_poll_for_event(c)) {
            if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                const auto *req = reinterpret_cast<xcb_selection_request_event_t *>(ev);
                xcb_selection_notify_event_t reply{};
                reply.response_type = XCB_SELECTION_NOTIFY;
                reply.time = req->time;
                reply.requestor = req->requestor;
                reply.selection = req->selection;
                reply.target = req->target;
                reply.property = XCB_ATOM_NONE;
                if (req->selection == manager && req->target == saveTargets) {
                    // Reading through Qt waits for the owner, which serves us meanwhile.
                    auto *copy = new QMimeData;
                    if (const QMimeData *data = QGuiApplication::clipboard()->mimeData())
                        for (const QString &format : data->formats())
                            if (format.contains(QLatin1Char('/')))
                                copy->setData(format, data->data(format));
                    QGuiApplication::clipboard()->setMimeData(copy);
                    reply.property = req->property;
                    std::fputs("saved\n", stdout);
                    std::fflush(stdout);
                }
                xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char *>(&reply));
                xcb_flush(c);
            }
            std::free(ev);
        }
    });
    poll->start(10);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace testsupport
