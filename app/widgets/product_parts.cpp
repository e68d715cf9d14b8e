#include "widgets/product_parts.h"

#include "cambio_options_dialog.h"
#include "platform/http_client.h"
#include "platform/network_image.h"
#include "platform/navigator.h"
#include "platform/price_format.h"
#include "product_selection.h"
#include "services/kiosk_localization.h"
#include "widgets/kiosk_keyboard.h"
#include "widgets/kiosk_texts.h"
#include "widgets/kiosk_theme.h"
#include "widgets/touch_scroll.h"

#include <QApplication>
#include <QBuffer>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace ProductParts {

// ---- icons -----------------------------------------------------------------

QPixmap iconPixmap(Icon icon, const QColor &color, int size)
{
    // Drawn at twice the size so that they stay crisp on scaled screens.
    const qreal dpr = 2.0;
    QPixmap pm(int(size * dpr), int(size * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0); // the shapes live on a 24 x 24 grid
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    switch (icon) {
    case Icon::Category:
        p.drawPolygon(QPolygonF({QPointF(12, 2), QPointF(6.5, 11), QPointF(17.5, 11)}));
        p.drawEllipse(QPointF(17.5, 17.5), 4.5, 4.5);
        p.drawRect(QRectF(3, 13.5, 8, 8));
        break;
    case Icon::CheckCircle: {
        p.drawEllipse(QPointF(12, 12), 10, 10);
        QPen pen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(7.5, 12.3), QPointF(10.6, 15.3), QPointF(16.8, 9)}));
        break;
    }
    case Icon::Bolt:
        p.drawPolygon(QPolygonF({QPointF(13.5, 2), QPointF(5, 13.5), QPointF(11, 13.5), QPointF(10, 22),
            QPointF(19, 10), QPointF(13, 10)}));
        break;
    case Icon::FastFood: {
        QPainterPath bun;
        bun.moveTo(3, 10);
        bun.cubicTo(3, 4, 21, 4, 21, 10);
        bun.closeSubpath();
        p.drawPath(bun);
        p.drawRoundedRect(QRectF(2.5, 11.5, 19, 2.6), 1.2, 1.2);
        p.drawRoundedRect(QRectF(3, 15.5, 18, 4.5), 2, 2);
        break;
    }
    case Icon::Minus:
        p.drawRect(QRectF(5, 11, 14, 2));
        break;
    case Icon::Plus:
        p.drawRect(QRectF(5, 11, 14, 2));
        p.drawRect(QRectF(11, 5, 2, 14));
        break;
    }
    return pm;
}

QFont pixelFont(const QString &family, int px, bool bold)
{
    QFont f(family);
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

QFont pixelFont(int px, bool bold)
{
    QFont f = QApplication::font();
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

void setInk(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
}

// ---- flat button ---------------------------------------------------------------

FlatButton::FlatButton(const QString &text, const Look &look, QWidget *parent) : QPushButton(text, parent), _look(look)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void FlatButton::setLook(const Look &look)
{
    _look = look;
    updateGeometry();
    update();
}

QSize FlatButton::sizeHint() const
{
    const QFontMetrics fm(font());
    const QSize content = icon().isNull() ? QSize(fm.horizontalAdvance(text()) + 4, fm.height()) : iconSize();
    return {content.width() + _look.padding.left() + _look.padding.right(),
        content.height() + _look.padding.top() + _look.padding.bottom()};
}

QSize FlatButton::minimumSizeHint() const
{
    return sizeHint();
}

void FlatButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal half = _look.frameWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(half, half, -half, -half);
    QColor fill = _look.fill;
    if (isDown())
        fill = fill.alpha() == 0 ? QColor(0, 0, 0, 20) : fill.darker(112);
    p.setPen(_look.frameWidth > 0 ? QPen(_look.frame, _look.frameWidth) : Qt::NoPen);
    p.setBrush(fill);
    if (fill.alpha() > 0 || _look.frameWidth > 0)
        p.drawRoundedRect(box, _look.radius, _look.radius);
    if (!icon().isNull()) {
        const QSize s = iconSize();
        icon().paint(&p, QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
        return;
    }
    p.setFont(font());
    p.setPen(_look.ink);
    const QRect textBox = rect().marginsRemoved(_look.padding);
    p.drawText(textBox, Qt::AlignCenter, QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textBox.width()));
}

// ---- card ------------------------------------------------------------------

namespace {
// Room inside the card's rectangle for its shadow.
constexpr int kShadowSide = 8;
constexpr int kShadowTop = 4;
constexpr int kShadowBottom = 14;
// The scrolling column stays clear of the rounded corners by this much.
constexpr int kCornerInset = 4;
} // namespace

namespace {
// The fade along the scrolling part's lower edge: white growing from clear,
// with a small chevron, so that content cut by the edge reads as "more below".
class ScrollHint : public QWidget
{
public:
    explicit ScrollHint(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("productScrollHint"));
        setAttribute(Qt::WA_TransparentForMouseEvents); // a drag on it scrolls the column
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(255, 255, 255, 0));
        g.setColorAt(0.7, QColor(255, 255, 255, 235));
        g.setColorAt(1, QColor(255, 255, 255, 255));
        p.fillRect(rect(), g);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0, 0, 0, 110), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const qreal cx = width() / 2.0;
        const qreal cy = height() - 14.0;
        p.drawPolyline(QPolygonF({QPointF(cx - 10, cy - 5), QPointF(cx, cy + 5), QPointF(cx + 10, cy - 5)}));
    }
};
constexpr int kHintHeight = 36;
} // namespace

