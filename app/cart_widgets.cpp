/*
 * Draws the cart screen's custom widgets with QPainter: buttons, input-like fields, chips, remote
 * pictures, animated images and the cart rows built from them. The shared painters
 * drawSoftShadow() and drawIcon() work from sizes given by the caller, and the button types build
 * on TapButton, which drops a click once the finger has moved too far. Setters compare before they
 * store, so repeated updates with the same data cost little. A cart row turns its JSON line into
 * paragraphs, keeps their text layouts and heights in mutable caches, and fills these on demand
 * from either a height query or a paint. Whatever changes the paragraphs therefore has to drop
 * those caches first.
 */
#include "cart_widgets.h"

#include "app_config.h"
#include "services/kiosk_localization.h"
#include "widgets/kiosk_fonts.h"
#include "widgets/kiosk_theme.h"
#include "platform/price_format.h"

#include <QDebug>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QTimerEvent>
#include <QVariantAnimation>
#include <QtMath>
#include <cmath>
#include <chrono>

using namespace std::chrono_literals;

namespace CartUi {

// ---------------------------------------------------------------- prices, switches

QString formatPrice(const Json &value) { return PriceFormat::formatValue(value); }
QString formatPrice(double amount) { return PriceFormat::format(amount); }

// The fallback replaces a null value only. A member that holds an empty string comes back as an
// empty string, so callers that treat empty as missing test for it themselves, as setLine() does.
QString textOf(const Json &object, const char *key, const QString &fallback)
{
    const Json &v = JsonUtil::member(object, key);
    if (v.is_null())
        return fallback;
    return valueText(v);
}

// Null becomes an empty string rather than the word null. A JSON string gives its plain
// characters, and any other kind goes through its text form.
QString valueText(const Json &v)
{
    if (v.is_null())
        return QString();
    return v.is_string() ? JsonUtil::toQ(v.get<std::string>()) : JsonUtil::textForm(v);
}

// ---------------------------------------------------------------- shadow

void drawSoftShadow(QPainter &p, const QRect &card, int radius, int spread)
{
    // A painter without a device has no pixel ratio to ask for, so 1.0 stands in.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const int c = radius + spread; // a corner slice, in logical pixels
    // Two corner slices with a single pixel column between them. With radius 14 and spread 6, c is
    // 20 and t is 41: columns 0 to 19 are the left corner, 20 is the stretchable middle and 21 to
    // 40 the right corner.
    const int t = 2 * c + 1;
    // Tiles are kept for the life of the process and shared by all callers, so a shadow is
    // rendered once and then only copied. The pixel ratio belongs in the key because a tile made
    // for one ratio has the wrong number of pixels for another.
    static QHash<QString, QPixmap> tiles;
    const QString key = QStringLiteral("%1/%2/%3").arg(radius).arg(spread).arg(dpr);
    QPixmap tile = tiles.value(key);
    if (tile.isNull()) {
        QImage img(QSize(t, t) * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        QPainter tp(&img);
        tp.setRenderHint(QPainter::Antialiasing);
        tp.setBrush(Qt::NoBrush);
        // The size works out to twice the radius, since t is 2 * (radius + spread) + 1. The inner
        // shape is thus just its four rounded corners put together, which is all that nine-slice
        // drawing needs.
        const QRectF inner(spread + 0.5, spread + 0.5, t - 2 * spread - 1, t - 2 * spread - 1);
        // One outline per pixel of spread, each a step further out and fainter. With a spread of
        // 10 the alpha is 26 at i = 1, 15 at i = 5 and 2 at i = 10, in integer arithmetic. A
        // spread of 0 skips the loop, so the division never sees zero.
        for (int i = 1; i <= spread; ++i) {
            tp.setPen(QPen(QColor(15, 23, 42, qMax(2, 28 - 26 * i / spread)), 1));
            tp.drawRoundedRect(inner.adjusted(-i + 0.5, -i + 0.5, i - 0.5, i - 0.5), radius + i, radius + i);
        }
        // The painter must be finished before its image is converted, so that the tile holds the
        // complete drawing.
        tp.end();
        tile = QPixmap::fromImage(img);
        tiles.insert(key, tile);
    }
    const QRect out = card.adjusted(-spread, -spread, spread, spread);
    // Equals the card's width less twice the radius, because the spread cancels out. A card
    // narrower or lower than two radii gives a negative middle and gets no shadow at all.
    const int midW = out.width() - 2 * c;
    const int midH = out.height() - 2 * c;
    if (midW < 0 || midH < 0)
        return;
    // Source rectangles of a pixmap count device pixels while the targets count logical ones, so
    // only the source side is multiplied by the ratio.
    const auto src = [dpr](int x, int y, int w, int h) { return QRectF(x * dpr, y * dpr, w * dpr, h * dpr); };
    // Corners.
    p.drawPixmap(QRectF(out.left(), out.top(), c, c), tile, src(0, 0, c, c));
    // QRect::right() is the last column inside the rectangle, not the edge after it. The + 1 here
    // and on bottom() below makes up for that; without it the shadow would sit a pixel too far in.
    p.drawPixmap(QRectF(out.right() + 1 - c, out.top(), c, c), tile, src(c + 1, 0, c, c));
    p.drawPixmap(QRectF(out.left(), out.bottom() + 1 - c, c, c), tile, src(0, c + 1, c, c));
    p.drawPixmap(QRectF(out.right() + 1 - c, out.bottom() + 1 - c, c, c), tile, src(c + 1, c + 1, c, c));
    // Edges: the tile's middle column or row, stretched; only the outer
    // spread is drawn, the card covers the rest.
    p.drawPixmap(QRectF(out.left() + c, out.top(), midW, spread), tile, src(c, 0, 1, spread));
    p.drawPixmap(QRectF(out.left() + c, out.bottom() + 1 - spread, midW, spread), tile, src(c, t - spread, 1, spread));
    p.drawPixmap(QRectF(out.left(), out.top() + c, spread, midH), tile, src(0, c, spread, 1));
    p.drawPixmap(QRectF(out.right() + 1 - spread, out.top() + c, spread, midH), tile, src(t - spread, c, spread, 1));
}

// ---------------------------------------------------------------- icons

namespace {
// The round cap also matters for drawPoint(): a point comes out as a round dot as wide as the pen,
// which the Business and Info icons use.
QPen strokePen(const QColor &c, qreal w) { return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }
} // namespace

// Shapes are given as fractions of a square, 0 to 1 from the top left, so one description serves
// all sizes. Arc and chord angles are in sixteenths of a degree, counted counter-clockwise from
// three o'clock.
void drawIcon(QPainter &p, Icon icon, const QRectF &rect, const QColor &c)
{
    // Cases below change pen and brush freely; the restore() at the end gives the caller its own
    // state back. A case must therefore leave with break, not return.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = qMin(rect.width(), rect.height());
    // The largest square centred in the rectangle, so icons are never stretched. A 40 by 20
    // rectangle gives a 20 pixel square that starts 10 pixels in from the left.
    const QRectF r(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
    // Lines grow with the icon, for instance 2 pixels at size 24, but stop thinning at 1.2 so that
    // small icons stay legible.
    const qreal w = qMax<qreal>(1.2, s / 12.0);
    auto at = [&](qreal fx, qreal fy) { return QPointF(r.left() + fx * s, r.top() + fy * s); };
    auto box = [&](qreal x, qreal y, qreal bw, qreal bh) { return QRectF(r.left() + x * s, r.top() + y * s, bw * s, bh * s); };
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case Icon::Back:
    case Icon::Forward: {
        const bool back = icon == Icon::Back;
        // The two arrows mirror each other: each fraction of one is 1 minus that of the other.
        const qreal tip = back ? 0.18 : 0.82, tail = back ? 0.84 : 0.16, wing = back ? 0.46 : 0.54;
        p.setPen(strokePen(c, w * 1.3));
        p.drawLine(at(tip, 0.5), at(tail, 0.5));
        p.drawLine(at(tip, 0.5), at(wing, 0.2));
        p.drawLine(at(tip, 0.5), at(wing, 0.8));
        break;
    }
    case Icon::Person:
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        p.drawEllipse(box(0.32, 0.1, 0.36, 0.36));
        // Only the upper half of this ellipse is drawn. Its box reaches down to 1.22, outside the
        // square, but the visible half ends at 0.87.
        p.drawChord(box(0.14, 0.52, 0.72, 0.7), 0, 180 * 16);
        break;
    case Icon::Keyboard: {
        p.drawRoundedRect(box(0.06, 0.24, 0.88, 0.54), s * 0.08, s * 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 5; ++col)
                p.drawRect(box(0.16 + col * 0.15, 0.34 + row * 0.13, 0.08, 0.07));
        p.drawRect(box(0.3, 0.62, 0.4, 0.07));
        break;
    }
    case Icon::Restaurant:
    case Icon::Dinner: {
        if (icon == Icon::Dinner) {
            p.drawEllipse(box(0.28, 0.2, 0.44, 0.6));
            p.drawEllipse(box(0.37, 0.32, 0.26, 0.36));
        }
        // With the plate in the middle, fork and knife move out to the sides; without it they
        // stand closer together.
        const qreal fx = icon == Icon::Dinner ? 0.14 : 0.3, kx = icon == Icon::Dinner ? 0.86 : 0.7;
        p.drawLine(at(fx, 0.12), at(fx, 0.88));
        p.drawLine(at(fx - 0.07, 0.12), at(fx - 0.07, 0.36));
        p.drawLine(at(fx + 0.07, 0.12), at(fx + 0.07, 0.36));
        // Starting at nine o'clock and running half a turn gives the lower half, which joins the
        // ends of the two outer prongs to the handle.
        p.drawArc(box(fx - 0.07, 0.24, 0.14, 0.16), 180 * 16, 180 * 16);
        QPainterPath knife(at(kx, 0.88));
        knife.lineTo(at(kx, 0.12));
        knife.quadTo(at(kx + 0.1, 0.3), at(kx, 0.5));
        p.drawPath(knife);
        break;
    }
    case Icon::Bag:
    case Icon::BagOutline:
    case Icon::Basket: {
        if (icon == Icon::Basket) {
            QPainterPath basket(at(0.1, 0.42));
            basket.lineTo(at(0.9, 0.42));
            basket.lineTo(at(0.78, 0.86));
            basket.lineTo(at(0.22, 0.86));
            basket.closeSubpath();
            p.drawPath(basket);
            p.drawLine(at(0.3, 0.42), at(0.44, 0.14));
            p.drawLine(at(0.7, 0.42), at(0.56, 0.14));
            p.drawLine(at(0.38, 0.54), at(0.4, 0.74));
            p.drawLine(at(0.62, 0.54), at(0.6, 0.74));
            break;
        }
        if (icon == Icon::Bag) {
            p.setBrush(c);
            p.drawRoundedRect(box(0.16, 0.34, 0.68, 0.56), s * 0.06, s * 0.06);
            p.setBrush(Qt::NoBrush);
        } else {
            p.drawRoundedRect(box(0.16, 0.34, 0.68, 0.56), s * 0.06, s * 0.06);
        }
        // The handle is the upper half of an ellipse whose centre is at 0.34, so both ends land
        // exactly on the top edge of the bag.
        p.drawArc(box(0.34, 0.12, 0.32, 0.44), 0, 180 * 16);
        break;
    }
    case Icon::Qr: {
        p.setPen(strokePen(c, w * 0.9));
        // Three framed squares take three of the corners, and loose blocks fill the fourth. The
        // solid core is centred, as 0.1 + 0.14 + 0.1 makes up the 0.34 of the frame.
        for (const QPointF &o : {at(0.1, 0.1), at(0.56, 0.1), at(0.1, 0.56)}) {
            p.drawRect(QRectF(o, QSizeF(s * 0.34, s * 0.34)));
            p.fillRect(QRectF(o + QPointF(s * 0.1, s * 0.1), QSizeF(s * 0.14, s * 0.14)), c);
        }
        p.fillRect(box(0.6, 0.6, 0.12, 0.12), c);
        p.fillRect(box(0.78, 0.78, 0.12, 0.12), c);
        p.fillRect(box(0.78, 0.56, 0.12, 0.1), c);
        p.fillRect(box(0.56, 0.8, 0.1, 0.1), c);
        break;
    }
    case Icon::Category: {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(box(0.14, 0.14, 0.32, 0.32));
        QPainterPath tri(at(0.7, 0.12));
        tri.lineTo(at(0.88, 0.46));
        tri.lineTo(at(0.52, 0.46));
        tri.closeSubpath();
        p.drawPath(tri);
        p.drawRect(box(0.14, 0.56, 0.3, 0.3));
        p.drawRoundedRect(box(0.54, 0.56, 0.32, 0.3), s * 0.06, s * 0.06);
        break;
    }
    case Icon::Shop: {
        p.drawRect(box(0.16, 0.46, 0.68, 0.42));
        QPainterPath awning(at(0.08, 0.46));
        awning.lineTo(at(0.2, 0.16));
        awning.lineTo(at(0.8, 0.16));
        awning.lineTo(at(0.92, 0.46));
        awning.closeSubpath();
        p.drawPath(awning);
        p.drawRect(box(0.42, 0.62, 0.16, 0.26));
        break;
    }
    case Icon::Bolt: {
        QPainterPath bolt(at(0.58, 0.06));
        bolt.lineTo(at(0.22, 0.56));
        bolt.lineTo(at(0.48, 0.56));
        bolt.lineTo(at(0.4, 0.94));
        bolt.lineTo(at(0.78, 0.42));
        bolt.lineTo(at(0.52, 0.42));
        bolt.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(bolt);
        break;
    }
    case Icon::Star: {
        QPainterPath star;
        for (int i = 0; i < 10; ++i) {
            // Ten points at 36 degree steps, starting at the top, alternate between an outer and
            // an inner radius. The centre is at 0.53 because the upper spike reaches further than
            // the lower ones: the star spans about 0.08 to 0.89 in height.
            const qreal rad = (i % 2 == 0) ? 0.45 : 0.19;
            const qreal a = -M_PI / 2 + i * M_PI / 5;
            const QPointF pt = at(0.5 + rad * std::cos(a), 0.53 + rad * std::sin(a));
            if (i == 0)
                star.moveTo(pt);
            else
                star.lineTo(pt);
        }
        star.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(star);
        break;
    }
    case Icon::Close:
        p.setPen(strokePen(c, w * 1.2));
        p.drawLine(at(0.24, 0.24), at(0.76, 0.76));
        p.drawLine(at(0.76, 0.24), at(0.24, 0.76));
        break;
    case Icon::Plus:
        p.setPen(strokePen(c, w * 1.4));
        p.drawLine(at(0.5, 0.2), at(0.5, 0.8));
        p.drawLine(at(0.2, 0.5), at(0.8, 0.5));
        break;
    case Icon::Minus:
        p.setPen(strokePen(c, w * 1.4));
        p.drawLine(at(0.2, 0.5), at(0.8, 0.5));
        break;
    case Icon::Bin:
        p.drawLine(at(0.16, 0.24), at(0.84, 0.24));
        p.drawLine(at(0.38, 0.24), at(0.42, 0.12));
        p.drawLine(at(0.42, 0.12), at(0.58, 0.12));
        p.drawLine(at(0.58, 0.12), at(0.62, 0.24));
        p.drawRoundedRect(box(0.24, 0.3, 0.52, 0.6), s * 0.05, s * 0.05);
        p.drawLine(at(0.42, 0.42), at(0.42, 0.78));
        p.drawLine(at(0.58, 0.42), at(0.58, 0.78));
        break;
    case Icon::FastFood:
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        p.drawChord(box(0.12, 0.16, 0.76, 0.56), 0, 180 * 16);
        p.drawRoundedRect(box(0.1, 0.5, 0.8, 0.08), s * 0.04, s * 0.04);
        p.drawRoundedRect(box(0.14, 0.64, 0.72, 0.18), s * 0.06, s * 0.06);
        break;
    case Icon::HandCoin:
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        p.drawEllipse(box(0.5, 0.08, 0.3, 0.3));
        // The hand is made of open outlines, and drawPath() would fill those as if they were
        // closed, so the brush used for the coin has to be cleared first.
        p.setBrush(Qt::NoBrush);
        p.setPen(strokePen(c, w));
        {
            QPainterPath hand(at(0.06, 0.66));
            hand.lineTo(at(0.3, 0.56));
            hand.quadTo(at(0.46, 0.52), at(0.58, 0.62));
            hand.lineTo(at(0.4, 0.66));
            hand.moveTo(at(0.42, 0.7));
            hand.lineTo(at(0.72, 0.64));
            hand.quadTo(at(0.86, 0.58), at(0.94, 0.62));
            hand.lineTo(at(0.62, 0.86));
            hand.lineTo(at(0.06, 0.86));
            p.drawPath(hand);
        }
        break;
    case Icon::Badge:
        p.drawRoundedRect(box(0.08, 0.2, 0.84, 0.6), s * 0.08, s * 0.08);
        p.drawEllipse(box(0.18, 0.34, 0.2, 0.2));
        p.drawLine(at(0.5, 0.38), at(0.8, 0.38));
        p.drawLine(at(0.5, 0.54), at(0.74, 0.54));
        p.drawLine(at(0.18, 0.66), at(0.4, 0.66));
        break;
    case Icon::Business:
        p.drawRect(box(0.16, 0.14, 0.42, 0.74));
        p.drawRect(box(0.58, 0.4, 0.26, 0.48));
        for (int i = 0; i < 3; ++i) {
            p.drawPoint(at(0.3, 0.28 + i * 0.18));
            p.drawPoint(at(0.44, 0.28 + i * 0.18));
        }
        break;
    case Icon::Work:
        p.drawRoundedRect(box(0.1, 0.3, 0.8, 0.56), s * 0.06, s * 0.06);
        p.drawRect(box(0.36, 0.16, 0.28, 0.14));
        p.drawLine(at(0.1, 0.54), at(0.9, 0.54));
        break;
    case Icon::Tap:
        p.drawEllipse(box(0.32, 0.08, 0.24, 0.24));
        {
            QPainterPath finger(at(0.44, 0.36));
            finger.lineTo(at(0.44, 0.64));
            finger.lineTo(at(0.3, 0.56));
            finger.lineTo(at(0.44, 0.9));
            finger.lineTo(at(0.8, 0.9));
            finger.lineTo(at(0.8, 0.56));
            finger.lineTo(at(0.56, 0.5));
            finger.lineTo(at(0.56, 0.36));
            p.drawPath(finger);
        }
        break;
    case Icon::Info:
        p.drawEllipse(box(0.08, 0.08, 0.84, 0.84));
        p.drawLine(at(0.5, 0.44), at(0.5, 0.74));
        p.drawPoint(at(0.5, 0.3));
        break;
    case Icon::Box:
        p.drawRect(box(0.14, 0.36, 0.72, 0.5));
        p.drawLine(at(0.14, 0.36), at(0.28, 0.16));
        p.drawLine(at(0.86, 0.36), at(0.72, 0.16));
        p.drawLine(at(0.28, 0.16), at(0.72, 0.16));
        p.drawLine(at(0.5, 0.36), at(0.5, 0.16));
        break;
    }
    p.restore();
}

// The size is in logical pixels. At size 24 and ratio 2 the pixmap holds 48 by 48 device pixels,
// yet it is still painted and laid out as 24.
QPixmap iconPixmap(Icon icon, const QColor &colour, int size, qreal dpr)
{
    QPixmap px(QSize(size, size) * dpr);
    px.setDevicePixelRatio(dpr);
    px.fill(Qt::transparent);
    QPainter p(&px);
    drawIcon(p, icon, QRectF(0, 0, size, size), colour);
    return px;
}

// ---------------------------------------------------------------- pictures

void TapButton::mousePressEvent(QMouseEvent *event)
{
    // Screen coordinates are used because the button may itself move with scrolling content under
    // the finger. Its local coordinates would then hardly change and the drag would go unnoticed.
    _pressAt = event->globalPosition();
    _dragged = false;
    QAbstractButton::mousePressEvent(event);
}

// Past kDragSlop the press counts as a drag for good: moving back to the start does not make it a
// tap again, since _dragged is cleared only by a release or a new press.
void TapButton::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragged && (event->globalPosition() - _pressAt).manhattanLength() > kDragSlop) {
        _dragged = true;
        setDown(false);
    }
    // The base class must not see these moves. It presses the button down again while the pointer
    // is inside it, which would undo the setDown(false) above.
    if (_dragged) {
        event->accept();
        return;
    }
    QAbstractButton::mouseMoveEvent(event);
}

