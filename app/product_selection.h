#pragma once
// What a customer has chosen for one product: one variant, the option groups'
// choices, a note and a quantity, with the unit price and the line key those
// choices give. The product screen and the line editor both keep their
// choices in a ProductSelection, so that equal choices price alike and get
// equal line keys wherever the line was made.
#include "cart.h"
#include "platform/json_utils.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>

class ProductSelection
{
public:
    // ---- rules shared by both screens ------------------------------------

    // Price of a variant or option map: "precio", else "valor"; a number as it
    // is, a text read as a decimal number; anything else (or unreadable) 0.
    static double parsePrecio(const Json &map);
    // An option group's map is multiple choice when its "Tipo", as text, is "1".
    static bool isMultiple(const Json &groupDef);
    // The product's list price: "producto_precio" as a number, or its text read
    // as a decimal number; 0 when absent or unreadable.
    static double listPrice(const Json &product);
    // The flash offer's unit cap: "unidades_disponibles" cut to a whole number,
    // when rescateFlash is a map holding a readable one; otherwise no cap.
    static std::optional<long long> flashOfferCap(const Json &rescateFlash);
    // The product id as the add actions read it: an integer, else its text form
    // read as a whole number; 0 when unreadable.
    static long long productId(const Json &product);
    // The cap notice: "Máximo 3 unidades disponibles para esta oferta".
    static QString capNotice(long long cap);
    // A configuration colour text ("#RRGGBB", "AARRGGBB", ...); transparent for
    // nothing or "". fallback when the key is absent.
    static QColor hexToColor(const QString &text);
    static QColor configColor(const Json &config, const char *key, QColor fallback);

    // ---- loading ----------------------------------------------------------

    // Takes the product's option groups ("cambios") and variants
    // ("adicionales"); every group starts empty (a list for multiple choice,
    // null for single choice) and no variant is chosen. Returns false when
    // "cambios" is present but not a list (the product then has no groups).
    bool setProduct(const Json &product);
    // Empties every choice, the note and the price back to the base price; the
    // quantity stays. everyKey also gives non-list entries of a group map an
    // (empty) entry, as the product screen's reset does.
    void resetChoices(bool everyKey);

    // ---- variants ---------------------------------------------------------

    // The product has a non-empty "adicionales" list (a variant is required).
    bool tieneVariantes() const;
    bool varianteSeleccionada() const;
    // A tap on a variant: chooses it alone, or clears it when it was chosen.
    void toggleVariant(const QString &name);
    void setVariantChosen(const QString &name, bool chosen);
    bool isVariantChosen(const QString &name) const;
    // The chosen variants with their prices, in variant order.
    Json selectedVariantsWithPrices() const;
    QStringList chosenVariantNames() const;

    // ---- option groups ----------------------------------------------------

    // What the option picker reports: a name toggled in a multiple-choice
    // group, the picker's whole list, or a single choice.
    void applyPick(const QString &group, const Json &groupDef, const Json &value);
    // "Limpiar": an empty list (multiple choice) or null (single choice).
    void clearGroup(const QString &group, const Json &groupDef);
    // The choice stored for a group (null when none).
    const Json &choice(const QString &group) const { return JsonUtil::member(cambios, group.toStdString().c_str()); }
    // An option button's label: the group's name, with ": " and the chosen
    // names when something is chosen.
    QString groupLabel(const QString &group) const;

    // ---- price, key and line ----------------------------------------------

    // The unit price: the chosen variant's price when above 0, else the base
    // price; plus every chosen option's "precio". The quantity never enters.
    void recalculate();
    // The line key of these choices for the product id.
    QString lineKey(long long productoId) const;
    // The line's option map: groups with nothing chosen left out, a list as a
    // list of texts (an empty list stays), anything else as text.
    Json lineCambios() const;

    // ---- state --------------------------------------------------------------
    Json cambios = Json::object(); // group name -> null | name | [names in choosing order]
    Json variantFlags = Json::object(); // variant name -> chosen, in the product's order
    Json variantPrices = Json::object(); // variant name -> price
    Json optionGroups; // the product's "cambios" list, or null
    Json variants; // the product's "adicionales", or null
    double basePrice = 0;
    double totalPrice = 0;
    // Set when the product's definition is unknown: the unit price stays this.
    std::optional<double> fixedUnitPrice;
    QString indicaciones;
    long long quantity = 1;
};

// The wholesale price box and notice of the product screen, for one unit at a
// quantity. Display only: the cart sets the price the order charges.
struct WholesaleView
{
    bool shown = false; // the product has a wholesale price and quantity above 0
    bool applies = false; // ... and the quantity reached it
    double base = 0; // the product's list price
    double discount = 0; // base - wholesale price, 0 when not above 0
    double unitPrice = 0; // the unit price shown (struck through when applied)
    double finalPrice = 0; // unitPrice - discount
    QString firstLine;
    QString secondLine;

    static WholesaleView compute(const Json &product, double unitPrice, long long quantity);
};

// Every value the product screen hands to Cart::addUniqueItemWithAdicionales,
// in the order the cart takes them.
struct CartLineValues
{
    QString id;
    long long productoId = 0;
    QString name;
    QString imagen;
    QString logo;
    double price = 0;
    QString indicaciones;
    Json cambios = Json::object();
    Json adicionales = Json::object();
    long long quantity = 1;
    QString cocina;
    std::optional<double> precioMayoreo;
    std::optional<double> cantidadMayoreo;
    std::optional<double> precioRegularBase;
    std::optional<QString> nombreEn;
    std::optional<QString> nombrePt;
    Json escalasMayoreo;
    Json promocion;
    Json rescateFlash;

    void addTo(Cart &cart) const;

    // The product screen's line for the product and the choices. Fails (with
    // the reason in *error) when a wholesale field is present but no number.
    static std::optional<CartLineValues> forProduct(
        const Json &product, const Json &config, const ProductSelection &selection, QString *error);
};

// Text of a field: a string as it is, other values by their text form; absent
// or null gives the fallback.
QString fieldText(const Json &object, const char *key, const QString &fallback = {});
// A field as text, or nothing when absent or null.
std::optional<QString> optionalFieldText(const Json &object, const char *key);
