// Scoping reads to the chat's own window.
#include "accessibility/WindowScope.h"

#include "accessibility/AXReader.h"
#include "platform/Log.h"

#include <QRectF>
#include <QUrl>

namespace tavimor::AXReader
{

using platform::AXElement;
using platform::AXElementList;
using platform::AXElementRef;
using platform::AXValue;

namespace
{

const QString kRole = QStringLiteral("AXRole");
const QString kChildren = QStringLiteral("AXChildren");
const QString kWindows = QStringLiteral("AXWindows");
const QString kWebArea = QStringLiteral("AXWebArea");

// A frame counts as the window's area only if they overlap this much (of their union): the
// desktop's window may include decorations the toolkit's frame leaves out, never much more.
constexpr double kMinOverlap = 0.5;

std::optional<QRectF> areaOf(AXElement &e)
{
    const AXValue pos = e.attributeValue(QStringLiteral("AXPosition"));
    const AXValue size = e.attributeValue(QStringLiteral("AXSize"));
    const auto *p = std::get_if<QPointF>(&pos);
    const auto *s = std::get_if<QSizeF>(&size);
    if (!p || !s || s->isEmpty())
        return std::nullopt;
    return QRectF(*p, *s);
}

double overlap(const QRectF &a, const QRectF &b)
{
    const QRectF common = a.intersected(b);
    if (common.isEmpty())
        return 0;
    const double shared = common.width() * common.height();
    return shared / (a.width() * a.height() + b.width() * b.height() - shared);
}

void findDocuments(const AXElementRef &e, int depth, int &budget, AXElementList &shown, bool &found)
{
    if (depth > maxDepth || budget <= 0)
        return;
    --budget;
    if (str(*e, kRole) == kWebArea) {
        found = true;
        // Inner documents (frames of the page) are part of it; a background tab is off screen.
        const AXValue showing = e->attributeValue(QStringLiteral("AXShowing"));
        if (const bool *b = std::get_if<bool>(&showing); !b || *b)
            shown.push_back(e);
        return;
    }
    for (const auto &child : kids(*e, kChildren))
        findDocuments(child, depth + 1, budget, shown, found);
}

// The application as the reading logic sees it, with only the window's part as its windows.
class ScopedApplication final : public AXElement
{
public:
    ScopedApplication(AXElementRef application, platform::RunningApp window)
        : application_(std::move(application)), window_(std::move(window))
    {
    }

    AXValue attributeValue(const QString &attribute) override
    {
        if (attribute != kWindows)
            return application_->attributeValue(attribute);
        if (!windows_)
            windows_ = windows();
        return *windows_;
    }
    bool setAttributeValue(const QString &attribute, bool value) override
    {
        return application_->setAttributeValue(attribute, value);
    }
    void setMessagingTimeout(float seconds) override { application_->setMessagingTimeout(seconds); }

private:
    AXElementList windows()
    {
        const AXElementRef frame = frameOf(*application_, window_);
        if (!frame) {
            qCDebug(log::accessibility).nospace() << "no frame of process " << window_.processIdentifier
                                                  << " is its window 0x" << Qt::hex << window_.window;
            return {};
        }
        bool found = false;
        AXElementList documents = shownDocuments(*frame, &found);
        if (!window_.documentSites.isEmpty()) {
            std::erase_if(documents, [&](const AXElementRef &d) {
                return !isOnSite(str(*d, QStringLiteral("AXURL")).value_or(QString()), window_.documentSites);
            });
            return documents;
        }
        if (!found)
            return {frame}; // not a browser: the window's whole tree
        return documents;
    }

    AXElementRef application_;
    platform::RunningApp window_;
    std::optional<AXElementList> windows_;
};

} // namespace

AXElementRef frameOf(AXElement &application, const platform::RunningApp &window)
{
    const AXElementList frames = kids(application, kWindows);
    AXElementList titled;
    if (!window.title.isEmpty()) {
        for (const auto &f : frames) {
            if (str(*f, QStringLiteral("AXTitle")) == window.title)
                titled.push_back(f);
        }
    }
    if (titled.size() == 1)
        return titled.front();
    const AXElementList &pool = titled.empty() ? frames : titled;
    if (!window.geometry.isEmpty()) {
        AXElementRef best;
        double bestOverlap = kMinOverlap;
        for (const auto &f : pool) {
            const auto area = areaOf(*f);
            const double o = area ? overlap(*area, QRectF(window.geometry)) : 0;
            if (o >= bestOverlap && (!best || o > bestOverlap)) {
                best = f;
                bestOverlap = o;
            }
        }
        if (best)
            return best;
    }
    // Several windows of that title and nothing else to tell them apart: the first.
    return titled.empty() ? nullptr : titled.front();
}

AXElementList shownDocuments(AXElement &frame, bool *found)
{
    AXElementList shown;
    bool any = false;
    int budget = elementBudget;
    for (const auto &child : kids(frame, kChildren))
        findDocuments(child, 1, budget, shown, any);
    if (found)
        *found = any;
    return shown;
}

bool isOnSite(const QString &url, const QStringList &sites)
{
    const QString host = QUrl(url).host().toLower();
    if (host.isEmpty())
        return false;
    for (const QString &site : sites) {
        if (host == site || host.endsWith(QLatin1Char('.') + site))
            return true;
    }
    return false;
}

AXElementRef scopedTo(AXElementRef application, const platform::RunningApp &window)
{
    if (window.window == 0)
        return application;
    return std::make_shared<ScopedApplication>(std::move(application), window);
}

} // namespace tavimor::AXReader
