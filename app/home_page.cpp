#include "home_page.h"

#include "cart.h"

#include <QLabel>
#include <QVBoxLayout>

HomePage::HomePage(std::optional<QString> categoriaNombre, std::shared_ptr<Cart> cart, bool refresh, QWidget *parent)
    : QWidget(parent), _initialCategory(std::move(categoriaNombre)),
      _cart(cart ? std::move(cart) : std::make_shared<Cart>()), _refresh(refresh)
{
    setObjectName(QStringLiteral("HomePage"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(_initialCategory.value_or(QString())));
}
