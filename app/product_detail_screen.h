/*
 * Declares a Qt widget that keeps its own copy of one product and of the configuration, shares the
 * cart, and holds the choices in a ProductSelection. The getters for price, quantity, note and
 * variant state read that selection directly, so they follow it without a second copy to keep in
 * step. The visible parts are held as pointers to forward-declared types, which keeps their
 * headers out of this one.
 */
#pragma once
// The product screen: one variant, option groups, a note and a quantity,
// added to the order as one line.
#include "platform/json_utils.h"
#include "product_selection.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

class Cart;
class CambioOptionsDialog;
class ModalOverlay;
class QLabel;
class QPushButton;
class QTimer;

namespace ProductParts {
class ElidedLabel;
class NoteField;
class OrderControls;
class ProductPicture;
class QuantityControl;
class ScrollCard;
class VariantSection;
class OptionSection;
} // namespace ProductParts

class ProductDetailScreen : public QWidget
{
    Q_OBJECT
public:
    // How long the confirmation stays before the screen goes back.
    static constexpr std::chrono::milliseconds kSuccessClose {700};
    static constexpr int kNoteMaxLength = 46;

    // product: the catalogue's product map (CatalogProduct); config: the kiosk
    // configuration; categoriaNombre: the category the ordering screen showed.
    ProductDetailScreen(Json product, std::shared_ptr<Cart> cart, Json config, std::optional<QString> categoriaNombre,
        QWidget *parent = nullptr);
    // Must be defined where OrderControls is a complete type, because destroying _controls deletes
    // one; an inline default here would not compile for files that see only the forward
    // declaration.
    ~ProductDetailScreen() override;

    // The getters that return references point into the screen's own members, so a caller must not
    // keep them longer than the screen lives.
    const Json &product() const { return _product; }
    std::shared_ptr<Cart> cart() const { return _cart; }
    const Json &config() const { return _config; }
    const std::optional<QString> &categoriaNombre() const { return _categoriaNombre; }

    // The customer's choices and what they cost.
    const ProductSelection &selection() const { return _selection; }
    // One unit's price in spite of the name: at 2500 a unit and a quantity of 3 this still returns
    // 2500.
    double totalPrice() const { return _selection.totalPrice; }
    long long quantity() const { return _selection.quantity; }
    const QString &indicaciones() const { return _selection.indicaciones; }

    // The operations the screen's controls run.
    static double _parsePrecio(const Json &map) { return ProductSelection::parsePrecio(map); }
    void _recalculateTotalPrice();
    void _toggleAdicional(const QString &name);
    bool _tieneVariantes() const { return _selection.tieneVariantes(); }
    bool _varianteSeleccionada() const { return _selection.varianteSeleccionada(); }
    // Returns the chosen variants, which the product lists under "adicionales"; option group
    // choices are not in it.
    Json getSelectedAdicionalesWithPrices() const { return _selection.selectedVariantsWithPrices(); }
    void _showCambioOptions(const QString &groupName, const Json &options, const Json &groupDef);
    QString generateUniqueItemId() const;
    void _increaseQuantity();
    void _decreaseQuantity();
    void _addToCart();
    void _resetSelections();
    void _showSuccessDialog();
    // Nothing gives "$0"; a number the peso format ("$ 1.990").
    static QString formatPrice(const Json &amount);

    bool isSuccessShowing() const;
    ProductParts::NoteField *noteField() const;
    ProductParts::VariantSection *variantSection() const { return _variants; }
    ProductParts::OptionSection *optionSection() const { return _options; }
    QPushButton *addButton() const;
    ProductParts::ScrollCard *card() const { return _card; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _build();
    void _refresh();
    void _resetInactivityTimer();
    void _onSuccessTimeout();

    Json _product;
    std::shared_ptr<Cart> _cart;
    Json _config;
    std::optional<QString> _categoriaNombre;

    ProductSelection _selection;
    QTimer *_successTimer = nullptr;
    // A QPointer turns null when its object is deleted elsewhere, so test it before each use.
    QPointer<ModalOverlay> _successOverlay;
    QPointer<CambioOptionsDialog> _picker;

    QColor _emphasis;
    QColor _mainText;
    // These raw pointers start null and delete nothing themselves, unlike _controls.
    ProductParts::ScrollCard *_card = nullptr;
    ProductParts::ProductPicture *_picture = nullptr;
    QLabel *_struckPrice = nullptr;
    QLabel *_price = nullptr;
    QWidget *_wholesaleNotice = nullptr;
    QLabel *_wholesaleIcon = nullptr;
    QLabel *_wholesaleFirst = nullptr;
    QLabel *_wholesaleSecond = nullptr;
    ProductParts::VariantSection *_variants = nullptr;
    ProductParts::OptionSection *_options = nullptr;
    // Owned here and, as the last member, destroyed first, before QWidget's destructor deletes the
    // remaining child widgets.
    std::unique_ptr<ProductParts::OrderControls> _controls;
};
