#include "services/checkout_routes.h"

#include "cart.h"
#include "platform/navigator.h"
#include "platform/price_format.h"
#include "platform/secure_storage.h"
#include "services/payment_service.h"
#include "widgets/kiosk_theme.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The default routes until the payment screens exist: each opens the
// placeholder screen over the calling screen.
class PlaceholderRoutes final : public CheckoutRoutes
{
public:
    QCoro::Task<> openCashPage(QWidget *, std::shared_ptr<Cart> cart) override
    {
        co_await open(QStringLiteral("CashPage"), cart, true);
    }
    QCoro::Task<> openComoPagaPage(QWidget *, std::shared_ptr<Cart> cart) override
    {
        co_await open(QStringLiteral("ComoPagaPage"), cart, true);
    }
    QCoro::Task<> procesarPagoTarjeta(QWidget *, std::shared_ptr<Cart> cart) override
    {
        // Like the card route, done once its screen is up.
        co_await open(QStringLiteral("PaymentRouter.procesarPagoTarjeta"), cart, false);
    }

private:
    static QCoro::Task<> open(QString name, std::shared_ptr<Cart> cart, bool waitForClose)
    {
        Navigator *nav = Navigator::instance();
        if (!nav || !cart)
            co_return;
        qDebug().noquote() << "[Checkout] Ruta de pago:" << name << PriceFormat::plain(cart->wholeTotalWithPropina());
        auto task = nav->push(new PaymentPlaceholderScreen(name, cart->wholeTotalWithPropina()));
        if (waitForClose)
            co_await std::move(task);
    }
};

PlaceholderRoutes g_placeholder;
CheckoutRoutes *g_routes = nullptr;

QString routeLabel(const QString &name)
{
    if (name == QLatin1String("CashPage"))
        return QStringLiteral("Elegir medio de pago (efectivo en caja o tarjeta)");
    if (name == QLatin1String("ComoPagaPage"))
        return QStringLiteral("Pagar en la máquina de efectivo o con tarjeta");
    return QStringLiteral("Pago con tarjeta");
}

} // namespace

CheckoutRoutes &CheckoutRoutes::instance() { return g_routes ? *g_routes : g_placeholder; }

void CheckoutRoutes::setInstance(CheckoutRoutes *routes) { g_routes = routes; }

PaymentPlaceholderScreen::PaymentPlaceholderScreen(QString routeName, long long amount, QWidget *parent)
    : QWidget(parent), _routeName(std::move(routeName)), _amount(amount)
{
    setObjectName(QStringLiteral("PaymentPlaceholderScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#PaymentPlaceholderScreen { background:#F1F5F9; }"
                                 "#placeholderCard { background:white; border-radius:24px; border:1px solid #E2E8F0; }"
                                 "QLabel { color:#0F172A; font-family:Poppins; }"
                                 "#placeholderTitle { font-family:Staatliches; font-size:40px; }"
                                 "#placeholderAmount { font-family:Staatliches; font-size:56px; color:#16A34A; }"
                                 "#placeholderNote { font-size:15px; color:#64748B; }"
                                 "QPushButton { background:#1E293B; color:white; border:none; border-radius:14px;"
                                 " font-family:Poppins; font-size:18px; font-weight:600; padding:14px 40px; }"));
    auto *outer = new QVBoxLayout(this);
    outer->addStretch();
    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("placeholderCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setMaximumWidth(640);
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(40, 36, 40, 32);
    col->setSpacing(16);
    auto *title = new QLabel(routeLabel(_routeName));
    title->setObjectName(QStringLiteral("placeholderTitle"));
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignCenter);
    auto *amountLabel = new QLabel(PriceFormat::plain(_amount));
    amountLabel->setObjectName(QStringLiteral("placeholderAmount"));
    amountLabel->setAlignment(Qt::AlignCenter);
    auto *note = new QLabel(QStringLiteral("Pantalla provisional de la ruta de pago «%1». El cobro se conecta aquí.").arg(_routeName));
    note->setObjectName(QStringLiteral("placeholderNote"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    auto *back = new QPushButton(QStringLiteral("Volver"));
    back->setObjectName(QStringLiteral("placeholderBack"));
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QPushButton::clicked, this, [this] {
        if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
            nav->pop();
    });
    col->addWidget(title);
    col->addWidget(amountLabel);
    col->addWidget(note);
    col->addWidget(back, 0, Qt::AlignHCenter);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(card, 1);
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch();
}

QCoro::Task<bool> CheckoutRoutes::loadCashMachineEnabled()
{
    bool ok = false;
    const long long sucursal = Storage::readOr(QStringLiteral("selectedSucursal")).trimmed().toLongLong(&ok);
    if (ok)
        co_await PaymentService::instance().obtenerPasarelasDisponibles(sucursal);
    const auto flag = Storage::read(QStringLiteral("cashMachineEnabled"));
    qDebug().noquote() << "CASH MACHINE : " + flag.value_or(QStringLiteral("null"));
    co_return flag == QStringLiteral("true");
}

QCoro::Task<> CheckoutRoutes::toPayment(
    QWidget *context, std::shared_ptr<Cart> cart, bool cashAllowed, bool cashMachineEnabled)
{
    CheckoutRoutes &routes = instance();
    if (cashAllowed)
        co_await routes.openCashPage(context, std::move(cart));
    else if (cashMachineEnabled)
        co_await routes.openComoPagaPage(context, std::move(cart));
    else
        co_await routes.procesarPagoTarjeta(context, std::move(cart));
}