void TapButton::mouseReleaseEvent(QMouseEvent *event)
{
    // The distance is measured again because a quick flick can end without a move event in
    // between. Skipping the base handler is what keeps clicked() from being emitted.
    if (_dragged || (event->globalPosition() - _pressAt).manhattanLength() > kDragSlop) {
        _dragged = false;
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

PictureBox::PictureBox(QSize size, int radius, Icon fallback, QWidget *parent)
    : TapButton(parent), _size(size), _radius(radius), _fallback(fallback)
{
    setFixedSize(size);
    setFocusPolicy(Qt::NoFocus);
    // The cache announces the pictures of all boxes through one signal, so each box compares the
    // key with its own request. Testing for a null pixmap keeps a repeated signal from starting
    // the fade again. Having this as context ends the connection together with the box.
    connect(&NetworkImageCache::instance(), &NetworkImageCache::ready, this, [this](const QString &key) {
        if (!_url.isEmpty() && _pixmap.isNull() && key == _request().key())
            _take(/*fade=*/true);
    });
}

// Decoded to the box's height (food pictures are mostly wider than tall, so
// the crop to fill keeps them sharp), kept on disk as the catalogue keeps them.
ImageRequest PictureBox::_request() const
{
    // An explicit decode width takes precedence and leaves the height at 0. Otherwise the height
    // is given in device pixels: a box 96 high at ratio 1.5 asks for 144. The ready handler
    // compares keys built here, so fetching and matching have to use the same request.
    if (_decodeWidth > 0)
        return ImageRequest{_url, QSize(_decodeWidth, 0), 600};
    return ImageRequest{_url, QSize(0, int(std::lround(_size.height() * devicePixelRatioF()))), 600};
}

// Setting the same address again keeps the loaded picture, which lets rows call this on every
// refresh without flicker. A new address drops the old picture at once, so it is never shown for
// another product.
void PictureBox::setUrl(const QString &url)
{
    if (url == _url)
        return;
    _url = url;
    _pixmap = QPixmap();
    _failed = false;
    // A picture taken without a fade is painted at this opacity, because _take() touches it only
    // when fading.
    _opacity = 1.0;
    // A hidden box does not ask for its picture; showEvent() does so once the box appears.
    if (isVisible())
        _take(/*fade=*/false);
    update();
}

void PictureBox::showEvent(QShowEvent *event)
{
    TapButton::showEvent(event);
    if (_pixmap.isNull())
        _take(/*fade=*/false);
}

// Asks the cache for the picture and keeps it if there is one. A null result leaves the box
// without a picture, and the state then tells paintEvent() whether to stay blank while loading or
// to show the fallback icon. The ready signal leads back here with a fade.
void PictureBox::_take(bool fade)
{
    if (_url.isEmpty())
        return;
    NetworkImageCache::State state = NetworkImageCache::State::Loading;
    const QPixmap px = NetworkImageCache::instance().get(_request(), &state);
    _failed = state == NetworkImageCache::State::Failed;
    if (!px.isNull()) {
        _pixmap = px;
        if (fade) {
            // The animation is made on first use and then reused, since many boxes get their
            // picture at once and never fade. It is a child of the box and is deleted with it.
            if (!_fade) {
                _fade = new QVariantAnimation(this);
                _fade->setDuration(100);
                _fade->setStartValue(0.0);
                _fade->setEndValue(1.0);
                connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
                    _opacity = v.toReal();
                    update();
                });
            }
            // Starts out invisible, so that no paint shows the picture at full strength before the
            // first step of the fade.
            _opacity = 0;
            _fade->start();
        }
    }
    update();
}

void PictureBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath clip;
    clip.addRoundedRect(r, _radius, _radius);
    // Filled before the opacity is set, so the background stays solid and the picture fades in on
    // top of it.
    if (_background.alpha() > 0)
        p.fillPath(clip, _background);
    if (!_pixmap.isNull()) {
        p.setClipPath(clip);
        p.setOpacity(_opacity);
        paintFitted(p, rect(), _pixmap, NetworkImage::Fit::Cover);
        return;
    }
    // Nothing to show yet while it loads; the icon without an address or after a failure.
    if (_url.isEmpty() || _failed) {
        // Without a set size the icon takes half of the shorter side, 48 pixels in a 96 pixel box.
        const int icon = _fallbackSize > 0 ? _fallbackSize : int(qMin(r.width(), r.height()) * 0.5);
        drawIcon(p, _fallback, QRectF(r.center().x() - icon / 2.0, r.center().y() - icon / 2.0, icon, icon),
                 QColor(0xFF9E9E9Eu));
    }
}

// ---------------------------------------------------------------- painted button

PaintedButton::PaintedButton(QWidget *parent) : TapButton(parent)
{
    // Without focus, a tap on the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    _font = KioskFonts::textFont(15, QFont::DemiBold);
}

void PaintedButton::setColours(QColor background, QColor foreground, QColor border)
{
    if (background == _bg && foreground == _fg && border == _border)
        return;
    _bg = background;
    _fg = foreground;
    _border = border;
    update();
}

