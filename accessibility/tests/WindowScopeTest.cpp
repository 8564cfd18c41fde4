// Reading one window of an application: which frame is the desktop's window, and which part of
// a browser's frame is the chat.

#include "accessibility/WindowScope.h"
#include "accessibility/AXReader.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

namespace tavimor
{
namespace
{

using fake::element;
using fake::group;
using fake::Node;
using fake::staticText;

constexpr qint32 kPid = 700;

// All windows here share one process and one window id, so a frame can be told apart only by title
// and area. An empty `sites` asks for no particular site.
platform::RunningApp desktopWindow(const QString &title, QRect geometry, QStringList sites = {})
{
    platform::RunningApp w;
    w.processIdentifier = kPid;
    w.window = 0x4000001;
    w.title = title;
    w.geometry = geometry;
    w.documentSites = std::move(sites);
    return w;
}

// Gives the window a position and size, without which it could not be matched by area.
Node frame(const QString &title, QRect area, std::vector<Node> children)
{
    return fake::window(title, std::move(children))
        .set("AXPosition", QPointF(area.topLeft()))
        .set("AXSize", QSizeF(area.size()));
}

// The URL decides whether the page belongs to a wanted site, and AXShowing whether its tab is the
// one in front.
Node document(const QString &url, bool showing, std::vector<Node> children)
{
    return element("AXWebArea", std::move(children)).set("AXURL", url).set("AXShowing", showing);
}

// Only y varies. With x 10 and width 600, a click 30% along falls at 10 + 180 = 190, and half the
// height of 40 adds 20 to y.
Node field(const QString &draft, double y)
{
    return element("AXTextArea")
        .set("AXValue", draft)
        .set("AXPosition", QPointF(10, y))
        .set("AXSize", QSizeF(600, 40));
}

TEST(WindowScope, FindsTheDesktopWindowsFrame)
{
    const QRect left(0, 0, 800, 600), right(820, 0, 800, 600);
    // The rows fix the order of the rules: title first, area to settle a tie or when no title
    // matches, and the first frame when both are equal. In the first row the window's area lies
    // inside the news frame, yet the title wins. By area, the 780 x 560 frame covers about 91% of
    // the 800 x 600 window and is accepted, while the 600 x 90 popup covers about 11% and is not,
    // although it lies wholly inside the window.
    const struct {
        const char *what;
        std::vector<Node> frames;
        platform::RunningApp window;
        QString expected; // the found frame's text; empty: none
    } table[] = {
        {"by its title, wherever it is",
         {frame("Notizie - Chromium", left, {staticText("news")}),
          frame("ChatGPT", right, {staticText("chat")})},
         desktopWindow("ChatGPT", QRect(100, 100, 300, 300)),
         "chat"},
        {"two of that title: by the area on screen",
         {frame("ChatGPT", left, {staticText("first")}), frame("ChatGPT", right, {staticText("second")})},
         desktopWindow("ChatGPT", right),
         "second"},
        {"a title that changed between the reads: by the area",
         {frame("ChatGPT · inizio 1", left, {staticText("chat")}),
          frame("Notizie", right, {staticText("news")})},
         desktopWindow("ChatGPT · fine 2", QRect(0, 0, 800, 610)),
         "chat"},
        {"decorations around the frame still count",
         {frame("Other", QRect(10, 30, 780, 560), {staticText("chat")})},
         desktopWindow("Chat", left),
         "chat"},
        {"a popup overlapping the window is not it",
         {frame("", QRect(100, 30, 600, 90), {staticText("suggestions")})},
         desktopWindow("Chat", left),
         ""},
        {"no title and no area to go by",
         {frame("ChatGPT", left, {staticText("chat")})},
         desktopWindow("Something else", QRect()),
         ""},
        {"two of that title in the same place: the first",
         {frame("ChatGPT", left, {staticText("first")}), frame("ChatGPT", left, {staticText("second")})},
         desktopWindow("ChatGPT", left),
         "first"},
    };
    for (const auto &row : table) {
        const auto app = fake::application(row.frames);
        const auto found = AXReader::frameOf(*app, row.window);
        // Every frame in the table has a single static text as its child, so that text tells which
        // frame was found. With no frame the list stays empty, and value(0) below gives an empty
        // string that equals the "" of the row.
        const QStringList lines =
            found ? QStringList{AXReader::str(*AXReader::kids(*found, "AXChildren").front(), "AXValue")
                                    .value_or("")}
                  : QStringList{};
        EXPECT_EQ(lines.value(0), row.expected) << row.what;
    }
}

// One browser process: the chat's web-app window, an ordinary window with a tab strip, a
// toolbar, a page that keeps growing, and a tab in the background.
struct Browser {
    QStringList chat{"Old reply", "New reply"};
    // Drives both tabs of the ordinary window: the news page gets this value and the chatgpt.com
    // tab its opposite, so exactly one of them shows.
    bool newsTabShowing = true;

