#pragma once

#include <QHash>
#include <QString>
#include <atspi/atspi-constants.h>
#include <variant>
#include <vector>

namespace tavimor::real
{

// What the role table looks at for one AT-SPI element.
struct AtspiFacts {
    AtspiRole role = ATSPI_ROLE_INVALID;
    bool editable = false;
    bool multiLine = false;
    QHash<QString, QString> attributes; // object attributes ("tag", "xml-roles", "haspopup", ...)
    bool focusable = false;
};

// An element's role and subrole in the AX vocabulary; the subrole may be empty.
struct AXRoles {
    QString role;
    QString subrole;
    bool operator==(const AXRoles &) const = default;
};

// The AX roles of an element inside a window.
AXRoles axRoles(const AtspiFacts &facts);
// Whether the table looks at attributes for this role; reading them costs a call, so only
// elements whose role needs them pay for it.
bool roleNeedsAttributes(AtspiRole role);

// The application's children that are its windows, and their AX roles.
bool isWindowRole(AtspiRole role);
AXRoles windowRoles(AtspiRole role);

// How a toolkit exposes text. Chromium, GTK and Qt give every run of text an element of its
// own (a `static` or `label` leaf whose name is the text). Gecko (Firefox) gives text no
// elements: a container's Text interface holds its text, with U+FFFC where each child element
// sits ("hypertext"), and a list item's text starts with its marker ("• ", "1. "), told by the
// text attribute "auto-generated". The service presents Gecko's hypertext as text leaves, so that
// the reading logic sees the same elements in both.
enum class TextModel { leaves, hypertext };
TextModel textModelOf(const QString &toolkitName);
// Whether an element's Text interface holds text the reading logic must see: an input field's
// contents (every toolkit), a Gecko container's hypertext.
bool holdsText(TextModel model, const AXRoles &roles);
// Whether an element of that AX role is a container whose hypertext holds its text (Gecko):
// anything but a text leaf, an input field, a window or the application.
bool isHypertextContainer(const QString &axRole);

// One piece of a hypertext container's contents in order: a run of text, or the index of a child
// element (its place in the list of children).
using HypertextPiece = std::variant<QString, int>;
// The pieces of a hypertext container: the runs of its text between the U+FFFC characters, each
// U+FFFC replaced by the next child. Runs that are empty are left out. A U+FFFC beyond the last
// child stands for nothing; children beyond the last U+FFFC come at the end, in order.
std::vector<HypertextPiece> hypertextPieces(const QString &text, int childCount);

} // namespace tavimor::real
