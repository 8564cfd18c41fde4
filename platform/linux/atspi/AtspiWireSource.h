#pragma once

#include "platform/linux/atspi/AtspiWire.h"
#include "platform/linux/atspi/MirrorSource.h"

#include <memory>

namespace tavimor::real
{

// One application's tree on the accessibility bus, as the mirror reads it: every batch goes out
// pipelined over the wire, and whole subtrees are listed at once with the Collection interface
// (GetMatches) where the application offers it.
//
// The facts are those a literal walk reads (role, states, the object attributes the role table
// needs, name, description, an input field's text, a hypertext container's text), asked with the
// same calls.
class AtspiWireSource : public MirrorSource
{
public:
    AtspiWireSource(std::shared_ptr<AtspiWire> wire, QByteArray bus);

    const QByteArray &bus() const { return bus_; }

    void readFacts(std::vector<FactsRequest> &batch) override;
    void readChildren(std::vector<ChildrenRequest> &batch) override;
    void readCounts(std::vector<CountRequest> &batch) override;
    void readParents(std::vector<ParentRequest> &batch) override;
    bool canListSubtrees() override { return collection_; }
    void readSubtrees(std::vector<SubtreeRequest> &batch, int limit) override;
    std::optional<StateHints> stateHints(const MirrorKey &root) override;
    std::optional<QString> description(const MirrorKey &key) override;
    void beginPass() override
    {
        stalled_ = false;
        told_.clear();
    }
    bool stalled() const override { return stalled_; }
    // How the application exposes text (asked once).
    TextModel textModel();
    platform::AXElementRef live(const MirrorKey &key, AtspiKind kind) override;
    quint64 eventsSeen() override;
    qint64 nowMs() override;

    // Tests and measurements: read as an application without the Collection interface would be.
    void setCollection(bool offered) { collection_ = offered; }

    // The key of an element of the application given by bus name and path, and back.
    MirrorKey key(const QByteArray &bus, const QByteArray &path) const;
    std::pair<QByteArray, QByteArray> reference(const MirrorKey &key) const;

private:
    std::shared_ptr<AtspiWire> wire_;
    QByteArray bus_;
    bool stalled_ = false;
    bool collection_ = true; // until the application turns out not to offer it
    std::optional<TextModel> model_;

    // What the queries of a bulk read told of each element of the subtrees it listed, for the
    // pass: its role, as far as the role table tells roles apart, and whether it is a static
    // element with a tag (an inline element or a list marker, not a run of text). Each spares
    // the element a call or two; an element read a call at a time costs the application a turn
    // of its main loop, which is what a full read of a long chat spends its time on.
    struct Told {
        enum Kind : quint8 { other, staticText, tableRole } kind = other;
        bool tagged = false;
    };
    QHash<MirrorKey, Told> told_;
};

// An element answering from live calls over the wire, in the AX vocabulary: the mirror's
// answers for what it does not hold (focus, geometry, writes, subtrees beyond its limits).
// Calls from another thread than the wire's answer nothing.
platform::AXElementRef wireElement(std::shared_ptr<AtspiWire> wire, QByteArray bus, QByteArray path,
                                   AtspiKind kind, TextModel model);

} // namespace tavimor::real