void PaintedButton::setIcon(std::optional<Icon> icon, int iconSize)
{
    if (icon == _icon && iconSize == _iconSize)
        return;
    _icon = icon;
    _iconSize = iconSize;
    update();
}

// The timer runs only while the button is busy. An id of 0 means no timer, and the checks on it
// keep a second timer from being started or a missing one from being killed.
void PaintedButton::setBusy(bool busy)
{
    if (busy == _busy)
        return;
    _busy = busy;
    // At 16 ms a tick and 8 degrees a step, one turn takes 45 ticks, or about 0.7 seconds.
    if (busy && !_spinTimer)
        _spinTimer = startTimer(16);
    if (!busy && _spinTimer) {
        killTimer(_spinTimer);
        _spinTimer = 0;
    }
    update();
}

void PaintedButton::timerEvent(QTimerEvent *event)
{
    // Other timer ids belong to the base class, which uses timers of its own, for instance for
    // auto-repeat.
    if (event->timerId() == _spinTimer) {
        _angle = (_angle + 8) % 360;
        update();
        return;
    }
    TapButton::timerEvent(event);
}

// A valid _hint overrides the measurement. Otherwise a text 60 wide with a 20 pixel icon asks for
// 60 + 20 + 8 + 28 = 116; the gap of 8 counts only when both are present.
QSize PaintedButton::sizeHint() const
{
    if (_hint.isValid())
        return _hint;
    const QFontMetrics fm(_font);
    const int iconW = _icon ? (_iconSize > 0 ? _iconSize : fm.height()) : 0;
    const int textW = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    return {textW + iconW + (iconW && textW ? 8 : 0) + 28, qMax(fm.height(), iconW) + 18};
}

// Tries one line first, from the font's own size down to oneLineMin, and goes to two smaller lines
// only if that fails. For a 26 pixel font with minimums 18 and 16, that means one line at 26 to
// 18, then two lines at 18 to 16. The result is a reference into the cache passed in, so it must
// not outlive that cache.
const ShrinkText::Fit &fitShrinking(ShrinkText::Cache &cache, const QString &text, const QFont &font, QSize box,
                                    int oneLineMin, int twoLineMin)
{
    // A font sized in points reports -1 here, hence the lower limit. The qMin() calls below keep
    // the minimum from exceeding the starting size when the font is already small.
    const int px = qMax(1, font.pixelSize());
    const ShrinkText::Fit &one = cache.get(text, font, box, px, qMin(px, oneLineMin), 1);
    // One line alone is not proof of a fit, as it may have been shortened. It is accepted only if
    // it equals the whole text, compared with whitespace simplified.
    if (one.lines.size() == 1 && one.lines.first() == text.simplified())
        return one;
    return cache.get(text, font, box, qMin(px, qMax(oneLineMin, twoLineMin)), qMin(px, twoLineMin), 2);
}

// Both minimums are the same, so the two-line attempt is made at _shrinkMin only.
const ShrinkText::Fit &PaintedButton::_fitted(int room, int height) const
{
    return fitShrinking(_fits, text(), _font, QSize(room, height), _shrinkMin, _shrinkMin);
}

// Leaves 6 pixels on either side plus the icon and its gap. A button 120 wide with a 20 pixel icon
// has 80 left for text; the lower limit of 1 covers a button that has not been given a width yet.
int PaintedButton::_textRoom() const
{
    const QFontMetrics fm(_font);
    const int iconW = _icon ? (_iconSize > 0 ? _iconSize : fm.height()) : 0;
    return qMax(1, width() - 12 - (iconW ? iconW + 8 : 0));
}

QString PaintedButton::shownText() const
{
    if (text().isEmpty())
        return {};
    if (_shrinkMin > 0)
        return _fitted(_textRoom(), height() - 4).lines.join(QLatin1Char('\n'));
    return QFontMetrics(_font).elidedText(text(), Qt::ElideRight, _textRoom() + 1);
}

