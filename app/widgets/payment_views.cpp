#include "widgets/payment_views.h"

#include "inactivity_timer_provider.h"
#include "platform/app_paths.h"
#include "platform/navigator.h"
#include "services/payment_flow.h"
#include "services/kiosk_localization.h"
#include "widgets/kiosk_fonts.h"
#include "widgets/kiosk_theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace PaymentViews {

namespace {

class IdleGuard : public QObject
{
public:
    IdleGuard(QWidget *screen, PaymentFlow *flow, std::function<bool()> needsStaff)
        : QObject(screen), _screen(screen), _flow(flow), _needsStaff(std::move(needsStaff))
    {
        _apply();
        if (flow) {
            connect(flow, &PaymentFlow::changed, this, &IdleGuard::_judge);
            connect(flow, &PaymentFlow::settled, this, &IdleGuard::_judge);
            connect(flow, &PaymentFlow::finished, this, &IdleGuard::_judge);
        }
        if (Navigator *nav = Navigator::instance())
            connect(nav, &Navigator::topChanged, this, [this] { _closedYet(); });
        qApp->installEventFilter(this);
    }
    ~IdleGuard() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (_screen && InactivityTimerProvider::touchesScreen(_screen, watched, event))
            _apply();
        return false;
    }

private:
    void _judge()
    {
        if (!_flow)
            return;
        const bool mayIdle = _flow->view() == PaymentFlow::View::Error && _flow->isSettled()
            && !(_needsStaff && _needsStaff());
        if (mayIdle == _mayIdle)
            return;
        _mayIdle = mayIdle;
        _apply();
    }

    // Whether the screen has left the navigator after being on it. A closed
    // screen lets go of the supervisor for good: its flow goes on settling
    // (and says so) after the screen the customer came back to has taken
    // the supervisor, and arming or holding it for the closed one would
    // leave that screen with a timer that does nothing.
    bool _closedYet()
    {
        if (_closed)
            return true;
        Navigator *nav = Navigator::instance();
        if (!nav || !_screen)
            return _closed = !_screen;
        const bool mounted = nav->screens().contains(_screen.data());
        if (mounted)
            _wasMounted = true;
        else if (_wasMounted)
            _closed = true;
        return _closed;
    }

    void _apply()
    {
        InactivityTimerProvider *idle = InactivityTimerProvider::instance();
        if (!idle || !_screen || _closedYet())
            return;
        if (_mayIdle)
            idle->startInactivityTimer(_screen);
        else
            idle->stopInactivityTimer(_screen);
    }

    QPointer<QWidget> _screen;
    QPointer<PaymentFlow> _flow;
    std::function<bool()> _needsStaff;
    bool _mayIdle = false;
    bool _wasMounted = false;
    bool _closed = false;
};

} // namespace

void guardIdle(QWidget *screen, PaymentFlow *flow, std::function<bool()> needsStaff)
{
    if (screen)
        new IdleGuard(screen, flow, std::move(needsStaff));
}

namespace {

QString tr(const char *key)
{
    return KioskLocalization::instance().tr(QString::fromLatin1(key));
}

QString rgb(QRgb c)
{
    return Theme::color(c).name(QColor::HexRgb);
}

QLabel *textLine(const QString &text, int px, QRgb colour, const char *name)
{
    auto *l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(KioskFonts::displayFont(px));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color:%1; background:transparent;").arg(rgb(colour)));
    return l;
}

// The whole window in the background colour, with the card centred.
QWidget *screenWith(QWidget *card, const char *name, QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Theme::color(Theme::kPayBackground));
    w->setPalette(pal);
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(24, 24, 24, 24);
    col->addStretch(1);
    col->addWidget(card, 0, Qt::AlignHCenter);
    col->addStretch(1);
    return w;
}

QWidget *card(QWidget *parent = nullptr)
{
    auto *c = new QFrame(parent);
    c->setObjectName(QStringLiteral("paymentCard"));
    c->setStyleSheet(QStringLiteral("QFrame#paymentCard { background:%1; border:1px solid %2; border-radius:24px; }")
                         .arg(rgb(Theme::kPayCard), rgb(Theme::kPayCardRim)));
    // A fixed width: the wrapped lines then take the height they need.
    c->setFixedWidth(Theme::kPayCardWidth);
    return c;
}

