#include "platform/linux/atspi/AtspiMirrorSet.h"

#include "platform/Log.h"
#include "platform/linux/atspi/AtspiHypertext.h"

#include <chrono>
#include <dbus/dbus.h>

namespace tavimor::real
{

namespace
{

// A mirror not read for this long is dropped (the watcher moved to another application).
constexpr qint64 kIdleMirrorMs = 10 * 60 * 1000;

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Nothing final : public platform::AXElement
{
public:
    platform::AXValue attributeValue(const QString &) override { return {}; }
    bool setAttributeValue(const QString &, bool) override { return false; }
    void setMessagingTimeout(float) override {}
};

} // namespace

platform::AXElementRef nothingElement()
{
    return std::make_shared<Nothing>();
}

AtspiMirrorSet::AtspiMirrorSet(bool verify) : verify_(verify) {}

AtspiMirrorSet::~AtspiMirrorSet()
{
    // The mirrors' elements hold the wire: let them go first.
    mirrors_.clear();
}

bool AtspiMirrorSet::connect(qint64 nowMs)
{
    if (!wire_)
        wire_ = std::make_shared<AtspiWire>();
    if (!wire_->connect(nowMs)) {
        mirrors_.clear();
        return false;
    }
    // A new connection: the bus was restarted, and nothing read over the old one holds.
    if (wire_->generation() != generation_) {
        mirrors_.clear();
        generation_ = wire_->generation();
    }
    return true;
}

platform::AXElementRef AtspiMirrorSet::application(qint32 pid)
{
    const qint64 now = monotonicMs();
    // What arrived first: a bus that went away shows only when its connection is read.
    if (wire_)
        wire_->pump();
    if (!connect(now))
        return nullptr;
    // Mirrors nobody read for a while are let go.
    std::erase_if(mirrors_,
                  [&](const auto &entry) { return now - entry.second.mirror->lastReadMs > kIdleMirrorMs; });
    bool overflowed = false;
    const std::vector<WireEvent> events = wire_->takeEvents(overflowed);
    for (auto &[mirrorPid, entry] : mirrors_) {
        if (overflowed)
            entry.mirror->invalidate();
        for (const WireEvent &event : events) {
            const bool ours = event.bus == entry.source->bus();
            entry.mirror->note(event.change, event.path, ours, now);
            // In Gecko a container's text holds a character for each child, and its changes may
            // be told as changes of its children only: a new child is a new text too.
            if (ours && event.change == MirrorChange::children &&
                entry.source->textModel() == TextModel::hypertext)
                entry.mirror->note(MirrorChange::attributes, event.path, ours, now);
        }
    }

    lastPid_ = pid;
    // A mirror's own first read tells whether its application is still there, without asking
    // the registry.
    if (auto it = mirrors_.find(pid); it != mirrors_.end()) {
        it->second.mirror->lastReadMs = now;
        if (platform::AXElementRef element = it->second.mirror->read(now))
            return presented(it->second, std::move(element));
        if (!it->second.mirror->gone())
            return nullptr; // hung: nothing
        mirrors_.erase(it);
    }
    QByteArray bus;
    for (const QByteArray &name : wire_->applications()) {
        if (wire_->processOf(name) == pid) {
            bus = name;
            break;
        }
    }
    if (bus.isEmpty())
        return nullptr;
    // A process that registered anew gets a mirror of its own.
    auto source = std::make_shared<AtspiWireSource>(wire_, bus);
    source->setCollection(collection_);
    Entry entry{source, std::make_unique<AtspiMirror>(source, verify_)};
    entry.mirror->lastReadMs = now;
    Entry &made = mirrors_[pid] = std::move(entry);
    if (platform::AXElementRef element = made.mirror->read(now))
        return presented(made, std::move(element));
    return nullptr;
}

platform::AXElementRef AtspiMirrorSet::presented(Entry &entry, platform::AXElementRef element)
{
    // A hypertext toolkit's text presented as text elements, as the reading logic expects.
    if (entry.source->textModel() == TextModel::hypertext)
        return presentHypertext(std::move(element));
    return element;
}

bool AtspiMirrorSet::lastPassStalled() const
{
    auto it = mirrors_.find(lastPid_);
    return it != mirrors_.end() && it->second.source->stalled();
}

std::optional<AtspiMirror::Stats> AtspiMirrorSet::stats(qint32 pid) const
{
    auto it = mirrors_.find(pid);
    if (it == mirrors_.end())
        return std::nullopt;
    return it->second.mirror->stats();
}

bool AtspiMirrorSet::verify(qint32 pid)
{
    auto it = mirrors_.find(pid);
    return it != mirrors_.end() && it->second.mirror->verifyNow(monotonicMs());
}

platform::Accessibility::Link AtspiMirrorSet::link() const
{
    return {wire_ && wire_->connected(), wire_ ? wire_->generation() : 0};
}

std::vector<AtspiMirrorSet::RunningApp> AtspiMirrorSet::runningApplications()
{
    std::vector<RunningApp> apps;
    if (!connect(monotonicMs()))
        return apps;
    for (const QByteArray &bus : wire_->applications()) {
        const auto pid = wire_->processOf(bus);
        if (!pid)
            continue;
        AtspiCalls calls(*wire_, bus);
        DBusMessage *call =
            calls.method("/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties", "Get");
        if (call)
            wire::appendStrings(call, {"org.a11y.atspi.Accessible", "Name"});
        QString name;
        calls.add(call,
                  [&name](DBusMessage *reply) { name = wire::stringProperty(reply).value_or(QString()); });
        calls.run();
        apps.push_back({name, *pid});
    }
    return apps;
}

} // namespace tavimor::real
