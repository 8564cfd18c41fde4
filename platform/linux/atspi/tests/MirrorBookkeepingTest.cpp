// The mirror's bookkeeping without a bus: a chat tree recorded from Chromium, changed by scripted
// steps that send (or forget to send) the events an application would, on a virtual clock. After
// every step the mirror's lines and dump must equal a literal walk's over the same tree.

#include "accessibility/AXReader.h"
#include "platform/linux/ThreadCheck.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/tests/ScriptedApplication.h"

#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>
#include <thread>

namespace tavimor
{
namespace
{

using real::MirrorChange;
using real::MirrorKey;
using testsupport::LiteralService;
using testsupport::LiveElement;
using testsupport::MirrorService;
using testsupport::ScriptedApplication;

// The AX roles are set by hand beside the AT-SPI role: the scripted tree stores both, and a step
// can change one without the other.
LiveElement text(const QString &name)
{
    LiveElement e;
    e.role = ATSPI_ROLE_STATIC;
    e.roles = {QStringLiteral("AXStaticText"), {}};
    e.name = name;
    return e;
}

// The AX roles stay at LiveElement's default; callers that need a heading, a button or styled code
// set them afterwards.
LiveElement group(AtspiRole role = ATSPI_ROLE_PANEL)
{
    LiveElement e;
    e.role = role;
    return e;
}

// The recorded chat page (tests/pages/chat.html in Chromium) as the application shows it.
struct Chat {
    // The mirror shares ownership of the application while the literal service gets a reference to
    // it, so the Chat has to outlive the literal service. A copied Chat would still point at the
    // same tree.
    std::shared_ptr<ScriptedApplication> app = std::make_shared<ScriptedApplication>();
    MirrorKey window, conversation;

