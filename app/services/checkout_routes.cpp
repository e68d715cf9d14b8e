#include "services/checkout_routes.h"

#include "cart.h"
#include "platform/navigator.h"
#include "platform/price_format.h"
#include "platform/secure_storage.h"
#include "services/payment_pages.h"
#include "services/payment_router.h"
#include "services/payment_service.h"

#include <QDebug>

namespace {

// The kiosk's routes: the payment screens from the page factory, pushed over
// the calling screen.
class DefaultRoutes final : public CheckoutRoutes
{
public:
    QCoro::Task<> openCashPage(QWidget *, std::shared_ptr<Cart> cart) override
    {
        co_await open(PaymentPages::cashPage(cart, /*cardOnly=*/false), QStringLiteral("CashPage"), cart);
    }
    QCoro::Task<> openComoPagaPage(QWidget *, std::shared_ptr<Cart> cart) override
    {
        co_await open(PaymentPages::comoPagaPage(cart), QStringLiteral("ComoPagaPage"), cart);
    }
    QCoro::Task<> procesarPagoTarjeta(QWidget *context, std::shared_ptr<Cart> cart) override
    {
        co_await PaymentRouter::procesarPagoTarjeta(context, std::move(cart));
    }

private:
    // Pushes screen and waits until it is closed.
    static QCoro::Task<> open(QWidget *screen, QString name, std::shared_ptr<Cart> cart)
    {
        Navigator *nav = Navigator::instance();
        if (!nav || !cart) {
            delete screen;
            co_return;
        }
        qDebug().noquote() << "[Checkout] Ruta de pago:" << name << PriceFormat::plain(cart->wholeTotalWithPropina());
        co_await nav->push(screen);
    }
};

DefaultRoutes g_default;
CheckoutRoutes *g_routes = nullptr;

} // namespace

CheckoutRoutes &CheckoutRoutes::instance()
{
    return g_routes ? *g_routes : g_default;
}

void CheckoutRoutes::setInstance(CheckoutRoutes *routes)
{
    g_routes = routes;
}

QCoro::Task<> CheckoutRoutes::openCardOnlyCashPage(QWidget *, std::shared_ptr<Cart> cart)
{
    Navigator *nav = Navigator::instance();
    if (!nav || !cart)
        co_return;
    // The card route is done once the picker is up; it does not wait for it.
    nav->push(PaymentPages::cashPage(std::move(cart), /*cardOnly=*/true));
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

QCoro::Task<CheckoutRoutes::StoredConfig> CheckoutRoutes::readStoredConfig()
{
    const QString key = QStringLiteral("configuraciones");
    auto reading = Storage::store().readManyAsync({key});
    const QMap<QString, QString> stored = co_await reading;
    StoredConfig out;
    const auto configs = stored.constFind(key);
    if (configs == stored.constEnd())
        co_return out;
    if (*configs == QLatin1String("[]")) {
        out.unset = true;
        co_return out;
    }
    // The configuration list is a few kilobytes: decoding it here costs
    // less than a frame.
    const auto list = JsonUtil::parse(*configs);
    if (list && list->is_array() && !list->empty() && list->front().is_object())
        out.configuracion = list->front();
    co_return out;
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
