/*
 * Shows the customer the end of an order: a pickup number, chips, a block with a QR code, and a
 * countdown that returns to the welcome page. The constructor fixes the block kind and the QR text
 * from the order's arguments, builds the widgets without text or column, then lets _retranslate
 * fill the translated texts and _arrange, driven by resize events, place them in one or two
 * columns. A timer drives tick; its last second and the button both end in _finishAndGoHome, which
 * acts once and only while the navigator lists this screen. The painted helper widgets are private
 * to this source.
 */
#include "order_success_screen.h"

#include "cart_widgets.h"
#include "platform/navigator.h"
#include "services/hybrid_session_service.h"
#include "services/kiosk_localization.h"
#include "welcome_page.h"
#include "widgets/kiosk_fonts.h"
#include "widgets/hybrid_session_widgets.h"
#include "widgets/kiosk_theme.h"
#include "widgets/touch_scroll.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#ifndef ORVANTA_RECEIPT_PORTAL_URL
#error "ORVANTA_RECEIPT_PORTAL_URL (the receipt portal's https base address) is set by the build"
#endif

using CartUi::Icon;

namespace {

// Shared by all screens of the process and read once, when a screen starts its countdown. A change
// through setTickInterval therefore reaches only screens built afterwards.
std::chrono::milliseconds g_tick = OrderSuccessScreen::kTick;

// Goes through fromRgba because building a QColor directly from a QRgb drops the alpha byte. The
// constants passed in must carry their alpha: with a zero top byte they would paint nothing.
QColor rgb(QRgb argb)
{
    return QColor::fromRgba(argb);
}

// Looks the key up in the language current at the call, so a text obtained here goes stale on a
// language change unless _retranslate sets it again.
QString texto(const char *key, const KioskLocalization::Args &args = {})
{
    return KioskLocalization::instance().tr(QString::fromLatin1(key), args);
}

// The label comes back without a parent: the caller must add it to a layout, which gives it an
// owner. Word wrap is on by default, and callers that need a single line switch it off afterwards.
QLabel *label(const QString &text, const QFont &font, QRgb colour, const char *name = nullptr)
{
    auto *l = new QLabel(text);
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, rgb(colour));
    l->setPalette(pal);
    return l;
}

enum class Mark { Check, CashRegister, Leaf, Warning };

