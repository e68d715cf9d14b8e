#include "services/payment_pages.h"

#include "cart.h"
#include "pago_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

PaymentPages::Factory g_factory;

// Stand-in for a payment screen that is not built yet.
QWidget *standIn(const QString &name)
{
    auto *w = new QWidget;
    w->setObjectName(name);
    auto *col = new QVBoxLayout(w);
    col->addWidget(new QLabel(name), 0, Qt::AlignCenter);
    return w;
}

} // namespace

namespace PaymentPages {

QWidget *pagoPage(std::shared_ptr<Cart> cart, int baudRate, std::optional<QString> gateway)
{
    if (g_factory.pagoPage)
        return g_factory.pagoPage(std::move(cart), baudRate, std::move(gateway));
    return new PagoPage(std::move(cart), baudRate, std::move(gateway));
}

QWidget *pagoCloudPage(std::shared_ptr<Cart> cart, QString gatewayCode, QString displayName,
                       std::optional<QString> terminalId)
{
    if (g_factory.pagoCloudPage)
        return g_factory.pagoCloudPage(std::move(cart), std::move(gatewayCode), std::move(displayName),
                                       std::move(terminalId));
    return standIn(QStringLiteral("PagoCloudPage"));
}

QWidget *pagoCash(std::shared_ptr<Cart> cart)
{
    if (g_factory.pagoCash)
        return g_factory.pagoCash(std::move(cart));
    return standIn(QStringLiteral("PagoCash"));
}

QWidget *pagoCashMachine(std::shared_ptr<Cart> cart)
{
    if (g_factory.pagoCashMachine)
        return g_factory.pagoCashMachine(std::move(cart));
    return standIn(QStringLiteral("PagoCashMachine"));
}

QWidget *cashPage(std::shared_ptr<Cart> cart, bool cardOnly)
{
    if (g_factory.cashPage)
        return g_factory.cashPage(std::move(cart), cardOnly);
    return standIn(QStringLiteral("CashPage"));
}

QWidget *comoPagaPage(std::shared_ptr<Cart> cart)
{
    if (g_factory.comoPagaPage)
        return g_factory.comoPagaPage(std::move(cart));
    return standIn(QStringLiteral("ComoPagaPage"));
}

QWidget *orderSuccess(OrderSuccessArgs args)
{
    if (g_factory.orderSuccess)
        return g_factory.orderSuccess(std::move(args));
    return new OrderSuccessScreen(std::move(args));
}

void setFactory(Factory factory) { g_factory = std::move(factory); }
void resetFactory() { g_factory = {}; }

} // namespace PaymentPages
