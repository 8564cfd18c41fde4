/*
 * Supplies the panel's shared fonts and colours and the painting, sizing and accessibility of its
 * small widgets. LineLimitedLabel sends both its height and its painting through shownLines, so
 * the space reserved matches the lines drawn at the same width. Card adds a title row and an empty
 * content column to the box that RoundedBox paints. RealSlider converts between real values and
 * integer positions, and PanelCheckBox pairs with an accessible interface that turns a tool's
 * actions into clicks.
 */
#include "ui/PanelWidgets.h"

#include "ui/Symbols.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStylePainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

namespace tavimor::ui
{

// Family and other traits come from the application's font; only size and weight are replaced.
QFont panelFont(TextStyle style, QFont::Weight weight)
{
    QFont f = QApplication::font();
    int px = 13;
    switch (style) {
    case TextStyle::body:
        px = 13;
        break;
    case TextStyle::title3:
        px = 18;
        break;
    case TextStyle::subheadline:
        px = 12;
        break;
    case TextStyle::callout:
        px = 13;
        break;
    case TextStyle::caption:
        px = 11;
        break;
    }
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

namespace colors
{
QColor accent()
{
    return QColor(0x2F, 0x7B, 0xF5);
}
QColor listening()
{
    return QColor(0xE5, 0x3E, 0x3E);
}
QColor idle()
{
    return QColor(0x2E, 0xB8, 0x5C);
}
QColor secondary(const QWidget &w)
{
    // A snapshot of the widget's palette at the time of the call. The alpha is set to 0.6, not
    // multiplied by what the palette colour had.
    QColor c = w.palette().color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    return c;
}
QColor controlBackground(const QWidget &w)
{
    return w.palette().color(QPalette::Base);
}
QColor primary(const QWidget &w)
{
    return w.palette().color(QPalette::WindowText);
}
} // namespace colors

// --- LineLimitedLabel

LineLimitedLabel::LineLimitedLabel(int maxLines, QWidget *parent) : QWidget(parent), maxLines_(maxLines)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The height depends on the width after wrapping, so layouts are told to ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineLimitedLabel::setText(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    // Drawn by hand, so screen readers learn the text (the status, the live transcript) only
    // from the accessible name.
    setAccessibleName(text);
    // New text may wrap to another number of lines, so the layout must ask again; the repaint is
    // needed even if the size stays the same.
    updateGeometry();
    update();
}

void LineLimitedLabel::setTextColor(const QColor &color)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

// Works in two passes: the whole text is laid out and each line's start and length are noted, then
// the spans become strings until maxLines_ is reached. Empty text or a width of zero or less gives
// no lines.
QStringList LineLimitedLabel::shownLines(int width) const
{
    QStringList lines;
    if (text_.isEmpty() || width <= 0)
        return lines;
    QString text = text_;
    // QTextLayout breaks lines at U+2028, not at '\n'. The swap is one character for one, so the
    // spans index correctly into `text`.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    // Breaks between words where possible, and inside a word only when it is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<std::pair<int, int>> spans;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the length is read, because it decides how much text the
        // line takes.
        line.setLineWidth(width);
        spans.push_back({line.textStart(), line.textLength()});
    }
    layout.endLayout();

    const QFontMetrics fm(font());
    // A span can include its line separator and the spaces at the wrap; neither should be drawn.
    const auto clean = [](QString s) {
        s.replace(QChar::LineSeparator, QLatin1Char(' '));
        return s.trimmed();
    };
    for (int i = 0; i < spans.size(); ++i) {
        // Cuts only when there are more lines than allowed: with a limit of 2, five spans give
        // line one whole and the other four joined and elided, while two spans both come out
        // whole.
        if (i == maxLines_ - 1 && spans.size() > maxLines_) {
            // The last line allowed: the rest of the text, cut with an ellipsis.
            QString rest = clean(text.mid(spans[i].first));
            // The added " …" marks the cut even when the joined rest would fit. "Yes\nNo" with a
            // limit of 1 becomes "Yes No", then "Yes No …" if the width allows.
            QString shown = fm.elidedText(rest + QStringLiteral(" …"), Qt::ElideRight, width);
            // elidedText keeps short text whole: make sure the cut is always visible.
            if (!shown.endsWith(QChar(0x2026)))
                shown = fm.elidedText(rest, Qt::ElideRight, width);
            if (!shown.endsWith(QChar(0x2026)))
                shown = clean(shown) + QChar(0x2026);
            lines << shown;
            break;
        }
        lines << clean(text.mid(spans[i].first, spans[i].second));
    }
    return lines;
}

int LineLimitedLabel::heightForWidth(int width) const
{
    // At least one line, so an empty label keeps its height and the layout does not jump when text
    // arrives.
    const int n = std::max<qsizetype>(1, shownLines(width).size());
    return n * QFontMetrics(font()).lineSpacing();
}

QSize LineLimitedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    // Asks for the unwrapped width, held between 20 and 300 pixels, with the height that fits it:
    // a text 900 pixels long hints 300 and the height of its wrapped lines.
    const int w = std::min(fm.horizontalAdvance(text_), 300);
    return QSize(std::max(w, 20), heightForWidth(std::max(w, 20)));
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    return QSize(20, QFontMetrics(font()).lineSpacing());
}

void LineLimitedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    const QFontMetrics fm(font());
    // drawText takes the baseline, so the first line starts one ascent down. The step is the same
    // lineSpacing that heightForWidth multiplies.
    int y = fm.ascent();
    for (const QString &line : shownLines(width())) {
        p.drawText(QPoint(0, y), line);
        y += fm.lineSpacing();
    }
}

