/*
 * Turns SVG symbols from the compiled-in resources into icons and pixmaps. Drawing goes through
 * renderInto, which takes a parsed file from the cache in renderer and leaves the image
 * transparent when there is none. Symbols are then recoloured by tinted, using their shape as a
 * mask, while the program's icon skips that step and keeps its own colours.
 */
#include "ui/Symbols.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <memory>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initTavimorUiResources()
{
    Q_INIT_RESOURCE(tavimor_ui);
}

namespace tavimor::ui
{

namespace
{

QString pathOf(const QString &name)
{
    return QStringLiteral(":/tavimor/symbols/") + name + QStringLiteral(".svg");
}

// One parsed renderer per symbol; the UI runs on the main thread only.
QSvgRenderer *renderer(const QString &name)
{
    // The cache owns the renderers and drops none, so callers may use the raw pointer but must not
    // delete it. A file that fails to parse is stored as null and not tried again.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        // Must come before the file is read: a lookup made without the resources would store null
        // for good.
        initResources();
        auto r = std::make_shared<QSvgRenderer>(pathOf(name));
        it = cache.insert(name, r->isValid() ? r : nullptr);
    }
    return it->get();
}

// The symbol fitted into the image, centred, keeping its proportions.
void renderInto(QImage &image, const QString &name, qreal dpr)
{
    QSvgRenderer *svg = renderer(name);
    if (!svg)
        return;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The image is measured in device pixels, the layout in logical ones. An image of 40x40 at
    // ratio 2 is 20x20 logical; a 10x20 symbol then fits at full height, 5 in from the left.
    const QSizeF logical = QSizeF(image.size()) / dpr;
    QSizeF box = svg->defaultSize();
    box.scale(logical, Qt::KeepAspectRatio);
    const QRectF target((logical.width() - box.width()) / 2, (logical.height() - box.height()) / 2,
                        box.width(), box.height());
    // Relies on the image's own ratio still being 1, or the scale would apply twice; callers set
    // it after this returns.
    p.scale(dpr, dpr);
    svg->render(&p, target);
}

QImage tinted(const QString &name, QSize size, const QColor &color, qreal dpr)
{
    QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    renderInto(image, name, dpr);
    QPainter p(&image);
    // SourceIn keeps the drawn shape's alpha and replaces its colour, multiplying the two alphas:
    // a colour at 0.6 over a half-covered edge pixel gives 0.3.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    p.end();
    image.setDevicePixelRatio(dpr);
    return image;
}

// Renders the SVG afresh for each request instead of stretching a stored bitmap, so actualSize can
// grant whatever size is asked.
class SymbolEngine : public QIconEngine
{
public:
    SymbolEngine(QString name, QColor color) : name_(std::move(name)), color_(color) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        painter->drawImage(rect, tinted(name_, rect.size(), colorFor(mode), dpr));
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        return QPixmap::fromImage(tinted(name_, size, colorFor(mode), scale));
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override { return new SymbolEngine(name_, color_); }
    QString key() const override { return QStringLiteral("tavimor-symbol"); }
    bool isNull() override { return renderer(name_) == nullptr; }
    QString iconName() override { return name_; }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        QColor c = color_;
        // Scales the colour's own alpha, so one already at 0.6 drops to 0.24.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.4f);
        return c;
    }
    QString name_;
    QColor color_;
};

} // namespace

void initResources()
{
    // The static's initialiser runs once, which makes repeated calls cheap; the comma supplies a
    // value for the void call.
    static const bool done = (initTavimorUiResources(), true);
    (void)done;
}

bool hasSymbol(const QString &name)
{
    initResources();
    // The existence check comes first so that unknown names add no entries to the cache.
    return QFile::exists(pathOf(name)) && renderer(name) != nullptr;
}

QIcon symbolIcon(const QString &name, const QColor &color)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new SymbolEngine(name, color));
}

QPixmap symbolPixmap(const QString &name, QSize size, const QColor &color, qreal devicePixelRatio)
{
    return QPixmap::fromImage(tinted(name, size, color, devicePixelRatio));
}

QPixmap appIconPixmap(int side, qreal devicePixelRatio)
{
    QImage image(QSize(side, side) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    renderInto(image, QStringLiteral("app"), devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    return QPixmap::fromImage(image);
}

QIcon appIcon()
{
    QIcon icon;
    // Ready-made sizes, each rendered from the SVG, so that small icons are not scaled down from a
    // large one.
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(appIconPixmap(side));
    return icon;
}

} // namespace tavimor::ui