ScrollCard::ScrollCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("productCard"));
    _outer = new QVBoxLayout(this);
    _outer->setContentsMargins(kShadowSide + kCornerInset, kShadowTop + kCornerInset, kShadowSide + kCornerInset,
        kShadowBottom + kCornerInset);
    _outer->setSpacing(0);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("productScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    // Scrolled by finger; a bar would only take width from the content.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card paints the white below; the column and its viewport paint nothing.
    _scroll->viewport()->setAutoFillBackground(false);
    _content = new QWidget;
    _content->setObjectName(QStringLiteral("productContent"));
    _content->setAutoFillBackground(false);
    _column = new QVBoxLayout(_content);
    _column->setContentsMargins(20 - kCornerInset, 20 - kCornerInset, 20 - kCornerInset, 20 - kCornerInset);
    _column->setSpacing(0);
    _scroll->setWidget(_content);
    _content->setAutoFillBackground(false); // setWidget turned it on
    _outer->addWidget(_scroll);
    TouchScroll::enable(_scroll);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    _content->installEventFilter(this);

    // The hint sits on the card, not in the scrolling viewport, so that the
    // column moving under it never drags it along.
    _hint = new ScrollHint(this);
    _scroll->installEventFilter(this);
    QScrollBar *bar = _scroll->verticalScrollBar();
    auto update = [this] { _placeHint(); };
    connect(bar, &QScrollBar::rangeChanged, this, update);
    connect(bar, &QScrollBar::valueChanged, this, update);
}

QVBoxLayout *ScrollCard::footer()
{
    if (!_footer) {
        _footer = new QWidget;
        _footer->setObjectName(QStringLiteral("productFooter"));
        auto *l = new QVBoxLayout(_footer);
        // The column's own margin and final gap move below the footer, so the
        // card looks the same whether or not its column scrolls.
        l->setContentsMargins(20 - kCornerInset, 10, 20 - kCornerInset, 20 + 20 - kCornerInset);
        l->setSpacing(0);
        const QMargins m = _column->contentsMargins();
        _column->setContentsMargins(m.left(), m.top(), m.right(), 0);
        _outer->addWidget(_footer);
    }
    return static_cast<QVBoxLayout *>(_footer->layout());
}

void ScrollCard::_placeHint()
{
    // Runs on every scroll step: only a change of state costs anything.
    const QScrollBar *bar = _scroll->verticalScrollBar();
    const bool more = bar->maximum() > 0 && bar->value() < bar->maximum();
    if (!more) {
        _hint->hide();
        return;
    }
    const QRect area = _scroll->geometry();
    _hint->setGeometry(area.left(), area.bottom() + 1 - kHintHeight, area.width(), kHintHeight);
    if (_hint->isHidden()) {
        _hint->raise();
        _hint->show();
    }
}

