// Firefox's text, presented as the reading logic expects it: the same lines as Chromium gives
// for the same page.

#include "platform/linux/atspi/AtspiHypertext.h"
#include "accessibility/AXReader.h"
#include "platform/fake/RecordedTree.h"

#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace tavimor
{
namespace
{

using fake::element;
using fake::Node;

const QString kObj(QChar(0xFFFC));

// A Gecko container: its text is its value, with U+FFFC where each child sits.
Node hyper(const QString &role, const QString &text, std::vector<Node> children = {})
{
    return element(role, std::move(children)).set("AXValue", text);
}

// One turn of a chat page as Firefox exposes it (role table applied, list marker left out).
Node firefoxPage()
{
    const QString o = kObj;
    return fake::window(
        "Chat",
        {hyper(
            "AXWebArea", o + o + o,
            {hyper("AXGroup", "Assistente " + o, {hyper("AXLink", "Nuova chat")}).subrole("AXLandmarkBanner"),
             hyper("AXGroup", o + o + o + o,
                   {hyper("AXGroup", "Benvenuto! Come posso aiutarti oggi?"),
                    hyper("AXGroup", o + o,
                          {hyper("AXHeading", "You said:").title("You said:"),
                           hyper("AXGroup", "How do I list files?")}),
                    hyper("AXGroup", o + o + o,
                          {hyper("AXHeading", "The assistant said:"),
                           hyper("AXGroup", "Use the " + o + " command, see the " + o + ".",
                                 {hyper("AXGroup", "ls").subrole("AXCodeStyleGroup"),
                                  hyper("AXLink", "manual")}),
                           hyper("AXGroup", o + o,
                                 {hyper("AXGroup", o + " shows details",
                                        {hyper("AXGroup", "-l").subrole("AXCodeStyleGroup")}),
                                  hyper("AXGroup", "That is " + o + "!",
                                        {hyper("AXGroup", "all").subrole("AXStrongStyleGroup")})})}),
                    hyper("AXGroup", o, {element("AXButton").title("Copy").set("AXValue", "Copy")})})
                 .subrole("AXLandmarkMain"),
             hyper("AXGroup", o + " " + o,
                   {element("AXTextArea").title("Messaggio").set("AXValue", "bozza non inviata"),
                    element("AXButton").title("Invia")})})});
}

TEST(Hypertext, GeckoTextReadsAsChromiumsLeaves)
{
    fake::RecordedAccessibility ax;
    ax.applications[1] = fake::application({firefoxPage()});
    const auto app = real::presentHypertext(ax.application(1));
    struct Wrapped : platform::Accessibility {
        platform::AXElementRef app;
        platform::AXElementRef application(qint32) override { return app; }
    } presented;
    presented.app = app;
    EXPECT_EQ(AXReader::readLines(presented, 1),
              (QStringList{"Benvenuto! Come posso aiutarti oggi?", "Use the ls command, see the manual.",
                           "-l shows details", "That is all!"}));
    // Unpresented, a container's text is no line at all: the reading logic reads leaves only.
    EXPECT_TRUE(AXReader::readLines(ax, 1).isEmpty());

    const QString dump = AXReader::dump(presented, 1);
    EXPECT_TRUE(dump.contains("AXStaticText valore=\"Use the \"")) << dump.toStdString();
    EXPECT_TRUE(dump.contains("AXTextArea titolo=\"Messaggio\" valore=\"bozza non inviata\""))
        << "a field keeps its value";
    EXPECT_FALSE(dump.contains(kObj)) << "no container shows its hypertext";
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
    return f.readAll();
}

// tests/pages/chat.html as a real Firefox (ESR) exposes it, against the lines written by hand for
// that page, which Chromium's recording gives too. Recorded with tavimor-inspect --record FILE
// --toolkit PID (the tree before the service presents its hypertext), then cut to the page's
// document, the part of the window that is read.
TEST(Hypertext, RecordedFirefoxPageGivesTheLinesWrittenForThePage)
{
    struct Recorded : platform::Accessibility {
        platform::AXElementRef app;
        platform::AXElementRef application(qint32) override { return app; }
    } ax;
    ax.app = real::presentHypertext(
        fake::fromJson(QJsonDocument::fromJson(
                           readFile(TAVIMOR_SOURCE_DIR "/platform/linux/atspi/tests/data/chat-firefox.json"))
                           .object()));
    QStringList expected;
    for (const QString &line : QString::fromUtf8(readFile(TAVIMOR_SOURCE_DIR "/tests/pages/chat.expected"))
                                   .split('\n', Qt::SkipEmptyParts))
        expected << QString(line).replace(QChar(0x23CE), '\n');
    ASSERT_EQ(expected.size(), 11);
    EXPECT_EQ(AXReader::readLines(ax, 1), expected);
}

} // namespace
} // namespace tavimor