// Draws inside the largest square centred in rect, so a mark keeps its proportions in an oblong
// area. The painter's pen, brush and hints are restored on return.
void drawMark(QPainter &p, Mark mark, const QRectF &rect, const QColor &c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = qMin(rect.width(), rect.height());
    const QRectF r(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
    // Turns fractions of the square into painter coordinates: at(0, 0) is its top left corner and
    // at(1, 1) its bottom right, so the shapes below scale with any size.
    auto at = [&](qreal fx, qreal fy) { return QPointF(r.left() + fx * s, r.top() + fy * s); };
    // The stroke is a twelfth of the side but at least 1.6: a 30 pixel warning gets 2.5, while an
    // 18 pixel leaf would get 1.5 and is raised to 1.6 so that it stays visible.
    p.setPen(QPen(c, qMax<qreal>(1.6, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (mark) {
    case Mark::Check:
        // The check replaces the common pen with a heavier one. In the 84 pixel badge the circle's
        // inset leaves a side of 50.4, which gives a stroke of 5.6.
        p.setPen(QPen(c, s / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({at(0.22, 0.52), at(0.42, 0.72), at(0.8, 0.32)}));
        break;
    case Mark::CashRegister:
        p.drawRoundedRect(QRectF(at(0.1, 0.5), at(0.9, 0.88)), s * 0.05, s * 0.05);
        p.drawRect(QRectF(at(0.2, 0.3), at(0.8, 0.5)));
        p.drawRect(QRectF(at(0.3, 0.12), at(0.7, 0.3)));
        p.drawLine(at(0.3, 0.7), at(0.7, 0.7));
        break;
    case Mark::Leaf: {
        QPainterPath leaf(at(0.15, 0.85));
        leaf.cubicTo(at(0.1, 0.35), at(0.45, 0.15), at(0.88, 0.12));
        leaf.cubicTo(at(0.88, 0.55), at(0.65, 0.88), at(0.15, 0.85));
        p.drawPath(leaf);
        p.drawLine(at(0.15, 0.85), at(0.6, 0.4));
        break;
    }
    case Mark::Warning: {
        QPainterPath tri(at(0.5, 0.1));
        tri.lineTo(at(0.92, 0.86));
        tri.lineTo(at(0.08, 0.86));
        tri.closeSubpath();
        p.drawPath(tri);
        p.drawLine(at(0.5, 0.38), at(0.5, 0.6));
        // The dot of the exclamation mark is a single point; the round cap of the pen set above
        // makes it a disc as wide as the stroke.
        p.drawPoint(at(0.5, 0.74));
        break;
    }
    }
    p.restore();
}

// A painted mark of a fixed size, in a circle when given a fill.
class MarkView : public QWidget
{
public:
    MarkView(Mark mark, int size, QColor colour, QColor circle = Qt::transparent, QWidget *parent = nullptr)
        : QWidget(parent), _mark(mark), _colour(colour), _circle(circle)
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QRectF r = rect();
        // The default circle colour is fully transparent and stands for no circle; the mark then
        // fills the whole widget instead of the inner 60 percent.
        if (_circle.alpha() > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(_circle);
            p.drawEllipse(r);
            r = r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2);
        }
        drawMark(p, _mark, r, _colour);
    }

private:
    Mark _mark;
    QColor _colour, _circle;
};

// A rounded chip: an icon and a short text.
class Chip : public QWidget
{
public:
    Chip(std::optional<Icon> icon, const QString &text, QWidget *parent = nullptr)
        : QWidget(parent), _icon(icon), _text(text)
    {
        _font = KioskFonts::textFont(16, QFont::DemiBold);
        // With a fixed policy the layout gives the chip exactly its sizeHint, so the width
        // computed there decides how much text fits.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(text);
    }
    void setText(const QString &text)
    {
        _text = text;
        setAccessibleName(text);
        // The hint depends on the text, so the layout has to ask for it again; update alone would
        // repaint the new text in the old width.
        updateGeometry();
        update();
    }
    QString text() const { return _text; }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(_font);
        // The 26 is the 20 pixel icon plus a gap of 6, and the 32 covers the margins of
        // paintEvent, 16 left and 14 right, with 2 to spare against needless eliding. A text 100
        // wide with an icon asks for 158; painting starts it at 42 and leaves it 102. Change these
        // numbers together with those in paintEvent.
        return {qMin(600, fm.horizontalAdvance(_text) + (_icon ? 26 : 0) + 32), 38};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(rgb(Theme::kSuccessChipFill));
        const QRectF r = rect();
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        qreal x = 16;
        if (_icon) {
            CartUi::drawIcon(p, *_icon, QRectF(x, r.center().y() - 10, 20, 20), rgb(Theme::kSuccessChipText));
            x += 26;
        }
        p.setFont(_font);
        p.setPen(rgb(Theme::kSuccessChipText));
        const QRectF textRect(x, 0, r.width() - x - 14, r.height());
        // Eliding matters once sizeHint has hit its limit of 600, for example with a long buyer
        // name: the text then ends in an ellipsis instead of being cut off.
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetrics(_font).elidedText(_text, Qt::ElideRight, int(textRect.width())));
    }

private:
    std::optional<Icon> _icon;
    QString _text;
    QFont _font;
};

// The QR code, dark on white with its quiet zone.
class QrBox : public QWidget
{
public:
    QrBox(const QString &text, int size, QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("successQr"));
        // The image is made once and later drawn unscaled at the quiet-zone offset, so size has to
        // be the final size in pixels. When no image results, the box keeps its size and stays
        // blank, and the rest of the screen is unaffected.
        _image = hybridQrImage(text, size);
        if (_image.isNull())
            qDebug() << "[OrderSuccessScreen] No se pudo generar el código QR";
        // The quiet zone is added on both sides, so the widget is 24 pixels wider and higher than
        // the requested code.
        setFixedSize(size + 2 * kQuiet, size + 2 * kQuiet);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(rgb(Theme::kPayRim), 1));
        p.setBrush(Qt::white);
        // The half pixel inset centres the 1 pixel rim on whole pixels, which keeps it sharp and
        // inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        if (!_image.isNull())
            p.drawImage(QPoint(kQuiet, kQuiet), _image);
    }

