/*
 * Draws the screen where the customer picks a means of payment, together with the icons, buttons,
 * panel and total box it is made of. The options come from PaymentRouter::opcionesDePago, fed with
 * the gateway list, the stored configuration and the card-only flag. The page opens on the cached
 * gateways, and one load, started after the first paint or soon after showing, brings fresh ones.
 * Cached list, fresh list, language change and column change all go through _rebuild, which makes
 * one button per option. A tap then goes to _abrir, which builds the matching payment page and
 * pushes it on the Navigator.
 */
#include "cash.h"

#include "cart.h"
#include "cart_widgets.h"
#include "inactivity_timer_provider.h"
#include "platform/navigator.h"
#include "platform/price_format.h"
#include "platform/secure_storage.h"
#include "services/kiosk_localization.h"
#include "services/payment_pages.h"
#include "services/payment_service.h"
#include "widgets/kiosk_fonts.h"
#include "widgets/kiosk_theme.h"
#include "widgets/touch_scroll.h"

#include <QApplication>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>

using CartUi::Icon;

namespace {

// Keeps the alpha byte of the theme constant; building a QColor straight from a QRgb would drop it
// and give an opaque colour.
QColor rgb(QRgb argb)
{
    return QColor::fromRgba(argb);
}

QString texto(const char *key)
{
    return KioskLocalization::instance().tr(QString::fromLatin1(key));
}

// Position counts: the same options in another order are different, because the buttons stand in
// list order. _rebuild keeps its buttons when this returns true, so a change in a field that is
// not compared here would not reach the captured option of a button already on screen.
bool sameOptions(const QList<PaymentOption> &a, const QList<PaymentOption> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].gatewayCode != b[i].gatewayCode || a[i].displayName != b[i].displayName
            || a[i].terminalId != b[i].terminalId || a[i].baudRate != b[i].baudRate)
            return false;
    return true;
}

// The stored kiosk configuration (the first entry of "configuraciones"), or
// an empty one when it is absent, "[]", unreadable or not an object.
Json storedConfiguracion()
{
    // A failed read is logged, while an entry that was never stored passes silently below; both
    // give the caller an empty object, so it needs no error path.
    const StoreRead r = Storage::readChecked(QStringLiteral("configuraciones"));
    if (r.failed()) {
        qDebug() << "[CashPage] No se pudo leer configuraciones";
        return Json::object();
    }
    if (!r.found() || r.value.isEmpty() || r.value == QLatin1String("[]"))
        return Json::object();
    const auto list = JsonUtil::parse(r.value);
    // The emptiness check has to come before at(0), which needs a first element.
    if (!list || !list->is_array() || list->empty())
        return Json::object();
    if (!list->at(0).is_object()) {
        qDebug() << "[CashPage] La configuración guardada no es un objeto";
        return Json::object();
    }
    return list->at(0);
}

} // namespace

// ---- Icons ------------------------------------------------------------------

