/*
 * Holds accessibility trees in memory so that code can read them like live ones. A tree starts as
 * Node values written in code, which build and application turn into elements, or as JSON read by
 * fromJson; record goes the other way and walks a tree through the AXElement interface into the
 * same JSON shape. Elements count their reads and log their writes, so a test can check what was
 * asked of them. RecordedAccessibility hands out application elements by pid and remembers them in
 * handedOut.
 */
#include "platform/fake/RecordedTree.h"

#include <QJsonArray>

namespace tavimor::fake
{

using platform::AXElementList;
using platform::AXValue;

namespace
{
const QString kRole = QStringLiteral("AXRole");
const QString kChildren = QStringLiteral("AXChildren");
const QString kWindows = QStringLiteral("AXWindows");
} // namespace

AXValue RecordedElement::attributeValue(const QString &attribute)
{
    // Counted ahead of the test of answers, so reads that get nothing count too.
    ++reads;
    if (!answers)
        return {};
    // An attribute that is not in the table gives an empty AXValue, the same as an element that
    // does not answer.
    return attributes.value(attribute);
}

bool RecordedElement::setAttributeValue(const QString &attribute, bool value)
{
    // Logged ahead of the checks, so refused writes appear in the list as well.
    writes << attribute + (value ? QStringLiteral("=true") : QStringLiteral("=false"));
    if (!answers || !writable.contains(attribute))
        return false;
    attributes.insert(attribute, value);
    return true;
}

Node element(const QString &role, std::vector<Node> children)
{
    Node n;
    n.set(kRole, role);
    n.children = std::move(children);
    return n;
}

Node group(std::vector<Node> children)
{
    return element(QStringLiteral("AXGroup"), std::move(children));
}

Node staticText(const QString &value)
{
    return element(QStringLiteral("AXStaticText")).set(QStringLiteral("AXValue"), value);
}

Node link(const QString &text)
{
    return element(QStringLiteral("AXLink"), {staticText(text)});
}

Node heading(const QString &text)
{
    return element(QStringLiteral("AXHeading"), {staticText(text)});
}

Node button(const QString &title)
{
    return element(QStringLiteral("AXButton")).title(title);
}

Node window(const QString &title, std::vector<Node> children)
{
    return element(QStringLiteral("AXWindow"), std::move(children))
        .subrole(QStringLiteral("AXStandardWindow"))
        .title(title);
}

std::shared_ptr<RecordedElement> build(const Node &node)
{
    auto e = std::make_shared<RecordedElement>();
    e->attributes = node.attributes;
    if (!node.children.empty()) {
        AXElementList kids;
        kids.reserve(node.children.size());
        for (const Node &child : node.children)
            kids.push_back(build(child));
        // A node without children gets no entry here, so reading its AXChildren gives an empty
        // value and not an empty list.
        e->attributes.insert(kChildren, kids);
    }
    return e;
}

std::shared_ptr<RecordedElement> application(std::vector<Node> windows)
{
    auto app = std::make_shared<RecordedElement>();
    app->attributes.insert(kRole, QStringLiteral("AXApplication"));
    AXElementList list;
    for (const Node &w : windows)
        list.push_back(build(w));
    // Inserted even when there are no windows: the read then gives an empty list, unlike
    // AXChildren of a leaf.
    app->attributes.insert(kWindows, list);
    app->writable = {QStringLiteral("AXManualAccessibility"), QStringLiteral("AXEnhancedUserInterface")};
    return app;
}

std::shared_ptr<RecordedElement> fromJson(const QJsonObject &object)
{
    auto e = std::make_shared<RecordedElement>();
    // A JSON null matches none of the branches and leaves no attribute behind.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue v = it.value();
        if (v.isString()) {
            e->attributes.insert(it.key(), v.toString());
        } else if (v.isBool()) {
            e->attributes.insert(it.key(), v.toBool());
        } else if (v.isDouble()) {
            e->attributes.insert(it.key(), v.toDouble());
        } else if (v.isArray()) {
            AXElementList list;
            // An item that is no object turns into an element without attributes, because
            // toObject() gives an empty object for it.
            for (const QJsonValue &item : v.toArray())
                list.push_back(fromJson(item.toObject()));
            e->attributes.insert(it.key(), list);
        } else if (v.isObject()) {
            const QJsonObject o = v.toObject();
            // The key "x" alone decides: {"x":10,"y":20} becomes a point, any other object a size,
            // with 0 for a number that is missing.
            if (o.contains(QStringLiteral("x")))
                e->attributes.insert(it.key(), QPointF(o.value(QStringLiteral("x")).toDouble(),
                                                       o.value(QStringLiteral("y")).toDouble()));
            else
                e->attributes.insert(it.key(), QSizeF(o.value(QStringLiteral("width")).toDouble(),
                                                      o.value(QStringLiteral("height")).toDouble()));
        }
    }
    return e;
}

namespace
{
QJsonObject recordNode(platform::AXElement &e, int depth)
{
    QJsonObject o;
    for (const char *name : {"AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXValue"}) {
        const AXValue v = e.attributeValue(QLatin1String(name));
        // Only text is kept; a value of another type, such as a number in AXValue, is left out.
        if (const auto *s = std::get_if<QString>(&v))
            o.insert(QLatin1String(name), *s);
    }
    // Windows are at depth 0, so an element at depth 60 still records its own text but its
    // children are not read.
    if (depth < 60) {
        const AXValue v = e.attributeValue(kChildren);
        if (const auto *kids = std::get_if<AXElementList>(&v); kids && !kids->empty()) {
            QJsonArray arr;
            for (const auto &k : *kids)
                arr.append(recordNode(*k, depth + 1));
            o.insert(kChildren, arr);
        }
    }
    return o;
}
} // namespace

QJsonObject record(platform::AXElement &app)
{
    QJsonObject o;
    o.insert(kRole, QStringLiteral("AXApplication"));
    QJsonArray windows;
    const AXValue v = app.attributeValue(kWindows);
    if (const auto *list = std::get_if<AXElementList>(&v)) {
        for (const auto &w : *list)
            windows.append(recordNode(*w, 0));
    }
    o.insert(kWindows, windows);
    return o;
}

platform::AXElementRef RecordedAccessibility::application(qint32 pid)
{
    auto it = applications.find(pid);
    // An unknown pid gets a new element without attributes on each call. Its answers flag stays
    // true, so it does not count as a stalled pass.
    auto app = it != applications.end() ? it->second : std::make_shared<RecordedElement>();
    handedOut.push_back(app);
    return app;
}

} // namespace tavimor::fake