private:
    static constexpr int kQuiet = 12;
    QImage _image;
};

// The countdown's bar: full at the start, emptying as the seconds run down.
class Bar : public QWidget
{
public:
    explicit Bar(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("successBar"));
        setFixedHeight(8);
    }
    void setFraction(qreal f)
    {
        // Values outside 0 to 1 are clamped, so the filled part cannot run past the track or get a
        // negative width.
        _fraction = qBound<qreal>(0, f, 1);
        update();
    }
    qreal fraction() const { return _fraction; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF r = rect();
        p.setBrush(rgb(Theme::kSuccessBarTrack));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setBrush(rgb(Theme::kSuccessGreen));
        p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * _fraction, r.height()), r.height() / 2, r.height() / 2);
    }

private:
    qreal _fraction = 1;
};

// The white card behind the content.
class Card : public QWidget
{
public:
    Card(QColor fill, QColor rim, QWidget *parent = nullptr) : QWidget(parent), _fill(fill), _rim(rim) { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(_rim.alpha() > 0 ? QPen(_rim, 1.5) : QPen(Qt::NoPen));
        p.setBrush(_fill);
        // The inset of 1 leaves room for the outer half of the 1.5 wide rim, which the widget's
        // edge would otherwise clip.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 20, 20);
    }

private:
    QColor _fill, _rim;
};

// Paints the page colour over the whole scrolled content, including the stretches around the
// panel.
class Background : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), rgb(Theme::kPayBackground));
    }
};

} // namespace

// ---- The pure parts -----------------------------------------------------------

QString OrderSuccessScreen::displayNumber(const QString &orderNumber)
{
    // Drops the padding zeros for display: "0000123" becomes "123". Zeros further on are kept, so
    // "0001020" becomes "1020".
    qsizetype i = 0;
    while (i < orderNumber.size() && orderNumber.at(i) == u'0')
        ++i;
    // A number made only of zeros is returned unchanged, as stripping it would leave nothing to
    // show: "0000000" stays as it is. An empty number stays empty.
    return i == orderNumber.size() ? orderNumber : orderNumber.mid(i);
}

// The address is compiled in, and the build stops without it. receiptAddress appends "/boleta/"
// directly, so a base that ended in a slash would produce two in a row.
QString OrderSuccessScreen::receiptPortalBaseUrl()
{
    return QStringLiteral(ORVANTA_RECEIPT_PORTAL_URL);
}

// Prefers the link that came with the sale; a missing or empty one falls back to the portal. The
// fallback uses the order number with its padding zeros, not the shortened displayNumber form.
QString OrderSuccessScreen::receiptAddress(const OrderSuccessArgs &args)
{
    if (args.linkPdf && !args.linkPdf->isEmpty())
        return *args.linkPdf;
    return receiptPortalBaseUrl() + QStringLiteral("/boleta/") + args.orderNumber;
}

// The order of the tests is the rule: an unpaid sale with folio 55 is still PayAtCounter, a paid
// one with folio 55 is Receipt, and a paid one with no folio, or with 0, is Pickup.
OrderSuccessScreen::Block OrderSuccessScreen::blockFor(const OrderSuccessArgs &args)
{
    // A sale still to be paid says one thing, whatever document it has:
    // go and pay at the counter.
    if (!args.paid)
        return Block::PayAtCounter;
    if (args.folio && *args.folio > 0)
        return Block::Receipt;
    return Block::Pickup;
}

