#include "accessibility/AXReader.h"
#include "platform/fake/RecordedTree.h"

#include <gtest/gtest.h>

#include <cctype>

namespace tavimor
{
namespace
{

using fake::element;
using fake::group;
using fake::heading;
using fake::link;
using fake::Node;
using fake::staticText;
using fake::window;

constexpr qint32 kPid = 4242;

Node paragraph(const QString &text)
{
    return group({staticText(text)});
}

// `levels` groups nested inside each other, the innermost holding `inner`.
Node nested(int levels, Node inner)
{
    for (int i = 0; i < levels; ++i)
        inner = group({inner});
    return inner;
}

QStringList linesOf(std::vector<Node> windows)
{
    fake::RecordedAccessibility ax;
    ax.applications[kPid] = fake::application(std::move(windows));
    return AXReader::readLines(ax, kPid);
}

QString dumpOf(std::vector<Node> windows)
{
    fake::RecordedAccessibility ax;
    ax.applications[kPid] = fake::application(std::move(windows));
    return AXReader::dump(ax, kPid);
}

struct LinesCase {
    const char *name;
    std::vector<Node> windows;
    QStringList expected;
};

void PrintTo(const LinesCase &c, std::ostream *os)
{
    *os << c.name;
}

// Readable test names from the cases' own names.
template <typename Case> std::string caseName(const testing::TestParamInfo<Case> &info)
{
    std::string name;
    for (const char *c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name + "_" + std::to_string(info.index);
}

class ReadLines : public testing::TestWithParam<LinesCase>
{
};

TEST_P(ReadLines, GivesTheTranscriptLines)
{
    EXPECT_EQ(linesOf(GetParam().windows), GetParam().expected);
}

const QString kNbsp = QString(QChar(0x00A0));

INSTANTIATE_TEST_SUITE_P(
    Turns, ReadLines,
    testing::Values(
        LinesCase{"user turn dropped until the next heading",
                  {window("Chat", {heading("You said:"), paragraph("hello"), heading("Reply"),
                                   paragraph("Hi there!")})},
                  {"Hi there!"}},
        LinesCase{
            "markers compared lower-cased, as prefixes",
            {window("Chat", {heading("YOU SAID: hi"), paragraph("a"), heading("Tu hai detto"), paragraph("b"),
                             heading("Hai detto:"), paragraph("c"), heading("Said you"), paragraph("d")})},
            {"d"}},
        LinesCase{"a turn opened deep inside holds in siblings of its ancestors",
                  {window("Chat", {group({group({heading("You said:")}), paragraph("x")}), paragraph("y"),
                                   group({group({heading("Risposta")})}), paragraph("z")})},
                  {"z"}},
        LinesCase{
            "heading text flattened from its children",
            {window("Chat", {element("AXHeading", {staticText("You"), link(" said")}), paragraph("mine")})},
            {}},
        LinesCase{"a heading with only a title reads as empty and ends the turn",
                  {window("Chat", {heading("You said:"), paragraph("a"),
                                   element("AXHeading").title("You said:"), paragraph("b")})},
                  {"b"}},
        LinesCase{"text before the first heading is read; each window starts outside a turn",
                  {window("One", {paragraph("intro"), heading("You said:"), paragraph("mine")}),
                   window("Two", {paragraph("second")})},
                  {"intro", "second"}},
        LinesCase{
            "a run flushed before a heading keeps the flag of its time",
            {window("Chat", {group({staticText("before"), heading("You said:"), staticText("after")})})},
            {"before"}},
        LinesCase{"headings never become lines", {window("Chat", {heading("Titolo")})}, {}}),
    caseName<LinesCase>);

INSTANTIATE_TEST_SUITE_P(
    InlineRuns, ReadLines,
    testing::Values(
        LinesCase{"static text and links make one line",
                  {window("Chat", {group({staticText("Hello "), link("world"), staticText("!")})})},
                  {"Hello world!"}},
        LinesCase{"no separator between pieces",
                  {window("Chat", {group({staticText("Hello"), staticText("world")})})},
                  {"Helloworld"}},
        LinesCase{"a run is flushed before a walked child",
                  {window("Chat", {group({staticText("a"), group({staticText("x")}), staticText("b")})})},
                  {"a", "x", "b"}},
        LinesCase{
            "style groups are part of the run, other subroles are not",
            {window("Chat", {group({staticText("a"), group({staticText("b")}).subrole("AXCodeStyleGroup"),
                                    staticText("c"), group({staticText("d")}).subrole("AXStyleGroupish"),
                                    staticText("e")})})},
            {"abc", "d", "e"}},
        LinesCase{
            "value wins over the title, even when only spaces",
            {window("Chat", {group({staticText("").title("Titolo")}), group({staticText("   ").title("T")}),
                             group({element("AXStaticText").title("Solo titolo")})})},
            {"Titolo", "Solo titolo"}},
        LinesCase{"a button inside a link adds nothing",
                  {window("Chat", {group({staticText("Go "),
                                          element("AXLink", {staticText("here"), fake::button("X")})})})},
                  {"Go here"}},
        LinesCase{"a static text nested in a link is read through the link",
                  {window("Chat", {group({element("AXLink", {group({staticText("deep")})})})})},
                  {"deep"}},
        LinesCase{"trimmed of Unicode white space, newlines inside kept",
                  {window("Chat", {paragraph(kNbsp + " a\nb \u2029\t"), paragraph(" \n ")})},
                  {"a\nb"}},
        LinesCase{"a window's own static children form its run",
                  {window("Chat", {staticText("top"), group({staticText("in")}), staticText("tail")})},
                  {"top", "in", "tail"}},
        LinesCase{"lines repeat", {window("Chat", {paragraph("Ok"), paragraph("Ok")})}, {"Ok", "Ok"}},
        LinesCase{"an element without a role is a container",
                  {window("Chat", {fake::Node{{}, {paragraph("senza ruolo")}}})},
                  {"senza ruolo"}},
        LinesCase{"a value of the wrong kind is absent",
                  {window("Chat", {group({element("AXStaticText").set("AXValue", 3.0).title("tre")})})},
                  {"tre"}}),
    caseName<LinesCase>);

// A static text is walked on its own only when it is a window.
TEST(ReadLinesWalk, StaticTextWindowIsALine)
{
    EXPECT_EQ(linesOf({element("AXStaticText").set("AXValue", " sola ")}), QStringList{"sola"});
}

std::vector<LinesCase> skippedCases()
{
    std::vector<LinesCase> cases;
    for (const char *role : {"AXButton", "AXMenuButton", "AXPopUpButton", "AXToolbar", "AXMenuBar", "AXMenu",
                             "AXTextArea", "AXTextField", "AXSecureTextField", "AXComboBox"}) {
        Node skipped = element(role, {paragraph("hidden"), staticText("hidden")});
        skipped.set("AXValue", "hidden");
        // Walked as a child, and offered inline inside a link.
        cases.push_back({role,
                         {window("Chat", {skipped, group({staticText("a"), element("AXLink", {skipped})})})},
                         {"a"}});
    }
    for (const char *subrole :
         {"AXApplicationStatus", "AXLandmarkComplementary", "AXLandmarkNavigation", "AXLandmarkBanner"}) {
        cases.push_back({subrole,
                         {window("Chat", {group({paragraph("hidden"), staticText("hidden")}).subrole(subrole),
                                          paragraph("kept")})},
                         {"kept"}});
    }
    // Inline children are never skipped by subrole.
    cases.push_back(
        {"landmark subrole on an inline static text",
         {window("Chat", {group({staticText("a"), staticText("b").subrole("AXLandmarkNavigation")})})},
         {"ab"}});
    // Other landmarks are containers like any other.
    cases.push_back({"main and content-info landmarks are read",
                     {window("Chat", {paragraph("m").subrole("AXLandmarkMain"),
                                      paragraph("f").subrole("AXLandmarkContentInfo")})},
                     {"m", "f"}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Skipped, ReadLines, testing::ValuesIn(skippedCases()), caseName<LinesCase>);

INSTANTIATE_TEST_SUITE_P(
    Depth, ReadLines,
    testing::Values(
        // The window is at depth 0; 59 groups below it, the container at depth 60 is walked
        // and its inline static text read.
        LinesCase{"container at depth 60 is read",
                  {window("Chat", {nested(59, group({staticText("deep")}))})},
                  {"deep"}},
        LinesCase{"container at depth 61 is not visited",
                  {window("Chat", {nested(60, group({staticText("deep")}))})},
                  {}},
        LinesCase{"inline runs have no depth limit",
                  {window("Chat", {nested(58, group({staticText("a"),
                                                     element("AXLink", {nested(100, staticText("b"))})}))})},
                  {"ab"}}),
    caseName<LinesCase>);

// Windows of `count` groups, each group holding one inline static text with its index.
Node numberedWindow(int first, int count)
{
    std::vector<Node> groups;
    groups.reserve(count);
    for (int i = 0; i < count; ++i)
        groups.push_back(paragraph(QString::number(first + i)));
    return window("Chat", std::move(groups));
}

TEST(ReadLinesBudget, StopsAfter20000VisitedElementsWithoutMarker)
{
    // 1 window + 19999 groups exhaust the budget; their inline texts cost nothing.
    const QStringList lines = linesOf({numberedWindow(0, 20100)});
    ASSERT_EQ(lines.size(), 19999);
    EXPECT_EQ(lines.front(), "0");
    EXPECT_EQ(lines.back(), "19998");
}

TEST(ReadLinesBudget, IsSharedByAllWindows)
{
    const QStringList lines = linesOf({numberedWindow(0, 15000), numberedWindow(100000, 15000)});
    ASSERT_EQ(lines.size(), 15000 + 4998);
    EXPECT_EQ(lines.back(), "104997");
}

TEST(ReadLinesBudget, InlineChildrenAreFree)
{
    // One group with 30000 inline pieces: 2 elements visited, every piece read.
    std::vector<Node> pieces(30000, staticText("x"));
    const QStringList lines = linesOf({window("Chat", {group(std::move(pieces)), paragraph("after")})});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), 30000);
    EXPECT_EQ(lines[1], "after");
}

// Which limits a pass ran into is reported beside the lines, which stay the same.
TEST(ReadLinesLimits, SaysWhichLimitLeftPartOfTheTreeUnread)
{
    const struct {
        const char *name;
        std::vector<Node> windows;
        AXReader::LimitsHit expected;
    } table[] = {
        {"within both limits", {window("Chat", {nested(59, paragraph("deep"))})}, {}},
        {"budget used up exactly, nothing left", {numberedWindow(0, 19999)}, {}},
        {"elements left after the budget", {numberedWindow(0, 20001)}, {true, false}},
        {"text below depth 60",
         {window("Chat", {paragraph("top"), nested(60, paragraph("deep"))})},
         {false, true}},
        {"only a control below depth 60", {window("Chat", {nested(61, fake::button("Copy"))})}, {}},
        {"only empty groups below depth 60", {window("Chat", {nested(70, group({}))})}, {}},
    };
    for (const auto &row : table) {
        fake::RecordedAccessibility ax;
        ax.applications[kPid] = fake::application(row.windows);
        AXReader::LimitsHit hit;
        const QStringList lines = AXReader::readLines(ax, kPid, &hit);
        EXPECT_EQ(hit.budget, row.expected.budget) << row.name;
        EXPECT_EQ(hit.depth, row.expected.depth) << row.name;
        EXPECT_EQ(lines, AXReader::readLines(ax, kPid)) << row.name;
    }
}

TEST(ReadLinesApplication, NoWindowsOrNoAnswerGivesNothing)
{
    fake::RecordedAccessibility ax;
    ax.applications[1] = fake::application({});
    ax.applications[2] = fake::application({window("Chat", {paragraph("x")})});
    ax.applications[2]->answers = false;
    EXPECT_TRUE(AXReader::readLines(ax, 1).isEmpty());
    EXPECT_TRUE(AXReader::readLines(ax, 2).isEmpty());
    EXPECT_TRUE(AXReader::readLines(ax, 3).isEmpty()); // no such process
}

TEST(ReadLinesApplication, SetsTheMessagingTimeoutBeforeReading)
{
    fake::RecordedAccessibility ax;
    ax.applications[kPid] = fake::application({window("Chat", {paragraph("x")})});
    AXReader::readLines(ax, kPid);
    ASSERT_EQ(ax.handedOut.size(), 1u);
    EXPECT_EQ(ax.handedOut.back()->timeout, 2.0f);
    AXReader::dump(ax, kPid);
    EXPECT_EQ(ax.handedOut.back()->timeout, 2.0f);
}

TEST(EnableManual, WritesBothAttributesAndIgnoresRefusals)
{
    fake::RecordedAccessibility ax;
    ax.applications[kPid] = fake::application({});
    AXReader::enableManual(ax, kPid);
    EXPECT_EQ(ax.applications[kPid]->writes,
              (QStringList{"AXManualAccessibility=true", "AXEnhancedUserInterface=true"}));
    EXPECT_FALSE(ax.applications[kPid]->timeout.has_value());

    AXReader::enableManual(ax, 99); // an application that refuses both
    EXPECT_EQ(ax.handedOut.back()->writes,
              (QStringList{"AXManualAccessibility=true", "AXEnhancedUserInterface=true"}));
}

// ---- dump ----

TEST(Dump, NoWindowsIsOneLine)
{
    EXPECT_EQ(dumpOf({}), "Finestre trovate: 0");
    fake::RecordedAccessibility ax;
    EXPECT_EQ(AXReader::dump(ax, 77), "Finestre trovate: 0");
}

TEST(Dump, IndentsByDepthAndLabelsEachPiece)
{
    Node field = element("AXTextField").set("AXValue", "bozza").set("AXDescription", "Messaggio");
    Node secure = element("AXSecureTextField").set("AXValue", "segreto");
    const QString text = dumpOf({window(
        "Chat", {group({staticText("Ciao"), field, secure}), element("AXButton").title("Copia \"tutto\"")})});
    EXPECT_EQ(text, QStringLiteral("Finestre trovate: 1\n"
                                   "AXWindow [AXStandardWindow] titolo=\"Chat\"\n"
                                   "  AXGroup\n"
                                   "    AXStaticText valore=\"Ciao\"\n"
                                   "    AXTextField desc=\"Messaggio\" valore=\"bozza\"\n"
                                   "    AXSecureTextField valore=\"(nascosto)\"\n"
                                   "  AXButton titolo=\"Copia \"tutto\"\""));
}

TEST(Dump, ListsEverythingTheTranscriptSkips)
{
    const QString text =
        dumpOf({window("Chat", {group({heading("You said:"), element("AXStaticText", {staticText("child")})})
                                    .subrole("AXLandmarkNavigation")})});
    EXPECT_EQ(text, QStringLiteral("Finestre trovate: 1\n"
                                   "AXWindow [AXStandardWindow] titolo=\"Chat\"\n"
                                   "  AXGroup [AXLandmarkNavigation]\n"
                                   "    AXHeading\n"
                                   "      AXStaticText valore=\"You said:\"\n"
                                   "    AXStaticText\n"
                                   "      AXStaticText valore=\"child\""));
}

TEST(Dump, UnreadableRoleAndEmptyTextsAreLeftOut)
{
    Node noRole;
    noRole.title("").set("AXDescription", "").set("AXSubrole", "");
    Node allThree = element("AXImage").title("t").set("AXDescription", "d").set("AXValue", "v");
    EXPECT_EQ(dumpOf({window("", {noRole, allThree})}),
              QStringLiteral("Finestre trovate: 1\n"
                             "AXWindow [AXStandardWindow]\n"
                             "  ?\n"
                             "  AXImage titolo=\"t\" desc=\"d\" valore=\"v\""));
}

struct ClipCase {
    const char *name;
    QString text;
    QString shown;
};

void PrintTo(const ClipCase &c, std::ostream *os)
{
    *os << c.name;
}

class DumpClip : public testing::TestWithParam<ClipCase>
{
};

TEST_P(DumpClip, ShowsTheTitleClipped)
{
    const QString text = dumpOf({window(GetParam().text, {})});
    EXPECT_EQ(text, "Finestre trovate: 1\nAXWindow [AXStandardWindow] titolo=\"" + GetParam().shown + "\"");
}

const QString kEllipsis = QString(QChar(0x2026));
const QString kReturn = QString(QChar(0x23CE));
const QString kEAcute = QStringLiteral("e\u0301"); // two code points, one character
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one emoji sequence

INSTANTIATE_TEST_SUITE_P(
    Graphemes, DumpClip,
    testing::Values(
        ClipCase{"90 shown whole", QString(90, 'a'), QString(90, 'a')},
        ClipCase{"91 cut to 90", QString(91, 'a'), QString(90, 'a') + kEllipsis},
        ClipCase{"100 cut to 90", QString(100, 'b'), QString(90, 'b') + kEllipsis},
        ClipCase{"combining marks count once", kEAcute.repeated(90), kEAcute.repeated(90)},
        ClipCase{"combining marks cut between characters", kEAcute.repeated(95),
                 kEAcute.repeated(90) + kEllipsis},
        ClipCase{"emoji sequences count once", kFamily.repeated(91), kFamily.repeated(90) + kEllipsis},
        ClipCase{"line feeds shown, then counted", "riga uno\nriga due", "riga uno" + kReturn + "riga due"},
        ClipCase{"a line feed is one of the 90", QString(89, 'a') + "\nzz",
                 QString(89, 'a') + kReturn + kEllipsis}),
    caseName<ClipCase>);

// A window of `count` elements in all (itself included), as a flat list of children.
Node flatWindow(int count)
{
    return window("W", std::vector<Node>(count - 1, group({})));
}

TEST(DumpBudget, TruncationLineAfterThe20000thElement)
{
    const QString truncation = QStringLiteral("... (troncato: limite di elementi raggiunto)");
    struct {
        int elements;
        int elementLines;
        bool truncated;
    } cases[] = {{19999, 19999, false}, {20000, 20000, true}, {20001, 20000, true}, {25000, 20000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.elements);
        const QStringList lines = dumpOf({flatWindow(c.elements)}).split('\n');
        EXPECT_EQ(lines.size(), 1 + c.elementLines + (c.truncated ? 1 : 0));
        EXPECT_EQ(lines.back() == truncation, c.truncated);
    }
}

TEST(DumpBudget, SharedByWindowsAndDeepElementsCostNothing)
{
    // Elements below depth 60 are neither listed nor counted.
    const QStringList deep = dumpOf({window("W", {nested(70, group({}))})}).split('\n');
    EXPECT_EQ(deep.size(), 1 + 61);
    EXPECT_TRUE(deep.back().startsWith(QString(120, ' ') + "AXGroup"));

    const QStringList two = dumpOf({flatWindow(15000), flatWindow(15000)}).split('\n');
    EXPECT_EQ(two.first(), "Finestre trovate: 2");
    EXPECT_EQ(two.size(), 1 + 20000 + 1);
}

} // namespace
} // namespace tavimor
