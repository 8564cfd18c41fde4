#include "platform/linux/atspi/AtspiRoles.h"

#include <QStringList>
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
    editableRoot, // editable and focusable: the root of a content-editable region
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

// The one mapping from AT-SPI onto the AX vocabulary, measured on Chromium, Firefox, GTK 3 and
// Qt 6. Firefox's elements take the same rules (see TextModel for how its text differs).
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
    // A web page (Chromium, Firefox, Electron); its address is its "AXURL".
    {ATSPI_ROLE_DOCUMENT_WEB, When::always, nullptr, nullptr, "AXWebArea", ""},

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
    // A content-editable region without a role of its own (the message field of most chat pages)
    // is a section, panel or paragraph with the editable state: its root is a text area. Only the
    // root is focusable; the paragraphs inside it are editable too, and stay containers.
    {ATSPI_ROLE_SECTION, When::editableRoot, nullptr, nullptr, "AXTextArea", ""},
    {ATSPI_ROLE_PANEL, When::editableRoot, nullptr, nullptr, "AXTextArea", ""},
    {ATSPI_ROLE_PARAGRAPH, When::editableRoot, nullptr, nullptr, "AXTextArea", ""},
    {ATSPI_ROLE_GROUPING, When::editableRoot, nullptr, nullptr, "AXTextArea", ""},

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
    case When::editableRoot:
        return facts.editable && facts.focusable;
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

TextModel textModelOf(const QString &toolkitName)
{
    return toolkitName.compare(QLatin1String("Gecko"), Qt::CaseInsensitive) == 0 ? TextModel::hypertext
                                                                                 : TextModel::leaves;
}

namespace
{
bool isFieldRole(const QString &axRole)
{
    static const QStringList fields{QStringLiteral("AXTextArea"), QStringLiteral("AXTextField"),
                                    QStringLiteral("AXSecureTextField"), QStringLiteral("AXComboBox")};
    return fields.contains(axRole);
}
} // namespace

bool isHypertextContainer(const QString &axRole)
{
    // A Gecko label (a static text) has its text as its name, like everybody else's.
    return !isFieldRole(axRole) && axRole != QLatin1String("AXStaticText") &&
           axRole != QLatin1String("AXWindow") && axRole != QLatin1String("AXApplication");
}

bool holdsText(TextModel model, const AXRoles &roles)
{
    return isFieldRole(roles.role) || (model == TextModel::hypertext && isHypertextContainer(roles.role));
}

std::vector<HypertextPiece> hypertextPieces(const QString &text, int childCount)
{
    std::vector<HypertextPiece> pieces;
    int child = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end && text.at(i) != QChar(0xFFFC))
            continue;
        if (i > start)
            pieces.emplace_back(text.mid(start, i - start));
        if (!end && child < childCount)
            pieces.emplace_back(child++);
        start = i + 1;
    }
    while (child < childCount)
        pieces.emplace_back(child++);
    return pieces;
}

} // namespace tavimor::real