void OrderSuccessScreen::setTickInterval(std::chrono::milliseconds interval)
{
    g_tick = interval;
}

// ---- The screen -----------------------------------------------------------------

OrderSuccessScreen::OrderSuccessScreen(OrderSuccessArgs args, QWidget *parent)
    : QWidget(parent), _args(std::move(args)), _block(blockFor(_args))
{
    // The block was chosen from _args because the args parameter has already been moved from by
    // then. That relies on _args being declared before _block in the class, since members are
    // initialised in declaration order.
    setObjectName(QStringLiteral("OrderSuccessScreen"));
    // Only a receipt encodes a web address. The other two blocks encode the order number in full,
    // so "0000123" is scanned with its zeros although the card shows "#123".
    _qrText = _block == Block::Receipt ? receiptAddress(_args) : _args.orderNumber;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("successScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content grows to fill the viewport, which lets the stretches above and below centre the
    // panel. When the content is taller than the window it keeps its height and scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new Background;
    auto *contentCol = new QVBoxLayout(content);
    contentCol->setContentsMargins(24, 16, 24, 16);
    contentCol->addStretch();
    _panel = new QWidget;
    _panel->setObjectName(QStringLiteral("successPanel"));
    _panelLayout = new QHBoxLayout(_panel);
    _panelLayout->setContentsMargins(0, 0, 0, 0);
    _panelLayout->setSpacing(40);
    // Both columns stay empty here. _arrange distributes the blocks built below, and they get
    // their parent only when it adds them.
    _left = new QVBoxLayout;
    _left->setSpacing(14);
    _right = new QVBoxLayout;
    _right->setSpacing(14);
    _panelLayout->addLayout(_left, 1);
    _panelLayout->addLayout(_right, 1);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(_panel);
    row->addStretch();
    contentCol->addLayout(row);
    contentCol->addStretch();
    scroll->setWidget(content);
    TouchScroll::enable(scroll);
    outer->addWidget(scroll);

    // Check mark, title, subtitle.
    _head = new QWidget;
    {
        auto *col = new QVBoxLayout(_head);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(8);
        col->addWidget(new MarkView(Mark::Check, 84, rgb(Theme::kSuccessGreen), rgb(Theme::kSuccessBadgeFill)), 0,
            Qt::AlignHCenter);
        // Title, subtitle and the other labels created with an empty text are filled by the
        // _retranslate call near the end of the constructor.
        _title = label(QString(), KioskFonts::textFont(32, QFont::Bold), Theme::kSlate900, "successTitle");
        _subtitle = label(QString(), KioskFonts::textFont(18), Theme::kPaySubtitle, "successSubtitle");
        col->addWidget(_title);
        col->addWidget(_subtitle);
    }

    // The pickup number and the chips.
    _numberCard = new Card(Qt::white, rgb(Theme::kPayRim));
    _numberCard->setObjectName(QStringLiteral("successNumberCard"));
    {
        auto *col = new QVBoxLayout(_numberCard);
        col->setContentsMargins(24, 18, 24, 20);
        col->setSpacing(4);
        _numberCaption
            = label(QString(), KioskFonts::textFont(15, QFont::DemiBold), Theme::kPaySubtitle, "successNumberLabel");
        col->addWidget(_numberCaption);
        _numberLabel = label(QStringLiteral("#") + displayNumber(_args.orderNumber), KioskFonts::displayFont(88),
            Theme::kSlate900, "successNumber");
        // Wrapping is switched off so that the large number stays on one line.
        _numberLabel->setWordWrap(false);
        col->addWidget(_numberLabel);
        auto *chips = new QHBoxLayout;
        chips->setSpacing(10);
        chips->addStretch();
        // Only 1 selects the bag; every other value counts as eating in. _retranslate tests the
        // same condition for the text, so the two must change together. The icon itself is never
        // updated later.
        auto *mode = new Chip(_args.servirLlevar == 1 ? Icon::Bag : Icon::Restaurant, QString());
        mode->setObjectName(QStringLiteral("successModeChip"));
        _modeChip = mode;
        chips->addWidget(mode);
        // A name of blanks alone gives no chip; any other name is shown as entered, without
        // trimming.
        if (_args.comprador && !_args.comprador->trimmed().isEmpty()) {
            auto *buyer = new Chip(Icon::Person, *_args.comprador);
            buyer->setObjectName(QStringLiteral("successBuyerChip"));
            chips->addWidget(buyer);
        }
        // An unpaid sale shows no folio even when it has one, in line with blockFor, which puts
        // payment before the document.
        if (_args.folio && *_args.folio > 0 && _block != Block::PayAtCounter) {
            auto *folio = new Chip(Icon::Badge, QStringLiteral("Folio SII: ") + QString::number(*_args.folio));
            folio->setObjectName(QStringLiteral("successFolioChip"));
            chips->addWidget(folio);
        }
        chips->addStretch();
        col->addSpacing(6);
        col->addLayout(chips);
    }

    // A sale that could not even be queued: the customer takes the receipt to staff.
    if (_args.saleNotRecorded) {
        // Built only in this case; _arrange tests the pointer and otherwise leaves the warning out
        // of the column.
        _warning = new Card(rgb(Theme::kSuccessWarnFill), rgb(Theme::kSuccessWarnRim));
        _warning->setObjectName(QStringLiteral("successNotRecorded"));
        auto *line = new QHBoxLayout(_warning);
        line->setContentsMargins(18, 12, 18, 12);
        line->setSpacing(12);
        line->addWidget(new MarkView(Mark::Warning, 30, rgb(Theme::kSuccessWarnRim)), 0, Qt::AlignVCenter);
        QLabel *text = label(
            kNoRegistrada, KioskFonts::textFont(16, QFont::DemiBold), Theme::kSuccessWarnText, "successNotRecordedText");
        text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        line->addWidget(text, 1);
    }

    // The document block.
    // Amber while the sale is still to be paid at the counter.
    _docBlock = new Card(_args.paid ? QColor(Qt::white) : rgb(Theme::kSuccessCounterFill),
        _args.paid ? rgb(Theme::kPayRim) : rgb(Theme::kSuccessCounterRim));
    {
        auto *col = new QVBoxLayout(_docBlock);
        col->setContentsMargins(20, 16, 20, 16);
        col->setSpacing(8);
        // Not being paid is the same as Block::PayAtCounter, so this part is always followed by
        // the else branch below, which adds the code with the order number under the notice.
        if (!_args.paid) {
            _docBlock->setObjectName(QStringLiteral("successCounterBlock"));
            col->addWidget(new MarkView(Mark::CashRegister, 40, rgb(Theme::kSuccessCounterInk)), 0, Qt::AlignHCenter);
            col->addWidget(label(
                kPendienteTitulo, KioskFonts::textFont(22, QFont::Bold), Theme::kSuccessCounterInk, "successPendiente"));
            col->addWidget(label(kPendienteTexto, KioskFonts::textFont(16), Theme::kSlate800, "successPendienteTexto"));
        }
        if (_block == Block::Receipt) {
            _docBlock->setObjectName(QStringLiteral("successReceiptBlock"));
            // The scan and eco labels exist only in a receipt block, which is why _retranslate
            // checks both pointers before use.
            _scanText = label(QString(), KioskFonts::textFont(16), Theme::kSlate800, "successScanText");
            col->addWidget(_scanText);
            col->addWidget(new QrBox(_qrText, kReceiptQrSize), 0, Qt::AlignHCenter);
            auto *eco = new QHBoxLayout;
            eco->setSpacing(6);
            eco->addStretch();
            eco->addWidget(new MarkView(Mark::Leaf, 18, rgb(Theme::kSuccessGreen)));
            _ecoText = label(QString(), KioskFonts::textFont(14), Theme::kSuccessGreen, "successEcoText");
            _ecoText->setWordWrap(false);
            eco->addWidget(_ecoText);
            eco->addStretch();
            col->addLayout(eco);
        } else {
            if (_block == Block::Pickup)
                _docBlock->setObjectName(QStringLiteral("successPickupBlock"));
            col->addWidget(new QrBox(_qrText, kCounterQrSize), 0, Qt::AlignHCenter);
            col->addWidget(label(_block == Block::PayAtCounter ? kPendienteCodigo : kRetiroCodigo, KioskFonts::textFont(14),
                Theme::kPaySubtitle, "successCodigoTexto"));
        }
    }

    // Countdown and its bar.
    _countdownBox = new QWidget;
    {
        auto *col = new QVBoxLayout(_countdownBox);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(6);
        _countdownText
            = label(QString(), KioskFonts::textFont(16, QFont::DemiBold), Theme::kPaySubtitle, "successCountdown");
        col->addWidget(_countdownText);
        auto *bar = new Bar;
        _bar = bar;
        col->addWidget(bar);
    }

    auto *button = new CartUi::PaintedButton;
    button->setObjectName(QStringLiteral("nuevoPedido"));
    button->setColours(rgb(Theme::kSuccessGreen), Qt::white);
    button->setIcon(Icon::Forward, 24);
    button->setIconAfterText(true);
    button->setRadius(16);
    button->setFont(KioskFonts::textFont(22, QFont::Bold));
    button->setFixedHeight(64);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button leaves by the same route as the countdown, so a tap at the moment the last second
    // runs out cannot open the welcome page twice.
    connect(button, &QAbstractButton::clicked, this, &OrderSuccessScreen::_finishAndGoHome);
    _button = button;

    // Has to come after the widgets are built, because it writes to them without checking the ones
    // that every block has.
    _retranslate();
    connect(
        &KioskLocalization::instance(), &KioskLocalizationNotifier::changed, this, &OrderSuccessScreen::_retranslate);

    // A group order still running is paid now: the service marks it so and
    // then ends it here, also when the screen has gone by then.
    if (HybridSessionService *hybrid = HybridSessionService::instance(); hybrid && hybrid->isActive) {
        qDebug() << "[OrderSuccessScreen] Pedido grupal pagado: se cierra";
        // This runs while the screen is being built, so merely creating the screen ends an active
        // group order; create it only once the order is really finished.
        hybrid->setStatusAndEnd(QStringLiteral("paid"));
    }
    _startCountdown();
}

OrderSuccessScreen::~OrderSuccessScreen() = default;

// Sets each translated text again for the current language. The fixed notices passed to label as
// constants are not touched here.
void OrderSuccessScreen::_retranslate()
{
    _title->setText(texto("orden_exitosa"));
    // The kitchen waits for the cashier on a sale still to be paid: no word
    // that it is preparing the order.
    _subtitle->setText(_block == Block::PayAtCounter ? QString() : texto("orden_preparando"));
    _subtitle->setVisible(_block != Block::PayAtCounter);
    _numberCaption->setText(texto("tu_numero_orden"));
    // Chip is local to this source, so the class can hold only a more general pointer. The cast is
    // unchecked: _modeChip must always be a Chip, and likewise _button a PaintedButton and _bar a
    // Bar.
    static_cast<Chip *>(_modeChip)->setText(texto(_args.servirLlevar == 1 ? "para_llevar" : "comer_aqui"));
    if (_scanText)
        _scanText->setText(texto("escanear_boleta"));
    if (_ecoText)
        _ecoText->setText(texto("sin_papel_aviso"));
    // Uses the seconds left at this moment, so a language change halfway does not restart the
    // count. tick builds the same text and must keep the same key and argument.
    _countdownText->setText(texto("volviendo_en", {{QStringLiteral("s"), QString::number(_secondsLeft)}}));
    static_cast<CartUi::PaintedButton *>(_button)->setText(texto("nuevo_pedido"));
}

// This is also how the blocks are placed the first time, as Qt delivers a resize event before a
// widget is first shown.
void OrderSuccessScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _arrange();
}

