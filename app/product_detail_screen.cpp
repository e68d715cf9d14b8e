#include "product_detail_screen.h"

#include "cart.h"
#include "platform/navigator.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ProductDetailScreen::ProductDetailScreen(Json product, std::shared_ptr<Cart> cart, Json config,
                                         std::optional<QString> categoriaNombre, QWidget *parent)
    : QWidget(parent), _product(std::move(product)), _cart(std::move(cart)), _config(std::move(config)),
      _categoriaNombre(std::move(categoriaNombre))
{
    setObjectName(QStringLiteral("ProductDetailScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(JsonUtil::stringOr(_product, "producto_nombre")));
    auto *back = new QPushButton(QStringLiteral("Volver"));
    back->setObjectName(QStringLiteral("productBack"));
    connect(back, &QPushButton::clicked, this, [] {
        if (Navigator *nav = Navigator::instance())
            nav->pop();
    });
    layout->addWidget(back);
}
