/*
 * Checks how AXReader::focusInput picks an application's text input and gives it the keyboard, and
 * that AXReader::dump hides password values. Each test builds a tree of nodes and hands it to a
 * Rig, which serves it through fake services under kPid. The outcome is read back from two
 * records: the writes kept on an element, and the fakes' log of clicks and pointer moves. A field
 * refuses the focus write unless acceptFocus was called for it first, and a refusal leads to the
 * click.
 */
#include "accessibility/AXReader.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using namespace tavimor;
using namespace tavimor::fake;

namespace
{

constexpr qint32 kPid = 7;

// The default place and size make a field large enough to be clicked, so a test changes them only
// when geometry is its subject.
Node field(const QString &role, const QString &name, QPointF pos = {100, 200}, QSizeF size = {400, 40})
{
    return element(role).title(name).set("AXPosition", pos).set("AXSize", size);
}

// The tree is shared between `app` and the fake accessibility service, so what focusInput writes
// to an element can be read through find afterwards.
struct Rig {
    FakeServices fakes;
    std::shared_ptr<RecordedElement> app;
    explicit Rig(std::vector<Node> windows)
    {
        app = application(std::move(windows));
        fakes.accessibility.applications[kPid] = app;
        // A known starting point, so that the move back after a click can be recognised as 5,6.
        fakes.input.pointer = platform::ScreenPoint{5, 6};
    }
    bool focus() { return AXReader::focusInput(fakes.accessibility, fakes.input, kPid); }
    // The element whose title is `name`, anywhere below the application.
    std::shared_ptr<RecordedElement> find(const QString &name) { return find(app, name); }
    // Searches depth first, windows before children, and returns the first match or null. The cast
    // relies on the tree being built wholly of RecordedElement, as application() gives it.
    static std::shared_ptr<RecordedElement> find(const std::shared_ptr<RecordedElement> &e,
                                                 const QString &name)
    {
        if (auto *t = std::get_if<QString>(&e->attributes["AXTitle"]); t && *t == name)
            return e;
        for (const char *list : {"AXWindows", "AXChildren"}) {
            if (auto *kids = std::get_if<platform::AXElementList>(&e->attributes[list]))
                for (auto &k : *kids)
                    if (auto f = find(std::static_pointer_cast<RecordedElement>(k), name))
                        return f;
        }
        return nullptr;
    }
    // The name must be in the tree, since the result of find is used directly. Call it before
    // focus(), which otherwise finds the write refused.
    void acceptFocus(const QString &name) { find(name)->writable << "AXFocused"; }
};

} // namespace

TEST(FocusInput, ChoosesTheLastTextFieldOverAllWindows)
{
    // `chosen` is both the title of the field that accepts focus and the expected result. The rows
    // show that the last field in document order wins, with text areas and text fields ranking
    // equally: "second" wins inside a group, and "inner" wins over the area around it.
    const struct {
        const char *what;
        std::vector<Node> windows;
        QString chosen; // empty: none
    } table[] = {
        {"two text areas: the later one",
         {window("w", {field("AXTextArea", "first"), group({field("AXTextArea", "second")})})},
         "second"},
        {"a text field in the second window beats the first window's area",
         {window("a", {field("AXTextArea", "area")}), window("b", {field("AXTextField", "field")})},
         "field"},
        {"password and combo box are never focused",
         {window("w", {field("AXSecureTextField", "pw"), field("AXComboBox", "combo")})},
         ""},
        {"nothing inside static text is searched",
         {window("w", {element("AXStaticText", {field("AXTextField", "hidden")})})},
         ""},
        {"a field's own children are searched too",
         {window("w", {element("AXTextArea", {field("AXTextField", "inner")}).title("outer")})},
         "inner"},
        {"no windows", {}, ""},
    };
    for (const auto &row : table) {
        Rig rig(row.windows);
        if (!row.chosen.isEmpty())
            rig.acceptFocus(row.chosen);
        EXPECT_EQ(rig.focus(), !row.chosen.isEmpty()) << row.what;
        if (!row.chosen.isEmpty()) {
            // The whole list is compared, so the chosen field must get the focus write once and no
            // other write.
            EXPECT_EQ(rig.find(row.chosen)->writes, QStringList{"AXFocused=true"}) << row.what;
        }
    }
}

TEST(FocusInput, FocusThatTakesIsNotClicked)
{
    Rig rig({window("w", {field("AXTextArea", "msg")})});
    rig.acceptFocus("msg");
    EXPECT_TRUE(rig.focus());
    EXPECT_TRUE(rig.fakes.log.filter("click").isEmpty());
}

TEST(FocusInput, RefusedFocusIsCoveredByAClickAndThePointerGoesBack)
{
    Rig rig({window("w", {field("AXTextArea", "msg", {100, 200}, {400, 40})})});
    EXPECT_TRUE(rig.focus());
    // A log line reads like "t=0 click 220,220", and section(' ', 1) drops the time. The click
    // lands 30% along the width and halfway down: 100 + 0.3 * 400 = 220 and 200 + 40 / 2 = 220.
    EXPECT_EQ(rig.fakes.log.filter(" click ").value(0).section(' ', 1), "click 220,220");
    EXPECT_EQ(rig.fakes.log.filter(" warp ").value(0).section(' ', 1), "warp 5,6");
}

TEST(FocusInput, TooSmallOrUnplacedFieldsAreNotClicked)
{
    // Each of the first two rows is too small in one direction only, so width and height both have
    // to pass. None of the fields accepts focus, which leaves a click as the only other way.
    const struct {
        const char *what;
        Node node;
    } table[] = {
        {"20 wide", field("AXTextArea", "m", {0, 0}, {20, 40})},
        {"10 high", field("AXTextArea", "m", {0, 0}, {400, 10})},
        {"no position", element("AXTextArea").set("AXSize", QSizeF(400, 40))},
    };
    for (const auto &row : table) {
        Rig rig({window("w", {row.node})});
        EXPECT_FALSE(rig.focus()) << row.what;
        EXPECT_TRUE(rig.fakes.log.filter("click").isEmpty()) << row.what;
    }
}

TEST(FocusInput, FieldBeyondTheElementBudgetIsNotFound)
{
    // The field comes after 20000 groups in document order. It has the default size, so it would
    // be clicked if the search got that far.
    std::vector<Node> filler(20000, group({}));
    filler.push_back(field("AXTextArea", "late"));
    Rig rig({window("w", filler)});
    EXPECT_FALSE(rig.focus());
}

TEST(Dump, PasswordValuesAreNeverWritten)
{
    // One password field holds a value and the other has none, so the dump meets both cases.
    Rig rig({window("Login", {element("AXSecureTextField").set("AXValue", QStringLiteral("hunter2")),
                              element("AXSecureTextField")})});
    const QString dump = AXReader::dump(rig.fakes.accessibility, kPid);
    EXPECT_FALSE(dump.contains("hunter2"));
    EXPECT_TRUE(dump.contains("AXSecureTextField valore=\"(nascosto)\"")) << dump.toStdString();
}