    // Loads the recording and finds the conversation from one known text, going up from the text
    // to its paragraph and from there to the container. The greeting must therefore stay in the
    // recorded file. EXPECT is used because gtest's ASSERT macros cannot be used in a constructor.
    Chat()
    {
        QFile f(TAVIMOR_SOURCE_DIR "/accessibility/tests/data/chat-chromium.json");
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonObject recorded = QJsonDocument::fromJson(f.readAll()).object();
        // With several recorded windows, `window` keeps the last one added.
        for (const QJsonValue &w : recorded.value(QStringLiteral("AXWindows")).toArray())
            window = app->addRecorded(ScriptedApplication::root, w.toObject(), true);
        conversation =
            app->parentOf(app->parentOf(app->find(QStringLiteral("Benvenuto! Come posso aiutarti oggi?"))));
        EXPECT_FALSE(conversation.isEmpty());
    }
    // A paragraph of one text, added below `parent`.
    MirrorKey paragraph(const MirrorKey &parent, const QString &line, int at = -1)
    {
        // Only the tree changes here. No event is sent, so the caller decides whether the mirror
        // is told, and the returned key is the paragraph's, not its text's.
        const MirrorKey p = app->add(parent, group(ATSPI_ROLE_PARAGRAPH), at);
        app->add(p, text(line));
        return p;
    }
    // Looking up a key that is not in the tree would insert an empty element, so pass only keys
    // that exist.
    LiveElement &live(const MirrorKey &key) { return app->tree[key]; }
};

// The 1 is just a process id for the scripted application. On the mirror, a read is also the
// moment when pending changes are taken in, so calling this can alter its statistics.
QStringList linesOf(platform::Accessibility &ax)
{
    return AXReader::readLines(ax, 1);
}

// The mirror answers as the live tree does, lines and dump.
void expectSame(platform::Accessibility &mirror, platform::Accessibility &literal)
{
    // The mirror is read twice, for the lines and then for the dump. Tests that count full reads
    // afterwards rely on the second read being answered without another one.
    EXPECT_EQ(AXReader::readLines(mirror, 1), AXReader::readLines(literal, 1));
    EXPECT_EQ(AXReader::dump(mirror, 1), AXReader::dump(literal, 1));
}

// Each case changes the live tree, sends one event and reads again. The result must match the
// literal walk, and the work done must fit the event: a few elements fetched, or one full read
// where the case says so.
TEST(MirrorBookkeeping, EachKindOfEventBringsTheMirrorBackToTheLiveTree)
{
    // A null `shows` or `hides` skips that check and leaves the case to the comparison with the
    // literal walk. The strings are UTF-8, hence fromUtf8 where they are used.
    struct Case {
        const char *what;
        std::function<void(Chat &)> change; // changes the tree and sends what the application sends
        const char *shows;
        const char *hides;
        bool rebuilds; // a full read, not a few elements fetched again
    };
    const Case cases[] = {
        {"a turn appended: the conversation's children",
         [](Chat &c) {
             // The tree changes before the event goes out, as in a real application, so whatever
             // the event makes the mirror fetch is already the new state.
             c.paragraph(c.conversation, QStringLiteral("Risposta aggiunta in coda"));
             c.app->send(MirrorChange::children, c.conversation);
         },
         "Risposta aggiunta in coda", nullptr, false},
        {"a turn appended, told by the new turn only (as Qt tells it)",
         [](Chat &c) {
             // The event names an element the mirror has never seen, and nothing is said about the
             // conversation it was added to.
             const MirrorKey p = c.paragraph(c.conversation, QStringLiteral("Turno nuovo, annunciato da sé"));
             c.app->send(MirrorChange::attributes, p);
         },
         "Turno nuovo, annunciato da sé", nullptr, false},
        {"a text edited: its name",
         [](Chat &c) {
             // Elements are found by name, so the key must be taken before the name changes.
             const MirrorKey t = c.app->find(QStringLiteral("Benvenuto! Come posso aiutarti oggi?"));
             c.live(t).name = QStringLiteral("Testo cambiato sul posto");
             c.app->send(MirrorChange::attributes, t);
         },
         "Testo cambiato sul posto", "Benvenuto! Come posso aiutarti oggi?", false},
        {"a text edited, told to its paragraph only",
         [](Chat &c) {
             // The paragraph's list of children is the same as before; only the text inside
             // differs. A children event must therefore refresh the children themselves and not
             // just compare the list.
             const MirrorKey t = c.app->find(QStringLiteral("Benvenuto! Come posso aiutarti oggi?"));
             c.live(t).name = QStringLiteral("Cambiato, detto al genitore");
             c.app->send(MirrorChange::children, c.app->parentOf(t));
         },
         "Cambiato, detto al genitore", "Benvenuto! Come posso aiutarti oggi?", false},
        {"a paragraph hidden: its states",
         [](Chat &c) {
             // Only the paragraph is named, yet the text below it has to disappear from the lines.
             const MirrorKey p =
                 c.app->parentOf(c.app->find(QStringLiteral("Benvenuto! Come posso aiutarti oggi?")));
             c.live(p).states.visible = false;
             c.app->send(MirrorChange::attributes, p);
         },
         nullptr, "Benvenuto! Come posso aiutarti oggi?", false},
        {"a hidden paragraph shown again, changed meanwhile",
         [](Chat &c) {
             // The text's new name is never announced. The event for the paragraph becoming
             // visible has to be enough for its contents to be read afresh.
             const MirrorKey p = c.app->parentOf(c.app->find(QStringLiteral("Sta per apparire")));
             c.live(c.live(p).children.front()).name =
                 QStringLiteral("Apparso, cambiato mentre era nascosto");
             c.live(p).states.visible = true;
             c.app->send(MirrorChange::attributes, p);
         },
         "Apparso, cambiato mentre era nascosto", nullptr, false},
        {"inline code turned bold: the role table's attributes",
         [](Chat &c) {
             // The words stay the same, so there is nothing to show or hide; the new subrole is
             // seen by comparing the dumps.
             const MirrorKey code = c.app->parentOf(c.app->find(QStringLiteral("ls")));
             c.live(code).roles = {QStringLiteral("AXGroup"), QStringLiteral("AXStrongStyleGroup")};
             c.app->send(MirrorChange::attributes, code);
         },
         nullptr, nullptr, false},
        {"the message field's contents: its text",
         [](Chat &c) {
             // "Messaggio" is the field's name and stays; the draft is its text, which the dump
             // prints as the value.
             const MirrorKey field = c.app->find(QStringLiteral("Messaggio"));
             c.live(field).text = QStringLiteral("bozza riscritta");
             c.app->send(MirrorChange::attributes, field);
         },
         nullptr, nullptr, false},
        {"a second window opened",
         [](Chat &c) {
             LiveElement w = group(ATSPI_ROLE_FRAME);
             w.name = QStringLiteral("Impostazioni");
             const MirrorKey window = c.app->add(ScriptedApplication::root, w);
             c.paragraph(window, QStringLiteral("Testo nella seconda finestra"));
             c.app->send(MirrorChange::windows, window);
         },
         "Testo nella seconda finestra", nullptr, false},
        {"a reload: the whole conversation replaced by new elements",
         [](Chat &c) {
             // A copy of the list, so that removing the children cannot disturb the loop over
             // them.
             const auto old = c.live(c.conversation).children;
             for (const MirrorKey &k : old)
                 c.app->remove(k);
             c.paragraph(c.conversation, QStringLiteral("Conversazione tutta nuova"));
             // The one case expected to cost a full read: the event is about the document, sent on
             // the conversation's parent, and does not say which elements were replaced.
             c.app->send(MirrorChange::document, c.app->parentOf(c.conversation));
         },
         "Conversazione tutta nuova", "Benvenuto! Come posso aiutarti oggi?", true},
    };
    // Every case runs with subtrees listed in bulk and with the element by element walk, each time
    // on a fresh Chat so that no case sees another's changes.
    for (const bool bulk : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (bulk ? " (bulk)" : " (walk)"));
            Chat chat;
            chat.app->collection = bulk;
            // A paragraph hidden from the start, for the case that shows it.
            const MirrorKey hidden = chat.paragraph(chat.conversation, QStringLiteral("Sta per apparire"));
            // It is hidden before the mirror's first read, so the mirror learns it as hidden. It
            // is present in every case but matters in one.
            chat.live(hidden).states.visible = false;
            MirrorService mirror(chat.app, false); // events only: what they alone give
            LiteralService literal(*chat.app);
            // This first comparison also builds the mirror. The counters below are copied after
            // it, so the initial full read is not charged to the change.
            expectSame(mirror, literal);
            const auto before = mirror.mirror.stats();
            const auto asked = chat.app->asked;

            c.change(chat);
            // The read that takes in the event. Its lines are kept, so the checks below judge the
            // first answer after the change and not a later one.
            const QStringList lines = linesOf(mirror);
            EXPECT_EQ(lines, linesOf(literal));
            EXPECT_EQ(AXReader::dump(mirror, 1), AXReader::dump(literal, 1));
            const QString all = lines.join('\n');
            if (c.shows) {
                EXPECT_TRUE(all.contains(QString::fromUtf8(c.shows))) << qPrintable(all);
            }
            if (c.hides) {
                EXPECT_FALSE(all.contains(QString::fromUtf8(c.hides))) << qPrintable(all);
            }
            const auto after = mirror.mirror.stats();
            // Counted as a difference from the copy taken before the change: exactly one full read
            // for a reload, none for the other cases.
            EXPECT_EQ(after.fullReads - before.fullReads, c.rebuilds ? 1 : 0);
            if (!c.rebuilds) {
                // A correct result is not enough: re-reading the whole page would give it too. The
                // limit on facts fetched shows that the event led to a local update.
                EXPECT_LT(chat.app->asked.facts - asked.facts, 12) << "more was fetched than the event named";
            }
        }
    }
}

