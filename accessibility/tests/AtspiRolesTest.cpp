// The AT-SPI role table: what the reading logic sees of each kind of element.

#include "platform/linux/atspi/AtspiRoles.h"

#include <gtest/gtest.h>

namespace tavimor::real
{
namespace
{

// One row of the table. Both parts are plain aggregates, so a row can be written as a braced pair
// and the reported mapping compared as a whole.
struct RoleCase {
    AtspiFacts facts;
    AXRoles expected;
};

// Puts the facts into the field order of AtspiFacts, where the attributes come last, while here
// they come second because more rows need them. The defaults describe an element that is not
// editable, has one line and carries no attributes, so a row spells out only what its result
// depends on.
AtspiFacts facts(AtspiRole role, QHash<QString, QString> attributes = {}, bool editable = false,
                 bool multiLine = false)
{
    return {role, editable, multiLine, std::move(attributes)};
}

TEST(AtspiRoles, MapsChromiumGtkAndQtElements)
{
    // Many rows differ from a neighbour in one fact, which pins what that fact decides. A push
    // button with haspopup "menu" is an AXMenuButton, but with "false" it stays an AXButton, so
    // the value counts and not just the key. ATSPI_ROLE_TEXT with multiLine set is an AXTextArea
    // when editable and an AXGroup when not, so multiLine matters only for editable text.
    const RoleCase cases[] = {
        // Text: leaves, inline formatting, list markers.
        {facts(ATSPI_ROLE_STATIC), {"AXStaticText", ""}},
        {facts(ATSPI_ROLE_LABEL), {"AXStaticText", ""}},
        {facts(ATSPI_ROLE_STATIC, {{"tag", "code"}}), {"AXGroup", "AXCodeStyleGroup"}},
        {facts(ATSPI_ROLE_STATIC, {{"tag", "strong"}}), {"AXGroup", "AXStrongStyleGroup"}},
        {facts(ATSPI_ROLE_STATIC, {{"tag", "em"}}), {"AXGroup", "AXEmphasisStyleGroup"}},
        {facts(ATSPI_ROLE_STATIC, {{"tag", "kbd"}}), {"AXGroup", "AXInlineStyleGroup"}},
        {facts(ATSPI_ROLE_STATIC, {{"tag", "::marker"}}), {"AXListMarker", ""}},
        {facts(ATSPI_ROLE_SUPERSCRIPT), {"AXGroup", "AXSuperscriptStyleGroup"}},
        {facts(ATSPI_ROLE_LINK), {"AXLink", ""}},
        {facts(ATSPI_ROLE_HEADING), {"AXHeading", ""}},
        // Controls.
        {facts(ATSPI_ROLE_PUSH_BUTTON), {"AXButton", ""}},
        {facts(ATSPI_ROLE_PUSH_BUTTON, {{"haspopup", "menu"}}), {"AXMenuButton", ""}},
        {facts(ATSPI_ROLE_PUSH_BUTTON, {{"haspopup", "false"}}), {"AXButton", ""}},
        {facts(ATSPI_ROLE_TOGGLE_BUTTON), {"AXButton", ""}},
        {facts(ATSPI_ROLE_COMBO_BOX), {"AXPopUpButton", ""}},
        {facts(ATSPI_ROLE_COMBO_BOX, {}, true), {"AXComboBox", ""}},
        {facts(ATSPI_ROLE_TOOL_BAR), {"AXToolbar", ""}},
        {facts(ATSPI_ROLE_MENU_BAR), {"AXMenuBar", ""}},
        {facts(ATSPI_ROLE_POPUP_MENU), {"AXMenu", ""}},
        // Input fields.
        {facts(ATSPI_ROLE_ENTRY, {}, true, true), {"AXTextArea", ""}},
        {facts(ATSPI_ROLE_ENTRY, {}, true, false), {"AXTextField", ""}},
        {facts(ATSPI_ROLE_TEXT, {}, true, true), {"AXTextArea", ""}},
        {facts(ATSPI_ROLE_TEXT, {}, true, false), {"AXTextField", ""}},
        {facts(ATSPI_ROLE_TEXT, {}, false, true), {"AXGroup", ""}},
        {facts(ATSPI_ROLE_PASSWORD_TEXT, {}, true), {"AXSecureTextField", ""}},
        // Landmarks and live regions by their ARIA role.
        {facts(ATSPI_ROLE_LANDMARK, {{"xml-roles", "navigation"}}), {"AXGroup", "AXLandmarkNavigation"}},
        {facts(ATSPI_ROLE_LANDMARK, {{"xml-roles", "banner"}}), {"AXGroup", "AXLandmarkBanner"}},
        {facts(ATSPI_ROLE_LANDMARK, {{"xml-roles", "complementary"}}),
         {"AXGroup", "AXLandmarkComplementary"}},
        {facts(ATSPI_ROLE_LANDMARK, {{"xml-roles", "main"}}), {"AXGroup", "AXLandmarkMain"}},
        {facts(ATSPI_ROLE_LANDMARK), {"AXGroup", ""}},
        {facts(ATSPI_ROLE_STATUS_BAR, {{"xml-roles", "status"}}), {"AXGroup", "AXApplicationStatus"}},
        {facts(ATSPI_ROLE_STATUS_BAR), {"AXGroup", ""}},
        // Containers.
        {facts(ATSPI_ROLE_PARAGRAPH), {"AXGroup", ""}},
        {facts(ATSPI_ROLE_DOCUMENT_WEB), {"AXGroup", ""}},
        {facts(ATSPI_ROLE_SECTION), {"AXGroup", ""}},
    };
    for (const RoleCase &c : cases) {
        // The traces name the row when it fails. Rows that differ only in haspopup, editable or
        // multiLine leave the same trace, so the expected pair in the failure message tells them
        // apart.
        SCOPED_TRACE(c.facts.role);
        SCOPED_TRACE(c.facts.attributes.value("tag").toStdString() +
                     c.facts.attributes.value("xml-roles").toStdString());
        EXPECT_EQ(axRoles(c.facts), c.expected)
            << axRoles(c.facts).role.toStdString() << " " << axRoles(c.facts).subrole.toStdString();
    }
}

TEST(AtspiRoles, AttributesAreReadOnlyWhereTheTableLooksAtThem)
{
    // These are the roles whose rows above change with an attribute: tag for static text, haspopup
    // for push buttons, xml-roles for landmarks and status bars. A role that gains such a row
    // belongs in this list too.
    for (AtspiRole r :
         {ATSPI_ROLE_STATIC, ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_LANDMARK, ATSPI_ROLE_STATUS_BAR})
        EXPECT_TRUE(roleNeedsAttributes(r)) << r;
    // A sample of roles whose rows above carry no attributes.
    for (AtspiRole r : {ATSPI_ROLE_PARAGRAPH, ATSPI_ROLE_LINK, ATSPI_ROLE_SECTION, ATSPI_ROLE_ENTRY})
        EXPECT_FALSE(roleNeedsAttributes(r)) << r;
}

TEST(AtspiRoles, WindowsOfTheApplication)
{
    EXPECT_TRUE(isWindowRole(ATSPI_ROLE_FRAME));
    EXPECT_TRUE(isWindowRole(ATSPI_ROLE_WINDOW));
    EXPECT_TRUE(isWindowRole(ATSPI_ROLE_DIALOG));
    // A panel is a container inside a window, so it must not count as a window itself.
    EXPECT_FALSE(isWindowRole(ATSPI_ROLE_PANEL));
    EXPECT_EQ(windowRoles(ATSPI_ROLE_FRAME), (AXRoles{"AXWindow", "AXStandardWindow"}));
    EXPECT_EQ(windowRoles(ATSPI_ROLE_DIALOG), (AXRoles{"AXWindow", "AXDialog"}));
}

} // namespace
} // namespace tavimor::real