void PaymentUi::drawGlyph(QPainter &p, Glyph glyph, const QRectF &rect, const QColor &c)
{
    // Paired with the restore at the end, so the pen, brush and render hint set for a glyph do not
    // leak into the caller's painting.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Glyphs are drawn in the largest centred square: a 40 x 20 rect gives s = 20 and leaves 10
    // pixels free on either side. All coordinates below are fractions of s, so a glyph keeps its
    // proportions at any size.
    const qreal s = qMin(rect.width(), rect.height());
    const QRectF r(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
    // The stroke grows with the glyph, about 2.6 pixels at the 34 pixels of a row button, but
    // never gets thinner than 1.4, which is reached at about 18 pixels and below.
    const qreal w = qMax<qreal>(1.4, s / 13.0);
    auto box = [&](qreal x, qreal y, qreal bw, qreal bh) {
        return QRectF(r.left() + x * s, r.top() + y * s, bw * s, bh * s);
    };
    QPen pen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::CreditCard: {
        const QRectF card = box(0.06, 0.2, 0.88, 0.6);
        // This glyph is filled, not outlined. The stripe and the chip are painted in white over
        // the card, so they stay white whatever lies behind the glyph.
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(card, s * 0.08, s * 0.08);
        p.setBrush(Qt::white);
        p.drawRect(box(0.06, 0.33, 0.88, 0.11));
        p.drawRoundedRect(box(0.16, 0.56, 0.2, 0.1), s * 0.02, s * 0.02);
        break;
    }
    case Glyph::CreditCardOutline:
    case Glyph::Payment: {
        const QRectF card = box(0.08, 0.2, 0.84, 0.6);
        p.drawRoundedRect(card, s * 0.08, s * 0.08);
        p.drawLine(QPointF(card.left(), r.top() + 0.38 * s), QPointF(card.right(), r.top() + 0.38 * s));
        // Both cards share the outline and the stripe line; Payment adds two short dashes below
        // it, the other a small chip.
        if (glyph == Glyph::Payment) {
            p.drawLine(
                QPointF(r.left() + 0.2 * s, r.top() + 0.64 * s), QPointF(r.left() + 0.38 * s, r.top() + 0.64 * s));
            p.drawLine(
                QPointF(r.left() + 0.46 * s, r.top() + 0.64 * s), QPointF(r.left() + 0.56 * s, r.top() + 0.64 * s));
        } else {
            p.drawRoundedRect(box(0.18, 0.54, 0.18, 0.12), s * 0.02, s * 0.02);
        }
        break;
    }
    case Glyph::CloudCheck: {
        QPainterPath cloud;
        // The outline starts at the bottom left, runs over the left bulge, the top and the right
        // bulge, and closeSubpath draws the flat bottom edge. The tick is a separate open
        // polyline.
        cloud.moveTo(r.left() + 0.24 * s, r.top() + 0.78 * s);
        cloud.cubicTo(r.left() + 0.02 * s, r.top() + 0.78 * s, r.left() + 0.02 * s, r.top() + 0.46 * s,
            r.left() + 0.24 * s, r.top() + 0.46 * s);
        cloud.cubicTo(r.left() + 0.26 * s, r.top() + 0.18 * s, r.left() + 0.66 * s, r.top() + 0.14 * s,
            r.left() + 0.72 * s, r.top() + 0.4 * s);
        cloud.cubicTo(r.left() + 0.98 * s, r.top() + 0.4 * s, r.left() + 0.98 * s, r.top() + 0.78 * s,
            r.left() + 0.76 * s, r.top() + 0.78 * s);
        cloud.closeSubpath();
        p.drawPath(cloud);
        p.drawPolyline(QPolygonF({QPointF(r.left() + 0.36 * s, r.top() + 0.58 * s),
            QPointF(r.left() + 0.46 * s, r.top() + 0.68 * s), QPointF(r.left() + 0.64 * s, r.top() + 0.48 * s)}));
        break;
    }
    case Glyph::Banknote:
    case Glyph::BanknoteStack: {
        const bool stack = glyph == Glyph::BanknoteStack;
        const QRectF note = stack ? box(0.04, 0.3, 0.8, 0.46) : box(0.06, 0.24, 0.88, 0.52);
        // Only the top and right edges of the rear note are drawn, the part that shows behind the
        // front one, so no line has to be hidden.
        if (stack) {
            p.drawPolyline(QPolygonF({QPointF(r.left() + 0.14 * s, r.top() + 0.22 * s),
                QPointF(r.left() + 0.94 * s, r.top() + 0.22 * s), QPointF(r.left() + 0.94 * s, r.top() + 0.66 * s)}));
        }
        p.drawRoundedRect(note, s * 0.05, s * 0.05);
        const qreal d = note.height() * 0.46;
        p.drawEllipse(QRectF(note.center().x() - d / 2, note.center().y() - d / 2, d, d));
        // A point drawn with the round-capped pen is a dot as wide as the stroke, which makes the
        // two marks beside the circle.
        p.drawPoint(QPointF(note.left() + note.width() * 0.16, note.center().y()));
        p.drawPoint(QPointF(note.right() - note.width() * 0.16, note.center().y()));
        break;
    }
    }
    p.restore();
}

// ---- Option button ----------------------------------------------------------

