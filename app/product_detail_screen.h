#pragma once
// The product screen: one variant, option groups, a note and a quantity,
// added to the order as one line.
#include "platform/json_utils.h"

#include <QWidget>
#include <memory>
#include <optional>

class Cart;

class ProductDetailScreen : public QWidget
{
    Q_OBJECT
public:
    // product: the catalogue's product map (CatalogProduct); config: the kiosk
    // configuration; categoriaNombre: the category the ordering screen showed.
    ProductDetailScreen(Json product, std::shared_ptr<Cart> cart, Json config, std::optional<QString> categoriaNombre,
                        QWidget *parent = nullptr);

    const Json &product() const { return _product; }
    std::shared_ptr<Cart> cart() const { return _cart; }
    const Json &config() const { return _config; }
    const std::optional<QString> &categoriaNombre() const { return _categoriaNombre; }

private:
    Json _product;
    std::shared_ptr<Cart> _cart;
    Json _config;
    std::optional<QString> _categoriaNombre;
};
