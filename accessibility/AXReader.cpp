#include "accessibility/AXReader.h"

#include "accessibility/WindowScope.h"

#include <QSet>
#include <QTextBoundaryFinder>

namespace tavimor::AXReader
{

using platform::AXElement;
using platform::AXElementList;
using platform::AXValue;

namespace
{

const QString kRole = QStringLiteral("AXRole");
const QString kSubrole = QStringLiteral("AXSubrole");
const QString kTitle = QStringLiteral("AXTitle");
const QString kDescription = QStringLiteral("AXDescription");
const QString kValue = QStringLiteral("AXValue");
const QString kChildren = QStringLiteral("AXChildren");
const QString kWindows = QStringLiteral("AXWindows");
const QString kStaticText = QStringLiteral("AXStaticText");
const QString kLink = QStringLiteral("AXLink");
const QString kHeading = QStringLiteral("AXHeading");
const QString kSecureTextField = QStringLiteral("AXSecureTextField");
const QString kStyleGroupSuffix = QStringLiteral("StyleGroup");

// Elements left out with their whole subtree: controls...
const QSet<QString> &skipRoles()
{
    static const QSet<QString> roles{
        QStringLiteral("AXButton"),  QStringLiteral("AXMenuButton"), QStringLiteral("AXPopUpButton"),
        QStringLiteral("AXToolbar"), QStringLiteral("AXMenuBar"),    QStringLiteral("AXMenu"),
    };
    return roles;
}

// ...and input fields, so that what is being typed is never read.
const QSet<QString> &inputRoles()
{
    static const QSet<QString> roles{
        QStringLiteral("AXTextArea"),
        QStringLiteral("AXTextField"),
        QStringLiteral("AXSecureTextField"),
        QStringLiteral("AXComboBox"),
    };
    return roles;
}

// Page landmarks and status regions: captions, history, side panels.
bool isSkippedSubrole(const QString &subrole)
{
    static const QSet<QString> subroles{
        QStringLiteral("AXApplicationStatus"),
        QStringLiteral("AXLandmarkComplementary"),
        QStringLiteral("AXLandmarkNavigation"),
        QStringLiteral("AXLandmarkBanner"),
    };
    return subroles.contains(subrole);
}

// A heading that opens a turn written by the user, in the chat's languages.
bool opensUserTurn(const QString &headingText)
{
    static const QStringList markers{QStringLiteral("hai detto"), QStringLiteral("you said"),
                                     QStringLiteral("tu hai detto")};
    const QString lower = headingText.toLower();
    for (const QString &m : markers) {
        if (lower.startsWith(m))
            return true;
    }
    return false;
}

bool isInline(const QString &role, const QString &subrole)
{
    return role == kStaticText || role == kLink || subrole.endsWith(kStyleGroupSuffix);
}

// What one tree pass carries along: shared by all windows of a call, except the user-turn flag,
// which each window starts afresh.
struct Pass {
    QStringList lines;
    int budget = elementBudget;
    bool userTurn = false;
    LimitsHit hit;
    // Elements that may be looked at below the depth limit to tell whether text lies there.
    int deepAllowance = 1000;
};

QString inlineText(AXElement &e)
{
    const QString role = str(e, kRole).value_or(QString());
    if (inputRoles().contains(role) || skipRoles().contains(role))
        return {};
    if (role == kStaticText) {
        // The value wins when it has any character at all, even only spaces.
        if (auto value = str(e, kValue); value && !value->isEmpty())
            return *value;
        return str(e, kTitle).value_or(QString());
    }
    QString text;
    for (const auto &child : kids(e, kChildren))
        text += inlineText(*child);
    return text;
}

// Whether readable text lies at or below the element, looking at no more than `allowance`
// elements (which it uses up).
bool hasText(AXElement &e, int &allowance)
{
    if (allowance <= 0)
        return false;
    --allowance;
    const QString role = str(e, kRole).value_or(QString());
    if (inputRoles().contains(role) || skipRoles().contains(role))
        return false;
    if (role == kStaticText) {
        return !str(e, kValue).value_or(QString()).trimmed().isEmpty() ||
               !str(e, kTitle).value_or(QString()).trimmed().isEmpty();
    }
    for (const auto &child : kids(e, kChildren)) {
        if (hasText(*child, allowance))
            return true;
    }
    return false;
}

void emitLine(const QString &text, Pass &pass)
{
    if (pass.userTurn)
        return;
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        pass.lines << trimmed;
}

void walk(AXElement &e, int depth, Pass &pass)
{
    if (pass.budget <= 0) {
        pass.hit.budget = true;
        return;
    }
    if (depth > maxDepth) {
        // Only text left unread is worth a word; a control down there would not be read anyway.
        if (!pass.hit.depth && hasText(e, pass.deepAllowance))
            pass.hit.depth = true;
        return;
    }
    --pass.budget;
    const QString role = str(e, kRole).value_or(QString());
    const QString subrole = str(e, kSubrole).value_or(QString());
    if (inputRoles().contains(role) || skipRoles().contains(role))
        return;
    if (isSkippedSubrole(subrole))
        return;
    if (role == kHeading) {
        pass.userTurn = opensUserTurn(inlineText(e));
        return;
    }
    if (role == kStaticText) {
        emitLine(inlineText(e), pass);
        return;
    }
    // A container: runs of inline children make one line; every other child is walked, and
    // the run gathered so far is flushed before it so that document order holds.
    QString run;
    for (const auto &child : kids(e, kChildren)) {
        const QString childRole = str(*child, kRole).value_or(QString());
        const QString childSubrole = str(*child, kSubrole).value_or(QString());
        if (isInline(childRole, childSubrole)) {
            run += inlineText(*child);
            continue;
        }
        emitLine(run, pass);
        run.clear();
        walk(*child, depth + 1, pass);
    }
    emitLine(run, pass);
}

// A title, description or value as the dump shows it: line feeds made visible, and cut to
// the limit in user-perceived characters.
QString clipped(const QString &text)
{
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QChar(0x23CE));
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, flat);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (++count == dumpTextLimit) {
            const qsizetype cut = graphemes.position();
            if (cut < flat.size())
                return flat.left(cut) + QChar(0x2026);
            break;
        }
    }
    return flat;
}

