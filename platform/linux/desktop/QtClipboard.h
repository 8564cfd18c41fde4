#pragma once

#include "platform/Input.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>

class QMimeData;

namespace tavimor::real
{

class ThreadQueue;
class X11ClipboardReader;

// The desktop clipboard: QClipboard to own it and serve what we put there, and, for reading
// what another program holds, an X connection on a thread of its own (X11ClipboardReader), so
// the main thread never waits for that program: a slow owner cannot freeze the panel or the
// hot keys. Without an X display the contents are read through QClipboard.
//
// Main thread only; needs a QGuiApplication.
class QtClipboard : public platform::Clipboard
{
public:
    // Longest wait for one answer of the program holding the clipboard, and for all of them.
    static constexpr std::chrono::milliseconds saveSilence{1000};
    static constexpr std::chrono::milliseconds saveTotal{3000};

    QtClipboard();
    ~QtClipboard() override;

    // Every format the owner offers, except the protocol's own pseudo-formats.
    void save(std::function<void(platform::ClipboardSave)> done) override;
    bool writeText(const QString &text) override;
    // True only while this program still owns the clipboard with exactly this text: the X
    // server is asked who owns it, so a copy made a moment ago counts.
    bool holdsText(const QString &text) override;
    int textRequests() override;
    // Puts the formats back; empty contents empty the clipboard.
    void restore(const platform::ClipboardContents &contents) override;

    // At exit: what this program holds would vanish with it, so it is handed to the desktop's
    // clipboard manager (the CLIPBOARD_MANAGER protocol), serving its requests meanwhile. True
    // when nothing was ours or the manager took it; false when there is no manager or it did
    // not answer within the limit.
    bool handOver(std::chrono::milliseconds limit);

    // Formats that describe the transfer rather than the data.
    static bool isPseudoFormat(const QString &mimeType);

private:
    class Served;
    // The window owning the CLIPBOARD selection on the X server right now (0 without X).
    quint32 selectionOwner() const;

    QObject context_; // lives on the main thread
    std::shared_ptr<X11ClipboardReader> reader_;
    std::unique_ptr<ThreadQueue> worker_;
    QPointer<Served> current_; // what writeText put there, while QClipboard keeps it
    QString currentText_;
    quint32 ownerWindow_ = 0;
};

} // namespace tavimor::real