// The picture file's animation at width, or null when the file is missing.
QLabel *movieLabel(const QString &file, int width)
{
    const QString path = AppPaths::asset(file);
    if (!QFileInfo::exists(path))
        return nullptr;
    const QSize natural = QImageReader(path).size();
    auto *label = new QLabel;
    auto *movie = new QMovie(path, QByteArray(), label);
    if (!movie->isValid() || !natural.isValid() || natural.width() <= 0) {
        delete label;
        return nullptr;
    }
    movie->setScaledSize(QSize(width, natural.height() * width / natural.width()));
    label->setMovie(movie);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(width);
    movie->start();
    return label;
}

// A green tick in a circle, where the success animation is missing.
QPixmap tickPicture(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(Theme::kPaySuccess));
    p.drawEllipse(QRectF(4, 4, size - 8, size - 8));
    QPen pen(Qt::white, size / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF(
        {QPointF(size * 0.28, size * 0.52), QPointF(size * 0.44, size * 0.67), QPointF(size * 0.73, size * 0.36)}));
    return pm;
}

QPixmap errorIcon(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::color(Theme::kPayErrorIcon), size / 12.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(size * 0.08, size * 0.08, size * 0.84, size * 0.84));
    p.setPen(QPen(Theme::color(Theme::kPayErrorIcon), size / 10.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(size / 2.0, size * 0.27), QPointF(size / 2.0, size * 0.58));
    p.drawPoint(QPointF(size / 2.0, size * 0.73));
    return pm;
}

// A bank card: rounded body, magnetic band, chip.
void drawCard(QPainter &p, const QRectF &r, const QColor &body)
{
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(r, r.height() * 0.12, r.height() * 0.12);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawRect(QRectF(r.left(), r.top() + r.height() * 0.18, r.width(), r.height() * 0.16));
    p.setBrush(QColor(0xF5, 0xC5, 0x42));
    p.drawRoundedRect(
        QRectF(r.left() + r.width() * 0.1, r.top() + r.height() * 0.48, r.width() * 0.18, r.height() * 0.24), 3, 3);
}

QPushButton *viewButton(const QString &text, QRgb colour, const char *name)
{
    auto *b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    b->setFont(KioskFonts::displayFont(26));
    // As wide as its words need where the display font is wider than ours
    // (a kiosk without it falls back to the system's).
    const int textWidth = QFontMetrics(b->font()).horizontalAdvance(text) + 48;
    b->setFixedSize(std::max(Theme::kPayViewWidth, textWidth), Theme::kPayButtonHeight);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background:%1; color:white; border:none; border-radius:16px; }"
                                    "QPushButton:pressed { background:%2; }")
                         .arg(rgb(colour), Theme::color(colour).darker(120).name(QColor::HexRgb)));
    return b;
}

} // namespace

QPixmap failedPicture(int width)
{
    const QString path = AppPaths::asset(QStringLiteral("PagoFallido.png"));
    if (QFileInfo::exists(path)) {
        const QPixmap pm(path);
        if (!pm.isNull())
            return pm.scaledToWidth(width, Qt::SmoothTransformation);
    }
    // Drawn: a card with a red cross over it.
    const int h = width * 3 / 5;
    QPixmap pm(width, h);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF cardRect(width * 0.12, h * 0.14, width * 0.62, h * 0.62);
    drawCard(p, cardRect, QColor(0x94, 0xA3, 0xB8));
    const qreal d = h * 0.44;
    const QRectF badge(width * 0.62, h * 0.50, d, d);
    p.setBrush(Theme::color(Theme::kPayCancel));
    p.setPen(QPen(Qt::white, 4));
    p.drawEllipse(badge);
    p.setPen(QPen(Qt::white, d / 9, Qt::SolidLine, Qt::RoundCap));
    const qreal m = d * 0.3;
    p.drawLine(badge.topLeft() + QPointF(m, m), badge.bottomRight() - QPointF(m, m));
    p.drawLine(badge.topRight() + QPointF(-m, m), badge.bottomLeft() + QPointF(m, -m));
    return pm;
}

QWidget *paymentAnimation(int width)
{
    if (QLabel *gif = movieLabel(QStringLiteral("payment.gif"), width))
        return gif;
    return new PaymentAnimation(width);
}

QWidget *successAnimation(int width)
{
    if (QLabel *gif = movieLabel(QStringLiteral("success.gif"), width))
        return gif;
    auto *tick = new QLabel;
    tick->setPixmap(tickPicture(std::min(width, 160)));
    tick->setAlignment(Qt::AlignCenter);
    return tick;
}

