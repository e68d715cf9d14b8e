#pragma once
// The cart screen: the order's lines, the tip and document, the customer's
// name, cross-selling, the stock check and the route to payment.
#include <QWidget>
#include <memory>

class Cart;

class CartScreen : public QWidget
{
    Q_OBJECT
public:
    // The order's cart itself, not a copy. Its route completes with no value
    // when the customer goes back to the ordering screen.
    explicit CartScreen(std::shared_ptr<Cart> cart, QWidget *parent = nullptr);

    std::shared_ptr<Cart> cart() const { return _cart; }

private:
    std::shared_ptr<Cart> _cart;
};
