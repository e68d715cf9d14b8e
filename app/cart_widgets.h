#pragma once
// Pieces shared by the cart screen, the cross-selling dialog, the
// out-of-stock dialog and the dine-in or take-away page: the screens' price
// text, the line icons they draw, a picture box over the shared picture
// cache, the few hand-painted controls (no style sheets: a cart of many lines must open
// and redraw within one frame), and the cart screen's rows and boxes.
#include "cart.h"
#include "platform/json_utils.h"
#include "platform/network_image.h"
#include "platform/shrink_label.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QCoroTask>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <QHash>
#include <memory>
#include <vector>
#include <optional>

class QMouseEvent;
class QMovie;
class QPainter;
class QVariantAnimation;

namespace CartUi {

// The screens' money text: nothing gives "$0", numeric text is read as a
// number (0 when unreadable), a number is written as "$ 1.990".
QString formatPrice(const Json &value);
QString formatPrice(double amount);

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

// A rounded picture box over the shared disk-cached picture cache: the
// picture at url cropped to fill, fading in over 100 ms once it arrives, an
// empty box while it loads and the fallback icon when there is no address or
// it failed. Tappable when given a handler.
class PictureBox : public TapButton
{
    Q_OBJECT
public:
    PictureBox(QSize size, int radius, Icon fallback, QWidget *parent = nullptr);
    void setUrl(const QString &url);
    QString url() const { return _url; }
    void setFallbackSize(int pixels) { _fallbackSize = pixels; }
    void setBackground(QColor colour) { _background = colour; }
    // Decode at this width (device pixels) instead of the box's height.
    void setDecodeWidth(int pixels) { _decodeWidth = pixels; }
    bool hasPicture() const { return !_pixmap.isNull(); }
    QSize sizeHint() const override { return _size; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    ImageRequest _request() const;
    int _decodeWidth = 0;
    void _take(bool fade);

    QSize _size;
    int _radius;
    Icon _fallback;
    int _fallbackSize = 0;
    QColor _background = Qt::transparent;
    QString _url;
    QPixmap _pixmap;
    bool _failed = false;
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
    // A text that does not fit shrinks (down to minPixels) rather than being
    // cut, first on one line, then on up to two; for labels that carry an
    // amount. Off (cut with an ellipsis) by default.
    void setShrinkToFit(int minPixels) { _shrinkMin = minPixels; update(); }
    // The text as it is drawn at the present size, its lines joined by "\n".
    QString shownText() const;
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
    int _shrinkMin = 0;
    mutable ShrinkText::Cache _fits;

    const ShrinkText::Fit &_fitted(int room, int height) const;
    int _textRoom() const;
};

// Fits text into box: first on one line, shrinking from the font's size
// down to oneLineMin pixels, then on up to two lines down to twoLineMin;
// only what does not fit even then is cut with an ellipsis.
const ShrinkText::Fit &fitShrinking(ShrinkText::Cache &cache, const QString &text, const QFont &font, QSize box,
                                    int oneLineMin, int twoLineMin);

// A read-only field that opens a text-entry dialog when tapped: an icon in
// front, a label and the value (or its hint), a tap icon or a button behind
// it, and an optional help line below. Its texts shrink to fit, so a narrow
// field still shows its whole hint.
class TapField : public TapButton
{
    Q_OBJECT
public:
    TapField(Icon icon, bool large, QWidget *parent = nullptr);
    void setContent(const QString &label, const QString &value, const QString &hint, const QString &help = {});
    void setInvalid(bool invalid);
    void setTrailing(QWidget *w);
    QString value() const { return _value; }
    int boxHeight() const { return _boxHeight > 0 ? _boxHeight : (_large ? 66 : 62); }
    // The tap icon behind the text (on by default); a narrow field gives its
    // room to the text.
    void setTapIcon(bool shown)
    {
        _tapIcon = shown;
        update();
    }
    void setBoxHeight(int pixels)
    {
        _boxHeight = pixels;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {120, boxHeight()}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    // The label, the value or hint, and the help line as drawn at the present
    // width, their lines joined by "\n".
    QString shownLabel() const;
    QString shownValue() const;
    QString shownHelp() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect _labelRect() const;
    QRect _valueRect() const;
    QRect _helpRect(int w) const;
    int _helpHeight(int w) const;
    const ShrinkText::Fit &_labelFit() const;
    const ShrinkText::Fit &_valueFit() const;
    const ShrinkText::Fit &_helpFit(int w) const;
    QFont _valueFont() const;

    Icon _icon;
    bool _large;
    bool _invalid = false;
    QString _label, _value, _hint, _help;
    QWidget *_trailing = nullptr;
    int _boxHeight = 0;
    bool _tapIcon = true;
    mutable ShrinkText::Cache _fits;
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

namespace CartUi {
// A value's text: a string as it is, null or absent as fallback, anything
// else by its text form.
QString textOf(const Json &object, const char *key, const QString &fallback = {});
QString valueText(const Json &v);
} // namespace CartUi

// ---------------------------------------------------------------- the cart screen's rows and boxes
// A box with a fill, a thin frame and rounded corners.
class CartBoxFrame : public QWidget
{
public:
    explicit CartBoxFrame(QColor fill, QColor border, int radius, QWidget *parent = nullptr)
        : QWidget(parent), fill(fill), border(border), radius(radius)
    {
    }
    QColor fill;
    QColor border;
    int radius;
    qreal borderWidth = 1;

protected:
    void paintEvent(QPaintEvent *) override;
};

// The header above the first row of each participant: a dot in the
// participant's colour, the alias and the participant's subtotal.
class CartParticipantHeader : public QWidget
{
public:
    explicit CartParticipantHeader(QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(30); }
    void set(const QString &text, QColor colour)
    {
        if (text == _text && colour == _colour)
            return;
        _text = text;
        _colour = colour;
        update();
    }
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _text;
    QColor _colour;
};

// One line of the cart, painted in one go: picture, name, price, wholesale
// hint, options, extras and note in the middle, the quantity box and the
// line total. Only the picture and the two buttons are widgets of their own.
class CartRowWidget : public QWidget
{
public:
    static constexpr int kPicture = 100;
    static constexpr int kQuantityBox = 180;
    static constexpr int kTotal = 140;
    static constexpr int kMiddleLeft = kPicture + 14;
    static constexpr int kFixed = kMiddleLeft + 10 + kQuantityBox + 10 + kTotal;

    explicit CartRowWidget(const QString &key, QWidget *parent = nullptr);

    const QString key;
    CartUi::PictureBox *picture;
    CartUi::PaintedButton *minus;
    CartUi::PaintedButton *plus;

    void setLine(const CartLine &line, bool guest);

    // Off while checkout runs: the buttons and the picture's way into the
    // line editor do nothing.
    void setEditable(bool editable);

    QStringList texts() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {kFixed + 60, kPicture}; }

protected:
    void resizeEvent(QResizeEvent *) override;

    void paintEvent(QPaintEvent *) override;

private:
    struct Para
    {
        QString text;
        QList<QTextLayout::FormatRange> formats;
        QFont font;
        QColor colour;
        bool badge = false;
    };

    static int middleWidth(int w) { return qMax(60, w - kFixed); }

    // Lays the paragraphs out for a middle column of width mw. The text
    // layouts are made once per text and size (shaping is the costly part)
    // and only broken into lines again for another width; heights by width
    // are kept. A detail line a little too wide for the column shrinks (by
    // up to three pixels) before it takes a second line.
    void _ensureLayout(int mw) const;
    static std::unique_ptr<QTextLayout> makeLayout(const Para &para, int px);
    qreal naturalWidth(const Para &para, int px) const;
    qreal _heightFor(int mw) const;

    QList<Para> _paras;
    QString _signature;
    QString _quantity;
    QString _total;
    QString _saving;
    bool _mayoreo = false;
    bool _guest = false;
    bool _editable = true;
    mutable int _laidOutWidth = -1;
    mutable std::vector<std::unique_ptr<QTextLayout>> _layouts;
    mutable std::vector<int> _sizes;
    mutable QHash<QString, qreal> _widths;
    mutable std::vector<qreal> _tops;
    mutable qreal _middleHeight = 0;
    mutable QHash<int, qreal> _heights;
};