QPixmap errorMark(int size)
{
    return errorIcon(size);
}

AnimatedPicture::AnimatedPicture(int width, int intervalMs, int phases, const char *objectName, QWidget *parent)
    : QWidget(parent), _width(width), _intervalMs(intervalMs), _phases(phases)
{
    setObjectName(QLatin1String(objectName));
    setFixedSize(sizeHint());
}

void AnimatedPicture::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_timer)
        _timer = startTimer(_intervalMs);
}

void AnimatedPicture::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (_timer)
        killTimer(_timer);
    _timer = 0;
}

void AnimatedPicture::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != _timer)
        return QWidget::timerEvent(event);
    _phase = (_phase + 1) % _phases;
    update();
}

PaymentAnimation::PaymentAnimation(int width, QWidget *parent)
    : AnimatedPicture(width, 160, 4, "paymentAnimation", parent)
{
}

void PaymentAnimation::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    const qreal h = height();
    // The terminal: a dark body with a screen and keys.
    const QRectF term(w * 0.52, h * 0.08, w * 0.34, h * 0.84);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(Theme::kPayInk));
    p.drawRoundedRect(term, 14, 14);
    p.setBrush(QColor(0x93, 0xC5, 0xFD));
    const QRectF screenRect(
        term.left() + term.width() * 0.14, term.top() + term.height() * 0.1, term.width() * 0.72, term.height() * 0.3);
    p.drawRoundedRect(screenRect, 6, 6);
    p.setBrush(QColor(0x47, 0x55, 0x69));
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            p.drawEllipse(QRectF(term.left() + term.width() * (0.2 + 0.22 * c),
                term.top() + term.height() * (0.52 + 0.13 * row), term.width() * 0.14, term.width() * 0.14));
    // The card going in.
    drawCard(p, QRectF(w * 0.06, h * 0.34, w * 0.5, h * 0.42), Theme::color(Theme::kPayAccent));
    // Dots on the terminal's screen, one more each step.
    p.setBrush(Theme::color(Theme::kPayInk));
    const qreal dot = screenRect.height() * 0.28;
    for (int i = 0; i < 3; ++i) {
        if (i >= phase())
            break;
        p.drawEllipse(QRectF(
            screenRect.left() + screenRect.width() * (0.2 + 0.25 * i), screenRect.center().y() - dot / 2, dot, dot));
    }
}

QWidget *processing(const QString &amountText, QWidget *parent)
{
    QWidget *c = card();
    auto *col = new QVBoxLayout(c);
    col->setContentsMargins(48, 36, 48, 36);
    col->setSpacing(18);
    col->addWidget(textLine(tr("procesando_pago"), 40, Theme::kPayInk, "procesandoPagoText"));
    if (QLabel *gif = movieLabel(QStringLiteral("payment.gif"), Theme::kPayViewWidth))
        col->addWidget(gif, 0, Qt::AlignHCenter);
    else
        col->addWidget(new PaymentAnimation(Theme::kPayViewWidth), 0, Qt::AlignHCenter);
    if (!amountText.isEmpty()) {
        QLabel *amount = textLine(amountText, 44, Theme::kPayInk, "pagoAmount");
        amount->setWordWrap(false);
        col->addWidget(amount);
    }
    col->addWidget(textLine(tr("tomara_un_momento"), 28, Theme::kPayMuted, "tomaraUnMomentoText"));
    return screenWith(c, "pagoProcessingView", parent);
}

WaitNotice addWaitNotice(QWidget *processingView, const QString &backText)
{
    WaitNotice n;
    auto *col = processingView ? qobject_cast<QVBoxLayout *>(processingView->layout()) : nullptr;
    if (!col)
        return n;
    n.text = textLine(QString(), 26, Theme::kPayInk, "pagoWaitNotice");
    n.text->setFixedWidth(Theme::kPayCardWidth);
    n.back = viewButton(backText, Theme::kPayAccent, "pagoWaitBackButton");
    n.text->hide();
    n.back->hide();
    // Below the card, above the bottom stretch.
    const int at = col->count() - 1;
    col->insertSpacing(at, 16);
    col->insertWidget(at + 1, n.text, 0, Qt::AlignHCenter);
    col->insertSpacing(at + 2, 16);
    col->insertWidget(at + 3, n.back, 0, Qt::AlignHCenter);
    return n;
}

