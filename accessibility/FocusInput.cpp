// Focusing the chat's message field before text is pasted into it.
#include "accessibility/AXReader.h"
#include "accessibility/WindowScope.h"

namespace tavimor::AXReader
{

using platform::AXElement;
using platform::AXElementRef;

namespace
{

const QString kRole = QStringLiteral("AXRole");
const QString kChildren = QStringLiteral("AXChildren");
const QString kFocused = QStringLiteral("AXFocused");

constexpr double kMinClickWidth = 20;
constexpr double kMinClickHeight = 10;

void findInput(const AXElementRef &e, int depth, AXElementRef &chosen, int &budget)
{
    if (depth > maxDepth || budget <= 0)
        return;
    --budget;
    const QString role = str(*e, kRole).value_or(QString());
    if (role == QLatin1String("AXTextArea") || role == QLatin1String("AXTextField"))
        chosen = e; // the last one in document order wins
    if (role == QLatin1String("AXStaticText"))
        return;
    for (const auto &child : kids(*e, kChildren))
        findInput(child, depth + 1, chosen, budget);
}

bool clickInside(AXElement &field, platform::InputSynthesizer &input)
{
    const platform::AXValue pos = field.attributeValue(QStringLiteral("AXPosition"));
    const platform::AXValue size = field.attributeValue(QStringLiteral("AXSize"));
    const auto *p = std::get_if<QPointF>(&pos);
    const auto *s = std::get_if<QSizeF>(&size);
    if (!p || !s)
        return false;
    if (!(s->width() > kMinClickWidth) || !(s->height() > kMinClickHeight))
        return false;
    const platform::ScreenPoint target{p->x() + 0.3 * s->width(), p->y() + 0.5 * s->height()};
    const platform::ScreenPoint back = input.pointerLocation().value_or(target);
    input.postLeftClick(target);
    input.warpPointer(back);
    return true;
}

} // namespace

bool focusInput(platform::Accessibility &ax, platform::InputSynthesizer &input, qint32 pid)
{
    platform::RunningApp process;
    process.processIdentifier = pid;
    return focusInput(ax, input, process);
}

bool focusInput(platform::Accessibility &ax, platform::InputSynthesizer &input,
                const platform::RunningApp &window)
{
    const AXElementRef app = scopedTo(ax.application(window.processIdentifier), window);
    app->setMessagingTimeout(messagingTimeout);
    AXElementRef chosen;
    int budget = elementBudget;
    const auto windows = kids(*app, QStringLiteral("AXWindows"));
    if (windows.empty())
        return false;
    for (const auto &w : windows)
        findInput(w, 0, chosen, budget);
    if (!chosen)
        return false;
    chosen->setAttributeValue(kFocused, true);
    const platform::AXValue focused = chosen->attributeValue(kFocused);
    if (const bool *b = std::get_if<bool>(&focused); b && *b)
        return true;
    return clickInside(*chosen, input);
}

} // namespace tavimor::AXReader
