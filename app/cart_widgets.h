#pragma once
// Pieces shared by the cart screen, the cross-selling dialog, the
// out-of-stock dialog and the dine-in or take-away page: the configuration's
// colour texts, the screens' price text, their fonts, the line icons they
// draw, a loader of product pictures with a bounded memory cache, and the
// few hand-painted controls (no style sheets: a cart of many lines must open
// and redraw within one frame).
#include "platform/json_utils.h"

#include <QAbstractButton>
#include <QCache>
#include <QColor>
#include <QFont>
#include <QCoroTask>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <optional>

class QMouseEvent;
class QMovie;
class QPainter;
class QVariantAnimation;

namespace CartUi {

// The configuration's colour text under key: nothing or "" is transparent;
// otherwise upper case, every "#" removed, "FF" in front of exactly six
// digits, read as hexadecimal alpha, red, green, blue. nullopt when the key is
// absent or null, or when the text is not hexadecimal, so that the caller's
// default colour applies.
std::optional<QColor> configColor(const Json &config, const char *key);
QColor configColor(const Json &config, const char *key, QColor fallback);
std::optional<QColor> hexToColor(const QString &text);

// The screens' money text: nothing gives "$0", numeric text is read as a
// number (0 when unreadable), a number is written as "$ 1.990".
QString formatPrice(const Json &value);
QString formatPrice(double amount);

// The display font (Staatliches) and the text font (Poppins), in pixels.
QFont displayFont(int pixels, int weight = QFont::Normal);
QFont textFont(int pixels, int weight = QFont::Normal);

// Whether a kiosk-configuration switch such as "kiosk_permitir_factura" is
// on: absent or null counts as on, as do true, 1, "1" and "true".
bool allowedByConfig(const Json &config, const char *key);

// A soft shadow around a rounded card, drawn from a small cached tile in nine
// slices, so that painting it costs the card's edge and not its area (a
// large antialiased outline is slow to rasterise).
void drawSoftShadow(QPainter &painter, const QRect &card, int radius, int spread = 7);

enum class Icon {
    Back, Forward, Person, Keyboard, Restaurant, Bag, BagOutline, Qr, Category, Shop, Bolt, Star, Close, Plus, Minus,
    Bin, FastFood, HandCoin, Badge, Business, Work, Tap, Dinner, Basket, Info, Box
};
void drawIcon(QPainter &painter, Icon icon, const QRectF &rect, const QColor &colour);
QPixmap iconPixmap(Icon icon, const QColor &colour, int size, qreal dpr = 1.0);

// Product and logo pictures fetched over HTTP, decoded once at the size they
// are shown, kept in a memory cache bounded by bytes. One fetch per address
// at a time; a failed address is remembered so its icon shows at once.
class Pictures : public QObject
{
    Q_OBJECT
public:
    static Pictures &instance();

    // The decoded picture for url at size (device pixels), cropped to fill.
    // Null while it loads or when it failed; loaded(key) tells when it is there.
    QPixmap picture(const QString &url, QSize devicePixels);
    bool failed(const QString &url) const { return _failed.contains(url); }
    static QString cacheKey(const QString &url, QSize devicePixels);

    // Drops every decoded picture (the bytes fetched are not kept).
    void clear();
    qsizetype cachedBytes() const;

signals:
    void loaded(const QString &url);

private:
    Pictures() = default;
    QCoro::Task<> _fetch(QString url);

    QCache<QString, QPixmap> _decoded{24 * 1024}; // cost in KiB
    QCache<QString, QByteArray> _raw{8 * 1024};   // encoded bytes, KiB
    QSet<QString> _inFlight;
    QSet<QString> _failed;
};

// A button that a finger dragging a list does not press: a press that moves
// more than a few pixels before it is released is a scroll, not a tap (the
// button moves with the list under the finger, so where it is released says
// nothing).
class TapButton : public QAbstractButton
{
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;
    static constexpr qreal kDragSlop = 14;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointF _pressAt;
    bool _dragged = false;
};

// A rounded picture box: the picture at url cropped to fill, fading in over
// 100 ms once it arrives, an empty box while it loads and the fallback icon
// when there is no address or it failed. Tappable when given a handler.
class PictureBox : public TapButton
{
    Q_OBJECT
public:
    PictureBox(QSize size, int radius, Icon fallback, QWidget *parent = nullptr);
    void setUrl(const QString &url);
    QString url() const { return _url; }
    void setFallbackSize(int pixels) { _fallbackSize = pixels; }
    void setBackground(QColor colour) { _background = colour; }
    bool hasPicture() const { return !_pixmap.isNull(); }
    QSize sizeHint() const override { return _size; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _take();

    QSize _size;
    int _radius;
    Icon _fallback;
    int _fallbackSize = 0;
    QColor _background = Qt::transparent;
    QString _url;
    QPixmap _pixmap;
    qreal _opacity = 1.0;
    QVariantAnimation *_fade = nullptr;
};

// A hand-painted button: a filled (or outlined) rounded shape with an icon
// and/or a text. radius < 0 gives fully rounded ends.
class PaintedButton : public TapButton
{
    Q_OBJECT
public:
    explicit PaintedButton(QWidget *parent = nullptr);

    void setColours(QColor background, QColor foreground, QColor border = Qt::transparent);
    void setIcon(std::optional<Icon> icon, int iconSize = 0);
    void setIconAfterText(bool after) { _iconAfter = after; update(); }
    void setRadius(int radius) { _radius = radius; update(); }
    void setFont(const QFont &font) { _font = font; update(); }
    void setBorderWidth(qreal width) { _borderWidth = width; update(); }
    void setFixedSizeHint(QSize size) { _hint = size; updateGeometry(); }
    // A spinning circle in place of the icon and text.
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QColor _bg = Qt::white;
    QColor _fg = Qt::black;
    QColor _border = Qt::transparent;
    qreal _borderWidth = 1.5;
    std::optional<Icon> _icon;
    int _iconSize = 0;
    bool _iconAfter = false;
    int _radius = 10;
    QFont _font;
    QSize _hint;
    bool _busy = false;
    int _spinTimer = 0;
    int _angle = 0;
};

// A selectable chip whose change of selection animates in 200 ms: filled
// with its colour and white icon and bold label when selected, transparent
// with a grey icon and label otherwise.
class ModeChip : public TapButton
{
    Q_OBJECT
public:
    ModeChip(QColor colour, std::optional<Icon> icon, QWidget *parent = nullptr);
    void setSelected(bool selected, bool animate = true);
    bool isSelected() const { return _selected; }
    void setColours(QColor selected, QColor idleText, QColor selectedText = Qt::white);
    void setFontPixels(int pixels) { _pixels = pixels; updateGeometry(); update(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _colour;
    QColor _idle = QColor(0xFF757575u);
    QColor _selectedText = Qt::white;
    std::optional<Icon> _icon;
    bool _selected = false;
    qreal _t = 0; // 0 idle .. 1 selected
    int _pixels = 15;
    QVariantAnimation *_anim = nullptr;
};

// The animated picture of the out-of-stock dialog, width fixed, rounded top
// corners. A picture that cannot be read leaves a plain box of the same size
// with an empty-box icon: nothing waits for it.
class GifBox : public QWidget
{
    Q_OBJECT
public:
    GifBox(const QString &path, int width, int radius, QWidget *parent = nullptr);
    bool isAnimated() const;
    QSize sizeHint() const override { return {_width, _height}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QMovie *_movie = nullptr;
    int _width;
    int _height;
    int _radius;
};

} // namespace CartUi
