#include "services/payment_pages.h"

#include "cart.h"
#include "cash.h"
#include "como_paga.h"
#include "inactivity_timer_provider.h"
#include "pago_cash.h"
#include "pago_cash_machine.h"
#include "pago_cloud_page.h"
#include "pago_page.h"
#include "platform/navigator.h"
#include "platform/price_format.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

PaymentPages::Factory g_factory;

// Stand-in for a payment screen that is not built yet: what it would charge
// ("$ 19.448", as the cart writes it), on which gateway, and "Volver" back
// to the screen below.
class StandInPage final : public QWidget
{
public:
    StandInPage(const QString &name, const QString &title, const QString &detail, const std::shared_ptr<Cart> &cart)
    {
        setObjectName(name);
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#%1 { background:#F1F5F9; }"
                                     "#standInCard { background:white; border-radius:24px; border:1px solid #E2E8F0; }"
                                     "QLabel { color:#0F172A; font-family:Poppins; }"
                                     "#standInTitle { font-family:Staatliches; font-size:40px; }"
                                     "#standInAmount { font-family:Staatliches; font-size:56px; color:#16A34A; }"
                                     "#standInNote { font-size:15px; color:#64748B; }"
                                     "QPushButton { background:#1E293B; color:white; border:none; border-radius:14px;"
                                     " font-family:Poppins; font-size:18px; font-weight:600; padding:14px 40px; }")
                          .arg(name));
        auto *outer = new QVBoxLayout(this);
        outer->addStretch();
        auto *card = new QWidget;
        card->setObjectName(QStringLiteral("standInCard"));
        card->setAttribute(Qt::WA_StyledBackground);
        card->setMaximumWidth(640);
        auto *col = new QVBoxLayout(card);
        col->setContentsMargins(40, 36, 40, 32);
        col->setSpacing(16);
        auto *titleLabel = new QLabel(title);
        titleLabel->setObjectName(QStringLiteral("standInTitle"));
        titleLabel->setWordWrap(true);
        titleLabel->setAlignment(Qt::AlignCenter);
        auto *amount = new QLabel(PriceFormat::format(double(cart ? cart->wholeTotalWithPropina() : 0)));
        amount->setObjectName(QStringLiteral("standInAmount"));
        amount->setAlignment(Qt::AlignCenter);
        auto *note = new QLabel(detail);
        note->setObjectName(QStringLiteral("standInNote"));
        note->setWordWrap(true);
        note->setAlignment(Qt::AlignCenter);
        auto *back = new QPushButton(QStringLiteral("Volver"));
        back->setObjectName(QStringLiteral("standInBack"));
        back->setCursor(Qt::PointingHandCursor);
        connect(back, &QPushButton::clicked, this, [this] {
            if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
                nav->pop();
        });
        col->addWidget(titleLabel);
        col->addWidget(amount);
        col->addWidget(note);
        col->addWidget(back, 0, Qt::AlignHCenter);
        auto *row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(card, 1);
        row->addStretch();
        outer->addLayout(row);
        outer->addStretch();
    }

protected:
    // It charges nothing, so an abandoned kiosk may go home from here.
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
            idle->startInactivityTimer(this);
    }
};

QWidget *standIn(const QString &name, const QString &title, const QString &detail, const std::shared_ptr<Cart> &cart)
{
    return new StandInPage(name, title, detail, cart);
}

const QString kStandInNote = QStringLiteral("Este medio de pago llega con la próxima versión del tótem.");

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

void setFactory(Factory factory)
{
    g_factory = std::move(factory);
}
void resetFactory()
{
    g_factory = {};
}

} // namespace PaymentPages
