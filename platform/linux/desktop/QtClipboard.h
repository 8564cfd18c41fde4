#pragma once

#include "platform/Input.h"

#include <QObject>
#include <chrono>
#include <functional>

namespace tavimor::real
{

// The desktop clipboard through QClipboard, every format included.
//
// QClipboard belongs to the main thread, so calls from another thread are run there and
// the caller waits; the main thread itself never waits for the caller. That matters while
// the clipboard holds our text: the main thread must stay free to hand it to the
// application that pastes. Needs a QGuiApplication; made on the main thread.
class QtClipboard : public platform::Clipboard
{
public:
    QtClipboard();
    ~QtClipboard() override;

    // Every format the owner offers, except the protocol's own pseudo-formats.
    platform::ClipboardContents save() override;
    void writeText(const QString &text) override;
    // True only while this program still owns the clipboard with exactly this text.
    bool holdsText(const QString &text) override;
    // Puts the formats back; empty contents empty the clipboard.
    void restore(const platform::ClipboardContents &contents) override;

    // Formats that describe the transfer rather than the data.
    static bool isPseudoFormat(const QString &mimeType);

private:
    template <class T> T onMainThread(std::function<T()> work, T fallback, std::chrono::milliseconds limit);

    QObject context_; // lives on the main thread
};

} // namespace tavimor::real