// A chat long enough that its conversation is more than one subtree read at once.
Chat longChat(int turns)
{
    // Each turn adds 8 elements: the article, the heading and its text, the paragraph and its
    // text, the code and its text, and the button. So 300 turns add 2400 elements and 550 add
    // 4400, which the limits in the tests below depend on.
    Chat chat;
    for (int i = 0; i < turns; ++i) {
        const MirrorKey turn = chat.app->add(chat.conversation, group(ATSPI_ROLE_ARTICLE));
        LiveElement h = group(ATSPI_ROLE_HEADING);
        h.roles = {QStringLiteral("AXHeading"), {}};
        const MirrorKey heading = chat.app->add(turn, h);
        chat.app->add(heading,
                      text(i % 2 ? QStringLiteral("The assistant said:") : QStringLiteral("You said:")));
        // The text ends in a space because the code follows it in the same paragraph. A lookup by
        // name must include that space.
        const MirrorKey body = chat.paragraph(turn, QStringLiteral("Turno %1, prima parte ").arg(i));
        LiveElement code = group(ATSPI_ROLE_STATIC);
        code.roles = {QStringLiteral("AXGroup"), QStringLiteral("AXCodeStyleGroup")};
        // The inner add puts the code element in the paragraph and returns its key, under which
        // the outer add places the text.
        chat.app->add(chat.app->add(body, code), text(QStringLiteral("tool%1").arg(i)));
        LiveElement button = group(ATSPI_ROLE_PUSH_BUTTON);
        button.roles = {QStringLiteral("AXButton"), {}};
        button.name = QStringLiteral("Copy");
        chat.app->add(turn, button);
    }
    return chat;
}

