#include "services/payment_pages.h"

#include "cash.h"
#include "como_paga.h"
#include "home_page.h"
#include "pago_cash.h"
#include "pago_cash_machine.h"
#include "pago_cloud_page.h"
#include "pago_page.h"

namespace {
PaymentPages::Factory g_factory;
} // namespace

namespace PaymentPages {

QWidget *pagoPage(std::shared_ptr<Cart> cart, int baudRate, std::optional<QString> gateway)
{
    if (g_factory.pagoPage)
        return g_factory.pagoPage(std::move(cart), baudRate, std::move(gateway));
    return new PagoPage(std::move(cart), baudRate, std::move(gateway));
}

QWidget *pagoCloudPage(
    std::shared_ptr<Cart> cart, QString gatewayCode, QString displayName, std::optional<QString> terminalId)
{
    if (g_factory.pagoCloudPage)
        return g_factory.pagoCloudPage(
            std::move(cart), std::move(gatewayCode), std::move(displayName), std::move(terminalId));
    return new PagoCloudPage(std::move(cart), std::move(gatewayCode), std::move(displayName), std::move(terminalId));
}

QWidget *pagoCash(std::shared_ptr<Cart> cart)
{
    if (g_factory.pagoCash)
        return g_factory.pagoCash(std::move(cart));
    return new PagoCash(std::move(cart));
}

QWidget *pagoCashMachine(std::shared_ptr<Cart> cart)
{
    if (g_factory.pagoCashMachine)
        return g_factory.pagoCashMachine(std::move(cart));
    return new PagoCashMachine(std::move(cart));
}

QWidget *cashPage(std::shared_ptr<Cart> cart, bool cardOnly)
{
    if (g_factory.cashPage)
        return g_factory.cashPage(std::move(cart), cardOnly);
    return new CashPage(std::move(cart), cardOnly);
}

QWidget *comoPagaPage(std::shared_ptr<Cart> cart)
{
    if (g_factory.comoPagaPage)
        return g_factory.comoPagaPage(std::move(cart));
    return new ComoPagaPage(std::move(cart));
}

QWidget *orderSuccess(OrderSuccessArgs args)
{
    if (g_factory.orderSuccess)
        return g_factory.orderSuccess(std::move(args));
    return new OrderSuccessScreen(std::move(args));
}

QWidget *homePage(std::optional<QString> category)
{
    return new HomePage(std::move(category), nullptr, true);
}

void setFactory(Factory factory)
{
    g_factory = std::move(factory);
}
void resetFactory()
{
    g_factory = {};
}

} // namespace PaymentPages
