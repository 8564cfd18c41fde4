/*
 * One hash of elements answers two readers, so that a test can compare what they make of it.
 * MirrorService hands the pending events to the mirror and then lets it read; the mirror's batched
 * questions come back to ScriptedApplication, where `call` charges the clock and decides whether
 * there is an answer. LiteralService goes round the mirror: its elements look in the hash when an
 * attribute is asked, and leave clock and counters alone. Changing the tree announces nothing, so
 * a test calls `send` as well, or leaves it out to play a lost event.
 */
#pragma once

// An application whose accessibility tree a test writes and changes, as the mirror's source sees
// it over the bus: batches of facts, children and counts, subtrees at once (or not), state
// hints, a virtual clock on which every element asked costs a millisecond, and events the test
// sends or forgets to send. Its literal view (`literal`) answers the reading logic straight from
// the same tree, for comparisons.

#include "platform/fake/RecordedTree.h"
#include "platform/linux/atspi/AtspiMirror.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

namespace tavimor::testsupport
{

using real::AtspiKind;
using real::AtspiStates;
using real::MirrorChange;
using real::MirrorFacts;
using real::MirrorKey;
using real::MirrorSource;

struct LiveElement {
    AtspiRole role = ATSPI_ROLE_PANEL;
    AtspiStates states{true, false, false, false};
    real::AXRoles roles{QStringLiteral("AXGroup"), {}};
    QString name;
    QString description;
    // Unset means the element has no text at all, which differs from a text that is empty: the
    // literal view then gives no AXValue.
    std::optional<QString> text;
    // In order, and each key must have its own entry in the tree: the walks index the hash with
    // [], which inserts an empty element for a missing key and may move the entries being
    // iterated.
    std::vector<MirrorKey> children;
    // The other half of the link in `children`; `add` and `remove` keep the two in step, and a
    // test that edits the tree by hand must do the same.
    MirrorKey parent;
};

class ScriptedApplication : public MirrorSource
{
public:
    static inline const MirrorKey root = QByteArrayLiteral("/org/a11y/atspi/accessible/root");

    ScriptedApplication()
    {
        // The values follow the member order of LiveElement. The root has no roles of its own and
        // an empty parent key.
        tree.insert(root,
                    LiveElement{ATSPI_ROLE_APPLICATION, {true, false, false, false}, {}, {}, {}, {}, {}, {}});
    }

    QHash<MirrorKey, LiveElement> tree;
    qint64 clock = 0;
    bool collection = true;
    bool hung = false;       // every call waits the whole timeout
    bool gone = false;       // every call fails at once
    bool oddParents = false; // Collection's answers name a wrong parent now and then
    quint64 events = 0;
    std::vector<std::pair<MirrorChange, MirrorKey>> pending; // sent, not handled yet
    // Runs when the application's own children are listed: the start of every full read.
    std::function<void()> onFullRead;
    // Facts, children, counts and subtrees add up the requests in batches that got through, hints
    // the calls that did. `batches` counts failed calls too, and is the only counter in which
    // parent and description questions show.
    struct Asked {
        int facts = 0, children = 0, counts = 0, subtrees = 0, hints = 0, batches = 0;
    } asked;

