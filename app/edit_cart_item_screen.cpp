#include "edit_cart_item_screen.h"

#include "platform/navigator.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EditCartItemScreen::EditCartItemScreen(Json productRef, std::shared_ptr<Cart> cart, Json config, CartLine line,
                                       QString lineKey, QWidget *parent)
    : QWidget(parent), _productRef(std::move(productRef)), _cart(std::move(cart)), _config(std::move(config)),
      _line(std::move(line)), _lineKey(std::move(lineKey))
{
    setObjectName(QStringLiteral("EditCartItemScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(JsonUtil::stringOr(_line, "name")));
    auto *back = new QPushButton(QStringLiteral("Volver"));
    back->setObjectName(QStringLiteral("editBack"));
    connect(back, &QPushButton::clicked, this, [] {
        if (Navigator *nav = Navigator::instance())
            nav->pop();
    });
    layout->addWidget(back);
}