// Three ways of drawing, tried in this order: a busy button shows only its spinner, a shrinking
// one without an icon shows fitted text, and the rest show icon and text centred as one group.
void PaintedButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A busy button is not dimmed even when disabled, so its spinner stays clear.
    if (!isEnabled() && !_busy)
        p.setOpacity(0.55);
    const qreal bw = _border.alpha() > 0 ? _borderWidth : 0;
    // A stroke is centred on its outline, so moving the outline in by half its width keeps the
    // whole border inside the widget.
    const QRectF r = QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
    // A negative radius asks for fully round ends: a 44 by 44 button gets 22 and becomes a circle.
    const qreal radius = _radius < 0 ? r.height() / 2 : _radius;
    p.setPen(bw > 0 ? QPen(_border, bw) : QPen(Qt::NoPen));
    p.setBrush(isDown() ? _bg.darker(108) : _bg);
    p.drawRoundedRect(r, radius, radius);
    if (_busy) {
        const qreal d = qMin<qreal>(22, r.height() * 0.5);
        const QRectF arc(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
        p.setPen(QPen(_fg, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Positive angles run counter-clockwise, so the minus sign makes the growing angle turn
        // the spinner clockwise. The arc covers three quarters of the circle.
        p.drawArc(arc, -_angle * 16, 270 * 16);
        return;
    }
    p.setFont(_font);
    const QFontMetrics fm(_font);
    const int iconW = _icon ? (_iconSize > 0 ? _iconSize : fm.height()) : 0;
    if (_shrinkMin > 0 && !text().isEmpty() && !_icon) {
        const int room = _textRoom();
        p.setPen(_fg);
        ShrinkText::draw(p, QRect(int(r.center().x() - room / 2.0), int(r.top()) + 2, room, int(r.height()) - 4),
                         _fitted(room, int(r.height()) - 4), Qt::AlignCenter);
        return;
    }
    const int textW = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const int gap = iconW && textW ? 8 : 0;
    // When space is short, only the text gives way. With a 20 pixel icon, a gap of 8 and a text of
    // 100 in a width of 120, the total is cut from 128 to 108, which leaves 80 for the text.
    const qreal total = qMin<qreal>(iconW + gap + textW, r.width() - 12);
    qreal x = r.center().x() - total / 2;
    auto drawIconAt = [&](qreal ix) {
        drawIcon(p, *_icon, QRectF(ix, r.center().y() - iconW / 2.0, iconW, iconW), _fg);
    };
    if (_icon && !_iconAfter) {
        drawIconAt(x);
        x += iconW + gap;
    }
    if (textW) {
        p.setPen(_fg);
        const qreal room = total - (_icon ? iconW + gap : 0);
        // The extra pixel makes up for rounding down, so a text that just fits is not given an
        // ellipsis.
        p.drawText(QRectF(x, r.top(), room, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(text(), Qt::ElideRight, int(room) + 1));
        x += room + gap;
    }
    if (_icon && _iconAfter)
        drawIconAt(x);
}

// ---------------------------------------------------------------- tap field

TapField::TapField(Icon icon, bool large, QWidget *parent) : TapButton(parent), _icon(icon), _large(large)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Layouts ask for heightForWidth() only when the size policy says so; without this flag the
    // room for wrapped help text would not follow the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Of the four texts only the help enters heightForWidth(), so a change of label, value or hint
// does not need the updateGeometry() call here.
void TapField::setContent(const QString &label, const QString &value, const QString &hint, const QString &help)
{
    if (label == _label && value == _value && hint == _hint && help == _help)
        return;
    const bool relayout = help != _help;
    _label = label;
    _value = value;
    _hint = hint;
    _help = help;
    setText(value);
    if (relayout)
        updateGeometry();
    update();
}

void TapField::setInvalid(bool invalid)
{
    if (invalid != _invalid) {
        _invalid = invalid;
        update();
    }
}

// The widget must not be null. Changing its parent hides it, so it has to be shown afterwards, and
// it gets its place only in resizeEvent().
void TapField::setTrailing(QWidget *w)
{
    _trailing = w;
    w->setParent(this);
}

QSize TapField::sizeHint() const { return {300, heightForWidth(300)}; }

int TapField::heightForWidth(int w) const { return boxHeight() + _helpHeight(w); }

// The 4 pixels are the margins of _helpRect(), 2 above the text and 2 below. Both functions have
// to change together, or the help is cut off or leaves a gap.
int TapField::_helpHeight(int w) const
{
    if (_help.isEmpty())
        return 0;
    return 4 + _helpFit(w).height();
}

// The height goes in as 0 because it is the result here, read back by _helpHeight(). The width
// leaves 12 pixels on each side.
const ShrinkText::Fit &TapField::_helpFit(int w) const
{
    return fitShrinking(_fits, _help, KioskFonts::textFont(12), QSize(qMax(1, w - 24), 0), 11, 10);
}

QFont TapField::_valueFont() const
{
    return _large ? KioskFonts::displayFont(26) : KioskFonts::textFont(16, QFont::Medium);
}

// Text starts at 46, or at 52 with the large icon: 14 before it, its width and 10 after. On the
// right it stops short of the trailing widget, or else of the tap icon that paintEvent() draws 34
// pixels from the edge.
QRect TapField::_labelRect() const
{
    const int iconSize = _large ? 28 : 22;
    const int x = 14 + iconSize + 10;
    const int right = _trailing ? _trailing->x() - 6 : width() - (_tapIcon ? 40 : 10);
    return QRect(x, 4, qMax(1, right - x), 17);
}

// Without a label the value is centred in the whole box. With one it starts at 22, just under the
// label, which ends at 21.
QRect TapField::_valueRect() const
{
    const QRect l = _labelRect();
    if (_label.isEmpty())
        return QRect(l.x(), 2, l.width(), boxHeight() - 4);
    return QRect(l.x(), 22, l.width(), boxHeight() - 23);
}

QRect TapField::_helpRect(int w) const { return QRect(12, boxHeight() + 2, qMax(1, w - 24), _helpHeight(w) - 2); }

const ShrinkText::Fit &TapField::_labelFit() const
{
    return fitShrinking(_fits, _label, KioskFonts::textFont(12, QFont::Medium), _labelRect().size(), 10, 10);
}

// An empty value is replaced by the hint, fitted by the same rules; paintEvent() tells them apart
// by colour only.
const ShrinkText::Fit &TapField::_valueFit() const
{
    const QString shown = _value.isEmpty() ? _hint : _value;
    const QFont f = _valueFont();
    return fitShrinking(_fits, shown, f, _valueRect().size(), _large ? 18 : 13, _large ? 16 : 11);
}

QString TapField::shownLabel() const { return _label.isEmpty() ? QString() : _labelFit().lines.join(QLatin1Char('\n')); }
QString TapField::shownValue() const { return _valueFit().lines.join(QLatin1Char('\n')); }
QString TapField::shownHelp() const { return _help.isEmpty() ? QString() : _helpFit(width()).lines.join(QLatin1Char('\n')); }

// Centred on the box and not on the widget, whose height also includes the help text below.
void TapField::resizeEvent(QResizeEvent *)
{
    if (_trailing)
        _trailing->move(width() - _trailing->width() - 8, (boxHeight() - _trailing->height()) / 2);
}

void TapField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor red = QColor::fromRgba(Theme::kCartError);
    const QColor grey = QColor::fromRgba(Theme::kCartGrey);
    const QRectF box(0.75, 0.75, width() - 1.5, boxHeight() - 1.5);
    p.setPen(QPen(_invalid ? red : QColor(0xFFCBD5E1u), _invalid ? 2 : 1.2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(box, 12, 12);
    const int iconSize = _large ? 28 : 22;
    drawIcon(p, _icon, QRectF(14, (boxHeight() - iconSize) / 2.0, iconSize, iconSize), _invalid ? red : grey);
    if (!_trailing && _tapIcon)
        drawIcon(p, Icon::Tap, QRectF(width() - 34, (boxHeight() - 22) / 2.0, 22, 22), QColor(0xFF94A3B8u));
    // Grey marks the hint shown for an empty value. The invalid state overrides both colours, so
    // an empty required field turns red as well.
    QColor valueColour = _value.isEmpty() ? QColor(0xFF9E9E9Eu) : QColor::fromRgba(Theme::kSlate900);
    if (_invalid)
        valueColour = red;
    if (!_label.isEmpty()) {
        p.setPen(_invalid ? red : grey);
        ShrinkText::draw(p, _labelRect(), _labelFit(), Qt::AlignLeft | Qt::AlignVCenter);
    }
    p.setPen(valueColour);
    ShrinkText::draw(p, _valueRect(), _valueFit(), Qt::AlignLeft | Qt::AlignVCenter);
    if (!_help.isEmpty()) {
        p.setPen(grey);
        ShrinkText::draw(p, _helpRect(width()), _helpFit(width()), Qt::AlignLeft | Qt::AlignVCenter);
    }
}

// ---------------------------------------------------------------- mode chip

ModeChip::ModeChip(QColor colour, std::optional<Icon> icon, QWidget *parent)
    : TapButton(parent), _colour(colour), _icon(icon)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void ModeChip::setColours(QColor selected, QColor idleText, QColor selectedText)
{
    if (selected == _colour && idleText == _idle && selectedText == _selectedText)
        return;
    _colour = selected;
    _idle = idleText;
    _selectedText = selectedText;
    update();
}

// A call that changes nothing still goes on while an animation is running. This lets
// setSelected(true, false) end a running animation towards true and jump straight to its final
// look.
void ModeChip::setSelected(bool selected, bool animate)
{
    if (selected == _selected && (_anim == nullptr || _anim->state() != QAbstractAnimation::Running))
        return;
    _selected = selected;
    if (!animate) {
        // Stopped before _t is set, since the next step of a running animation would overwrite it.
        if (_anim)
            _anim->stop();
        _t = selected ? 1 : 0;
        update();
        return;
    }
    if (!_anim) {
        _anim = new QVariantAnimation(this);
        _anim->setDuration(200);
        connect(_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _t = v.toReal();
            update();
        });
    }
    _anim->stop();
    // Starting from the current value avoids a jump when the choice is reversed halfway: a chip
    // that has reached 0.4 fades back from 0.4 and not from 1.
    _anim->setStartValue(_t);
    _anim->setEndValue(selected ? 1.0 : 0.0);
    _anim->start();
}

QSize ModeChip::sizeHint() const
{
    // Measured in bold, the weight of a selected chip, so the text has its room before the chip is
    // selected and the row does not shift.
    const QFontMetrics fm(KioskFonts::textFont(_pixels, QFont::Bold));
    const int iconW = _icon ? _pixels + 4 : 0;
    return {fm.horizontalAdvance(text()) + iconW + (iconW ? 8 : 0) + 28, qMax(40, fm.height() + 18)};
}

void ModeChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = _colour;
    // An idle chip has _t at 0 and thus no visible fill. The colour's own alpha is kept as the
    // upper limit.
    fill.setAlphaF(float(_t * _colour.alphaF()));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // Blends each channel in a straight line: from 0.2 to 1.0 at t = 0.5 gives 0.6. The alpha of
    // both colours is ignored and the result is opaque.
    auto mix = [](QColor a, QColor b, qreal t) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t));
    };
    const QColor fg = mix(_idle, _selectedText, _t);
    // The weight is switched rather than blended, so it changes at the midpoint of the animation.
    const QFont f = KioskFonts::textFont(_pixels, _t > 0.5 ? QFont::Bold : QFont::Medium);
    const QFontMetrics fm(f);
    const int iconW = _icon ? _pixels + 4 : 0;
    const int textW = fm.horizontalAdvance(text());
    const qreal total = qMin<qreal>(iconW + (iconW ? 8 : 0) + textW, r.width() - 8);
    qreal x = r.center().x() - total / 2;
    if (_icon) {
        drawIcon(p, *_icon, QRectF(x, r.center().y() - iconW / 2.0, iconW, iconW), fg);
        x += iconW + 8;
    }
    p.setFont(f);
    p.setPen(fg);
    p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(text(), Qt::ElideRight, int(r.right() - x)));
}

