#include "como_paga.h"

#include "cart.h"
#include "cart_widgets.h"
#include "cash.h"
#include "configs_page.h"
#include "inactivity_timer_provider.h"
#include "platform/navigator.h"
#include "services/checkout_routes.h"
#include "services/kiosk_localization.h"
#include "services/payment_pages.h"
#include "services/payment_router.h"
#include "widgets/kiosk_fonts.h"
#include "widgets/kiosk_theme.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

using CartUi::Icon;

namespace {

QColor rgb(QRgb argb)
{
    return QColor::fromRgba(argb);
}

QString texto(const char *key)
{
    return KioskLocalization::instance().tr(QString::fromLatin1(key));
}

} // namespace

ComoPagaPage::ComoPagaPage(std::shared_ptr<Cart> cart, QWidget *parent) : QWidget(parent), _cart(std::move(cart))
{
    setObjectName(QStringLiteral("ComoPagaPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 20);
    auto *bar = new QHBoxLayout;
    auto *back = new CartUi::PaintedButton;
    back->setObjectName(QStringLiteral("comoPagaBack"));
    back->setColours(Qt::transparent, rgb(Theme::kSlate800));
    back->setIcon(Icon::Back, 28);
    back->setFixedSize(52, 52);
    connect(back, &QAbstractButton::clicked, this, &ComoPagaPage::_volver);
    bar->addWidget(back);
    bar->addStretch();
    outer->addLayout(bar);
    outer->addStretch(1);

    _panel = new PaymentUi::Panel;
    _panel->setObjectName(QStringLiteral("comoPagaPanel"));
    auto *col = new QVBoxLayout(_panel);
    col->setContentsMargins(48, 34, 48, 42);
    col->setSpacing(14);
    _title = PaymentUi::addHeading(col, this, 56, 46, QStringLiteral("comoPagaTitle"));
    col->addWidget(PaymentUi::totalBox(_cart ? _cart->wholeTotalWithPropina() : 0));
    col->addSpacing(8);

    using PaymentUi::Glyph;
    using PaymentUi::OptionButton;
    _efectivoButton = new OptionButton(
        OptionButton::Style::Tile,
        [](QPainter &p, const QRectF &r) { PaymentUi::drawGlyph(p, Glyph::BanknoteStack, r, rgb(Theme::kPayGreen)); },
        QString(), rgb(Theme::kSlate900));
    _efectivoButton->setObjectName(QStringLiteral("comoPagaEfectivo"));
    _tarjetaButton = new OptionButton(
        OptionButton::Style::Tile,
        [](QPainter &p, const QRectF &r) { PaymentUi::drawGlyph(p, Glyph::CreditCard, r, rgb(Theme::kPayPink)); },
        QString(), rgb(Theme::kSlate900));
    _tarjetaButton->setObjectName(QStringLiteral("comoPagaTarjeta"));
    connect(_efectivoButton, &QAbstractButton::clicked, this, &ComoPagaPage::_efectivo);
    connect(_tarjetaButton, &QAbstractButton::clicked, this, [this] { _tarjeta(); });
    auto *choices = new QHBoxLayout;
    choices->setSpacing(24);
    choices->addWidget(_efectivoButton);
    choices->addWidget(_tarjetaButton);
    col->addLayout(choices);

    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(_panel);
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch(1);

    _retranslate();
    connect(&KioskLocalization::instance(), &KioskLocalizationNotifier::changed, this, &ComoPagaPage::_retranslate);
    qApp->installEventFilter(this);
}

ComoPagaPage::~ComoPagaPage()
{
    qApp->removeEventFilter(this);
}

void ComoPagaPage::_retranslate()
{
    _title->setText(texto("como_quieres_pagar"));
    _efectivoButton->setText(texto("efectivo"));
    _tarjetaButton->setText(texto("tarjeta"));
    if (auto *label = _panel->findChild<QLabel *>(QStringLiteral("paymentTotalLabel")))
        label->setText(texto("total_a_pagar"));
}

void ComoPagaPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), rgb(Theme::kPayBackground));
    if (!_checkStarted)
        QTimer::singleShot(0, this, [this] { _startCheck(); }); // after the first frame
}

void ComoPagaPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QTimer::singleShot(250, this, [this] { _startCheck(); });
}

void ComoPagaPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layOut();
}

void ComoPagaPage::_layOut()
{
    const int avail = qMax(360, width() - 40);
    _panel->setFixedWidth(qMin(820, avail));
    const int tile = qBound(200, (qMin(820, avail) - 96 - 24) / 2, 340);
    for (QWidget *b : {static_cast<QWidget *>(_efectivoButton), static_cast<QWidget *>(_tarjetaButton)})
        b->setFixedHeight(qMin(260, tile));
}

bool ComoPagaPage::eventFilter(QObject *watched, QEvent *event)
{
    if (InactivityTimerProvider::touchesScreen(this, watched, event))
        _resetInactivityTimer();
    return QWidget::eventFilter(watched, event);
}

void ComoPagaPage::_resetInactivityTimer()
{
    if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
        idle->startInactivityTimer(this);
}

QCoro::Task<> ComoPagaPage::_startCheck()
{
    if (_checkStarted)
        co_return;
    _checkStarted = true;
    QPointer<ComoPagaPage> self(this);
    const bool configured = co_await getConfigs();
    if (!self || !configured)
        co_return; // closed, or the setup screen took its place
    _checked = true;
    emit configChecked();
}

QCoro::Task<bool> ComoPagaPage::getConfigs()
{
    QPointer<ComoPagaPage> self(this);
    const CheckoutRoutes::StoredConfig stored = co_await CheckoutRoutes::readStoredConfig();
    if (!self)
        co_return false;
    if (stored.unset) {
        // The kiosk lost its setup: staff must run it again.
        if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
            nav->pushReplacement(new ConfigsPage());
        co_return false;
    }
    if (!stored.configuracion) {
        qDebug() << "[ComoPagaPage] getConfigs error: configuraciones ausentes o ilegibles";
        Notices::error(kConfigErrorText, kConfigErrorMs);
    }
    co_return true;
}

void ComoPagaPage::_efectivo()
{
    Navigator *nav = Navigator::instance();
    if (_opening || !nav || !nav->isTop(this)) {
        qDebug() << "[ComoPagaPage] Ya se está abriendo un pago; se ignora el toque";
        return;
    }
    _opening = true;
    nav->push(PaymentPages::pagoCashMachine(_cart));
    _opening = false;
}

QCoro::Task<> ComoPagaPage::_tarjeta()
{
    Navigator *nav = Navigator::instance();
    if (_opening || !nav || !nav->isTop(this)) {
        qDebug() << "[ComoPagaPage] Ya se está abriendo un pago; se ignora el toque";
        co_return;
    }
    QPointer<ComoPagaPage> self(this);
    _opening = true;
    _tarjetaButton->setBusy(true);
    co_await PaymentRouter::procesarPagoTarjeta(this, _cart);
    if (!self)
        co_return;
    _opening = false;
    _tarjetaButton->setBusy(false);
    emit cardRouteFinished();
}

void ComoPagaPage::_volver()
{
    if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
        nav->pop();
}