void dumpNode(AXElement &e, int depth, QStringList &lines, int &budget)
{
    if (depth > maxDepth || budget <= 0)
        return;
    --budget;
    QString line(depth * 2, QLatin1Char(' '));
    line += str(e, kRole).value_or(QStringLiteral("?"));
    if (const QString subrole = str(e, kSubrole).value_or(QString()); !subrole.isEmpty())
        line += QStringLiteral(" [") + subrole + QLatin1Char(']');
    QString value = clipped(str(e, kValue).value_or(QString()));
    // A password never leaves its field, not even into a report the user sends in.
    if (!value.isEmpty() && str(e, kRole) == kSecureTextField)
        value = redactedValue;
    const QString title = clipped(str(e, kTitle).value_or(QString()));
    const QString description = clipped(str(e, kDescription).value_or(QString()));
    if (!title.isEmpty())
        line += QStringLiteral(" titolo=\"") + title + QLatin1Char('"');
    if (!description.isEmpty())
        line += QStringLiteral(" desc=\"") + description + QLatin1Char('"');
    if (!value.isEmpty())
        line += QStringLiteral(" valore=\"") + value + QLatin1Char('"');
    lines << line;
    for (const auto &child : kids(e, kChildren))
        dumpNode(*child, depth + 1, lines, budget);
}

} // namespace

std::optional<QString> str(AXElement &element, const QString &attribute)
{
    AXValue v = element.attributeValue(attribute);
    if (auto *s = std::get_if<QString>(&v))
        return std::move(*s);
    return std::nullopt;
}

AXElementList kids(AXElement &element, const QString &attribute)
{
    AXValue v = element.attributeValue(attribute);
    if (auto *list = std::get_if<AXElementList>(&v))
        return std::move(*list);
    return {};
}

namespace
{
// Every window of a process.
platform::RunningApp wholeProcess(qint32 pid)
{
    platform::RunningApp app;
    app.processIdentifier = pid;
    return app;
}
} // namespace

QStringList readLines(platform::Accessibility &ax, qint32 pid, LimitsHit *hit)
{
    return readLines(ax, wholeProcess(pid), hit);
}

QStringList readLines(platform::Accessibility &ax, const platform::RunningApp &window, LimitsHit *hit)
{
    const auto app = scopedTo(ax.application(window.processIdentifier), window);
    app->setMessagingTimeout(messagingTimeout);
    Pass pass;
    for (const auto &shown : kids(*app, kWindows)) {
        pass.userTurn = false;
        walk(*shown, 0, pass);
    }
    if (hit)
        *hit = pass.hit;
    return pass.lines;
}

void enableManual(platform::Accessibility &ax, qint32 pid)
{
    const auto app = ax.application(pid);
    app->setAttributeValue(QStringLiteral("AXManualAccessibility"), true);
    app->setAttributeValue(QStringLiteral("AXEnhancedUserInterface"), true);
}

bool isShown(platform::Accessibility &ax, const platform::RunningApp &window)
{
    const auto app = scopedTo(ax.application(window.processIdentifier), window);
    app->setMessagingTimeout(messagingTimeout);
    return !kids(*app, kWindows).empty();
}

QString dump(platform::Accessibility &ax, qint32 pid)
{
    return dump(ax, wholeProcess(pid));
}

QString dump(platform::Accessibility &ax, const platform::RunningApp &window)
{
    const auto app = scopedTo(ax.application(window.processIdentifier), window);
    app->setMessagingTimeout(messagingTimeout);
    int budget = elementBudget;
    const AXElementList windows = kids(*app, kWindows);
    QStringList lines{QStringLiteral("Finestre trovate: %1").arg(windows.size())};
    if (!windows.empty()) {
        for (const auto &shown : windows)
            dumpNode(*shown, 0, lines, budget);
        if (budget <= 0)
            lines << QStringLiteral("... (troncato: limite di elementi raggiunto)");
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tavimor::AXReader