// ---------------------------------------------------------------- gif

GifBox::GifBox(const QString &path, int width, int radius, QWidget *parent)
    : QWidget(parent), _width(width), _height(width * 3 / 5), _radius(radius)
{
    _movie = new QMovie(path, QByteArray(), this);
    if (_movie->isValid()) {
        // The size is read from the file itself, because the movie has no current frame before it
        // starts. A 480 by 240 image in a box 300 wide gives a height of 150; without a readable
        // size the height stays at three fifths of the width.
        const QSize frame = QImageReader(path).size();
        if (frame.width() > 0)
            _height = qMax(1, width * frame.height() / frame.width());
        connect(_movie, &QMovie::frameChanged, this, [this] { update(); });
        _movie->start();
    } else {
        qDebug().noquote() << "[CartScreen] Sin imagen animada:" << path;
    }
    // Has to come last, once the height has been settled from the image.
    setFixedSize(_width, _height);
}

bool GifBox::isAnimated() const { return _movie && _movie->isValid() && _movie->state() == QMovie::Running; }

void GifBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r = rect();
    QPainterPath clip;
    // Rounded top corners, square bottom.
    clip.moveTo(r.left(), r.bottom());
    clip.lineTo(r.left(), r.top() + _radius);
    clip.quadTo(r.topLeft(), QPointF(r.left() + _radius, r.top()));
    clip.lineTo(r.right() - _radius, r.top());
    clip.quadTo(r.topRight(), QPointF(r.right(), r.top() + _radius));
    clip.lineTo(r.right(), r.bottom());
    clip.closeSubpath();
    p.setClipPath(clip);
    if (_movie && _movie->isValid()) {
        // The frame is stretched to the full box, which keeps its proportions because the height
        // was derived from them.
        p.drawImage(r, _movie->currentImage());
        return;
    }
    p.fillRect(r, QColor(0xFFF1F5F9u));
    const qreal s = r.height() * 0.5;
    drawIcon(p, Icon::Box, QRectF(r.center().x() - s / 2, r.center().y() - s / 2, s, s), QColor(0xFF94A3B8u));
}

} // namespace CartUi

// ---------------------------------------------------------------- the cart screen's rows and boxes

namespace {

// The top byte is read as alpha, so constants need FF in front. Without it the colour would be
// fully transparent.
QColor rgb(QRgb argb) { return QColor::fromRgba(argb); }

QString ktr(const char *key, const KioskLocalization::Args &args = {})
{
    return KioskLocalization::instance().tr(QLatin1String(key), args);
}

} // namespace

using CartUi::Icon;
using CartUi::PaintedButton;
using CartUi::textOf;
using CartUi::valueText;

void CartBoxFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal half = borderWidth / 2;
    p.setPen(border.alpha() ? QPen(border, borderWidth) : QPen(Qt::NoPen));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius, radius);
}

void CartParticipantHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_colour);
    p.drawEllipse(QRectF(2, height() / 2.0 - 6, 12, 12));
    p.setFont(KioskFonts::textFont(15, QFont::Bold));
    p.setPen(rgb(Theme::kSlate900));
    p.drawText(QRectF(24, 0, width() - 24, height()), Qt::AlignLeft | Qt::AlignVCenter, _text);
}

// The key goes into the object names of the row, its picture and its buttons, so each can be found
// by name. Positions are not set here but in resizeEvent(), as they depend on the row's width.
CartRowWidget::CartRowWidget(const QString &key, QWidget *parent) : QWidget(parent), key(key)
{
    setObjectName(QStringLiteral("cartRow_") + key);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    picture = new CartUi::PictureBox(QSize(kPicture, kPicture), 14, Icon::Category, this);
    picture->setObjectName(QStringLiteral("cartPicture_") + key);
    picture->setBackground(rgb(0xFFF1F5F9));
    picture->setFallbackSize(44);
    minus = new PaintedButton(this);
    minus->setObjectName(QStringLiteral("cartMinus_") + key);
    minus->setRadius(-1);
    minus->setIcon(Icon::Minus, 20);
    minus->setColours(rgb(0xFFF1F5F9), rgb(Theme::kSlate800), rgb(0xFFCBD5E1));
    minus->setFixedSize(44, 44);
    plus = new PaintedButton(this);
    plus->setObjectName(QStringLiteral("cartPlus_") + key);
    plus->setRadius(-1);
    plus->setIcon(Icon::Plus, 20);
    plus->setColours(rgb(Theme::kSlate800), Qt::white);
    plus->setFixedSize(44, 44);
}