QWidget *success(QWidget *parent)
{
    QWidget *c = card();
    auto *col = new QVBoxLayout(c);
    col->setContentsMargins(48, 36, 48, 36);
    col->setSpacing(18);
    col->addWidget(textLine(tr("pago_exitoso"), 44, Theme::kPaySuccess, "pagoExitosoText"));
    if (QLabel *gif = movieLabel(QStringLiteral("success.gif"), Theme::kPayViewWidth)) {
        col->addWidget(gif, 0, Qt::AlignHCenter);
    } else {
        auto *tick = new QLabel;
        tick->setPixmap(tickPicture(160));
        tick->setAlignment(Qt::AlignCenter);
        col->addWidget(tick, 0, Qt::AlignHCenter);
    }
    return screenWith(c, "pagoSuccessView", parent);
}

ErrorView error(QWidget *parent)
{
    ErrorView v;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pagoErrorContent"));
    content->setFixedWidth(Theme::kPayErrorWidth);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("pagoErrorIcon"));
    icon->setPixmap(errorIcon(64));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon, 0, Qt::AlignHCenter);
    col->addWidget(textLine(tr("algo_sucedio"), 44, Theme::kPayInk, "algoSucedioText"));
    auto *picture = new QLabel;
    picture->setObjectName(QStringLiteral("pagoFallidoPicture"));
    picture->setPixmap(failedPicture(Theme::kPayViewWidth));
    picture->setAlignment(Qt::AlignCenter);
    col->addWidget(picture, 0, Qt::AlignHCenter);
    v.message = textLine(tr("pago_no_completado"), 28, Theme::kPayMuted, "pagoErrorMessage");
    col->addWidget(v.message);
    v.detail = new QLabel;
    v.detail->setObjectName(QStringLiteral("pagoErrorDetail"));
    v.detail->setWordWrap(true);
    v.detail->setAlignment(Qt::AlignCenter);
    QFont small(QStringLiteral("Poppins"));
    small.setPixelSize(18);
    v.detail->setFont(small);
    v.detail->setStyleSheet(QStringLiteral("color:%1; background:transparent;").arg(rgb(Theme::kPayMuted)));
    v.detail->hide();
    col->addWidget(v.detail);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(24);
    v.back = viewButton(tr("volver_al_carrito"), Theme::kPayAccent, "volverAlCarritoButton");
    v.cancel = viewButton(tr("anular_compra"), Theme::kPayCancel, "anularCompraButton");
    buttons->addStretch(1);
    buttons->addWidget(v.back);
    buttons->addWidget(v.cancel);
    buttons->addStretch(1);
    col->addSpacing(6);
    col->addLayout(buttons);
    v.view = screenWith(content, "pagoErrorView", parent);
    return v;
}

// ---- cash machine and counter ----------------------------------------------------

ProgressBar::ProgressBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("cashProgressBar"));
    setFixedHeight(18);
}

QSize ProgressBar::sizeHint() const
{
    return {Theme::kPayCardWidth - 96, 18};
}

void ProgressBar::setFraction(double f)
{
    _fraction = std::clamp(f, 0.0, 1.0);
    update();
}

void ProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF r = rect();
    const qreal radius = r.height() / 2;
    p.setBrush(Theme::color(Theme::kPayCardRim));
    p.drawRoundedRect(r, radius, radius);
    if (_fraction > 0) {
        QRectF filled = r;
        filled.setWidth(std::max(r.height(), r.width() * _fraction));
        p.setBrush(Theme::color(Theme::kPaySuccess));
        p.drawRoundedRect(filled, radius, radius);
    }
}

PrintingPicture::PrintingPicture(int width, QWidget *parent)
    : AnimatedPicture(width, 200, 5, "printingPicture", parent)
{
}