// The second argument of MirrorService is true here, which turns verification on; the tests that
// pass false see only what events bring.
TEST(MirrorBookkeeping, ALostEventIsFoundByVerificationThenEventsAreNotTrusted)
{
    Chat chat;
    MirrorService mirror(chat.app, true);
    LiteralService literal(*chat.app);
    expectSame(mirror, literal);
    // The comparison read the mirror twice, yet only the first read went through the whole tree.
    EXPECT_EQ(mirror.mirror.stats().fullReads, 1);

    // A text changes and nobody says so: the mirror does not know yet.
    chat.app->clock += 1000;
    // One second on the virtual clock is too short for a verification, so the stale answer below
    // is expected. It proves that the mirror really does rely on events in between.
    const MirrorKey t = chat.app->find(QStringLiteral("Benvenuto! Come posso aiutarti oggi?"));
    chat.live(t).name = QStringLiteral("Cambiato in silenzio");
    EXPECT_NE(linesOf(mirror), linesOf(literal));

    // Once a verification is due (its share of the time, and quiet for a while), the full read
    // finds the difference.
    chat.app->clock += real::MirrorPolicy::quietMs + 10 * 60 * 1000;
    EXPECT_EQ(linesOf(mirror), linesOf(literal));
    // A copy, so the numbers stay those of this verification while the mirror is read further.
    const auto s = mirror.mirror.stats();
    EXPECT_EQ(s.verifications, 1);
    EXPECT_EQ(s.differences, 1);
    EXPECT_TRUE(s.fallback);

    // From then on full reads come at the larger share, with no quiet period needed.
    const int reads = s.fullReads;
    chat.live(t).name = QStringLiteral("Cambiato ancora in silenzio");
    // The quiet period is not added this time, since after the fallback only the gap between full
    // reads should matter.
    chat.app->clock += real::MirrorPolicy::minimumGapMs * 40;
    EXPECT_EQ(linesOf(mirror), linesOf(literal));
    EXPECT_EQ(mirror.mirror.stats().fullReads, reads + 1);
}

// A full read may differ from the mirror simply because an event is still on its way. Counting
// that as a loss would end the trust in events for no reason, so verifications stays at 1 but
// differences at 0.
TEST(MirrorBookkeeping, AVerificationThatMeetsAnEventCountsNoDifference)
{
    Chat chat;
    MirrorService mirror(chat.app, true);
    LiteralService literal(*chat.app);
    // Builds the mirror; the lines themselves are not needed. The hook is set after this, so it
    // runs only during the verification.
    linesOf(mirror);
    chat.app->clock += real::MirrorPolicy::quietMs + 10 * 60 * 1000;
    // A change whose event arrives while the verification runs (counted, not handled yet).
    const MirrorKey t = chat.app->find(QStringLiteral("Benvenuto! Come posso aiutarti oggi?"));
    chat.live(t).name = QStringLiteral("Cambiato durante la verifica");
    // Raises the event counter without sending anything, which is how an event looks when it has
    // arrived but has not been handled.
    chat.app->onFullRead = [&] { chat.app->events += 1; };
    EXPECT_EQ(linesOf(mirror), linesOf(literal));
    EXPECT_EQ(mirror.mirror.stats().verifications, 1);
    // The lines above are already right, because the full read's result is used even when its
    // difference is not counted.
    EXPECT_EQ(mirror.mirror.stats().differences, 0) << "a difference an event may explain was counted";
    EXPECT_FALSE(mirror.mirror.stats().fallback);
}