    // Tree building.
    MirrorKey add(const MirrorKey &parent, LiveElement e, int at = -1)
    {
        // Numbers are not reused, so the key of a removed element cannot come back as another
        // element.
        const MirrorKey key = QByteArrayLiteral("/org/a11y/atspi/accessible/") + QByteArray::number(next_++);
        e.parent = parent;
        auto &siblings = tree[parent].children;
        // A negative `at` appends; otherwise it is the new index, from 0 to the number of
        // siblings: 1 among A, B gives A, new, B. The reference must be used before the insert
        // below, which may rehash the tree and leave it dangling.
        siblings.insert(at < 0 ? siblings.end() : siblings.begin() + at, key);
        tree.insert(key, std::move(e));
        return key;
    }
    void remove(const MirrorKey &key)
    {
        // A copy, because each recursive call erases its child from the stored list and drops
        // entries from the hash; looping over the stored list would break under it.
        const LiveElement e = tree.value(key);
        for (const MirrorKey &child : e.children)
            remove(child);
        std::erase(tree[e.parent].children, key);
        tree.remove(key);
    }
    // Adds a recorded tree (AX vocabulary, as tavimor-inspect --record writes it) below `parent`.
    MirrorKey addRecorded(const MirrorKey &parent, const QJsonObject &node, bool window = false)
    {
        LiveElement e;
        const QString role = node.value(QStringLiteral("AXRole")).toString();
        const QString subrole = node.value(QStringLiteral("AXSubrole")).toString();
        e.roles = {role, subrole};
        // The first match wins, so a link with a landmark subrole stays a link, and `window`
        // overrides whatever role was recorded. Anything unmatched becomes a panel.
        e.role = window                                            ? ATSPI_ROLE_FRAME
                 : role == QLatin1String("AXStaticText")           ? ATSPI_ROLE_STATIC
                 : role == QLatin1String("AXListMarker")           ? ATSPI_ROLE_STATIC
                 : role == QLatin1String("AXHeading")              ? ATSPI_ROLE_HEADING
                 : role == QLatin1String("AXLink")                 ? ATSPI_ROLE_LINK
                 : role == QLatin1String("AXButton")               ? ATSPI_ROLE_PUSH_BUTTON
                 : role == QLatin1String("AXTextArea")             ? ATSPI_ROLE_ENTRY
                 : subrole.startsWith(QLatin1String("AXLandmark")) ? ATSPI_ROLE_LANDMARK
                                                                   : ATSPI_ROLE_PANEL;
        if (window)
            e.roles = {QStringLiteral("AXWindow"), QStringLiteral("AXStandardWindow")};
        // A static text keeps its words in the name, and the literal view turns them back into
        // AXValue.
        e.name = role == QLatin1String("AXStaticText") ? node.value(QStringLiteral("AXValue")).toString()
                                                       : node.value(QStringLiteral("AXTitle")).toString();
        e.description = node.value(QStringLiteral("AXDescription")).toString();
        if (role == QLatin1String("AXTextArea")) {
            e.text = node.value(QStringLiteral("AXValue")).toString();
            // These states also put the element among the special ones of `stateHints`.
            e.states.editable = e.states.multiLine = true;
        }
        const MirrorKey key = add(parent, e);
        // Added after the parent, whose key they need, and appended one by one, which keeps the
        // recorded order. `window` is not passed on: only the top element becomes a window.
        for (const QJsonValue &child : node.value(QStringLiteral("AXChildren")).toArray())
            addRecorded(key, child.toObject());
        return key;
    }
    // The first element whose name is `name`.
    MirrorKey find(const QString &name) const
    {
        // This is the hash's order, not the tree's, so a test should look up names that occur
        // once. No match gives an empty key.
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            if (it.value().name == name)
                return it.key();
        }
        return {};
    }
    MirrorKey parentOf(const MirrorKey &key) const { return tree.value(key).parent; }
    // Sends an event (the mirror takes it at its next read).
    void send(MirrorChange change, const MirrorKey &key)
    {
        pending.emplace_back(change, key);
        ++events;
    }

