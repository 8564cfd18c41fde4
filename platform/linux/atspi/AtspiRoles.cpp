#include "platform/linux/atspi/AtspiRoles.h"

#include <iterator>

namespace tavimor::real
{

namespace
{

enum class When {
    always,
    editable,  // the editable state
    multiLine, // the multi-line state
    editableMultiLine,
    attribute,    // attribute `key` equals `value`
    hasAttribute, // attribute `key` is present and not "false"
};

struct Rule {
    AtspiRole role;
    When when;
    const char *key;
    const char *value;
    const char *axRole;
    const char *axSubrole;
};

// The one mapping from AT-SPI onto the AX vocabulary, measured on Chromium, GTK 3 and Qt 6.
// Rules are tried in order; the first whose role and condition match gives the AX role and
// subrole. Roles without a rule are containers ("AXGroup"), which the transcript walks.
constexpr Rule kRules[] = {
    // Text. Chromium gives every run of text a `static` leaf whose name is the text; inline
    // formatting (code, em, strong) is a `static` with a `tag` attribute around such leaves,
    // and a list marker ("• ", "1. ") a `static` tagged "::marker", which is not text.
    {ATSPI_ROLE_STATIC, When::attribute, "tag", "::marker", "AXListMarker", ""},
    {ATSPI_ROLE_STATIC, When::attribute, "tag", "code", "AXGroup", "AXCodeStyleGroup"},
    {ATSPI_ROLE_STATIC, When::attribute, "tag", "em", "AXGroup", "AXEmphasisStyleGroup"},
    {ATSPI_ROLE_STATIC, When::attribute, "tag", "i", "AXGroup", "AXEmphasisStyleGroup"},
    {ATSPI_ROLE_STATIC, When::attribute, "tag", "strong", "AXGroup", "AXStrongStyleGroup"},
    {ATSPI_ROLE_STATIC, When::attribute, "tag", "b", "AXGroup", "AXStrongStyleGroup"},
    {ATSPI_ROLE_STATIC, When::hasAttribute, "tag", nullptr, "AXGroup", "AXInlineStyleGroup"},
    {ATSPI_ROLE_STATIC, When::always, nullptr, nullptr, "AXStaticText", ""},
    {ATSPI_ROLE_LABEL, When::always, nullptr, nullptr, "AXStaticText", ""}, // GTK, Qt
    {ATSPI_ROLE_SUBSCRIPT, When::always, nullptr, nullptr, "AXGroup", "AXSubscriptStyleGroup"},
    {ATSPI_ROLE_SUPERSCRIPT, When::always, nullptr, nullptr, "AXGroup", "AXSuperscriptStyleGroup"},
    {ATSPI_ROLE_CONTENT_DELETION, When::always, nullptr, nullptr, "AXGroup", "AXDeleteStyleGroup"},
    {ATSPI_ROLE_CONTENT_INSERTION, When::always, nullptr, nullptr, "AXGroup", "AXInsertStyleGroup"},
    {ATSPI_ROLE_MARK, When::always, nullptr, nullptr, "AXGroup", "AXHighlightStyleGroup"},
    {ATSPI_ROLE_LINK, When::always, nullptr, nullptr, "AXLink", ""},
    {ATSPI_ROLE_HEADING, When::always, nullptr, nullptr, "AXHeading", ""},

    // Controls.
    {ATSPI_ROLE_PUSH_BUTTON, When::hasAttribute, "haspopup", nullptr, "AXMenuButton", ""},
    {ATSPI_ROLE_PUSH_BUTTON, When::always, nullptr, nullptr, "AXButton", ""},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, When::always, nullptr, nullptr, "AXMenuButton", ""},
    {ATSPI_ROLE_TOGGLE_BUTTON, When::always, nullptr, nullptr, "AXButton", ""},
    {ATSPI_ROLE_COMBO_BOX, When::editable, nullptr, nullptr, "AXComboBox", ""},
    {ATSPI_ROLE_COMBO_BOX, When::always, nullptr, nullptr, "AXPopUpButton", ""},
    {ATSPI_ROLE_TOOL_BAR, When::always, nullptr, nullptr, "AXToolbar", ""},
    {ATSPI_ROLE_MENU_BAR, When::always, nullptr, nullptr, "AXMenuBar", ""},
    {ATSPI_ROLE_MENU, When::always, nullptr, nullptr, "AXMenu", ""},
    {ATSPI_ROLE_POPUP_MENU, When::always, nullptr, nullptr, "AXMenu", ""},
    {ATSPI_ROLE_MENU_ITEM, When::always, nullptr, nullptr, "AXMenuItem", ""},
    {ATSPI_ROLE_CHECK_BOX, When::always, nullptr, nullptr, "AXCheckBox", ""},
    {ATSPI_ROLE_RADIO_BUTTON, When::always, nullptr, nullptr, "AXRadioButton", ""},
    {ATSPI_ROLE_IMAGE, When::always, nullptr, nullptr, "AXImage", ""},

