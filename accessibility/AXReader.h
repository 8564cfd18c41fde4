#pragma once

#include "platform/Accessibility.h"
#include "platform/Input.h"
#include "platform/Workspace.h"

#include <QString>
#include <QStringList>
#include <optional>

// Stateless operations over another application's accessibility tree, through the platform's
// accessibility service. Every call blocks on the other application (up to the messaging
// timeout per read), so callers keep them off the main thread: the Controller runs them on its
// accessibility queue, one at a time.
namespace tavimor::AXReader
{

// Limits of every pass over an application's tree.
inline constexpr int elementBudget = 20000; // elements visited, shared by all windows of one call
inline constexpr int maxDepth = 60;         // a window is at depth 0
inline constexpr float messagingTimeout = 2.0f;
// Longest title, description or value shown whole in a dump, in user-perceived characters.
inline constexpr int dumpTextLimit = 90;

// The limits a pass ran into, each leaving part of the tree unread.
struct LimitsHit {
    bool budget = false; // elements were left when the budget ran out
    bool depth = false;  // an element with text lies deeper than maxDepth
    bool any() const { return budget || depth; }
    bool operator==(const LimitsHit &) const = default;
};

// Every operation reads either one window of an application (a RunningApp naming a window:
// only that window's frame, or the document it shows, see WindowScope.h) or all windows of a
// process (a process identifier, or a RunningApp without a window).

// The transcript lines of the windows: trimmed, non-empty texts in document order, without the
// user's own turns, controls, input fields and page landmarks. Never fails: whatever cannot be
// read yields fewer lines. `hit`, when given, tells which limits cut the pass short; the lines
// are the same either way.
QStringList readLines(platform::Accessibility &ax, const platform::RunningApp &window,
                      LimitsHit *hit = nullptr);
QStringList readLines(platform::Accessibility &ax, qint32 pid, LimitsHit *hit = nullptr);

// Whether the window's part of the tree is there: its frame is found and, for a chat in a
// browser tab, shows a document on the chat's site.
bool isShown(platform::Accessibility &ax, const platform::RunningApp &window);

// Asks the application to expose its full tree. Never fails.
void enableManual(platform::Accessibility &ax, qint32 pid);

// The tree of the windows as indented text, one element per line, for the diagnostics report.
// Never fails.
QString dump(platform::Accessibility &ax, const platform::RunningApp &window);
QString dump(platform::Accessibility &ax, qint32 pid);

// What a dump shows instead of the value of a password field.
inline const QString redactedValue = QStringLiteral("(nascosto)");

// Finds the chat's message field (the last text area or text field in document order) and
// gives it keyboard focus: by the focus attribute, else by a click inside it, with the pointer
// put back afterwards. True when the focus took or a click was posted.
bool focusInput(platform::Accessibility &ax, platform::InputSynthesizer &input,
                const platform::RunningApp &window);
bool focusInput(platform::Accessibility &ax, platform::InputSynthesizer &input, qint32 pid);

// Attribute readers shared by every pass.
// A string value; none when the read fails, there is no value, or it is not a string.
std::optional<QString> str(platform::AXElement &element, const QString &attribute);
// A list of elements; empty when the read fails, there is no value, or it is not a list.
platform::AXElementList kids(platform::AXElement &element, const QString &attribute);

} // namespace tavimor::AXReader
