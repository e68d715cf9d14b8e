#include "cart_screen.h"

#include "cart.h"
#include "platform/navigator.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CartScreen::CartScreen(std::shared_ptr<Cart> cart, QWidget *parent) : QWidget(parent), _cart(std::move(cart))
{
    setObjectName(QStringLiteral("CartScreen"));
    auto *layout = new QVBoxLayout(this);
    for (const auto &entry : _cart->items)
        layout->addWidget(new QLabel(JsonUtil::stringOr(entry.line, "name")));
    auto *back = new QPushButton(QStringLiteral("Volver"));
    back->setObjectName(QStringLiteral("cartBack"));
    connect(back, &QPushButton::clicked, this, [] {
        if (Navigator *nav = Navigator::instance())
            nav->pop();
    });
    layout->addWidget(back);
}
