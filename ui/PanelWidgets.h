#pragma once

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QSlider>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

// Small widgets and the look shared by the panel's parts.
namespace tavimor::ui
{

// Text styles of the panel, in pixels so that the panel keeps its proportions at any DPI.
enum class TextStyle { body, title3, subheadline, callout, caption };
QFont panelFont(TextStyle style, QFont::Weight weight = QFont::Normal);

namespace colors
{
QColor accent();
QColor listening(); // red status dot
QColor idle();      // green status dot
QColor secondary(const QWidget &w);
QColor controlBackground(const QWidget &w);
QColor primary(const QWidget &w);
} // namespace colors

// Word-wrapped text cut to at most `maxLines` lines, the last one ending in "…" when cut.
class LineLimitedLabel : public QWidget
{
public:
    LineLimitedLabel(int maxLines, QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return text_; }
    int maxLines() const { return maxLines_; }
    void setTextColor(const QColor &color);

    // The lines drawn at that width.
    QStringList shownLines(int width) const;
    QStringList shownLines() const { return shownLines(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString text_;
    int maxLines_;
};

// The filled circle beside the status.
class StatusDot : public QWidget
{
public:
    explicit StatusDot(QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor color_;
};

// A rounded rectangle behind its children: filled, and optionally stroked.
class RoundedBox : public QWidget
{
public:
    RoundedBox(qreal radius, QWidget *parent = nullptr);
    void setFill(const QColor &fill) { fill_ = fill; }
    void setStroke(const QColor &stroke) { stroke_ = stroke; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal radius_;
    QColor fill_;
    QColor stroke_;
};

// A titled group of settings: the title (upper-cased) with its icon, then the content.
class Card : public RoundedBox
{
public:
    Card(const QString &title, const QString &symbol, QWidget *parent = nullptr);
    QVBoxLayout *content() const { return content_; }
    const QString &title() const { return title_; }

private:
    QString title_;
    QVBoxLayout *content_;
};

// A pop-up picker whose closed face cuts a long entry with "…" (the open list shows it whole).
class ElidingComboBox : public QComboBox
{
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A check box that an accessibility tool can toggle: its "Toggle" (and "Press") action clicks
// it, as Space does. Qt's own interface for check boxes answers "Toggle" by flipping the box
// without a click, so the panel, which acts on clicks, never heard it.
class PanelCheckBox : public QCheckBox
{
public:
    PanelCheckBox(const QString &text, QWidget *parent = nullptr);
};

// A slider over a closed range of reals. The integer positions are fine enough (30000 over
// the range) that dragging is continuous: no step is coarser than a pixel.
class RealSlider : public QSlider
{
public:
    static constexpr int positions = 30000;
    RealSlider(double lowest, double highest, QWidget *parent = nullptr);

    double lowest() const { return lowest_; }
    double highest() const { return highest_; }
    double realValue() const { return realAt(value()); }
    // Shows the value, clamped to the range; emits nothing.
    void showValue(double v);
    double realAt(int position) const;
    int positionOf(double v) const;

private:
    double lowest_;
    double highest_;
};

} // namespace tavimor::ui