    // Input fields: a text area takes several lines, a text field one.
    {ATSPI_ROLE_PASSWORD_TEXT, When::always, nullptr, nullptr, "AXSecureTextField", ""},
    {ATSPI_ROLE_ENTRY, When::multiLine, nullptr, nullptr, "AXTextArea", ""},
    {ATSPI_ROLE_ENTRY, When::always, nullptr, nullptr, "AXTextField", ""},
    {ATSPI_ROLE_TEXT, When::editableMultiLine, nullptr, nullptr, "AXTextArea", ""}, // GTK's text view
    {ATSPI_ROLE_TEXT, When::editable, nullptr, nullptr, "AXTextField", ""},
    {ATSPI_ROLE_SPIN_BUTTON, When::editable, nullptr, nullptr, "AXTextField", ""},

    // Page landmarks and live regions, told apart by their ARIA role.
    {ATSPI_ROLE_LANDMARK, When::attribute, "xml-roles", "navigation", "AXGroup", "AXLandmarkNavigation"},
    {ATSPI_ROLE_LANDMARK, When::attribute, "xml-roles", "banner", "AXGroup", "AXLandmarkBanner"},
    {ATSPI_ROLE_LANDMARK, When::attribute, "xml-roles", "complementary", "AXGroup",
     "AXLandmarkComplementary"},
    {ATSPI_ROLE_LANDMARK, When::attribute, "xml-roles", "main", "AXGroup", "AXLandmarkMain"},
    {ATSPI_ROLE_LANDMARK, When::attribute, "xml-roles", "contentinfo", "AXGroup", "AXLandmarkContentInfo"},
    {ATSPI_ROLE_LANDMARK, When::attribute, "xml-roles", "search", "AXGroup", "AXLandmarkSearch"},
    {ATSPI_ROLE_LANDMARK, When::attribute, "xml-roles", "region", "AXGroup", "AXLandmarkRegion"},
    {ATSPI_ROLE_STATUS_BAR, When::attribute, "xml-roles", "status", "AXGroup", "AXApplicationStatus"},
    {ATSPI_ROLE_LOG, When::always, nullptr, nullptr, "AXGroup", "AXApplicationLog"},
    {ATSPI_ROLE_DIALOG, When::always, nullptr, nullptr, "AXGroup", "AXApplicationDialog"},
    {ATSPI_ROLE_ALERT, When::always, nullptr, nullptr, "AXGroup", "AXApplicationAlert"},
    {ATSPI_ROLE_APPLICATION, When::always, nullptr, nullptr, "AXApplication", ""},
};

bool matches(const Rule &rule, const AtspiFacts &facts)
{
    switch (rule.when) {
    case When::always:
        return true;
    case When::editable:
        return facts.editable;
    case When::multiLine:
        return facts.multiLine;
    case When::editableMultiLine:
        return facts.editable && facts.multiLine;
    case When::attribute:
        return facts.attributes.value(QLatin1String(rule.key)) == QLatin1String(rule.value);
    case When::hasAttribute: {
        const auto it = facts.attributes.find(QLatin1String(rule.key));
        return it != facts.attributes.end() && *it != QLatin1String("false");
    }
    }
    return false;
}

} // namespace

AXRoles axRoles(const AtspiFacts &facts)
{
    for (const Rule &rule : kRules) {
        if (rule.role == facts.role && matches(rule, facts))
            return {QLatin1String(rule.axRole), QLatin1String(rule.axSubrole)};
    }
    return {QStringLiteral("AXGroup"), {}};
}

bool roleNeedsAttributes(AtspiRole role)
{
    for (const Rule &rule : kRules) {
        if (rule.role == role && (rule.when == When::attribute || rule.when == When::hasAttribute))
            return true;
    }
    return false;
}

bool isWindowRole(AtspiRole role)
{
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

AXRoles windowRoles(AtspiRole role)
{
    if (role == ATSPI_ROLE_DIALOG)
        return {QStringLiteral("AXWindow"), QStringLiteral("AXDialog")};
    return {QStringLiteral("AXWindow"), QStringLiteral("AXStandardWindow")};
}

} // namespace tavimor::real
