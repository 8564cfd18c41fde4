#pragma once

#include "platform/Accessibility.h"

#include <QHash>
#include <QJsonObject>
#include <QStringList>
#include <initializer_list>
#include <map>
#include <optional>

namespace tavimor::fake
{

// One node of a recorded accessibility tree: answers reads from its attribute table.
class RecordedElement : public platform::AXElement
{
public:
    platform::AXValue attributeValue(const QString &attribute) override;
    bool setAttributeValue(const QString &attribute, bool value) override;
    void setMessagingTimeout(float seconds) override { timeout = seconds; }

    QHash<QString, platform::AXValue> attributes;
    // Attributes that accept a write; a write stores the value in `attributes`.
    QStringList writable;
    // Every write, in order, as "AXName=true".
    QStringList writes;
    // False for an application that does not answer: every read gives nothing.
    bool answers = true;
    std::optional<float> timeout;
    // Reads of this element, all attributes together.
    int reads = 0;
};

// A tree written in code: `element("AXGroup", {staticText("a"), link("b")})`.
struct Node {
    QHash<QString, platform::AXValue> attributes;
    std::vector<Node> children;

    Node &set(const QString &attribute, platform::AXValue value)
    {
        attributes.insert(attribute, std::move(value));
        return *this;
    }
    Node &subrole(const QString &value) { return set(QStringLiteral("AXSubrole"), value); }
    Node &title(const QString &value) { return set(QStringLiteral("AXTitle"), value); }
};

Node element(const QString &role, std::vector<Node> children = {});
Node group(std::vector<Node> children);
Node staticText(const QString &value);
Node link(const QString &text);
Node heading(const QString &text);
Node button(const QString &title);
Node window(const QString &title, std::vector<Node> children);

// The element tree of a node; children become "AXChildren".
std::shared_ptr<RecordedElement> build(const Node &node);
// An application element whose "AXWindows" are the given windows.
std::shared_ptr<RecordedElement> application(std::vector<Node> windows);

// Trees kept as JSON: an object per element whose keys are attribute names. Strings, booleans
// and numbers are kept as they are, {"x","y"} is a point, {"width","height"} a size, and an
// array of objects a list of elements ("AXChildren", "AXWindows").
std::shared_ptr<RecordedElement> fromJson(const QJsonObject &object);
// Records a live tree for later replay: the application's windows and, for every element, the
// text attributes and children. Stops, like a tree pass, 60 levels below a window.
QJsonObject record(platform::AXElement &app);

// Applications by process identifier; other identifiers give an element that answers nothing.
class RecordedAccessibility : public platform::Accessibility
{
public:
    platform::AXElementRef application(qint32 pid) override;
    // An application that does not answer (`answers` false) stalls the pass that reads it.
    bool lastPassStalled() override { return !handedOut.empty() && !handedOut.back()->answers; }

    std::map<qint32, std::shared_ptr<RecordedElement>> applications;
    // Every application element handed out, the last one at the back.
    std::vector<std::shared_ptr<RecordedElement>> handedOut;
};

} // namespace tavimor::fake
