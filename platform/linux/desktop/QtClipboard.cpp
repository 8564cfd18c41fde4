#include "platform/linux/desktop/QtClipboard.h"

#include "platform/linux/ThreadCheck.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <future>
#include <memory>

namespace tavimor::real
{

namespace
{
// Reading a format from another program waits for it; Qt gives up on a silent owner
// after a few seconds per format, so the whole save may take a while.
constexpr std::chrono::milliseconds kSaveLimit{30000};
constexpr std::chrono::milliseconds kCallLimit{5000};

QClipboard *clipboard()
{
    // QClipboard belongs to the application's thread: every use is run there (onMainThread).
    if constexpr (threadChecks) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            threadRuleBroken("the clipboard");
    }
    return QGuiApplication::clipboard();
}
} // namespace

QtClipboard::QtClipboard() = default;

QtClipboard::~QtClipboard() = default;

template <class T>
T QtClipboard::onMainThread(std::function<T()> work, T fallback, std::chrono::milliseconds limit)
{
    if (QThread::currentThread() == context_.thread())
        return work();
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    // Dropped unrun if the clipboard object goes away first: the promise breaks.
    QMetaObject::invokeMethod(
        &context_, [promise, work = std::move(work)] { promise->set_value(work()); }, Qt::QueuedConnection);
    promise.reset();
    if (result.wait_for(limit) != std::future_status::ready)
        return fallback;
    try {
        return result.get();
    } catch (const std::future_error &) {
        return fallback;
    }
}

bool QtClipboard::isPseudoFormat(const QString &mimeType)
{
    static const QStringList pseudo{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                    QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS"),
                                    QStringLiteral("application/x-qt-image")};
    return pseudo.contains(mimeType);
}

platform::ClipboardContents QtClipboard::save()
{
    return onMainThread<platform::ClipboardContents>(
        [] {
            platform::ClipboardContents contents;
            const QMimeData *data = clipboard()->mimeData(QClipboard::Clipboard);
            if (!data)
                return contents;
            for (const QString &format : data->formats()) {
                if (isPseudoFormat(format))
                    continue;
                const QByteArray bytes = data->data(format);
                if (!bytes.isEmpty())
                    contents.formats.append({format, bytes});
            }
            return contents;
        },
        {}, kSaveLimit);
}

void QtClipboard::writeText(const QString &text)
{
    onMainThread<bool>(
        [text] {
            clipboard()->setText(text, QClipboard::Clipboard);
            return true;
        },
        false, kCallLimit);
}

bool QtClipboard::holdsText(const QString &text)
{
    return onMainThread<bool>(
        [text] {
            // Not owning it means someone copied since: their data, even if equal, is not ours.
            return clipboard()->ownsClipboard() && clipboard()->text(QClipboard::Clipboard) == text;
        },
        false, kCallLimit);
}

void QtClipboard::restore(const platform::ClipboardContents &contents)
{
    onMainThread<bool>(
        [contents] {
            if (contents.isEmpty()) {
                clipboard()->clear(QClipboard::Clipboard);
                return true;
            }
            auto *data = new QMimeData;
            for (const auto &[format, bytes] : contents.formats)
                data->setData(format, bytes);
            clipboard()->setMimeData(data, QClipboard::Clipboard);
            return true;
        },
        false, kCallLimit);
}

} // namespace tavimor::real