PaymentUi::OptionButton::OptionButton(
    Style style, IconPainter icon, const QString &text, QColor textColour, QWidget *parent)
    : QAbstractButton(parent), _style(style), _icon(std::move(icon)), _textColour(textColour)
{
    setText(text);
    // Tapping the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // The width stretches with the layout while the height stays at the sizeHint: 68 for a row,
    // 230 for the other style.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PaymentUi::OptionButton::setTextColour(QColor colour)
{
    _textColour = colour;
    update();
}

// Affects only the arrow: paintEvent keeps the arrow's room free in either case, so the text is
// cut at the same place with and without it.
void PaymentUi::OptionButton::setChevron(bool shown)
{
    _chevron = shown;
    update();
}

void PaymentUi::OptionButton::setBusy(bool busy)
{
    // Returning on an unchanged state and checking _spinTimer keep it to one timer at a time; it
    // runs only while busy, so an idle button causes no repaints.
    if (busy == _busy)
        return;
    _busy = busy;
    if (_busy && !_spinTimer)
        _spinTimer = startTimer(40);
    else if (!_busy && _spinTimer) {
        killTimer(_spinTimer);
        _spinTimer = 0;
    }
    update();
}

void PaymentUi::OptionButton::timerEvent(QTimerEvent *event)
{
    // Other timer ids go to the base class, which runs timers of its own for auto-repeat and
    // animated clicks.
    if (event->timerId() != _spinTimer)
        return QAbstractButton::timerEvent(event);
    // 24 degrees every 40 ms is 15 steps, so a full turn takes about 600 ms.
    _angle = (_angle + 24) % 360;
    update();
}

QSize PaymentUi::OptionButton::sizeHint() const
{
    return _style == Style::Row ? QSize(380, 68) : QSize(300, 230);
}

QSize PaymentUi::OptionButton::minimumSizeHint() const
{
    return _style == Style::Row ? QSize(220, 68) : QSize(220, 200);
}

void PaymentUi::OptionButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool row = _style == Style::Row;
    const qreal radius = row ? 16 : 24;
    // Inset by one pixel because half of the outline, up to 2 pixels wide, falls outside the shape
    // and would be clipped at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(rgb(Theme::kPayRim), row ? 1.5 : 2));
    p.setBrush(isDown() ? rgb(Theme::kPayRim) : (row ? rgb(Theme::kPayButtonFill) : QColor(Qt::white)));
    p.drawRoundedRect(r, radius, radius);

    auto spinner = [&](const QRectF &area) {
        const qreal d = qMin(area.width(), area.height()) * 0.7;
        const QRectF arc(area.center().x() - d / 2, area.center().y() - d / 2, d, d);
        p.setPen(QPen(_textColour, 3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // drawArc counts in sixteenths of a degree and anticlockwise. The negated start angle
        // therefore turns the arc clockwise, and the 270 degree span leaves a quarter open, so
        // that the turning can be seen.
        p.drawArc(arc, -_angle * 16, 270 * 16);
    };
    if (row) {
        const qreal iconSize = 34;
        const QRectF iconRect(r.left() + 20, r.center().y() - iconSize / 2, iconSize, iconSize);
        if (_busy)
            spinner(iconRect);
        else if (_icon)
            _icon(p, iconRect);
        const qreal chevron = 18;
        if (_chevron)
            CartUi::drawIcon(p, Icon::Forward,
                QRectF(r.right() - 20 - chevron, r.center().y() - chevron / 2, chevron, chevron),
                rgb(Theme::kPaySubtitle));
        const QFont f = KioskFonts::textFont(20, QFont::DemiBold);
        p.setFont(f);
        p.setPen(_textColour);
        // The text takes what is left between icon and arrow. At a width of 380 the shape runs
        // from 1 to 379 and the icon ends at 55, so the text starts at 71 and has 379 - 20 - 18 -
        // 12 - 71 = 258 pixels before it is cut with an ellipsis.
        const QRectF textRect(
            iconRect.right() + 16, r.top(), r.right() - 20 - chevron - 12 - (iconRect.right() + 16), r.height());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetrics(f).elidedText(text(), Qt::ElideRight, int(textRect.width())));
    } else {
        // The icon follows the height up to a cap: at 230 high, 45% of 228 would be 102.6 and is
        // held at 96; at the minimum height of 200 it is 89.1.
        const qreal iconSize = qMin<qreal>(96, r.height() * 0.45);
        const QRectF iconRect(r.center().x() - iconSize / 2, r.top() + r.height() * 0.16, iconSize, iconSize);
        if (_busy)
            spinner(iconRect);
        else if (_icon)
            _icon(p, iconRect);
        const QFont f = KioskFonts::displayFont(40);
        p.setFont(f);
        p.setPen(_textColour);
        const QRectF textRect(
            r.left() + 12, iconRect.bottom() + 8, r.width() - 24, r.bottom() - iconRect.bottom() - 16);
        p.drawText(
            textRect, Qt::AlignCenter, QFontMetrics(f).elidedText(text(), Qt::ElideRight, int(textRect.width())));
    }
}

void PaymentUi::Panel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card is inset by 7 pixels, the default spread of drawSoftShadow, so the shadow fits
    // inside the widget. Inset and radius must match the white card drawn below, or a gap or an
    // edge shows between the two.
    CartUi::drawSoftShadow(p, rect().adjusted(7, 7, -7, -7), 28);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()).adjusted(7, 7, -7, -7), 28, 28);
}

