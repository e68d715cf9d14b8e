#pragma once
// The line editor: changes one cart line's variant, options, note and
// quantity, then rebuilds the cart screen below it.
#include "cart.h"
#include "platform/json_utils.h"
#include "product_selection.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

class CambioOptionsDialog;
class QLabel;
class QPushButton;

namespace ProductParts {
class ProductPicture;
class NoteField;
class OptionSection;
class OrderControls;
class QuantityControl;
class ScrollCard;
class VariantSection;
} // namespace ProductParts

class EditCartItemScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kNoteMaxLength = 256;

    // productRef: a map holding at least the line's "producto_id".
    EditCartItemScreen(Json productRef, std::shared_ptr<Cart> cart, Json config, CartLine line, QString lineKey,
        QWidget *parent = nullptr);
    ~EditCartItemScreen() override;

    const Json &productRef() const { return _productRef; }
    std::shared_ptr<Cart> cart() const { return _cart; }
    const QString &lineKey() const { return _lineKey; }

    // The product the editor works from: the cached product, else the one in
    // the stored catalogue, else the reference it was given.
    const Json &producto() const { return _producto; }
    // Whether the product's definition (variants, options) was found.
    bool knowsProduct() const { return _knownProduct; }
    const ProductSelection &selection() const { return _selection; }
    double precioTotal() const { return _selection.totalPrice; }
    long long cantidad() const { return _selection.quantity; }

    // The operations the screen's controls run.
    bool _tieneVariantes() const { return _selection.tieneVariantes(); }
    bool _varianteSeleccionada() const { return _selection.varianteSeleccionada(); }
    void _toggleAdicional(const QString &name);
    void _recalculateTotalPrice();
    void _showCambioOptions(const QString &groupName, const Json &options, const Json &groupDef);
    Json getSelectedAdicionalesWithPrices() const { return _selection.selectedVariantsWithPrices(); }
    QString generateUniqueItemId() const;
    static quint32 _hashString(const QString &text);
    void _increaseQuantity();
    void _decreaseQuantity();
    void _updateCartItem();
    static QString formatPrice(double amount);

    // The stored catalogue's product with this id ("categoriasProductos").
    static std::optional<Json> catalogProduct(long long productoId);
    // The product with this id in a catalogue's text (pure: any thread).
    static std::optional<Json> findInCatalogue(QString text, long long productoId);
    // Whether the screen is filled in (it reads the stored catalogue first
    // when the product cache lacks the product).
    bool isLoaded() const;

signals:
    void loaded();

public:

    ProductParts::NoteField *noteField() const;
    ProductParts::VariantSection *variantSection() const { return _variants; }
    ProductParts::OptionSection *optionSection() const { return _options; }
    QPushButton *updateButton() const;
    ProductParts::ScrollCard *card() const { return _card; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> _readCatalogue(long long productoId);
    void _open();
    void _build();
    void _refresh();
    void _resetInactivityTimer();
    // The line as the cart holds it now, else the one the editor was given.
    const CartLine &_oldLine() const;
    // A field of the old line when it holds one, else of the product.
    Json _lineOrProduct(const char *key) const;

    Json _productRef;
    std::shared_ptr<Cart> _cart;
    Json _config;
    CartLine _line;
    QString _lineKey;

    Json _producto;
    bool _knownProduct = false;
    ProductSelection _selection;
    QPointer<CambioOptionsDialog> _picker;

    QColor _emphasis;
    ProductParts::ProductPicture *_loading = nullptr; // the ring while the catalogue is read
    ProductParts::ScrollCard *_card = nullptr;
    QLabel *_price = nullptr;
    ProductParts::VariantSection *_variants = nullptr;
    ProductParts::OptionSection *_options = nullptr;
    std::unique_ptr<ProductParts::OrderControls> _controls;
};