// Rebuilds the paragraphs from the line on every call, but drops the layouts only if a text has
// changed. Quantity, total and saving are compared separately because they sit in fixed boxes and
// need a repaint at most.
void CartRowWidget::setLine(const CartLine &line, bool guest)
{
    const auto &loc = KioskLocalization::instance();
    QString name = loc.getLocalizedProductName(line);
    if (name.isEmpty())
        name = textOf(line, "name");
    QList<Para> paras;
    // The name has to stay the first paragraph: _ensureLayout() skips index 0 when shrinking, so
    // the name wraps at full size instead.
    paras.append(Para{name, {}, KioskFonts::displayFont(19), rgb(Theme::kSlate900)});
    const bool mayoreo = Cart::isMayoreo(line);
    const Json &price = JsonUtil::member(line, "price");
    const double effective = Cart::getEffectiveUnitPrice(line);
    if (mayoreo) {
        Para badge;
        badge.badge = true;
        badge.text = ktr("mayoreo");
        paras.append(badge);
        const QString listPrice = CartUi::formatPrice(price);
        const QString unit = CartUi::formatPrice(effective) + QStringLiteral(" c/u");
        Para p{listPrice + QStringLiteral("  ") + unit, {}, KioskFonts::textFont(15, QFont::Medium), rgb(0xFF94A3B8)};
        QTextCharFormat strike;
        strike.setFontStrikeOut(true);
        QTextCharFormat green;
        green.setForeground(rgb(Theme::kCartSavingGreen));
        green.setFontWeight(QFont::Bold);
        // Ranges are start and length in characters. With a list price of "$100" the
        // strike-through covers 0 to 3, two spaces follow and the green unit price starts at 6.
        p.formats.append({0, int(listPrice.size()), strike});
        p.formats.append({int(listPrice.size()) + 2, int(unit.size()), green});
        paras.append(p);
    } else {
        paras.append(Para{CartUi::formatPrice(price.is_null() ? Json(0) : price), {}, KioskFonts::textFont(15, QFont::DemiBold),
                          rgb(Theme::kCartGroupSlate)});
    }
    // Shown only while the line is short of the wholesale quantity; once that price applies, the
    // badge and the struck price take over.
    if (!mayoreo && Cart::hasMayoreo(line) && Cart::faltaParaMayoreo(line) > 0) {
        const QString hint = ktr("agrega_mas_mayoreo", {{QStringLiteral("n"), QString::number(Cart::faltaParaMayoreo(line))},
                                                        {QStringLiteral("precio"),
                                                         CartUi::formatPrice(JsonUtil::member(line, "precio_mayoreo"))}});
        paras.append(Para{hint, {}, KioskFonts::textFont(13, QFont::Medium), rgb(Theme::kCartHintAmber)});
    }
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    const auto labelled = [&](const QString &label, const QString &value) {
        const QString head = label + QStringLiteral(": ");
        Para p{head + value, {}, KioskFonts::textFont(13), rgb(0xFF334155)};
        // The bold label has to be the first format, because naturalWidth() takes the length of
        // that format as the part to measure in bold.
        p.formats.append({0, int(head.size()), bold});
        paras.append(p);
    };
    const Json &cambios = JsonUtil::member(line, "cambios");
    // Each entry becomes a paragraph of its own, and a list is joined with commas: a key "Salsa"
    // with the values "Verde" and "Roja" reads "Salsa: Verde, Roja".
    if (cambios.is_object())
        for (auto it = cambios.begin(); it != cambios.end(); ++it) {
            QString value;
            if (it.value().is_array()) {
                QStringList parts;
                for (const Json &v : it.value())
                    parts << valueText(v);
                value = parts.join(QStringLiteral(", "));
            } else {
                value = valueText(it.value());
            }
            labelled(JsonUtil::toQ(it.key()), value);
        }
    // Only the names are listed; the values stored under them are not shown.
    const Json &adicionales = JsonUtil::member(line, "adicionales");
    if (adicionales.is_object() && !adicionales.empty()) {
        QStringList names;
        for (auto it = adicionales.begin(); it != adicionales.end(); ++it)
            names << JsonUtil::toQ(it.key());
        labelled(ktr("adicionales"), names.join(QStringLiteral(", ")));
    }
    const QString nota = textOf(line, "indicaciones");
    if (!nota.isEmpty())
        labelled(ktr("indicaciones"), nota);

    bool changed = false;
    QString signature;
    // The separator after each text keeps different splits apart, so "ab" and "c" do not look the
    // same as "a" and "bc". Only texts are compared, so a change of colour or font alone would not
    // be noticed.
    for (const Para &p : paras)
        signature += p.text + QChar(0x1F);
    if (signature != _signature) {
        _signature = signature;
        _paras = std::move(paras);
        // All three caches describe the old paragraphs. Clearing _layouts is what makes
        // _ensureLayout() build new ones, even if the number of paragraphs stays the same.
        _laidOutWidth = -1;
        _layouts.clear();
        _heights.clear();
        updateGeometry();
        changed = true;
    }
    const long long q = JsonUtil::readInt(line, "quantity", 1);
    const double units = JsonUtil::readNumber(line, "quantity").value_or(1.0);
    const double ahorro = Cart::getAhorroTotal(line);
    const QString quantity = QString::number(q);
    // Rounded after multiplying, with halves going up: 3 units at 12.5 make 37.5 and show as 38. A
    // missing quantity counts as 1.
    const QString total = CartUi::formatPrice(std::round(units * effective));
    // An empty saving means there is nothing to show, and both paintEvent() and texts() then leave
    // it out.
    const QString saving = mayoreo && ahorro > 0 ? QStringLiteral("-") + CartUi::formatPrice(std::round(ahorro)) : QString();
    if (quantity != _quantity || total != _total || saving != _saving || mayoreo != _mayoreo) {
        _quantity = quantity;
        _total = total;
        _saving = saving;
        _mayoreo = mayoreo;
        changed = true;
    }
    if (guest != _guest) {
        _guest = guest;
        minus->setVisible(!guest);
        plus->setVisible(!guest);
    }
    // Set on every call, since it depends on both the guest flag and the editable flag.
    // setEditable() applies the same rule.
    picture->setEnabled(!guest && _editable);
    picture->setCursor(guest ? Qt::ArrowCursor : Qt::PointingHandCursor);
    const QString imagen = textOf(line, "imagen").trimmed();
    // An empty address makes the picture box show its fallback icon, so no address is built from
    // an empty name.
    picture->setUrl(imagen.isEmpty() ? QString() : AppConfig::getProductImageUrl(imagen));
    if (changed)
        update();
}

void CartRowWidget::setEditable(bool editable)
{
    if (editable == _editable)
        return;
    _editable = editable;
    minus->setEnabled(editable);
    plus->setEnabled(editable);
    picture->setEnabled(editable && !_guest);
}

// Lists the row's texts in the order they are painted, with an "x" before the quantity that the
// painted box does not have.
QStringList CartRowWidget::texts() const
{
    QStringList out;
    for (const Para &p : _paras)
        out << p.text;
    out << (QStringLiteral("x") + _quantity) << _total;
    if (!_saving.isEmpty())
        out << _saving;
    return out;
}