// Adds the bag icon and an empty title to col and returns the title, whose text the caller must
// set. The icon is rendered for the pixel ratio of screen, since the new label is not in a window
// yet and cannot tell its own.
QLabel *PaymentUi::addHeading(QVBoxLayout *col, const QWidget *screen, int iconPx, int titlePx, const QString &titleName)
{
    auto *icon = new QLabel;
    icon->setPixmap(CartUi::iconPixmap(Icon::BagOutline, rgb(Theme::kSlate800), iconPx, screen->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);
    auto *title = new QLabel;
    title->setObjectName(titleName);
    title->setFont(KioskFonts::displayFont(titlePx));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, rgb(Theme::kSlate900));
    title->setPalette(pal);
    col->addWidget(title);
    return title;
}

// The amount is formatted once and does not follow later changes of the cart. The object names
// matter: CashPage::_retranslate finds the label by its name to change its language.
QWidget *PaymentUi::totalBox(long long amount, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("paymentTotal"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *label = new QLabel(texto("total_a_pagar"));
    label->setObjectName(QStringLiteral("paymentTotalLabel"));
    label->setFont(KioskFonts::textFont(16, QFont::DemiBold));
    auto *value = new QLabel(PriceFormat::format(double(amount)));
    value->setObjectName(QStringLiteral("paymentTotalAmount"));
    value->setFont(KioskFonts::displayFont(36));
    for (QLabel *l : {label, value}) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, rgb(l == value ? Theme::kPayTotalText : Theme::kPaySubtitle));
        l->setPalette(pal);
    }
    row->addStretch();
    row->addWidget(label);
    row->addWidget(value);
    row->addStretch();
    return box;
}

// ---- CashPage ---------------------------------------------------------------

