/*
 * Decorates an accessibility element so that reads pass through to it, except that a container's
 * text is handed out among its children. Wrapping spreads as the tree is read: presentHypertext
 * wraps the root, and child and window lists come back with their elements wrapped too. Wrappers
 * are made anew for each list, so nothing cached in one outlives it.
 */
#include "platform/linux/atspi/AtspiHypertext.h"

#include "platform/linux/atspi/AtspiRoles.h"

namespace tavimor::real
{

using platform::AXElement;
using platform::AXElementList;
using platform::AXElementRef;
using platform::AXValue;

namespace
{

const QString kRole = QStringLiteral("AXRole");
const QString kValue = QStringLiteral("AXValue");
const QString kChildren = QStringLiteral("AXChildren");
const QString kWindows = QStringLiteral("AXWindows");

// A run of a container's text.
class TextRun final : public AXElement
{
public:
    explicit TextRun(QString text) : text_(std::move(text)) {}
    AXValue attributeValue(const QString &attribute) override
    {
        if (attribute == kRole)
            return QStringLiteral("AXStaticText");
        if (attribute == kValue)
            return text_;
        return {};
    }
    bool setAttributeValue(const QString &, bool) override { return false; }
    void setMessagingTimeout(float) override {}

private:
    QString text_;
};

class HypertextElement final : public AXElement
{
public:
    explicit HypertextElement(AXElementRef inner) : inner_(std::move(inner)) {}

    AXValue attributeValue(const QString &attribute) override
    {
        if (attribute == kChildren)
            return children();
        if (attribute == kWindows)
            return wrapped(inner_->attributeValue(attribute));
        // The same text is already given as runs among the children; answering it here as well
        // would repeat it.
        if (attribute == kValue && isContainer())
            return {};
        return inner_->attributeValue(attribute);
    }
    bool setAttributeValue(const QString &attribute, bool value) override
    {
        return inner_->setAttributeValue(attribute, value);
    }
    void setMessagingTimeout(float seconds) override { inner_->setMessagingTimeout(seconds); }

private:
    bool isContainer()
    {
        if (!container_) {
            const AXValue role = inner_->attributeValue(kRole);
            const auto *r = std::get_if<QString>(&role);
            // The role is asked once per wrapper and the answer kept. An element whose role can't
            // be read counts as a container, so its value is withheld.
            container_ = !r || isHypertextContainer(*r);
        }
        return *container_;
    }

    static AXValue wrapped(AXValue value)
    {
        auto *list = std::get_if<AXElementList>(&value);
        if (!list)
            return value;
        for (auto &e : *list)
            e = std::make_shared<HypertextElement>(std::move(e));
        return value;
    }

    AXValue children()
    {
        AXValue value = wrapped(inner_->attributeValue(kChildren));
        if (!isContainer())
            return value;
        // Asked of the inner element, since this wrapper's own AXValue is empty for a container.
        const AXValue text = inner_->attributeValue(kValue);
        const auto *t = std::get_if<QString>(&text);
        // Without text there is nothing to place, so the children stay as listed.
        if (!t || t->isEmpty())
            return value;
        AXElementList elements;
        if (auto *list = std::get_if<AXElementList>(&value))
            elements = std::move(*list);
        AXElementList merged;
        // With one child, "a", U+FFFC, "b" becomes a run "a", the wrapped child, then a run "b".
        // The indexes are used unchecked, so they must stay below the count passed here.
        for (const HypertextPiece &piece : hypertextPieces(*t, int(elements.size()))) {
            if (const int *child = std::get_if<int>(&piece))
                merged.push_back(elements[size_t(*child)]);
            else
                merged.push_back(std::make_shared<TextRun>(std::get<QString>(piece)));
        }
        return merged;
    }

    AXElementRef inner_;
    std::optional<bool> container_;
};

} // namespace

AXElementRef presentHypertext(AXElementRef element)
{
    return std::make_shared<HypertextElement>(std::move(element));
}

} // namespace tavimor::real
