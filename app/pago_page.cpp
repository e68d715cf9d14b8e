#include "pago_page.h"

#include "cart.h"

#include <QLabel>
#include <QVBoxLayout>

// Stand-in until the card payment is built.
PagoPage::PagoPage(std::shared_ptr<Cart> cart, int baudRate, std::optional<QString> gateway, QWidget *parent)
    : QWidget(parent), _cart(std::move(cart)), _baudRate(baudRate), _gateway(std::move(gateway))
{
    setObjectName(QStringLiteral("PagoPage"));
    auto *col = new QVBoxLayout(this);
    col->addWidget(new QLabel(QStringLiteral("PagoPage")), 0, Qt::AlignCenter);
}