void OrderSuccessScreen::_arrange()
{
    // A short, wide window (the host's 1280 x 720) puts the document block
    // and the button beside the number, so that everything is on screen; a
    // tall one keeps one column.
    const int columns = width() >= 1000 && height() < 1000 ? 2 : 1;
    // The panel follows the window within limits. At 1280 x 720 two columns get 1180; at 1080 x
    // 1920 the single column gets 680. The lower bound of 320 keeps a very narrow window from
    // squeezing the content. The width is set before the early return because it can change while
    // the column count does not.
    _panel->setFixedWidth(columns == 2 ? qMin(1180, width() - 48) : qMin(680, qMax(320, width() - 48)));
    if (columns == _columns)
        return;
    _columns = columns;
    QList<QWidget *> order {_head, _numberCard};
    if (_warning)
        order << _warning;
    order << _docBlock << _countdownBox << _button;
    // Each block may sit in either column after an earlier arrangement; removing it from a layout
    // that does not hold it does nothing. The widgets themselves live on.
    for (QWidget *w : order) {
        _left->removeWidget(w);
        _right->removeWidget(w);
    }
    // Only the stretches added for two columns are left now. A layout gives up ownership of an
    // item it hands out, so each has to be deleted here.
    while (_left->count())
        delete _left->takeAt(0);
    while (_right->count())
        delete _right->takeAt(0);
    // The document block opens the right column, so the split is 2 without the warning and 3 with
    // it. In one column the split lies past the end and everything goes left.
    const qsizetype split = columns == 2 ? order.indexOf(_docBlock) : order.size();
    for (qsizetype i = 0; i < order.size(); ++i)
        (i < split ? _left : _right)->addWidget(order[i]);
    if (columns == 2) {
        _left->addStretch();
        _right->addStretch();
    }
    // With one column the empty right side must not claim half of the panel, so its stretch drops
    // to 0.
    _panelLayout->setStretch(1, columns == 2 ? 1 : 0);
}