CashPage::CashPage(std::shared_ptr<Cart> cart, bool cardOnly, QWidget *parent)
    : QWidget(parent), _cart(std::move(cart)), _cardOnly(cardOnly)
{
    setObjectName(QStringLiteral("CashPage"));
    // The first view: the cached list, but only when it is the stored
    // branch's; another branch's gateways would open payments there.
    if (const auto sucursal = PaymentRouter::sucursalIdFromStore())
        _pasarelas = PaymentService::instance().pasarelasCacheadasPara(*sucursal);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 12);
    outer->setSpacing(4);
    auto *bar = new QHBoxLayout;
    auto *back = new CartUi::PaintedButton;
    back->setObjectName(QStringLiteral("cashBack"));
    back->setColours(Qt::transparent, rgb(Theme::kSlate800));
    back->setIcon(Icon::Back, 28);
    back->setFixedSize(52, 52);
    connect(back, &QAbstractButton::clicked, this, &CashPage::_volver);
    bar->addWidget(back);
    bar->addStretch();
    outer->addLayout(bar);

    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("cashScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette bg = _scroll->palette();
    bg.setColor(QPalette::Window, rgb(Theme::kPayBackground));
    bg.setColor(QPalette::Base, rgb(Theme::kPayBackground));
    _scroll->setPalette(bg);
    auto *content = new QWidget;
    content->setPalette(bg);
    auto *contentCol = new QVBoxLayout(content);
    contentCol->setContentsMargins(0, 0, 0, 8);
    contentCol->addStretch();
    _panel = new PaymentUi::Panel;
    _panel->setObjectName(QStringLiteral("cashPanel"));
    auto *col = new QVBoxLayout(_panel);
    col->setContentsMargins(44, 30, 44, 34);
    col->setSpacing(12);
    _title = PaymentUi::addHeading(col, this, 52, 44, QStringLiteral("cashTitle"));
    _subtitle = new QLabel;
    _subtitle->setObjectName(QStringLiteral("cashSubtitle"));
    _subtitle->setFont(KioskFonts::textFont(18));
    _subtitle->setAlignment(Qt::AlignCenter);
    _subtitle->setWordWrap(true);
    QPalette subtitlePal = _subtitle->palette();
    subtitlePal.setColor(QPalette::WindowText, rgb(Theme::kPaySubtitle));
    _subtitle->setPalette(subtitlePal);
    col->addWidget(_subtitle);
    // The total is read once, here; a page without a cart shows the text for 0.
    col->addWidget(PaymentUi::totalBox(_cart ? _cart->wholeTotalWithPropina() : 0));
    _sinMedios = new QLabel;
    _sinMedios->setObjectName(QStringLiteral("cashSinMedios"));
    _sinMedios->setFont(KioskFonts::textFont(18, QFont::DemiBold));
    _sinMedios->setAlignment(Qt::AlignCenter);
    _sinMedios->setWordWrap(true);
    {
        QPalette pal = _sinMedios->palette();
        pal.setColor(QPalette::WindowText, rgb(Theme::kPayRed));
        _sinMedios->setPalette(pal);
    }
    col->addSpacing(4);
    col->addWidget(_sinMedios);
    _grid = new QGridLayout;
    _grid->setHorizontalSpacing(14);
    _grid->setVerticalSpacing(12);
    col->addLayout(_grid);
    // Made without a text, which _retranslate fills in. Unlike the option buttons, it is kept
    // through every _rebuild.
    _volverButton = new PaymentUi::OptionButton(
        PaymentUi::OptionButton::Style::Row,
        [](QPainter &p, const QRectF &r) {
            CartUi::drawIcon(p, Icon::Back, r.adjusted(4, 4, -4, -4), rgb(Theme::kSlate800));
        },
        QString(), rgb(Theme::kSlate800));
    _volverButton->setObjectName(QStringLiteral("cashVolver"));
    static_cast<PaymentUi::OptionButton *>(_volverButton)->setChevron(false);
    connect(_volverButton, &QAbstractButton::clicked, this, &CashPage::_volver);
    col->addWidget(_volverButton);

    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(_panel);
    row->addStretch();
    contentCol->addLayout(row);
    contentCol->addStretch();
    _scroll->setWidget(content);
    TouchScroll::enable(_scroll);
    outer->addWidget(_scroll, 1);

    // Has to come after all the widgets above, since it uses the labels, the panel and the grid.
    // It also builds the first set of option buttons.
    _retranslate();
    connect(&KioskLocalization::instance(), &KioskLocalizationNotifier::changed, this, &CashPage::_retranslate);
    // Filters the events of the whole application, because touches land on the buttons and the
    // scroll area and would not reach this page itself.
    qApp->installEventFilter(this);
}

CashPage::~CashPage()
{
    // Taken off before the members and child widgets go, so that no event reaches eventFilter on a
    // page that is half destroyed.
    qApp->removeEventFilter(this);
}

void CashPage::_retranslate()
{
    _title->setText(texto(_cardOnly ? "selecciona_tu_tarjeta" : "como_quieres_pagar"));
    _subtitle->setText(texto(_cardOnly ? "elige_pasarela_pago" : "elige_medio_pago"));
    _sinMedios->setText(texto("sin_medios_pago"));
    _volverButton->setText(texto("volver"));
    if (auto *label = _panel->findChild<QLabel *>(QStringLiteral("paymentTotalLabel")))
        label->setText(texto("total_a_pagar"));
    // Forced, since a change of language leaves the options equal for sameOptions while the cash
    // button's text, taken from the translations, has changed.
    _rebuild(true);
}

void CashPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), rgb(Theme::kPayBackground));
    // The zero timer runs once control is back in the event loop, so the load does not hold up
    // this paint. Several paints may queue several calls; _startLoading lets only the first one
    // through.
    if (!_loadingStarted)
        QTimer::singleShot(0, this, &CashPage::_startLoading); // once the first frame is up
}

