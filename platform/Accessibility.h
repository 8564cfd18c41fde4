#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <variant>
#include <vector>

namespace tavimor::platform
{

class AXElement;
using AXElementRef = std::shared_ptr<AXElement>;
using AXElementList = std::vector<AXElementRef>;

// What reading one attribute gave: nothing (the read failed or the attribute has no value),
// or a value of one of these kinds. Callers take a value only when it has the kind they expect.
using AXValue = std::variant<std::monostate, QString, bool, double, QPointF, QSizeF, AXElementList>;

// One node of another application's accessibility tree, read and written by attribute name
// in the AX vocabulary: "AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXValue",
// "AXChildren", "AXWindows" (application only), "AXFocused", "AXPosition" (QPointF, global
// screen coordinates of the top-left corner), "AXSize" (QSizeF). Roles and subroles use the
// AX names too ("AXStaticText", "AXGroup", "AXLandmarkNavigation", ...).
//
// Every call may block until the other application answers or the messaging timeout passes;
// none throws. Elements are only valid during the read that reached them.
class AXElement
{
public:
    virtual ~AXElement() = default;

    virtual AXValue attributeValue(const QString &attribute) = 0;
    // Whether the application accepted the value.
    virtual bool setAttributeValue(const QString &attribute, bool value) = 0;
    // How long each later call on this element, and on the elements reached from it, may wait
    // for the application.
    virtual void setMessagingTimeout(float seconds) = 0;
};

// The accessibility service of the desktop.
class Accessibility
{
public:
    virtual ~Accessibility() = default;
    // The application element of a process. Always an element, even for a process that does not
    // exist or does not answer: reading it then gives nothing.
    virtual AXElementRef application(qint32 pid) = 0;
    // Whether the last pass over an application made from this thread gave up waiting for it (a
    // call ran into the messaging timeout): what the pass missed is missing because the
    // application is frozen or too busy to answer, not because it shows nothing. Asked right
    // after the pass, on its thread.
    virtual bool lastPassStalled() { return false; }
};

} // namespace tavimor::platform