void OrderSuccessScreen::_startCountdown()
{
    // The timer is a child of the screen and is destroyed with it, so no tick can reach a deleted
    // screen.
    _countdownTimer = new QTimer(this);
    _countdownTimer->setInterval(g_tick);
    connect(_countdownTimer, &QTimer::timeout, this, &OrderSuccessScreen::tick);
    _countdownTimer->start();
}

bool OrderSuccessScreen::_isMounted() const
{
    Navigator *nav = Navigator::instance();
    // The cast only serves the search, as the navigator's list holds non-const pointers; nothing
    // is changed through it.
    return nav && nav->screens().contains(const_cast<OrderSuccessScreen *>(this));
}

void OrderSuccessScreen::tick()
{
    // While the screen is not listed by the navigator, ticks pass without counting, so the seconds
    // do not run down before it is mounted.
    if (_leaving || !_isMounted())
        return;
    // The count goes home from 1 and never shows 0: at 2 a tick shows 1, and the next one leaves.
    if (_secondsLeft <= 1) {
        _countdownTimer->stop();
        _finishAndGoHome();
        return;
    }
    --_secondsLeft;
    _countdownText->setText(texto("volviendo_en", {{QStringLiteral("s"), QString::number(_secondsLeft)}}));
    // The cast keeps the division from being done in whole numbers, which would empty the bar at
    // the first tick.
    static_cast<Bar *>(_bar)->setFraction(qreal(_secondsLeft) / kCountdownSeconds);
    emit secondsLeftChanged(_secondsLeft);
}

void OrderSuccessScreen::_finishAndGoHome()
{
    // The pointer is checked because the button is connected before the constructor creates the
    // timer.
    if (_countdownTimer)
        _countdownTimer->stop();
    if (_leaving || !_isMounted())
        return;
    // Set before navigating, so that a second tap or a tick arriving during the change of screens
    // returns above instead of pushing another welcome page.
    _leaving = true;
    Navigator::instance()->pushAndRemoveAll(new WelcomePage);
    // Emitted after the navigator has dropped this screen, so the object must still exist when
    // pushAndRemoveAll returns.
    emit wentHome();
}