// The row is never lower than its picture. Heights are rounded up because text lines have
// fractional heights and the last one would otherwise be cut.
int CartRowWidget::heightForWidth(int w) const
{
    return qMax(kPicture, int(std::ceil(_heightFor(middleWidth(w)))));
}

QSize CartRowWidget::sizeHint() const
{
    // A row that has not been laid out yet has no useful width for its middle column, so 700 is
    // assumed.
    const int w = width() > kFixed ? width() : 700;
    return {w, heightForWidth(w)};
}

void CartRowWidget::resizeEvent(QResizeEvent *)
{
    picture->move(0, 0);
    // The same sum as qx in paintEvent(), which draws the quantity box between the two buttons.
    // Both must change together. Buttons are centred on the picture's height and not on the row's,
    // so they stay put when the text grows.
    const int qx = kMiddleLeft + middleWidth(width()) + 10;
    minus->move(qx, (kPicture - 44) / 2);
    plus->move(qx + kQuantityBox - 44, (kPicture - 44) / 2);
}

void CartRowWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int mw = middleWidth(width());
    // The layouts may stand at another width after a height query, so they are brought to the
    // present one before _tops is used.
    _ensureLayout(mw);
    for (size_t i = 0; i < _layouts.size(); ++i) {
        const Para &para = _paras[qsizetype(i)];
        if (para.badge) {
            const QFont f = KioskFonts::textFont(11, QFont::Bold);
            const int tw = QFontMetrics(f).horizontalAdvance(para.text);
            // The 34 is made up of 24 in front of the text, for the icon and its margins, and 10
            // behind it.
            const QRectF pill(kMiddleLeft, _tops[i] + 1, tw + 34, 20);
            p.setPen(Qt::NoPen);
            p.setBrush(rgb(0xFFDCFCE7));
            p.drawRoundedRect(pill, 10, 10);
            CartUi::drawIcon(p, Icon::Bolt, QRectF(pill.left() + 6, pill.top() + 3, 14, 14), rgb(Theme::kCartSavingGreen));
            p.setFont(f);
            p.setPen(rgb(Theme::kCartSavingGreen));
            p.drawText(QRectF(pill.left() + 24, pill.top(), tw + 4, pill.height()), Qt::AlignVCenter | Qt::AlignLeft, para.text);
            continue;
        }
        p.setPen(para.colour);
        _layouts[i]->draw(&p, QPointF(kMiddleLeft, _tops[i]));
    }
    // Quantity box.
    const qreal qx = kMiddleLeft + mw + 10;
    const QRectF qbox(qx + (kQuantityBox - 76) / 2.0, (kPicture - 40) / 2.0, 76, 40);
    p.setPen(QPen(rgb(0xFFCBD5E1), 1.2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(qbox, 8, 8);
    p.setFont(KioskFonts::displayFont(22));
    p.setPen(rgb(Theme::kSlate900));
    p.drawText(qbox, Qt::AlignCenter, _quantity);
    // Line total and saving.
    const QRectF totalBox(width() - kTotal, 18, kTotal, 34);
    p.setFont(KioskFonts::displayFont(24));
    p.setPen(_mayoreo ? rgb(Theme::kCartSavingGreen) : QColor(Qt::black));
    p.drawText(totalBox, Qt::AlignRight | Qt::AlignVCenter, _total);
    if (!_saving.isEmpty()) {
        p.setFont(KioskFonts::textFont(12, QFont::Bold));
        p.setPen(rgb(Theme::kCartSavingGreen));
        p.drawText(QRectF(width() - kTotal, 52, kTotal, 20), Qt::AlignRight | Qt::AlignVCenter, _saving);
    }
}

// Brings the cached layouts to width mw and does nothing if they are already there. Afterwards
// _layouts, _sizes and _tops have one entry per paragraph, which paintEvent() relies on when it
// indexes them together. A badge has a null layout because it is painted by hand.
void CartRowWidget::_ensureLayout(int mw) const
{
    if (_laidOutWidth == mw && _layouts.size() == size_t(_paras.size()))
        return;
    if (_layouts.size() != size_t(_paras.size())) {
        _layouts.clear();
        _sizes.clear();
        for (const Para &para : _paras) {
            _layouts.push_back(para.badge ? nullptr : makeLayout(para, para.font.pixelSize()));
            _sizes.push_back(para.font.pixelSize());
        }
    }
    for (qsizetype i = 1; i < _paras.size(); ++i) {
        const Para &para = _paras[i];
        if (para.badge)
            continue;
        // Each pass begins at the paragraph's own size and not at the last one used, so a text
        // that was shrunk grows back when the row gets wider.
        const int base = para.font.pixelSize();
        int px = base;
        // Gives up at most 3 pixels and stops at 11, so a 15 pixel text goes down to 12 and a 13
        // pixel one to 11. Text still too wide after that is wrapped.
        while (px > qMax(11, base - 3) && naturalWidth(para, px) > mw)
            --px;
        // A new layout is built only if the size differs; otherwise the existing one just has its
        // lines broken again.
        if (px != _sizes[size_t(i)]) {
            _layouts[size_t(i)] = makeLayout(para, px);
            _sizes[size_t(i)] = px;
        }
    }
    _laidOutWidth = mw;
    _tops.clear();
    qreal y = 4;
    for (size_t i = 0; i < _layouts.size(); ++i) {
        _tops.push_back(y);
        QTextLayout *layout = _layouts[i].get();
        if (!layout) {
            y += 24;
            continue;
        }
        layout->beginLayout();
        qreal h = 0;
        // createLine() returns an invalid line once the text is used up. The width has to be set
        // before the height is read, as it decides what the line holds.
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(mw);
            line.setPosition(QPointF(0, h));
            h += line.height();
        }
        layout->endLayout();
        y += h + 2;
    }
    _middleHeight = y + 4;
    // Remembered per width, because a layout may ask for several widths before it settles on one.
    _heights.insert(mw, _middleHeight);
}

std::unique_ptr<QTextLayout> CartRowWidget::makeLayout(const Para &para, int px)
{
    QFont font = para.font;
    font.setPixelSize(px);
    auto layout = std::make_unique<QTextLayout>(para.text, font);
    layout->setFormats(para.formats);
    QTextOption option;
    // Prefers to break between words, but splits a single word that is wider than the column
    // rather than let it run into the quantity box.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    // Keeps the shaped text after endLayout(), so repeated paints do not have to shape it again.
    layout->setCacheEnabled(true);
    return layout;
}

// Width of the paragraph on a single line at a given size. Results are cached by text and size,
// since the shrinking loop asks for several sizes each time the width changes.
qreal CartRowWidget::naturalWidth(const Para &para, int px) const
{
    const QString key = para.text + QLatin1Char('@') + QString::number(px);
    if (const auto it = _widths.constFind(key); it != _widths.constEnd())
        return *it;
    QFont font = para.font;
    font.setPixelSize(px);
    QFont bold = font;
    bold.setWeight(QFont::Bold);
    // The bold head ("Salsa: ") and the rest measured apart.
    const int head = para.formats.isEmpty() ? 0 : para.formats.first().length;
    const qreal w = QFontMetricsF(bold).horizontalAdvance(para.text.left(head)) +
                    QFontMetricsF(font).horizontalAdvance(para.text.mid(head));
    _widths.insert(key, w);
    return w;
}

qreal CartRowWidget::_heightFor(int mw) const
{
    // A stored height counts only while the layouts match the paragraphs. On a miss the row is
    // laid out at this width, which also moves the shared layouts to it.
    if (const auto it = _heights.constFind(mw); it != _heights.constEnd() && _layouts.size() == size_t(_paras.size()))
        return *it;
    _ensureLayout(mw);
    return _middleHeight;
}
