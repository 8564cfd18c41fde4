#pragma once

#include "platform/Input.h"
#include "platform/linux/x11/X11Connection.h"

#include <chrono>
#include <memory>

namespace tavimor::real
{

// Reads every format of the CLIPBOARD selection on an X connection of its own, with time
// limits, so that a slow or silent owner costs a bounded wait on the calling thread and none
// elsewhere. Large transfers (INCR) are followed to their end while they make progress.
//
// Formats are named as Qt names them, so that a QMimeData offers them again as they were:
// MIME types by their atom name, and the legacy text targets (UTF8_STRING, STRING, TEXT) as
// "text/plain" in UTF-8. Made on any thread, then used on one thread only.
class X11ClipboardReader
{
public:
    static std::unique_ptr<X11ClipboardReader> open(const char *display = nullptr);
    ~X11ClipboardReader();

    // `silence`: longest wait for any one answer of the owner; `total`: for the whole read.
    // An owner that misses either gives what was read so far, marked incomplete.
    platform::ClipboardSave read(std::chrono::milliseconds silence, std::chrono::milliseconds total);

    // Formats that describe the transfer rather than the data, never saved.
    static bool isPseudoTarget(const QByteArray &name);

private:
    explicit X11ClipboardReader(std::unique_ptr<X11Connection> x);
    struct Transfer;

    std::unique_ptr<X11Connection> x_;
    xcb_window_t window_ = 0;
};

} // namespace tavimor::real