void CashPage::showEvent(QShowEvent *event)
{
    // The 250 ms timer below starts the load even when no paint has come by then. Whichever of the
    // two comes first does the work.
    QWidget::showEvent(event);
    // Opening does not re-arm the idle timer: the one armed on the screen
    // before keeps running until the first touch here.
    QTimer::singleShot(250, this, &CashPage::_startLoading);
}

void CashPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Turning the screen or crossing the 1000 pixel width can change the column count, and then
    // the buttons need new grid cells.
    if (_columns() != _laidOutColumns)
        _rebuild(true);
    // Needed even when the columns stay the same, because the panel's width depends on the
    // window's.
    _layOut();
}

bool CashPage::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches: the event goes on to the base filter, which does not consume it, so the
    // touched widget still gets it.
    if (InactivityTimerProvider::touchesScreen(this, watched, event))
        _resetInactivityTimer();
    return QWidget::eventFilter(watched, event);
}

void CashPage::_resetInactivityTimer()
{
    if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
        idle->startInactivityTimer(this);
}

void CashPage::_startLoading()
{
    if (_loadingStarted)
        return;
    // Set before the call and never reset, so a page loads once in its life, however often it is
    // shown or painted.
    _loadingStarted = true;
    _cargarDatos();
}

QCoro::Task<> CashPage::_cargarDatos()
{
    // The page can be closed and deleted while the request is running. The pointer lives in the
    // coroutine and turns null then, so it must be checked after the wait and before any member is
    // touched.
    QPointer<CashPage> self(this);
    const std::optional<long long> sucursal = PaymentRouter::sucursalIdFromStore();
    // Without a stored branch there is nothing to ask for: the options on screen stay, and
    // loadingFinished is still emitted so that a listener does not wait forever.
    if (!sucursal) {
        qDebug() << "[CashPage] No se pudo leer selectedSucursal; se mantiene la lista en caché";
        _loaded = true;
        emit loadingFinished();
        co_return;
    }
    const QList<Json> fresh = co_await PaymentService::instance().obtenerPasarelasDisponibles(*sucursal, true);
    if (!self)
        co_return;
    // Replaces the cached list as a whole, also when the answer is empty.
    _pasarelas = fresh;
    _configuracion = storedConfiguracion();
    _loaded = true;
    // Not forced: when the fresh data leads to the same options, the buttons stay as they are and
    // a finger already pressing one does not lose its tap.
    _rebuild();
    emit loadingFinished();
}

int CashPage::_columns() const
{
    // Side by side on a wide window, so that every button fits on a short one.
    const int options = int(PaymentRouter::opcionesDePago(_pasarelas, _configuracion, _cardOnly).size());
    // Two columns need all three conditions: 1280 x 800 with four options gives 2, with three
    // options 1, and a portrait 1080 x 1920 gives 1 however many there are.
    return width() > height() && width() >= 1000 && options >= 4 ? 2 : 1;
}

void CashPage::_layOut()
{
    // 20 pixels stay free on either side, but the panel never goes below 320. A 1280 wide window
    // with two columns gives min(980, 1240) = 980, a 1080 x 1920 one gives 780, and a 600 wide one
    // gives 560.
    const int avail = qMax(320, width() - 40);
    // A portrait screen gives the one column more room.
    const int single = height() > width() ? 780 : 640;
    _panel->setFixedWidth(qMin(_laidOutColumns == 2 ? 980 : single, avail));
}