    // Builds a new tree from the current fields on each call, so a test has to change the fields
    // before calling it.
    std::shared_ptr<fake::RecordedElement> tree() const
    {
        std::vector<Node> paragraphs;
        for (const QString &t : chat)
            paragraphs.push_back(group({staticText(t)}));
        // The draft sits in the chat's document after the messages. It is the field to focus, but
        // its text must not turn up among the lines read.
        paragraphs.push_back(field("chat draft", 500));
        // The chat's window comes first and the ordinary one second, so a search over the whole
        // process ends in the news window. The toolbar holds a text field as well, which is
        // browser chrome and not part of a page.
        return fake::application(
            {frame("ChatGPT", QRect(820, 0, 800, 600),
                   {element("AXGroup", {staticText("Caption")}),
                    document("https://chatgpt.com/", true, paragraphs)}),
             frame("Notizie - Chromium", QRect(0, 0, 800, 600),
                   {element("AXGroup",
                            {element("AXButton", {staticText("Notizie")}), staticText("Tab strip text")}),
                    element("AXToolbar", {field("news.example", 20)}),
                    document("https://news.example/", newsTabShowing,
                             {group({staticText("Notizia numero 1")}), field("news draft", 300)}),
                    document("https://chatgpt.com/c/9", !newsTabShowing,
                             {group({staticText("Tab reply")})})})});
    }
};

TEST(WindowScope, ReadsDumpsAndFocusesOnlyTheChatsDocument)
{
    const Browser browser;
    fake::FakeServices fakes;
    fakes.accessibility.applications[kPid] = browser.tree();
    // Title and area both match the web-app frame.
    const auto chat = desktopWindow("ChatGPT", QRect(820, 0, 800, 600));

    // Neither "Caption", which lies outside the document, nor "chat draft" is among the lines.
    EXPECT_EQ(AXReader::readLines(fakes.accessibility, chat), (QStringList{"Old reply", "New reply"}));
    const QString dump = AXReader::dump(fakes.accessibility, chat);
    // The dump counts one window although the process has two, and it starts at the web area
    // instead of the AXWindow around it.
    EXPECT_TRUE(dump.startsWith("Finestre trovate: 1\nAXWebArea")) << dump.toStdString();
    EXPECT_FALSE(dump.contains("Notizia")) << "the other window";
    EXPECT_FALSE(dump.contains("Caption")) << "the window's own chrome";

    // The whole process would pick the news window's field, later in document order; the chat's
    // own is focused (by a click here: the recorded field refuses the focus write).
    fakes.log.clear();
    EXPECT_TRUE(AXReader::focusInput(fakes.accessibility, fakes.input, chat));
    // From the draft at y 500: 10 + 0.3 * 600 = 190 and 500 + 20 = 520.
    EXPECT_EQ(fakes.log.filter(" click "), QStringList{"t=0 click 190,520"});
    // Emptied again so that the next check sees only the click of the second call.
    fakes.log.clear();
    // Only the process id is set, so no window narrows the search. The last field is then the news
    // draft at y 300, which gives the click at 190,320.
    platform::RunningApp process;
    process.processIdentifier = kPid;
    AXReader::focusInput(fakes.accessibility, fakes.input, process);
    EXPECT_EQ(fakes.log.filter(" click "), QStringList{"t=0 click 190,320"})
        << "what the whole process gives";
}

TEST(WindowScope, ATabIsReadOnlyWhileItShowsAPageOfTheSite)
{
    const QStringList sites{"chatgpt.com", "chat.openai.com"};
    // A tab has to be showing and, when sites are given, to be on one of them. In the second row
    // the chatgpt.com tab exists but is in the background, so nothing is read. In the last row
    // that tab shows, but the only site asked for is claude.ai.
    const struct {
        const char *what;
        bool newsTabShowing;
        QStringList sites;
        bool shown;
        QStringList lines;
    } table[] = {
        {"the chat's tab shows", false, sites, true, {"Tab reply"}},
        {"another tab shows", true, sites, false, {}},
        {"no site asked for: the showing tab, never the browser's chrome",
         true,
         {},
         true,
         {"Notizia numero 1"}},
        {"another chat's site", false, {"claude.ai"}, false, {}},
    };
    for (const auto &row : table) {
        Browser browser;
        browser.newsTabShowing = row.newsTabShowing;
        fake::FakeServices fakes;
        fakes.accessibility.applications[kPid] = browser.tree();
        // This is the ordinary window. The web-app window of the same process shows chatgpt.com
        // all the time, so the second row also proves that a page in another window does not
        // count.
        const auto window = desktopWindow("Notizie - Chromium", QRect(0, 0, 800, 600), row.sites);
        EXPECT_EQ(AXReader::isShown(fakes.accessibility, window), row.shown) << row.what;
        EXPECT_EQ(AXReader::readLines(fakes.accessibility, window), row.lines) << row.what;
    }
}

TEST(WindowScope, AWindowWithoutDocumentsIsReadWholeAndOneNotFoundNotAtAll)
{
    fake::FakeServices fakes;
    // Neither frame holds an AXWebArea, so there is no document to narrow the reading to.
    fakes.accessibility.applications[kPid] =
        fake::application({frame("Editor", QRect(0, 0, 400, 300), {group({staticText("All of it")})}),
                           frame("Other", QRect(500, 0, 400, 300), {group({staticText("Not this")})})});
    EXPECT_EQ(AXReader::readLines(fakes.accessibility, desktopWindow("Editor", QRect(0, 0, 400, 300))),
              QStringList{"All of it"});
    EXPECT_FALSE(AXReader::isShown(fakes.accessibility,
                                   desktopWindow("Editor", QRect(0, 0, 400, 300), {"chatgpt.com"})))
        << "a window showing no page shows no site";
    // No frame has this title, and the area starts at x 2000 while the frames end at 900. A window
    // that is not found gives no lines, and the reading does not fall back to the whole process.
    EXPECT_TRUE(
        AXReader::readLines(fakes.accessibility, desktopWindow("Gone", QRect(2000, 0, 10, 10))).isEmpty());
    // Without a window (no X11 workspace), the whole process, as before.
    platform::RunningApp process;
    process.processIdentifier = kPid;
    // With the process id alone, the lines of both frames come in window order.
    EXPECT_EQ(AXReader::readLines(fakes.accessibility, process), (QStringList{"All of it", "Not this"}));
}

TEST(WindowScope, SitesMatchTheirHostAndSubdomains)
{
    const QStringList sites{"chatgpt.com", "chat.openai.com"};
    const struct {
        const char *url;
        bool onSite;
    } table[] = {
        {"https://chatgpt.com/c/123", true},
        {"https://www.chatgpt.com/", true},
        {"https://CHATGPT.COM:8443/x", true},
        {"https://chat.openai.com/", true},
        {"https://openai.com/", false},
        {"https://notchatgpt.com/", false},
        {"https://chatgpt.com.evil.example/", false},
        {"https://evil.example/?u=https://chatgpt.com/", false},
        {"file:///home/u/chatgpt.com/page.html", false},
        {"", false},
    };
    for (const auto &row : table)
        EXPECT_EQ(AXReader::isOnSite(QString::fromLatin1(row.url), sites), row.onSite) << row.url;
}

} // namespace
} // namespace tavimor
