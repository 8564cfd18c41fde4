#pragma once

#include "platform/Accessibility.h"
#include "platform/linux/atspi/AtspiRoles.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

// What the mirror of an application's tree needs from the live tree, in batches: the mirror's
// bookkeeping (AtspiMirror) is written against this interface only, so that it runs over the
// accessibility bus in the program (AtspiWireSource) and over scripted trees in unit tests.
namespace tavimor::real
{

enum class AtspiKind { application, window, node };

// The states the service needs.
struct AtspiStates {
    bool visible = false;
    bool editable = false;
    bool multiLine = false;
    bool focused = false;
    bool focusable = false;
    bool operator==(const AtspiStates &) const = default;
};

// An element as its source names it. Over AT-SPI: its object path, with the bus name in front
// ("bus|path") for one that belongs to another application than the mirrored one.
using MirrorKey = QByteArray;

// What changed, as an event tells it.
enum class MirrorChange {
    children,   // the element's list of children
    attributes, // its name, role, states, text or object attributes
    document,   // a document loaded or reloaded: all of it may be new
    windows,    // a window of the application came or went
};

// What an element says about itself.
struct MirrorFacts {
    std::optional<AtspiRole> role;
    std::optional<AtspiStates> states; // none when unreadable (or the element is defunct)
    const AXRoles *roles = nullptr;    // interned (internRoles); none when the role is unreadable
    std::optional<QString> name;
    std::optional<QString> text; // an input field's contents, a hypertext container's text
    bool descriptionRead = false;
    std::optional<QString> description;
    // Where it sits, when asked for (bulk reads): its parent and how many children it says it has.
    std::optional<MirrorKey> parent;
    std::optional<int> childCount;
};

// One copy of each role and subrole pair, kept for the life of the process: elements point at
// them, and copies of their strings cost no reference counting.
const AXRoles *internRoles(const std::optional<AXRoles> &roles);

class MirrorSource
{
public:
    virtual ~MirrorSource() = default;

    struct FactsRequest {
        MirrorKey key;
        AtspiKind kind = AtspiKind::node;
        bool place = false;                     // also its parent and child count
        std::optional<AtspiStates> knownStates; // told by a bulk read: not asked again
        std::optional<MirrorFacts> facts;       // the answer; none when nothing could be read
    };
    // Every request of a batch may be in flight at once.
    virtual void readFacts(std::vector<FactsRequest> &batch) = 0;

    struct ChildrenRequest {
        MirrorKey key;
        std::optional<std::vector<MirrorKey>> children; // the answer; none when they cannot be listed
    };
    virtual void readChildren(std::vector<ChildrenRequest> &batch) = 0;

    struct CountRequest {
        MirrorKey key;
        std::optional<int> count;
    };
    virtual void readCounts(std::vector<CountRequest> &batch) = 0;

    struct ParentRequest {
        MirrorKey key;
        std::optional<MirrorKey> parent;
    };
    virtual void readParents(std::vector<ParentRequest> &batch) = 0;

    // Bulk reading (AT-SPI's Collection interface): every element below a root in document order,
    // at most `limit`. False once the application turned out not to offer it.
    virtual bool canListSubtrees() = 0;
    struct SubtreeRequest {
        MirrorKey root;
        std::optional<std::vector<MirrorKey>> elements; // none: the application could not tell
    };
    virtual void readSubtrees(std::vector<SubtreeRequest> &batch, int limit) = 0;

    // The elements below `root` without the visible state, and those that may be editable or
    // multi-line (their states are then asked one by one), when the application tells at once.
    struct StateHints {
        QSet<MirrorKey> hidden;
        QSet<MirrorKey> special;
    };
    virtual std::optional<StateHints> stateHints(const MirrorKey &root) = 0;

    virtual std::optional<QString> description(const MirrorKey &key) = 0;

    // A pass is one read of the mirror. Once the application stops answering in a pass (a call
    // waited most of the timeout), nothing more is asked in it.
    virtual void beginPass() = 0;
    virtual bool stalled() const = 0;

    // An element answering with live calls: focus, geometry, writes, and subtrees beyond the
    // mirror's limits.
    virtual platform::AXElementRef live(const MirrorKey &key, AtspiKind kind) = 0;

    // Events received so far from anywhere, those not handled yet included: one that came in
    // during a full read may explain a difference it found.
    virtual quint64 eventsSeen() = 0;

    // Monotonic milliseconds: the wall clock in the program, a virtual one in tests.
    virtual qint64 nowMs() = 0;
};

} // namespace tavimor::real