    // MirrorSource.
    void readFacts(std::vector<FactsRequest> &batch) override
    {
        if (!call(qint64(batch.size())))
            return;
        asked.facts += int(batch.size());
        for (auto &r : batch) {
            // The request stays as it came, without facts, while the rest of the batch is still
            // answered.
            if (!tree.contains(r.key))
                continue;
            const LiveElement &e = tree[r.key];
            MirrorFacts f;
            f.role = e.role;
            // States the caller already has are handed back instead of the element's current ones.
            f.states = r.knownStates ? r.knownStates : std::optional<AtspiStates>(e.states);
            f.roles = real::internRoles(r.kind == AtspiKind::window ? real::windowRoles(e.role) : e.roles);
            f.name = e.name;
            f.descriptionRead = true;
            f.description = e.description;
            f.text = e.text;
            if (r.place) {
                f.parent = e.parent;
                f.childCount = int(e.children.size());
                // Only elements not directly below the root advance the counter, so the 7th, 14th
                // and so on of those get the root as a wrong parent; the tree itself is untouched.
                if (oddParents && e.parent != root && ++odd_ % 7 == 0)
                    f.parent = root;
            }
            r.facts = std::move(f);
        }
    }
    void readChildren(std::vector<ChildrenRequest> &batch) override
    {
        if (!call(qint64(batch.size())))
            return;
        asked.children += int(batch.size());
        for (auto &r : batch) {
            // Runs before the list is copied below, so a change the hook makes to the
            // application's children is already in this answer. A batch that fails does not run
            // it.
            if (r.key == root && onFullRead)
                onFullRead();
            if (tree.contains(r.key))
                r.children = tree[r.key].children;
        }
    }
    void readCounts(std::vector<CountRequest> &batch) override
    {
        if (!call(qint64(batch.size())))
            return;
        asked.counts += int(batch.size());
        for (auto &r : batch) {
            if (tree.contains(r.key))
                r.count = int(tree[r.key].children.size());
        }
    }
    void readParents(std::vector<ParentRequest> &batch) override
    {
        if (!call(qint64(batch.size())))
            return;
        for (auto &r : batch) {
            if (tree.contains(r.key))
                r.parent = tree[r.key].parent;
        }
    }
    bool canListSubtrees() override { return collection; }
    void readSubtrees(std::vector<SubtreeRequest> &batch, int limit) override
    {
        if (!collection || !call(qint64(batch.size())))
            return;
        asked.subtrees += int(batch.size());
        for (auto &r : batch) {
            std::vector<MirrorKey> all;
            // Parents come before their children and the root itself is left out. The limit holds
            // for each request: with A (holding B and C) and then D, a limit of 3 gives A, B, C. A
            // list as long as the limit may therefore be cut short.
            const std::function<void(const MirrorKey &)> walk = [&](const MirrorKey &key) {
                for (const MirrorKey &child : tree[key].children) {
                    if (int(all.size()) >= limit)
                        return;
                    all.push_back(child);
                    walk(child);
                }
            };
            if (tree.contains(r.root)) {
                walk(r.root);
                r.elements = std::move(all);
            }
        }
    }
    std::optional<StateHints> stateHints(const MirrorKey &key) override
    {
        // Costs one millisecond however large the subtree is, and nothing without Collection.
        if (!collection || !call(1))
            return std::nullopt;
        ++asked.hints;
        StateHints hints;
        const std::function<void(const MirrorKey &)> walk = [&](const MirrorKey &k) {
            for (const MirrorKey &child : tree[k].children) {
                const AtspiStates &s = tree[child].states;
                if (!s.visible)
                    hints.hidden.insert(child);
                if (s.editable || s.multiLine)
                    hints.special.insert(child);
                // Goes on below hidden elements too, so an editable one inside a hidden box is
                // still listed as special.
                walk(child);
            }
        };
        walk(key);
        return hints;
    }
    std::optional<QString> description(const MirrorKey &key) override
    {
        if (!call(1) || !tree.contains(key))
            return std::nullopt;
        return tree[key].description;
    }
    // Each pass gives a hung application one more chance to answer.
    void beginPass() override { stalled_ = false; }
    bool stalled() const override { return stalled_; }
    platform::AXElementRef live(const MirrorKey &key, AtspiKind kind) override;
    quint64 eventsSeen() override { return events; }
    qint64 nowMs() override { return clock; }

private:
    // One batch: false when it gets no answer (hung or gone).
    bool call(qint64 elements)
    {
        ++asked.batches;
        if (stalled_)
            return false;
        if (hung) {
            clock += 2000;
            stalled_ = true;
            return false;
        }
        clock += elements;
        return !gone;
    }

    int next_ = 1;
    int odd_ = 0;
    bool stalled_ = false;
};

// The application's elements answering straight from its tree, as a literal walk would see them.
class LiveView final : public platform::AXElement
{
public:
    // Keeps a reference to the application, which must outlive the element. The key is looked up
    // anew at each question, so an element removed meanwhile answers with empty values.
    LiveView(ScriptedApplication &app, MirrorKey key, AtspiKind kind)
        : app_(app), key_(std::move(key)), kind_(kind)
    {
    }

