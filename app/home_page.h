#pragma once
// The ordering screen: the branch's catalogue by category, the order's cart
// bar, barcode lookup and the administrator's way in.
#include "platform/json_utils.h"

#include <QWidget>
#include <memory>
#include <optional>

class Cart;

class HomePage : public QWidget
{
    Q_OBJECT
public:
    // categoriaNombre: the category to select on opening; cart: the order to
    // continue (null starts a new one); refresh: reload the catalogue first.
    HomePage(std::optional<QString> categoriaNombre, std::shared_ptr<Cart> cart, bool refresh,
             QWidget *parent = nullptr);

    const std::optional<QString> &categoriaNombre() const { return _initialCategory; }
    std::shared_ptr<Cart> cart() const { return _cart; }
    bool refresh() const { return _refresh; }

private:
    std::optional<QString> _initialCategory;
    std::shared_ptr<Cart> _cart;
    bool _refresh = false;
};