void LineLimitedLabel::changeEvent(QEvent *event)
{
    // Another font changes both the wrapping and the line height.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

// --- StatusDot

StatusDot::StatusDot(QWidget *parent) : QWidget(parent)
{
    setFixedSize(8, 8);
}

void StatusDot::setColor(const QColor &color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
}

// --- RoundedBox and Card

RoundedBox::RoundedBox(qreal radius, QWidget *parent) : QWidget(parent), radius_(radius) {}

void RoundedBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the stroke inside the
    // widget: in a box 100 wide the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A colour that was not set is invalid, which here means no stroke, or no fill below.
    p.setPen(stroke_.isValid() ? QPen(stroke_, 1.0) : QPen(Qt::NoPen));
    p.setBrush(fill_.isValid() ? QBrush(fill_) : QBrush(Qt::NoBrush));
    p.drawRoundedRect(r, radius_, radius_);
}

Card::Card(const QString &title, const QString &symbol, QWidget *parent)
    : RoundedBox(10, parent), title_(title)
{
    setFill(colors::controlBackground(*this));
    QColor line = colors::primary(*this);
    line.setAlphaF(0.08f);
    setStroke(line);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(5);
    const QFont captionBold = panelFont(TextStyle::caption, QFont::DemiBold);
    const int side = QFontMetrics(captionBold).height();
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("cardSymbol"));
    icon->setProperty("symbol", symbol);
    icon->setPixmap(symbolPixmap(symbol, QSize(side, side), colors::secondary(*this), devicePixelRatioF()));
    auto *text = new QLabel(title.toUpper(), this);
    text->setObjectName(QStringLiteral("cardTitle"));
    text->setFont(captionBold);
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, colors::secondary(*this));
    text->setPalette(pal);
    titleRow->addWidget(icon);
    titleRow->addWidget(text);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    // Stays empty here; callers fill it through content(). The outer column takes ownership.
    content_ = new QVBoxLayout;
    content_->setSpacing(8);
    column->addLayout(content_);
}

// --- ElidingComboBox

void ElidingComboBox::paintEvent(QPaintEvent *)
{
    // Frame and arrow are drawn first, then the label from the same option with its text
    // shortened. Only this local option changes, so the item keeps its full text.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The icon shares the edit field with the text: a field of 120 with a 16-pixel icon leaves 100
    // for the words.
    const int iconRoom = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
    option.currentText =
        fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - iconRoom);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// --- RealSlider

RealSlider::RealSlider(double lowest, double highest, QWidget *parent)
    : QSlider(Qt::Horizontal, parent), lowest_(lowest), highest_(highest)
{
    setRange(0, positions);
    // An arrow key moves 300 positions, 1% of the range, and a page step 3000, or 10%.
    setSingleStep(positions / 100);
    setPageStep(positions / 10);
    setTracking(true);
}

// For a range of 0.5 to 2.0, position 10000 gives t = 1/3 and the value 1.0. Positions outside the
// slider are clamped first.
double RealSlider::realAt(int position) const
{
    const double t = double(std::clamp(position, 0, positions)) / positions;
    // Exact at both ends.
    return lowest_ * (1.0 - t) + highest_ * t;
}

int RealSlider::positionOf(double v) const
{
    // NaN would pass through the clamp and has no meaningful rounding, so it and the infinities
    // map to the low end.
    if (!std::isfinite(v))
        return 0;
    // Divides by the width of the range, so highest_ must be greater than lowest_. In a range of
    // 0.5 to 2.0, 1.0 gives 0.5 / 1.5 and position 10000.
    const double t = (std::clamp(v, lowest_, highest_) - lowest_) / (highest_ - lowest_);
    return int(std::lround(t * positions));
}

void RealSlider::showValue(double v)
{
    // Holds until the scope ends, so a value set by the program is not heard as a user's drag.
    const QSignalBlocker block(this);
    setValue(positionOf(v));
}

namespace
{

// The accessible face of a PanelCheckBox: a check box whose toggle action clicks it.
class CheckBoxAccessible : public QAccessibleWidget
{
public:
    explicit CheckBoxAccessible(QCheckBox *box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

    QString text(QAccessible::Text t) const override
    {
        // A name set explicitly on the widget wins over the label.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            // The label without its mnemonic marks ("&&" is a literal ampersand).
            QString name = box()->text();
            // The doubled mark is parked as a control character while single marks are removed,
            // then restored as one ampersand: "A && &B" becomes "A & B".
            name.replace(QLatin1String("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
            return name.replace(QChar(0x01), QLatin1Char('&'));
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = box()->checkState() == Qt::Checked;
        // A partially checked box reports mixed and not checked.
        s.checkStateMixed = box()->checkState() == Qt::PartiallyChecked;
        return s;
    }

    QStringList actionNames() const override
    {
        if (!widget()->isEnabled())
            return QAccessibleWidget::actionNames();
        return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        // Press is accepted too, though actionNames adds only Toggle.
        if (name == toggleAction() || name == pressAction()) {
            // A click, so that the panel hears it as it hears the mouse and Space; a disabled
            // box ignores it.
            box()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    // The cast holds because the constructor accepts nothing but a QCheckBox.
    QCheckBox *box() const { return static_cast<QCheckBox *>(widget()); }
};

} // namespace

PanelCheckBox::PanelCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    // Registered before anyone asks, so that Qt hands out this interface rather than making
    // its own (its factories, tried in turn, would answer for any QCheckBox first). Qt deletes
    // it with the box.
    QAccessible::registerAccessibleInterface(new CheckBoxAccessible(this));
}

} // namespace tavimor::ui