void PrintingPicture::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    const qreal h = height();
    // The ticket, longer at each step, under the printer's slot.
    const qreal paperW = w * 0.42;
    const qreal paperTop = h * 0.40;
    const qreal paperH = h * (0.18 + 0.1 * phase());
    const QRectF paper(w / 2 - paperW / 2, paperTop, paperW, paperH);
    p.setPen(QPen(Theme::color(Theme::kPayCardRim), 2));
    p.setBrush(Qt::white);
    p.drawRect(paper);
    p.setPen(QPen(Theme::color(Theme::kPayMuted), 3, Qt::SolidLine, Qt::RoundCap));
    for (qreal y = paper.top() + 14; y < paper.bottom() - 6; y += 14)
        p.drawLine(QPointF(paper.left() + 14, y), QPointF(paper.right() - 14, y));
    // The printer.
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(Theme::kPayInk));
    p.drawRoundedRect(QRectF(w * 0.18, h * 0.10, w * 0.64, h * 0.34), 16, 16);
    p.setBrush(QColor(0x47, 0x55, 0x69));
    p.drawRoundedRect(QRectF(w * 0.26, h * 0.36, w * 0.48, h * 0.05), 4, 4);
    p.setBrush(Theme::color(Theme::kPaySuccess));
    p.drawEllipse(QRectF(w * 0.72, h * 0.17, h * 0.06, h * 0.06));
}

CashProgressView cashProgress(QWidget *parent)
{
    CashProgressView v;
    QWidget *c = card();
    auto *col = new QVBoxLayout(c);
    col->setContentsMargins(48, 36, 48, 36);
    col->setSpacing(16);
    v.title = textLine(QString(), 38, Theme::kPayInk, "cashStatusTitle");
    col->addWidget(v.title);
    if (QLabel *gif = movieLabel(QStringLiteral("payment.gif"), Theme::kPayViewWidth))
        col->addWidget(gif, 0, Qt::AlignHCenter);
    else
        col->addWidget(new PaymentAnimation(Theme::kPayViewWidth), 0, Qt::AlignHCenter);
    v.subtitle = textLine(QString(), 28, Theme::kPayMuted, "cashStatusSubtitle");
    col->addWidget(v.subtitle);
    v.progress = new QWidget;
    v.progress->setObjectName(QStringLiteral("cashProgress"));
    auto *pcol = new QVBoxLayout(v.progress);
    pcol->setContentsMargins(0, 0, 0, 0);
    pcol->setSpacing(8);
    v.bar = new ProgressBar;
    pcol->addWidget(v.bar);
    v.percent = textLine(QString(), 26, Theme::kPaySuccess, "cashProgressPercent");
    pcol->addWidget(v.percent);
    col->addWidget(v.progress);
    v.cancel = viewButton(tr("cancelar_pago"), Theme::kPayCancel, "cancelarPagoButton");
    v.cancel->setStyleSheet(v.cancel->styleSheet()
        + QStringLiteral("QPushButton:disabled { background:%1; color:%2; }")
              .arg(rgb(Theme::kPayCardRim), rgb(Theme::kPayMuted)));
    col->addSpacing(4);
    col->addWidget(v.cancel, 0, Qt::AlignHCenter);
    v.view = screenWith(c, "cashProgressView", parent);
    return v;
}

QWidget *counterPrinting(QWidget *parent)
{
    QWidget *c = card();
    auto *col = new QVBoxLayout(c);
    col->setContentsMargins(48, 36, 48, 36);
    col->setSpacing(18);
    col->addWidget(textLine(tr("imprimiendo_detalle"), 40, Theme::kPayInk, "imprimiendoDetalleText"));
    if (QLabel *gif = movieLabel(QStringLiteral("chashprinting.gif"), Theme::kPayViewWidth))
        col->addWidget(gif, 0, Qt::AlignHCenter);
    else
        col->addWidget(new PrintingPicture(Theme::kPayViewWidth), 0, Qt::AlignHCenter);
    col->addWidget(textLine(tr("tomara_un_momento"), 28, Theme::kPayMuted, "tomaraUnMomentoText"));
    return screenWith(c, "counterPrintingView", parent);
}

QWidget *counterCard(QWidget *parent)
{
    QWidget *c = card();
    auto *col = new QVBoxLayout(c);
    col->setContentsMargins(48, 36, 48, 36);
    col->setSpacing(18);
    col->addWidget(textLine(tr("acerquese_a_caja"), 40, Theme::kPayInk, "acerqueseACajaText"));
    if (QLabel *gif = movieLabel(QStringLiteral("success.gif"), Theme::kPayViewWidth)) {
        col->addWidget(gif, 0, Qt::AlignHCenter);
    } else {
        auto *tick = new QLabel;
        tick->setPixmap(tickPicture(160));
        tick->setAlignment(Qt::AlignCenter);
        col->addWidget(tick, 0, Qt::AlignHCenter);
    }
    return screenWith(c, "counterCardView", parent);
}

} // namespace PaymentViews