// Brings the buttons in line with the current gateways and configuration. Without force it does
// nothing when both the options and the column count are unchanged; otherwise every option button
// is replaced, not updated.
void CashPage::_rebuild(bool force)
{
    const QList<PaymentOption> next = PaymentRouter::opcionesDePago(_pasarelas, _configuracion, _cardOnly);
    const int columns = _columns();
    if (!force && columns == _laidOutColumns && sameOptions(next, _opciones))
        return;
    _opciones = next;
    // Stored before the buttons are placed, since _layOut at the end picks the panel's width by it
    // and resizeEvent compares against it.
    _laidOutColumns = columns;
    for (const QPointer<QAbstractButton> &b : std::as_const(_buttons))
        if (b) {
            // The old button leaves the grid and the screen at once, so its cell is free for the
            // new one, but is deleted only from the event loop: one of its own events may still be
            // in progress.
            _grid->removeWidget(b);
            b->hide();
            b->deleteLater();
        }
    _buttons.clear();

    using PaymentUi::Glyph;
    using PaymentUi::OptionButton;
    int others = 0;
    for (qsizetype i = 0; i < _opciones.size(); ++i) {
        const PaymentOption &o = _opciones[i];
        Glyph glyph = Glyph::Payment;
        QRgb iconColour = Theme::kPayBlue, textColour = Theme::kPayBlue;
        QString name;
        QString text = o.displayName;
        switch (o.kind) {
        case PaymentOption::Kind::SerialTerminal:
            glyph = Glyph::CreditCard;
            iconColour = Theme::kPayRed;
            name = QStringLiteral("cashSerial");
            break;
        case PaymentOption::Kind::MercadoPago:
            glyph = Glyph::CreditCardOutline;
            name = QStringLiteral("cashMercadoPago");
            break;
        case PaymentOption::Kind::TransbankCloud:
            glyph = Glyph::CloudCheck;
            iconColour = textColour = Theme::kPayRed;
            name = QStringLiteral("cashTransbankCloud");
            break;
        case PaymentOption::Kind::OtherCloud:
            // Numbered among themselves, not by position in the list: the first such gateway is
            // cashGateway0 and the next cashGateway1, whatever stands between them. They keep the
            // default glyph and blue colours.
            name = QStringLiteral("cashGateway%1").arg(others++);
            break;
        case PaymentOption::Kind::CounterCash:
            glyph = Glyph::Banknote;
            iconColour = Theme::kPayGreen;
            textColour = Theme::kSlate900;
            name = QStringLiteral("cashEfectivo");
            // Cash takes its text from the translations instead of the option's displayName.
            text = texto("efectivo");
            break;
        }
        auto *button = new OptionButton(
            OptionButton::Style::Row,
            [glyph, iconColour](QPainter &p, const QRectF &r) { PaymentUi::drawGlyph(p, glyph, r, rgb(iconColour)); },
            text, rgb(textColour));
        button->setObjectName(name);
        // The lambda holds its own copy of the option; o refers into _opciones, which the next
        // _rebuild replaces.
        connect(button, &QAbstractButton::clicked, this, [this, o] { _abrir(o); });
        const int index = int(i);
        // A lone last button on two columns spans both.
        const bool lastAlone = columns == 2 && index == _opciones.size() - 1 && index % 2 == 0;
        _grid->addWidget(button, index / columns, index % columns, 1, lastAlone ? 2 : 1);
        button->show(); // now, not on the layout's later turn: the next frame has it
        _buttons.append(button);
    }
    _sinMedios->setVisible(_opciones.isEmpty());
    _layOut();
}

void CashPage::_abrir(const PaymentOption &o)
{
    Navigator *nav = Navigator::instance();
    // A second tap while this screen is opening a page, or once the page
    // covers it, opens nothing.
    if (_opening || !nav || !nav->isTop(this)) {
        qDebug() << "[CashPage] Ya se abrió un pago; se ignora el toque";
        return;
    }
    // Guards the time in which the page is built but not yet pushed, when isTop is still true for
    // this screen.
    _opening = true;
    QWidget *page = nullptr;
    switch (o.kind) {
    case PaymentOption::Kind::SerialTerminal:
        page = PaymentPages::pagoPage(_cart, o.baudRate, o.gatewayCode);
        break;
    case PaymentOption::Kind::MercadoPago:
    case PaymentOption::Kind::TransbankCloud:
    case PaymentOption::Kind::OtherCloud:
        // The cloud gateways share one page and differ only in the code, name and terminal passed
        // to it.
        page = PaymentPages::pagoCloudPage(_cart, o.gatewayCode, o.displayName, o.terminalId);
        break;
    case PaymentOption::Kind::CounterCash:
        page = PaymentPages::pagoCash(_cart);
        break;
    }
    qDebug().noquote() << "[CashPage] Abriendo pago:" << o.gatewayCode << o.displayName;
    if (page)
        nav->push(page);
    // Can be cleared now: after a push isTop turns further taps away, and when no page was made
    // the customer can choose again.
    _opening = false;
}

void CashPage::_volver()
{
    // Serves both the arrow in the bar and the button below the options. The isTop check keeps a
    // repeated tap from also closing the screen underneath.
    if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
        nav->pop();
}
