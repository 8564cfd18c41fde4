#pragma once

#include <QHash>
#include <QString>
#include <atspi/atspi-constants.h>

namespace tavimor::real
{

// What the role table looks at for one AT-SPI element.
struct AtspiFacts {
    AtspiRole role = ATSPI_ROLE_INVALID;
    bool editable = false;
    bool multiLine = false;
    QHash<QString, QString> attributes; // object attributes ("tag", "xml-roles", "haspopup", ...)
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

} // namespace tavimor::real
