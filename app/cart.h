#pragma once
// The order one customer builds at the kiosk: its lines, the document type,
// the tip and the buyer's data for an invoice, with the pricing rule of a
// line. A plain object: it notifies nobody, screens redraw after changing it.
#include "platform/json_utils.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// One cart line: a string-keyed map with the backend's and the catalogue's
// field names ("producto_id", "price", "quantity", "promocion", ...).
using CartLine = Json;

// The cart's lines by line key, in insertion order (a new key goes to the end;
// replacing the value of a key keeps its place).
class CartItems
{
public:
    struct Entry
    {
        QString key;
        CartLine line;
    };

    qsizetype size() const { return qsizetype(_entries.size()); }
    bool isEmpty() const { return _entries.empty(); }
    bool contains(const QString &key) const { return _index.contains(key); }
    CartLine *find(const QString &key);
    const CartLine *find(const QString &key) const;
    // A copy of the line, or null when the key is not in the cart.
    CartLine value(const QString &key) const;
    QStringList keys() const;

    // Replaces the line under key (keeping its place) or appends it.
    CartLine &insertOrAssign(const QString &key, CartLine line);
    bool remove(const QString &key);
    void clear();

    std::vector<Entry>::const_iterator begin() const { return _entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return _entries.end(); }
    std::vector<Entry>::iterator begin() { return _entries.begin(); }
    std::vector<Entry>::iterator end() { return _entries.end(); }

    // The lines as one ordered JSON object (line key to line).
    Json toJson() const;

private:
    void _reindex();

    std::vector<Entry> _entries;
    QHash<QString, qsizetype> _index;
};

// The electronic document type of the sale.
enum TipoDte : int {
    TipoDteBoleta = 39,
    TipoDteFactura = 33,
};

class Cart
{
public:
    CartItems items;
    int tipoDte = TipoDteBoleta;
    double propina = 0; // whole pesos whenever it is not 0
    // The tip rate the customer chose on the cart screen (0, 10 or 15). The
    // tip follows the lines: the cart screen recomputes propina from it after
    // every change of the lines and before checkout routes, and a cart screen
    // opened later marks it again.
    int propinaPorcentaje = 0;
    std::optional<QString> rut;          // DTE form, for an invoice
    std::optional<QString> razonSocial;  // may be empty text
    std::optional<QString> giro;         // may be empty text
    std::optional<QString> direccion;    // no screen sets the last three
    std::optional<QString> comuna;
    std::optional<QString> correo;

    // Adds a line or raises an existing one. On an existing key the quantity
    // grows by `quantity` (negative takes units off) and only the product data
    // that is given (promotion, offer, tiers, wholesale price and quantity,
    // base price, names) is replaced; price, name, note, options and extras
    // stay as they were. A null Json for the last three means "not given".
    void addUniqueItemWithAdicionales(const QString &id, long long productoId, const QString &name,
                                      const QString &imagen, const QString &logo, double price,
                                      const QString &indicaciones, const Json &cambios, const Json &adicionales,
                                      long long quantity, const QString &cocina,
                                      std::optional<double> precioMayoreo, std::optional<double> cantidadMayoreo,
                                      std::optional<double> precioRegularBase,
                                      std::optional<QString> nombreEn = std::nullopt,
                                      std::optional<QString> nombrePt = std::nullopt,
                                      const Json &escalasMayoreo = nullptr, const Json &promocion = nullptr,
                                      const Json &rescateFlash = nullptr);

    // Takes one unit off the line; a line of one unit leaves the cart. An
    // unknown key changes nothing.
    void removeItem(const QString &key);

    // The unit price the customer pays for the line: the promotion replaces
    // the price, then a lower flash-offer, tier or single wholesale price wins;
    // each only below the list price, its discount carried over to the line's
    // own price (so a variant's surcharge stays on top).
    static double getEffectiveUnitPrice(const CartLine &line);
    static bool isMayoreo(const CartLine &line);
    static double getAhorroUnitario(const CartLine &line);
    static double getAhorroTotal(const CartLine &line);
    static bool hasMayoreo(const CartLine &line);
    static int faltaParaMayoreo(const CartLine &line);

    // Units of a product over every line (any key), for the flash offer's cap;
    // the line under exceptKey is left out (the line being edited).
    long long unitsInCart(long long productoId, const QString &exceptKey = {}) const;

    double totalAmount() const;            // tip excluded, unrounded
    double totalAmountWithPropina() const; // totalAmount + propina
    double totalDescuentoMayoreo() const;
    // What every payment route charges, registers and prints: the whole part
    // of totalAmount + propina, in pesos.
    long long wholeTotalWithPropina() const;

    // propina = round(totalAmount * propinaPorcentaje / 100), halves away
    // from zero; 0 at a rate of 0.
    void recalcularPropina();

    // Back to an empty order: no lines, boleta, no tip, no buyer data.
    void clearCart();

    // Brings the guests' lines in step with a group order's items and tags the
    // kiosk's own lines with the item each stands for.
    void syncFromHybridItems(const Json &items);
};