bool ScrollCard::eventFilter(QObject *watched, QEvent *event)
{
    // The column changed (a keyboard opened, a notice row appeared): the card
    // asks for its new height, up to what the screen has.
    if (watched == _content && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    if (watched == _scroll && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        _placeHint();
    return QWidget::eventFilter(watched, event);
}

QSize ScrollCard::sizeHint() const
{
    // As tall as the column and the footer want at the card's width; the
    // screen's layout gives it less when the screen is shorter, and then the
    // column scrolls.
    const int side = 2 * (kShadowSide + kCornerInset);
    const int w = qMax(200, (width() > 0 ? width() : 800) - side);
    QLayout *l = _content->layout();
    int h = l->hasHeightForWidth() ? l->totalHeightForWidth(w) : l->totalSizeHint().height();
    if (_footer)
        h += _footer->layout()->totalSizeHint().height();
    return {w + side, h + kShadowTop + kShadowBottom + 2 * kCornerInset};
}

void ScrollCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The height it wants follows its width (text and button rows wrap).
    if (event->oldSize().width() != event->size().width())
        updateGeometry();
}

void ScrollCard::paintEvent(QPaintEvent *)
{
    // The card covers most of the screen and is painted on every frame, so
    // only its edges are drawn with antialiasing: the inside is two plain
    // rectangle fills, the corners small discs, and the shadow (black at about
    // 10 %, 5 pixels down) thin gradient bands along the sides and below.
    QPainter p(this);
    const QRect card = rect().adjusted(kShadowSide, kShadowTop, -kShadowSide, -kShadowBottom);
    constexpr int r = 10;
    auto band = [&p](const QRect &area, QPointF from, QPointF to, int alpha) {
        QLinearGradient g(from, to);
        g.setColorAt(0, QColor(0, 0, 0, alpha));
        g.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(area, g);
    };
    const int bottom = card.bottom() + 1;
    band(QRect(card.left() + 3, bottom, card.width() - 6, kShadowBottom - 1), QPointF(0, bottom - 2),
        QPointF(0, bottom + 10), 30);
    band(QRect(card.left() - kShadowSide, card.top() + r, kShadowSide, card.height() - r), QPointF(card.left(), 0),
        QPointF(card.left() - 7, 0), 18);
    band(QRect(card.right() + 1, card.top() + r, kShadowSide, card.height() - r), QPointF(card.right() + 1, 0),
        QPointF(card.right() + 8, 0), 18);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(card.adjusted(r, 0, -r, 0), Qt::white);
    p.fillRect(card.adjusted(0, r, 0, -r), Qt::white);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (const QPoint c : {card.topLeft(), QPoint(card.right() + 1 - 2 * r, card.top()),
             QPoint(card.left(), bottom - 2 * r), QPoint(card.right() + 1 - 2 * r, bottom - 2 * r)})
        p.drawEllipse(QRect(c, QSize(2 * r, 2 * r)));
}

// ---- elided label ------------------------------------------------------------

ElidedLabel::ElidedLabel(int maxLines, QWidget *parent) : QWidget(parent), _maxLines(qMax(1, maxLines))
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor &color)
{
    _color = color;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    _alignment = alignment;
    update();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

QStringList ElidedLabel::_layoutLines(int width) const
{
    QStringList lines;
    if (_text.isEmpty() || width <= 0)
        return lines;
    const QFontMetricsF fm(font());
    QTextLayout layout(_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == _maxLines - 1) {
            // The last allowed line takes the rest of the text, cut with an ellipsis.
            const QString rest = _text.mid(line.textStart()).simplified();
            lines << fm.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << _text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QStringList ElidedLabel::visibleLines() const
{
    return _layoutLines(width());
}

int ElidedLabel::heightForWidth(int width) const
{
    const int n = qMax<int>(1, int(_layoutLines(width).size()));
    return int(std::ceil(QFontMetricsF(font()).lineSpacing() * n));
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    const int w = qMin(fm.horizontalAdvance(_text) + 2, 600);
    return {w, heightForWidth(qMax(w, 1))};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {10, QFontMetrics(font()).lineSpacing()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(_color);
    p.setFont(font());
    const QFontMetricsF fm(font());
    const QStringList lines = _layoutLines(width());
    qreal y = 0;
    for (const QString &line : lines) {
        p.drawText(QRectF(0, y, width(), fm.lineSpacing()),
            int(_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}

// ---- flow layout ---------------------------------------------------------------

FlowLayout::FlowLayout(QWidget *parent, int hSpacing, int vSpacing)
    : QLayout(parent), _hSpacing(hSpacing), _vSpacing(vSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const
{
    return _doLayout(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    int w = 0;
    int h = 0;
    for (const QLayoutItem *item : _items) {
        w += item->sizeHint().width() + (w ? _hSpacing : 0);
        h = qMax(h, item->sizeHint().height());
    }
    return {w, h};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    _doLayout(rect, true);
}

int FlowLayout::_doLayout(const QRect &rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint().boundedTo(QSize(qMax(1, area.width()), QWIDGETSIZE_MAX));
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + _vSpacing;
            rowHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + _hSpacing;
        rowHeight = qMax(rowHeight, hint.height());
    }
    return y + rowHeight - rect.y() + m.bottom();
}

// ---- picture -------------------------------------------------------------------

ProductPicture::ProductPicture(int side, QWidget *parent) : QWidget(parent), _side(side)
{
    setObjectName(QStringLiteral("productPicture"));
    setFixedSize(side, side);
    connect(&NetworkImageCache::instance(), &NetworkImageCache::ready, this, &ProductPicture::_onReady);
}

void ProductPicture::_setState(State state)
{
    _state = state;
    if (state == State::Loading) {
        if (!_spinner) {
            _spinner = new QTimer(this);
            _spinner->setInterval(50);
            connect(_spinner, &QTimer::timeout, this, [this] {
                _spin = (_spin + 30) % 360;
                update();
            });
        }
        _spinner->start();
    } else if (_spinner) {
        _spinner->stop();
    }
    update();
    emit stateChanged();
}

void ProductPicture::load(const QUrl &url)
{
    _pixmap = QPixmap();
    _request = {};
    if (url.isEmpty() || !url.isValid()) {
        _setState(State::None);
        return;
    }
    // Decoded at the box's height on the display's pixels; the disk keeps
    // it no wider than every product picture.
    _request = {url.toString(), QSize(0, int(std::lround(_side * devicePixelRatioF()))), 600};
    NetworkImageCache::State state = NetworkImageCache::State::Loading;
    const QPixmap picture = NetworkImageCache::instance().get(_request, &state);
    if (state == NetworkImageCache::State::Ready && !picture.isNull())
        _show(picture);
    else
        _setState(state == NetworkImageCache::State::Failed ? State::Failed : State::Loading);
}

void ProductPicture::_onReady(const QString &key)
{
    if (_state != State::Loading || _request.url.isEmpty() || key != _request.key())
        return;
    NetworkImageCache::State state = NetworkImageCache::State::Failed;
    const QPixmap picture = NetworkImageCache::instance().get(_request, &state);
    if (state == NetworkImageCache::State::Ready && !picture.isNull())
        _show(picture);
    else if (state == NetworkImageCache::State::Failed)
        _setState(State::Failed);
}

void ProductPicture::_show(const QPixmap &image)
{
    // Rounded once here onto the card's white, so that a frame draws it as a
    // plain copy, without a clip or blending. The picture is at most the
    // box's height already: this is a copy of a few hundred pixels a side.
    const qreal scale = image.height() > 0 ? qreal(_side) / image.deviceIndependentSize().height() : 1;
    const QSizeF shown = image.deviceIndependentSize() * scale;
    const QRectF place((_side - shown.width()) / 2, 0, shown.width(), shown.height());
    const qreal dpr = devicePixelRatioF();
    QPixmap rounded(QSize(_side, _side) * dpr);
    rounded.setDevicePixelRatio(dpr);
    rounded.fill(Qt::white);
    {
        QPainter p(&rounded);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(place.intersected(QRectF(0, 0, _side, _side)), 10, 10);
        p.setClipPath(clip);
        p.drawPixmap(place, image, QRectF(QPointF(0, 0), image.size()));
    }
    _pixmap = rounded;
    _opacity = 0;
    if (!_fade) {
        _fade = new QVariantAnimation(this);
        _fade->setStartValue(0.0);
        _fade->setEndValue(1.0);
        _fade->setDuration(120);
        connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _opacity = v.toReal();
            update();
        });
    }
    _fade->stop();
    _fade->start();
    _setState(State::Shown);
}

void ProductPicture::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    switch (_state) {
    case State::Shown:
        // Fitted to the box's height, centred, with rounded corners (made so
        // when it was decoded).
        if (_opacity < 1)
            p.setOpacity(_opacity);
        p.drawPixmap(0, 0, _pixmap);
        break;
    case State::Loading: {
        const QRectF ring(box.center() - QPointF(12, 12), QSizeF(24, 24));
        p.setPen(QPen(QColor(0xFF2196F3), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, -_spin * 16, 270 * 16);
        break;
    }
    case State::None:
    case State::Failed: {
        const QPixmap icon = iconPixmap(Icon::Category, Theme::color(Theme::kProductSecondaryText), 100);
        p.drawPixmap(QPointF(box.center().x() - 50, box.center().y() - 50), icon);
        break;
    }
    }
}

// ---- variant button ---------------------------------------------------------------

namespace {
constexpr int kVariantMark = 18;
constexpr int kVariantPadX = 14;
constexpr int kVariantPadY = 10;
constexpr int kVariantTextPx = 17;
} // namespace

VariantButton::VariantButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QFont f = font();
    f.setPixelSize(kVariantTextPx);
    setFont(f);
}

void VariantButton::setChosen(bool chosen)
{
    if (chosen == _chosen)
        return;
    _chosen = chosen;
    updateGeometry();
    update();
}

QSize VariantButton::sizeHint() const
{
    QFont f = font();
    f.setBold(_chosen);
    const QFontMetrics fm(f);
    return {kVariantPadX * 2 + kVariantMark + 6 + fm.horizontalAdvance(text()) + 2,
        qMax(kVariantMark, fm.height()) + 2 * kVariantPadY};
}

void VariantButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor bg = Theme::color(_chosen ? Theme::kVariantChosenFill : Theme::kVariantFill);
    const QColor frame = Theme::color(_chosen ? Theme::kVariantChosenFrame : Theme::kVariantFrame);
    const QColor ink = Theme::color(_chosen ? Theme::kVariantChosenInk : Theme::kVariantMark);
    p.setPen(QPen(frame, 1));
    p.setBrush(isDown() ? bg.darker(106) : bg);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    // The radio mark.
    const QPointF c(kVariantPadX + kVariantMark / 2.0, height() / 2.0);
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, kVariantMark / 2.0 - 1.5, kVariantMark / 2.0 - 1.5);
    if (_chosen) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(c, 4.5, 4.5);
    }
    QFont f = font();
    f.setBold(_chosen);
    p.setFont(f);
    p.setPen(_chosen ? Theme::color(Theme::kVariantChosenInk) : QColor(Qt::black));
    p.drawText(QRect(kVariantPadX + kVariantMark + 6, 0, width() - kVariantPadX * 2 - kVariantMark - 6, height()),
        Qt::AlignLeft | Qt::AlignVCenter, text());
}

QPushButton *optionButton(const QString &text)
{
    FlatButton::Look look;
    look.frame = Theme::color(Theme::kOptionFrame);
    look.frameWidth = 1;
    auto *b = new FlatButton(text, look);
    b->setFont(pixelFont(17));
    return b;
}

// ---- note field -------------------------------------------------------------------

namespace {
// The outlined box: the label sits in a gap of the top border, the note is
// written inside at text size 26.
class NoteDisplay : public QWidget
{
public:
    NoteDisplay(const QString &label, int lines, QColor accent, QWidget *parent)
        : QWidget(parent), _label(label), _lines(lines), _accent(accent)
    {
        setObjectName(QStringLiteral("noteDisplay"));
        setCursor(Qt::IBeamCursor);
        _textFont = font();
        _textFont.setPixelSize(26);
        _labelFont = font();
        _labelFont.setPixelSize(15);
        setFixedHeight(kTop + 2 * kPadY + QFontMetrics(_textFont).lineSpacing() * _lines);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setText(const QString &t)
    {
        _text = t;
        update();
    }
    void setFocused(bool f)
    {
        _focused = f;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFontMetrics lfm(_labelFont);
        const QRectF frame = QRectF(rect()).adjusted(1, kTop, -1, -1);
        p.setPen(QPen(_focused ? _accent : QColor(Qt::black), _focused ? 2 : 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, 4, 4);
        // The label in a gap of the top border.
        const int lw = lfm.horizontalAdvance(_label) + 8;
        p.fillRect(QRectF(10, 0, lw, kTop * 2 + 2), Qt::white);
        p.setFont(_labelFont);
        p.setPen(_focused ? _accent : QColor::fromRgba(0x99000000));
        p.drawText(QRectF(14, 0, lw, kTop * 2), Qt::AlignLeft | Qt::AlignVCenter, _label);
        // The note, its last lines when it is longer than the box.
        p.setFont(_textFont);
        p.setPen(Qt::black);
        QTextLayout layout(_text, _textFont);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        const qreal w = frame.width() - 2 * kPadX;
        layout.beginLayout();
        QStringList lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(w);
            lines << _text.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        while (lines.size() > _lines)
            lines.removeFirst();
        const QFontMetricsF fm(_textFont);
        qreal y = frame.top() + kPadY;
        for (int i = 0; i < lines.size(); ++i) {
            QString s = lines.at(i);
            if (_focused && i == lines.size() - 1)
                s += QChar(0x258F); // where the next key goes
            p.drawText(QRectF(frame.left() + kPadX, y, w, fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, s);
            y += fm.lineSpacing();
        }
        if (lines.isEmpty() && _focused)
            p.drawText(QRectF(frame.left() + kPadX, y, w, fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                QString(QChar(0x258F)));
    }

private:
    static constexpr int kTop = 9;
    static constexpr int kPadX = 14;
    static constexpr int kPadY = 12;
    QString _label;
    QString _text;
    int _lines;
    QColor _accent;
    bool _focused = false;
    QFont _textFont;
    QFont _labelFont;
};
} // namespace

NoteField::NoteField(const QString &label, int maxLength, int lines, QColor accent, QWidget *parent)
    : QWidget(parent), _maxLength(maxLength), _accent(accent), _controller(new TextController(QString(), this))
{
    setObjectName(QStringLiteral("noteField"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    auto *display = new NoteDisplay(label, lines, accent, this);
    _display = display;
    _display->installEventFilter(this);
    col->addWidget(_display);
    _counter = new QLabel;
    _counter->setObjectName(QStringLiteral("noteCounter"));
    _counter->setAlignment(Qt::AlignRight);
    _counter->setFont(pixelFont(13));
    setInk(_counter, QColor::fromRgba(0x99000000));
    col->addWidget(_counter);
    _redraw();
}

void NoteField::_buildKeyboard()
{
    // Built on the first tap: most orders carry no note, and forty keys cost
    // more to make than the rest of the screen.
    _keyboardBox = new QWidget;
    _keyboardBox->setObjectName(QStringLiteral("noteKeyboardBox"));
    auto *kb = new QVBoxLayout(_keyboardBox);
    kb->setContentsMargins(0, 4, 0, 0);
    kb->setSpacing(6);
    _keyboard = new KioskKeyboard(
        _controller, KioskKeyboardType::alphanumeric, [this] { _onKeyboardChange(); }, _accent);
    _keyboard->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    kb->addWidget(_keyboard);
    FlatButton::Look look;
    look.fill = _accent;
    look.radius = 6;
    look.ink = Qt::white;
    look.padding = QMargins(20, 8, 20, 8);
    auto *close = new FlatButton(kioskTr("cerrar"), look);
    close->setObjectName(QStringLiteral("noteKeyboardClose"));
    close->setFont(pixelFont(17, true));
    close->setMinimumSize(180, 48);
    connect(close, &QPushButton::clicked, this, [this] { setKeyboardOpen(false); });
    kb->addWidget(close, 0, Qt::AlignRight);
    _keyboardBox->hide();
    layout()->addWidget(_keyboardBox);
}

QString NoteField::text() const
{
    return _accepted;
}

void NoteField::setText(const QString &text)
{
    _accepted = text.left(_maxLength);
    _controller->setText(_accepted);
    _acceptedStart = _controller->selectionStart();
    _acceptedEnd = _controller->selectionEnd();
    _redraw();
}

bool NoteField::isKeyboardOpen() const
{
    return _keyboardBox && !_keyboardBox->isHidden();
}

void NoteField::setKeyboardOpen(bool open)
{
    if (open == isKeyboardOpen())
        return;
    if (!_keyboardBox)
        _buildKeyboard();
    _keyboardBox->setVisible(open);
    static_cast<NoteDisplay *>(_display)->setFocused(open);
    emit keyboardToggled(open);
}

bool NoteField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _display && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton && _display->rect().contains(me->position().toPoint()))
            setKeyboardOpen(!isKeyboardOpen());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void NoteField::_onKeyboardChange()
{
    const QString typed = _controller->text();
    if (typed.size() > _maxLength) {
        // The field is full: the key is refused and the text stays as it was.
        const QSignalBlocker block(_controller);
        _controller->setText(_accepted);
        _controller->setSelection(_acceptedStart, _acceptedEnd);
        return;
    }
    _acceptedStart = _controller->selectionStart();
    _acceptedEnd = _controller->selectionEnd();
    if (typed == _accepted)
        return;
    _accepted = typed;
    _redraw();
    emit textEdited(_accepted);
}

void NoteField::_redraw()
{
    static_cast<NoteDisplay *>(_display)->setText(_accepted);
    _counter->setText(QStringLiteral("%1/%2").arg(_accepted.size()).arg(_maxLength));
}

// ---- variant and option sections -----------------------------------------------------

namespace {
QLabel *heading(const QString &text)
{
    auto *l = new QLabel(text);
    l->setFont(pixelFont(20, true));
    setInk(l, Qt::black);
    return l;
}
} // namespace

VariantSection::VariantSection(const Json &variants, std::function<void(const QString &)> onTap, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("variantSection"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto *head = new QHBoxLayout;
    head->setSpacing(0);
    head->addWidget(heading(KioskLocalization::instance().tr(QStringLiteral("variaciones")) + QStringLiteral(": ")));
    _required = new QLabel(QStringLiteral("(Obligatorio seleccionar una)"));
    _required->setObjectName(QStringLiteral("variantRequired"));
    _required->setFont(pixelFont(15, true));
    setInk(_required, Theme::color(Theme::kProductRequired));
    head->addWidget(_required);
    head->addStretch();
    col->addLayout(head);
    auto *flowBox = new QWidget;
    auto *flow = new FlowLayout(flowBox, 8, 8);
    int index = 0;
    for (const Json &v : variants.is_array() ? variants : Json::array()) {
        // A variant gets a button only with a name and a price of its own.
        if (!v.is_object() || !v.contains("nombre") || !(v.contains("valor") || v.contains("precio")))
            continue;
        const QString name = JsonUtil::textForm(v.at("nombre"));
        auto *b
            = new VariantButton(name + QStringLiteral(" - ") + PriceFormat::format(ProductSelection::parsePrecio(v)));
        b->setObjectName(QStringLiteral("variant_%1").arg(index++));
        connect(b, &QAbstractButton::clicked, this, [onTap, name] { onTap(name); });
        flow->addWidget(b);
        _buttons << qMakePair(name, b);
    }
    col->addWidget(flowBox);
}

QList<VariantButton *> VariantSection::buttons() const
{
    QList<VariantButton *> out;
    for (const auto &b : _buttons)
        out << b.second;
    return out;
}

void VariantSection::refresh(const ProductSelection &selection)
{
    _required->setVisible(!selection.varianteSeleccionada());
    for (const auto &[name, button] : _buttons)
        button->setChosen(selection.isVariantChosen(name));
}

OptionSection::OptionSection(const Json &optionGroups, Tap onTap, QWidget *parent)
    : QWidget(parent), _onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("optionSection"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(heading(KioskLocalization::instance().tr(QStringLiteral("opciones")) + QStringLiteral(": ")));
    auto *flowBox = new QWidget;
    _flow = new FlowLayout(flowBox, 8, 8);
    col->addWidget(flowBox);
    if (optionGroups.is_array())
        for (const Json &group : optionGroups)
            if (group.is_object())
                _groups.push_back(group);
    _addButtons(kButtonsAtOnce);
}

void OptionSection::_addButtons(int count)
{
    int made = 0;
    while (_nextGroup < _groups.size() && made < count) {
        const size_t g = _nextGroup++;
        const Json &group = _groups[g];
        for (auto it = group.begin(); it != group.end(); ++it) {
            if (it.key() == "Tipo")
                continue;
            const QString name = QString::fromStdString(it.key());
            QPushButton *b = optionButton(_selection ? _selection->groupLabel(name) : name);
            b->setObjectName(QStringLiteral("optionGroup_%1").arg(_buttons.size()));
            // The group is looked up at the tap: a copy per button would cost
            // the whole group again for each of its keys.
            connect(b, &QPushButton::clicked, this, [this, g, key = it.key(), name] {
                const Json &group = _groups[g];
                const auto found = group.find(key);
                const Json options = found != group.end() && found->is_array() ? *found : Json::array();
                _onTap(name, options, group);
            });
            _flow->addWidget(b);
            _buttons << qMakePair(name, b);
            ++made;
        }
    }
    if (isComplete()) {
        emit completed();
        return;
    }
    QTimer::singleShot(0, this, [this] { _addButtons(kButtonsAtOnce); });
}

QList<QPushButton *> OptionSection::buttons() const
{
    QList<QPushButton *> out;
    for (const auto &b : _buttons)
        out << b.second;
    return out;
}

void OptionSection::refresh(const ProductSelection &selection)
{
    _selection = &selection;
    for (const auto &[name, button] : _buttons) {
        const QString label = selection.groupLabel(name);
        if (button->text() != label)
            button->setText(label);
    }
}

namespace {
FlatButton::Look bottomLook(const QColor &fill)
{
    FlatButton::Look look;
    look.fill = fill;
    look.radius = 5;
    look.ink = Qt::white;
    return look;
}
} // namespace

QPushButton *backButton(const QString &label)
{
    auto *b = new FlatButton(label, bottomLook(Theme::color(Theme::kProductBack)));
    b->setFont(pixelFont(QStringLiteral("Staatliches"), 26));
    b->setFixedHeight(60);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

QPushButton *actionButton()
{
    auto *b = new FlatButton(QString(), bottomLook(Theme::color(Theme::kProductAddMissingVariant)));
    b->setFont(pixelFont(QStringLiteral("Staatliches"), 26));
    b->setFixedHeight(60);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

void styleActionButton(QPushButton *button, bool variantMissing, const QColor &emphasis, const QString &label)
{
    button->setText(variantMissing ? QStringLiteral("SELECCIONA UNA VARIANTE") : label);
    if (auto *flat = qobject_cast<FlatButton *>(button))
        flat->setLook(bottomLook(variantMissing ? Theme::color(Theme::kProductAddMissingVariant) : emphasis));
}

// ---- quantity control ----------------------------------------------------------------

QuantityControl::QuantityControl(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("quantityControl"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto iconButton = [](Icon icon, const QString &name) {
        FlatButton::Look look;
        look.radius = 30;
        auto *b = new FlatButton(QString(), look);
        b->setObjectName(name);
        b->setIcon(QIcon(iconPixmap(icon, QColor::fromRgba(0xDE000000), 40)));
        b->setIconSize(QSize(40, 40));
        b->setFixedSize(60, 60);
        return b;
    };
    _minus = iconButton(Icon::Minus, QStringLiteral("quantityMinus"));
    _plus = iconButton(Icon::Plus, QStringLiteral("quantityPlus"));
    _label = new QLabel(QStringLiteral("1"));
    _label->setObjectName(QStringLiteral("quantityLabel"));
    _label->setAlignment(Qt::AlignCenter);
    _label->setFont(pixelFont(30));
    setInk(_label, Qt::black);
    _label->setContentsMargins(16, 0, 16, 0);
    _label->setMinimumWidth(32 + QFontMetrics(_label->font()).horizontalAdvance(QStringLiteral("00")));
    row->addWidget(_minus);
    row->addWidget(_label);
    row->addWidget(_plus);
}

void QuantityControl::setQuantity(long long quantity)
{
    _label->setText(QString::number(quantity));
}

void showVariantRequiredNotice()
{
    Notices::error(
        kioskTr("selecciona_variante_obligatoria"), 3000, Theme::color(Theme::kNoticeDarkRed), kVariantNoticeTextPx);
}

bool stepQuantity(ProductSelection &selection, int step, const Json &flash, const std::function<long long()> &unitsInCart)
{
    if (step < 0) {
        if (selection.quantity <= 1)
            return false;
        --selection.quantity;
        return true;
    }
    if (const auto cap = ProductSelection::flashOfferCap(flash)) {
        const long long inCart = unitsInCart ? unitsInCart() : 0;
        if (selection.quantity + inCart >= *cap) {
            Notices::show(ProductSelection::capNotice(*cap), Notices::Kind::Info, 2000);
            return false;
        }
    }
    ++selection.quantity;
    return true;
}

OrderControls::OrderControls(ScrollCard *card, OrderControlsSpec spec)
    : _emphasis(spec.emphasis), _actionLabel(spec.actionLabel)
{
    QWidget *screen = spec.screen;
    QPointer<QWidget> guard(screen);
    _note = new NoteField(spec.noteLabel, spec.noteMaxLength, spec.noteLines, spec.emphasis);
    if (spec.onNoteEdited)
        QObject::connect(_note, &NoteField::textEdited, screen, spec.onNoteEdited);
    QPointer<NoteField> note(_note);
    QObject::connect(_note, &NoteField::keyboardToggled, screen, [card, note, screen](bool open) {
        if (!open)
            return;
        // Bring the keyboard into view once the card has laid it out.
        QTimer::singleShot(0, screen, [card, note] {
            if (note)
                card->scrollArea()->ensureWidgetVisible(note, 0, 20);
        });
    });
    card->column()->addWidget(_note);

    auto *row = new QHBoxLayout;
    row->setSpacing(20);
    _back = backButton(spec.backLabel);
    _back->setObjectName(spec.backName);
    QObject::connect(_back, &QPushButton::clicked, screen, [guard] {
        if (Navigator *nav = Navigator::instance(); guard && nav && nav->isTop(guard))
            nav->pop();
    });
    _quantity = new QuantityControl;
    if (spec.onMinus)
        QObject::connect(_quantity->minus(), &QPushButton::clicked, screen, spec.onMinus);
    if (spec.onPlus)
        QObject::connect(_quantity->plus(), &QPushButton::clicked, screen, spec.onPlus);
    _action = actionButton();
    _action->setObjectName(spec.actionName);
    if (spec.onAction)
        QObject::connect(_action, &QPushButton::clicked, screen, spec.onAction);
    row->addWidget(_back, 1);
    row->addWidget(_quantity, 0);
    row->addWidget(_action, 1);
    card->footer()->addLayout(row);
}

void OrderControls::refresh(long long quantity, bool variantMissing)
{
    _quantity->setQuantity(quantity);
    const int look = variantMissing ? 0 : 1;
    if (_look == look)
        return;
    _look = look;
    styleActionButton(_action, variantMissing, _emphasis, _actionLabel);
}

CambioOptionsDialog *presentCambioPicker(QObject *owner, ProductSelection *selection,
    QPointer<CambioOptionsDialog> &current, const QString &groupName, const Json &options, const Json &groupDef,
    std::function<void()> refresh)
{
    if (current && current->isOpen())
        return nullptr; // one picker at a time
    QPointer<QObject> self(owner);
    auto dialog = std::make_shared<QPointer<CambioOptionsDialog>>();
    auto onSelected = [self, selection, refresh, dialog, groupDef](const QString &group, const Json &value) {
        if (!self)
            return;
        selection->applyPick(group, groupDef, value);
        refresh();
        if (!ProductSelection::isMultiple(groupDef) && *dialog)
            (*dialog)->closeDialog();
    };
    auto onClear = [self, selection, refresh, dialog, groupName, groupDef] {
        if (!self)
            return;
        selection->clearGroup(groupName, groupDef);
        refresh();
        if (*dialog)
            (*dialog)->closeDialog();
    };
    auto *picker = new CambioOptionsDialog(groupName, options, selection->cambios, onSelected, onClear, groupDef);
    *dialog = picker;
    current = picker;
    picker->present();
    return picker;
}

} // namespace ProductParts