    platform::AXValue attributeValue(const QString &attribute) override
    {
        if (app_.gone || app_.hung || !app_.tree.contains(key_))
            return {};
        const LiveElement &e = app_.tree[key_];
        const real::AXRoles roles = kind_ == AtspiKind::window ? real::windowRoles(e.role) : e.roles;
        const bool staticText = roles.role == QLatin1String("AXStaticText");
        if (attribute == QLatin1String("AXRole"))
            return kind_ == AtspiKind::application ? QStringLiteral("AXApplication") : roles.role;
        if (attribute == QLatin1String("AXSubrole"))
            return kind_ == AtspiKind::application || roles.subrole.isEmpty()
                       ? platform::AXValue()
                       : platform::AXValue(roles.subrole);
        // The name of a static text is given as its AXValue, so it is withheld here rather than
        // reported twice.
        if (attribute == QLatin1String("AXTitle"))
            return staticText ? platform::AXValue() : platform::AXValue(e.name);
        if (attribute == QLatin1String("AXDescription"))
            return e.description;
        if (attribute == QLatin1String("AXValue")) {
            if (staticText)
                return e.name;
            if (e.text)
                return *e.text;
            return {};
        }
        const bool windows = attribute == QLatin1String("AXWindows");
        // Both lists leave out hidden children. AXWindows keeps only window roles and hands them
        // out as windows, with roles from `windowRoles`; AXChildren hands out the same elements as
        // nodes with their own roles. On anything but the application, AXWindows is empty.
        if (attribute == QLatin1String("AXChildren") || (windows && kind_ == AtspiKind::application)) {
            platform::AXElementList list;
            for (const MirrorKey &child : e.children) {
                const LiveElement &c = app_.tree[child];
                if (!c.states.visible)
                    continue;
                if (windows && !real::isWindowRole(c.role))
                    continue;
                list.push_back(
                    std::make_shared<LiveView>(app_, child, windows ? AtspiKind::window : AtspiKind::node));
            }
            return list;
        }
        return {};
    }
    bool setAttributeValue(const QString &, bool) override { return false; }
    void setMessagingTimeout(float) override {}

private:
    ScriptedApplication &app_;
    MirrorKey key_;
    AtspiKind kind_;
};

// Defined here because make_shared needs the complete LiveView.
inline platform::AXElementRef ScriptedApplication::live(const MirrorKey &key, AtspiKind kind)
{
    return std::make_shared<LiveView>(*this, key, kind);
}

// The service as the program uses it: the application element of the one process answers from
// the mirror, which takes the events sent since the last read first.
class MirrorService : public platform::Accessibility
{
public:
    MirrorService(std::shared_ptr<ScriptedApplication> app, bool verify)
        : app_(std::move(app)), mirror(app_, verify)
    {
    }
    platform::AXElementRef application(qint32) override
    {
        // Events carry the time at which they are handled, not that at which they were sent, and
        // must be noted before the read so that it can take them into account.
        for (const auto &[change, key] : app_->pending)
            mirror.note(change, key, true, app_->clock);
        app_->pending.clear();
        if (auto element = mirror.read(app_->clock))
            return element;
        // When the mirror has nothing to give, the caller gets a blank element instead of null.
        return std::make_shared<fake::RecordedElement>();
    }

private:
    // Must stay declared before `mirror`: members are initialised in this order, and the mirror is
    // built from `app_`, not from the parameter, which has been moved from by then.
    std::shared_ptr<ScriptedApplication> app_;

public:
    real::AtspiMirror mirror;
};

// The same tree read literally.
class LiteralService : public platform::Accessibility
{
public:
    explicit LiteralService(ScriptedApplication &app) : app_(app) {}
    platform::AXElementRef application(qint32) override
    {
        return std::make_shared<LiveView>(app_, ScriptedApplication::root, AtspiKind::application);
    }

private:
    ScriptedApplication &app_;
};

} // namespace tavimor::testsupport
