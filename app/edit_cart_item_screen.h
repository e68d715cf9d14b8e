#pragma once
// The line editor: changes one cart line's variant, options, note and
// quantity, then rebuilds the cart screen below it.
#include "cart.h"
#include "platform/json_utils.h"

#include <QWidget>
#include <memory>

class EditCartItemScreen : public QWidget
{
    Q_OBJECT
public:
    // productRef: a map holding at least the line's "producto_id".
    EditCartItemScreen(Json productRef, std::shared_ptr<Cart> cart, Json config, CartLine line, QString lineKey,
                       QWidget *parent = nullptr);

private:
    Json _productRef;
    std::shared_ptr<Cart> _cart;
    Json _config;
    CartLine _line;
    QString _lineKey;
};
