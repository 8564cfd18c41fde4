#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// The icons the panel and the tray use, drawn as single-colour SVG symbols compiled into
// the program (a plain desktop's icon theme has none of them).
namespace tavimor::ui
{

// Registers the compiled-in resources; idempotent. Needed because they live in a static library.
void initResources();

// Whether a symbol of that name is compiled in ("waveform", "mic.fill", ...).
bool hasSymbol(const QString &name);

// The symbol drawn in one colour at any size; disabled icons are drawn faded.
QIcon symbolIcon(const QString &name, const QColor &color);
QPixmap symbolPixmap(const QString &name, QSize size, const QColor &color, qreal devicePixelRatio = 1.0);

// The program's own full-colour icon.
QIcon appIcon();
QPixmap appIconPixmap(int side, qreal devicePixelRatio = 1.0);

} // namespace tavimor::ui