TEST(MirrorBookkeeping, AMissedAppendToABusyContainerIsCaughtByItsCount)
{
    Chat chat;
    MirrorService mirror(chat.app, false);
    LiteralService literal(*chat.app);
    linesOf(mirror);
    // The conversation changed lately (with an event) ...
    chat.paragraph(chat.conversation, QStringLiteral("Prima risposta"));
    // This event does two things: it brings in the first answer and marks the conversation as
    // lately changed, which is what the next step depends on.
    chat.app->send(MirrorChange::children, chat.conversation);
    expectSame(mirror, literal);
    // ... so a later append whose event is lost still shows at the next read.
    chat.paragraph(chat.conversation, QStringLiteral("Seconda risposta, senza evento"));
    EXPECT_EQ(linesOf(mirror), linesOf(literal));
    // Still the initial read only, so the silent append was found by comparing the number of
    // children and not by reading everything again.
    EXPECT_EQ(mirror.mirror.stats().fullReads, 1);
}

// Both steps end in exactly two full reads: the one that builds the mirror and one more for the
// change, after which the dump is answered from the mirror again.
TEST(MirrorBookkeeping, WhatEventsCannotCarryMakesAFullRead)
{
    struct Case {
        const char *what;
        int turns;
        std::function<void(Chat &, MirrorService &)> step;
    };
    const Case cases[] = {
        {"events were dropped (the queue overflowed)", 10,
         [](Chat &c, MirrorService &m) {
             // The new paragraph gets no event of its own; invalidate() stands for the whole loss.
             c.paragraph(c.conversation, QStringLiteral("Dopo gli eventi persi"));
             m.mirror.invalidate();
         }},
        // More than 3000 elements, each marked.
        {"more elements marked than are worth fetching one by one", 550,
         [](Chat &c, MirrorService &) {
             // 550 turns of 8 elements make 4400, well above the 3000 in question. One element
             // really changed, but every one is announced.
             const MirrorKey t = c.app->find(QStringLiteral("Turno 5, prima parte "));
             c.live(t).name = QStringLiteral("Cambiato fra tremila altri");
             for (auto it = c.app->tree.begin(); it != c.app->tree.end(); ++it)
                 c.app->send(MirrorChange::attributes, it.key());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Chat chat = longChat(c.turns);
        MirrorService mirror(chat.app, false);
        LiteralService literal(*chat.app);
        linesOf(mirror);
        c.step(chat, mirror);
        expectSame(mirror, literal);
        EXPECT_EQ(mirror.mirror.stats().fullReads, 2);
    }
}

// Both ways of building must give the same dump, and the counters show that the bulk one earns its
// place by asking far less.
TEST(MirrorBookkeeping, BulkAndWalkBuildTheSameMirrorTheBulkWithFarFewerListings)
{
    // Indexed by `bulk`, so 0 is the walk and 1 the bulk read.
    ScriptedApplication::Asked asked[2];
    QString dumps[2];
    for (const bool bulk : {true, false}) {
        SCOPED_TRACE(bulk ? "bulk" : "walk");
        Chat chat = longChat(300);
        chat.app->collection = bulk;
        // A hidden turn and an editable element among them: their states come from hints.
        chat.live(chat.live(chat.conversation).children[7]).states.visible = false;
        MirrorService mirror(chat.app, false);
        LiteralService literal(*chat.app);
        // Cleared just before the mirror's first read and copied right after it, before the
        // literal walk, so the numbers cover one full build and nothing else.
        chat.app->asked = {};
        dumps[bulk] = AXReader::dump(mirror, 1);
        asked[bulk] = chat.app->asked;
        EXPECT_EQ(dumps[bulk], AXReader::dump(literal, 1));
        EXPECT_EQ(linesOf(mirror), linesOf(literal));
        // Confirms that the intended way was really taken; a bulk read that fell back to the walk
        // would still give equal dumps.
        EXPECT_EQ(mirror.mirror.stats().lastFullReadBulk, bulk);
        EXPECT_GT(mirror.mirror.stats().nodes, 1500);
    }
    EXPECT_EQ(dumps[0], dumps[1]);
    // Listing subtrees at once spares nearly every list of children, and the batches are few.
    EXPECT_LT(asked[1].children * 20, asked[0].children);
    EXPECT_LT(asked[1].batches, 40);
    EXPECT_GT(asked[1].subtrees, 300) << "the conversation was not split into subtrees small enough";
}

// The scripted application is set to give odd parents in its subtree answers. The mirror has to
// notice and list those parts by the walk, which shows in the count of children lists asked for.
TEST(MirrorBookkeeping, SubtreesThatDoNotAddUpAreListedAgainByTheWalk)
{
    Chat chat = longChat(40);
    chat.app->oddParents = true;
    MirrorService mirror(chat.app, false);
    LiteralService literal(*chat.app);
    expectSame(mirror, literal);
    EXPECT_GT(chat.app->asked.children, 10) << "odd answers were taken as they came";
}

// Hanging and vanishing must be kept apart. A hung application gives empty lines but is not gone,
// and its old mirror is dropped because events may have been missed meanwhile.
TEST(MirrorBookkeeping, AHungApplicationGivesNothingAndIsReadFromScratchOnceItAnswers)
{
    Chat chat;
    MirrorService mirror(chat.app, false);
    LiteralService literal(*chat.app);
    const QStringList before = linesOf(mirror);
    ASSERT_FALSE(before.isEmpty());
    chat.app->hung = true;
    const qint64 t = chat.app->clock;
    EXPECT_TRUE(linesOf(mirror).isEmpty());
    // The wait is measured on the virtual clock, so the test itself does not sleep. One timeout of
    // 2 s is allowed for the whole read, not for each call in it.
    EXPECT_LE(chat.app->clock - t, 2000) << "a hung application cost more than one timeout";
    EXPECT_FALSE(mirror.mirror.gone());

    chat.app->hung = false;
    // No event is sent for this paragraph, so it can appear only if the tree is read from scratch.
    chat.paragraph(chat.conversation, QStringLiteral("Scritto mentre era fermo"));
    expectSame(mirror, literal);
    EXPECT_EQ(mirror.mirror.stats().fullReads, 2);
}

// Here the calls fail at once instead of running into the timeout, and that is what makes gone()
// true.
TEST(MirrorBookkeeping, AnApplicationThatFailsAtOnceIsGone)
{
    Chat chat;
    MirrorService mirror(chat.app, false);
    linesOf(mirror);
    chat.app->gone = true;
    EXPECT_TRUE(linesOf(mirror).isEmpty());
    EXPECT_TRUE(mirror.mirror.gone());
}

TEST(MirrorBookkeeping, ElementsBeyondTheMirrorsDepthAreReadLive)
{
    Chat chat;
    MirrorKey parent = chat.conversation;
    // Each pass nests a group in the previous one, so the final text lies 231 levels below the
    // conversation.
    for (int i = 0; i < 230; ++i)
        parent = chat.app->add(parent, group());
    chat.app->add(parent, text(QStringLiteral("In fondo")));
    MirrorService mirror(chat.app, false);
    LiteralService literal(*chat.app);
    // The walk stops 60 levels below a window, before the end of the chain: the dump shows where.
    expectSame(mirror, literal);
}

TEST(MirrorBookkeepingDeathTest, UsingTheServiceFromASecondThreadStopsACheckedBuild)
{
    // Without the checks nothing would stop the process, and EXPECT_DEATH would fail for that
    // reason alone.
    if (!real::threadChecks)
        GTEST_SKIP() << "thread rules are checked in debug and sanitizer builds only";
    // In this style gtest starts the test program anew for the death test instead of only forking,
    // which suits code that starts threads. The statement runs in that child, so the environment
    // variable it sets does not reach the other tests. The thread is joined before the second use,
    // so what is tested is which thread calls, not two calls at once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The service belongs to the first thread that calls it (the accessibility queue's); no bus
    // is needed to find out.
    EXPECT_DEATH(
        {
            qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/tavimor-test-bus");
            real::AtspiAccessibility ax;
            std::thread queue([&] { AXReader::readLines(ax, 1); });
            queue.join();
            AXReader::readLines(ax, 1);
        },
        "thread rule broken: the accessibility service");
}

// Unlike the service above, the mirror is not read on this thread first. It is built here, and the
// very first call from another thread must already stop the process.
TEST(MirrorBookkeepingDeathTest, ReadingTheMirrorFromAnotherThreadStopsACheckedBuild)
{
    if (!real::threadChecks)
        GTEST_SKIP() << "thread rules are checked in debug and sanitizer builds only";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The chat and the mirror are created inside the statement, so they exist only in the child
    // process that is meant to die.
    EXPECT_DEATH(
        {
            Chat chat;
            MirrorService mirror(chat.app, false);
            platform::AXElementRef app;
            std::thread other([&] { app = mirror.application(1); });
            other.join();
        },
        "thread rule broken");
}

} // namespace
} // namespace tavimor
