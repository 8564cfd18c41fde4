// The AT-SPI role table: what the reading logic sees of each kind of element.

#include "platform/linux/atspi/AtspiRoles.h"

#include <gtest/gtest.h>

namespace tavimor::real
{
namespace
{

// One row of the role table. The AXRoles are compared as a whole, so a row pins the role and the
// subrole together.
struct RoleCase {
    AtspiFacts facts;
    AXRoles expected;
};

// The defaults describe a plain element with no attributes, neither editable nor multi-line, so a
// row names only what its case depends on.
AtspiFacts facts(AtspiRole role, QHash<QString, QString> attributes = {}, bool editable = false,
                 bool multiLine = false)
{
    // The flags go before the attributes here, unlike in the parameter list. Focusable is not
    // passed; only editableRoot() sets it.
    return {role, editable, multiLine, std::move(attributes)};
}

// As Chromium and Firefox show the root of a content-editable region.
AtspiFacts editableRoot(AtspiRole role)
{
    // Focusable is all that separates this from facts(role, {}, true, true). With
    // ATSPI_ROLE_SECTION the table expects AXTextArea for the root and AXGroup for the same facts
    // without focus.
    AtspiFacts f = facts(role, {}, true, true);
    f.focusable = true;
    return f;
}

// Each row goes through axRoles() on its own, so the order of rows means nothing and new ones can
// go beside their kind.
TEST(AtspiRoles, MapsChromiumGtkAndQtElements)
{
    // Several roles appear more than once because the role alone does not decide. A push button
    // becomes AXMenuButton with haspopup "menu" but stays AXButton with haspopup "false", so the
    // value counts and not just the attribute's presence. A text element that is multi-line but
    // not editable stays AXGroup; editable, it becomes AXTextArea.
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
        // A content-editable message field without a role of its own: its root (editable and
        // focusable) is a text area, the paragraphs inside it (editable only) stay containers.
        {editableRoot(ATSPI_ROLE_SECTION), {"AXTextArea", ""}},
        {editableRoot(ATSPI_ROLE_PANEL), {"AXTextArea", ""}},
        {editableRoot(ATSPI_ROLE_PARAGRAPH), {"AXTextArea", ""}},
        {facts(ATSPI_ROLE_PARAGRAPH, {}, true, false), {"AXGroup", ""}},
        {facts(ATSPI_ROLE_SECTION, {}, true, true), {"AXGroup", ""}},
        {facts(ATSPI_ROLE_STATIC, {}, true), {"AXStaticText", ""}},
        {editableRoot(ATSPI_ROLE_LINK), {"AXLink", ""}},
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
        {facts(ATSPI_ROLE_DOCUMENT_WEB), {"AXWebArea", ""}},
        {editableRoot(ATSPI_ROLE_DOCUMENT_WEB), {"AXWebArea", ""}}, // a page in design mode
        {facts(ATSPI_ROLE_SECTION), {"AXGroup", ""}},
    };
    for (const RoleCase &c : cases) {
        // Rows carry no name, so the traces identify the failing one, here by the number of its
        // AT-SPI role.
        SCOPED_TRACE(c.facts.role);
        // A missing attribute gives an empty string and no row has both, so the joined text is
        // simply the tag or the ARIA role the row was given.
        SCOPED_TRACE(c.facts.attributes.value("tag").toStdString() +
                     c.facts.attributes.value("xml-roles").toStdString());
        // The message maps the facts a second time, but gtest evaluates it only when the
        // comparison fails.
        EXPECT_EQ(axRoles(c.facts), c.expected)
            << axRoles(c.facts).role.toStdString() << " " << axRoles(c.facts).subrole.toStdString();
    }
}

// This must agree with the rows above: the roles answering true are those whose result there
// changes with an attribute, namely tag for static text, haspopup for push buttons and xml-roles
// for landmarks and status bars. A row that makes another role depend on an attribute needs its
// answer here to change too.
TEST(AtspiRoles, AttributesAreReadOnlyWhereTheTableLooksAtThem)
{
    for (AtspiRole r :
         {ATSPI_ROLE_STATIC, ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_LANDMARK, ATSPI_ROLE_STATUS_BAR})
        EXPECT_TRUE(roleNeedsAttributes(r)) << r;
    // These are decided without attributes. An entry, for instance, turns into a text area or a
    // text field by its multi-line flag alone.
    for (AtspiRole r : {ATSPI_ROLE_PARAGRAPH, ATSPI_ROLE_LINK, ATSPI_ROLE_SECTION, ATSPI_ROLE_ENTRY})
        EXPECT_FALSE(roleNeedsAttributes(r)) << r;
}

// Being a window and the roles a window gets are two separate functions, so both are checked; a
// frame and a dialog share AXWindow and differ in the subrole.
TEST(AtspiRoles, WindowsOfTheApplication)
{
    EXPECT_TRUE(isWindowRole(ATSPI_ROLE_FRAME));
    EXPECT_TRUE(isWindowRole(ATSPI_ROLE_WINDOW));
    EXPECT_TRUE(isWindowRole(ATSPI_ROLE_DIALOG));
    EXPECT_FALSE(isWindowRole(ATSPI_ROLE_PANEL));
    EXPECT_EQ(windowRoles(ATSPI_ROLE_FRAME), (AXRoles{"AXWindow", "AXStandardWindow"}));
    EXPECT_EQ(windowRoles(ATSPI_ROLE_DIALOG), (AXRoles{"AXWindow", "AXDialog"}));
}

// Gecko gives text no elements of its own: a container's text holds U+FFFC where each child sits.
TEST(AtspiRoles, HypertextIsCutIntoRunsAroundTheChildren)
{
    const QChar obj(0xFFFC);
    // In the expected pieces a string is a run of text and a number is the index of a child. With
    // "a", child, "b", child, "c" and only one child, the first mark gives 0, while the second
    // gives no piece yet still parts "b" from "c". Children without a mark follow the text in
    // order: "a" with two children gives "a", 0, 1.
    const struct {
        const char *what;
        QString text;
        int children;
        std::vector<HypertextPiece> expected;
    } table[] = {
        {"text only", "Reply", 0, {QString("Reply")}},
        {"runs around children",
         QString("Use the %1 command, see %2.").arg(obj).arg(obj),
         2,
         {QString("Use the "), 0, QString(" command, see "), 1, QString(".")}},
        {"children only", QString(obj) + obj, 2, {0, 1}},
        {"adjacent children and a trailing run", QString(obj) + obj + " files", 2, {0, 1, QString(" files")}},
        {"a place for a child that is not there",
         QString("a%1b%2c").arg(obj).arg(obj),
         1,
         {QString("a"), 0, QString("b"), QString("c")}},
        {"children the text does not place", QString("a"), 2, {QString("a"), 0, 1}},
        {"nothing", QString(), 0, {}},
    };
    // Pieces are compared in order, since that order is the reading order of text and children.
    for (const auto &row : table)
        EXPECT_EQ(hypertextPieces(row.text, row.children), row.expected) << row.what;
}

// The toolkit's name picks the text model, and the model with an element's roles decides whether
// its text is read. Names other than Gecko, the empty one included, are expected to give leaves.
TEST(AtspiRoles, WhoseTextTheServiceReads)
{
    EXPECT_EQ(textModelOf("Gecko"), TextModel::hypertext);
    EXPECT_EQ(textModelOf("Chromium"), TextModel::leaves);
    EXPECT_EQ(textModelOf("GTK"), TextModel::leaves);
    EXPECT_EQ(textModelOf(""), TextModel::leaves);
    // Under leaves only the input fields among these rows hold text. Under hypertext the
    // containers do as well, because their text has no elements of its own.
    const struct {
        AXRoles roles;
        bool leaves, hypertext;
    } table[] = {
        {{"AXTextArea", ""}, true, true},
        {{"AXSecureTextField", ""}, true, true},
        {{"AXGroup", ""}, false, true},
        {{"AXGroup", "AXCodeStyleGroup"}, false, true},
        {{"AXHeading", ""}, false, true},
        {{"AXLink", ""}, false, true},
        {{"AXWebArea", ""}, false, true},
        {{"AXStaticText", ""}, false, false}, // a label: its name is its text
        {{"AXWindow", "AXStandardWindow"}, false, false},
        {{"AXApplication", ""}, false, false},
    };
    // Both models are asked about the same roles, so a change meant for one that leaks into the
    // other fails here.
    for (const auto &row : table) {
        EXPECT_EQ(holdsText(TextModel::leaves, row.roles), row.leaves) << row.roles.role.toStdString();
        EXPECT_EQ(holdsText(TextModel::hypertext, row.roles), row.hypertext) << row.roles.role.toStdString();
    }
}

} // namespace
} // namespace tavimor::real
