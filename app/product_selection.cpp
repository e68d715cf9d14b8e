/*
 * Turns a catalogue product and the customer's taps into a unit price, a line key and the values
 * of a cart line. setProduct loads the option groups, variants and base price; toggleVariant,
 * applyPick and clearGroup change the choices and end in recalculate, which rewrites totalPrice.
 * lineKey, lineCambios and CartLineValues::forProduct only read that state, so totalPrice must be
 * up to date before a line is built. WholesaleView works from the price and quantity passed to it
 * and leaves the selection alone. Unreadable prices become 0, but a wholesale field that is no
 * number makes forProduct fail.
 */
#include "product_selection.h"

#include "platform/hex_color.h"
#include "platform/price_format.h"
#include "utils/line_key.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

namespace {

// The key of a group map's entries that is not a group but the map's kind.
constexpr const char *kTipo = "Tipo";

// A field that must hold a number when it is there: nothing when absent or
// null, the number when it is one, and an error otherwise.
bool optionalNumber(const Json &product, const char *key, std::optional<double> *out, QString *error)
{
    const Json &v = JsonUtil::member(product, key);
    if (v.is_null()) {
        *out = std::nullopt;
        return true;
    }
    // A number written as text, such as "800", is refused here although listPrice would read it.
    // The finite check keeps NaN and infinity out of the cart line.
    if (v.is_number() && std::isfinite(v.get<double>())) {
        *out = v.get<double>();
        return true;
    }
    if (error)
        *error = QStringLiteral("%1 is not a number (%2)").arg(QLatin1String(key), JsonUtil::textForm(v));
    return false;
}

// A number of the catalogue's wholesale fields, for display only.
std::optional<double> displayNumber(const Json &product, const char *key)
{
    const Json &v = JsonUtil::member(product, key);
    // The same test as in optionalNumber, but a bad value here only hides the wholesale box, where
    // forProduct gives up the whole line.
    if (v.is_number() && std::isfinite(v.get<double>()))
        return v.get<double>();
    return std::nullopt;
}

} // namespace

QString fieldText(const Json &object, const char *key, const QString &fallback)
{
    const Json &v = JsonUtil::member(object, key);
    // Only an absent or null field takes the fallback; a text that is present but empty is
    // returned as it is.
    if (v.is_null())
        return fallback;
    return JsonUtil::textForm(v);
}

std::optional<QString> optionalFieldText(const Json &object, const char *key)
{
    const Json &v = JsonUtil::member(object, key);
    if (v.is_null())
        return std::nullopt;
    return JsonUtil::textForm(v);
}

// ---- rules ---------------------------------------------------------------

double ProductSelection::parsePrecio(const Json &map)
{
    if (!map.is_object())
        return 0;
    // The key is picked by presence, not by whether its value is usable: {"precio": null, "valor":
    // 500} picks "precio" and so costs 0.
    const char *key = map.contains("precio") ? "precio" : map.contains("valor") ? "valor" : nullptr;
    if (!key)
        return 0;
    const Json &v = map.at(key);
    if (!v.is_number() && !v.is_string())
        return 0;
    return JsonUtil::readNumber(v).value_or(0);
}

bool ProductSelection::isMultiple(const Json &groupDef)
{
    // A group without the kind entry is single choice. The contains test has to come first,
    // because at() throws on a missing key.
    return groupDef.is_object() && groupDef.contains(kTipo)
        && JsonUtil::textForm(groupDef.at(kTipo)) == QLatin1String("1");
}

double ProductSelection::listPrice(const Json &product)
{
    const Json &v = JsonUtil::member(product, "producto_precio");
    if (!v.is_number() && !v.is_string())
        return 0;
    return JsonUtil::readNumber(v).value_or(0);
}

std::optional<long long> ProductSelection::flashOfferCap(const Json &rescateFlash)
{
    if (!rescateFlash.is_object() || !rescateFlash.contains("unidades_disponibles"))
        return std::nullopt;
    const auto n = JsonUtil::readNumber(rescateFlash.at("unidades_disponibles"));
    // The bound keeps the cast below within the range of long long. A value beyond it counts as
    // unreadable, which means no cap and not a cap of 0.
    if (!n || std::fabs(*n) > 9e15) {
        qDebug() << "[ProductSelection] unidades_disponibles ilegible; sin tope:"
                 << JsonUtil::textForm(rescateFlash.at("unidades_disponibles"));
        return std::nullopt;
    }
    // Cuts toward zero: 3.9 gives a cap of 3, and 0.5 gives a cap of 0, which is still a cap.
    return static_cast<long long>(std::trunc(*n));
}

long long ProductSelection::productId(const Json &product)
{
    return JsonUtil::readInt(JsonUtil::member(product, "producto_id")).value_or(0);
}

QString ProductSelection::capNotice(long long cap)
{
    return QStringLiteral("Máximo %1 unidades disponibles para esta oferta").arg(cap);
}

QColor ProductSelection::hexToColor(const QString &text)
{
    return HexColor::read(text).value_or(QColor()); // invalid: the caller decides
}

QColor ProductSelection::configColor(const Json &config, const char *key, QColor fallback)
{
    if (!config.is_object() || !config.contains(key))
        return fallback;
    const Json &v = config.at(key);
    // A null value is passed on as no text, so that the text form of null is never read as a
    // colour.
    const QColor c = hexToColor(v.is_null() ? QString() : JsonUtil::textForm(v));
    // A colour that cannot be read ends like a missing key, with the fallback, but is logged so
    // that the configuration can be corrected.
    if (!c.isValid()) {
        qDebug() << "[ProductSelection] color ilegible en" << key << JsonUtil::textForm(v);
        return fallback;
    }
    return c;
}

// ---- loading ---------------------------------------------------------------

bool ProductSelection::setProduct(const Json &product)
{
    // The former product's choices have to go first: resetChoices overwrites only the keys of the
    // current groups, and a leftover key would enter the new product's line key.
    cambios = Json::object();
    variantFlags = Json::object();
    variantPrices = Json::object();
    // A price fixed for the former product would otherwise make recalculate ignore the new one's
    // prices.
    fixedUnitPrice.reset();
    bool groupsReadable = true;

    const Json &groups = JsonUtil::member(product, "cambios");
    optionGroups = groups.is_array() ? groups : Json();
    // An absent or null "cambios" is a normal product without groups; only a value of another type
    // is reported to the caller.
    if (!groups.is_null() && !groups.is_array())
        groupsReadable = false;
    // Fills cambios from the groups just stored. It also sets totalPrice from the old basePrice,
    // so the price assignments at the end of this method must stay after it.
    resetChoices(false);

    const Json &adicionales = JsonUtil::member(product, "adicionales");
    variants = adicionales.is_array() ? adicionales : Json();
    if (variants.is_array()) {
        for (const Json &v : variants) {
            if (!v.is_object() || !v.contains("nombre"))
                continue;
            // Variants are told apart by name: a later element of the same
            // name is the same variant, with the later price.
            const std::string name = JsonUtil::textForm(v.at("nombre")).toStdString();
            variantFlags[name] = false;
            variantPrices[name] = parsePrecio(v);
        }
    }
    basePrice = listPrice(product);
    totalPrice = basePrice;
    indicaciones.clear();
    return groupsReadable;
}

void ProductSelection::resetChoices(bool everyKey)
{
    indicaciones.clear();
    if (optionGroups.is_array()) {
        for (const Json &group : optionGroups) {
            if (!group.is_object())
                continue;
            const bool multiple = isMultiple(group);
            for (auto it = group.begin(); it != group.end(); ++it) {
                if (it.key() == kTipo || (!everyKey && !it.value().is_array()))
                    continue;
                // With {"Tipo": "1", "Salsas": [...]} "Salsas" starts as an empty list; with
                // another kind it starts as null. The two differ later: lineCambios keeps the
                // empty list and drops the null.
                cambios[it.key()] = multiple ? Json::array() : Json();
            }
        }
    }
    for (auto it = variantFlags.begin(); it != variantFlags.end(); ++it)
        it.value() = false;
    // A fixed unit price outlives the reset; only setProduct clears it here.
    totalPrice = fixedUnitPrice.value_or(basePrice);
}

// ---- variants ----------------------------------------------------------------

bool ProductSelection::tieneVariantes() const
{
    return variants.is_array() && !variants.empty();
}

bool ProductSelection::varianteSeleccionada() const
{
    for (const Json &flag : variantFlags)
        if (flag.is_boolean() && flag.get<bool>())
            return true;
    return false;
}

bool ProductSelection::isVariantChosen(const QString &name) const
{
    const Json &flag = JsonUtil::member(variantFlags, name.toStdString().c_str());
    return flag.is_boolean() && flag.get<bool>();
}

void ProductSelection::toggleVariant(const QString &name)
{
    // Read before the loop clears the flags, otherwise a second tap could not be told from a first
    // and would choose the variant again.
    const bool wasChosen = isVariantChosen(name);
    for (auto it = variantFlags.begin(); it != variantFlags.end(); ++it)
        it.value() = false;
    // A name the product does not list gets a flag too, but with no entry in variantPrices it
    // leaves the price unchanged.
    if (!wasChosen)
        variantFlags[name.toStdString()] = true;
    recalculate();
}

void ProductSelection::setVariantChosen(const QString &name, bool chosen)
{
    // Neither clears the other variants nor updates the price: the caller keeps to one variant and
    // calls recalculate() when done.
    variantFlags[name.toStdString()] = chosen;
}

Json ProductSelection::selectedVariantsWithPrices() const
{
    Json out = Json::object();
    for (auto it = variantFlags.begin(); it != variantFlags.end(); ++it) {
        // A chosen variant without a known price is left out here, while chosenVariantNames still
        // lists it and so passes it to the line key.
        if (!(it.value().is_boolean() && it.value().get<bool>()) || !variantPrices.contains(it.key()))
            continue;
        const Json &price = variantPrices.at(it.key());
        out[it.key()] = price.is_number() ? price.get<double>() : 0.0;
    }
    return out;
}

QStringList ProductSelection::chosenVariantNames() const
{
    QStringList names;
    for (auto it = variantFlags.begin(); it != variantFlags.end(); ++it)
        if (it.value().is_boolean() && it.value().get<bool>())
            names << QString::fromStdString(it.key());
    return names;
}

// ---- option groups -------------------------------------------------------------

void ProductSelection::applyPick(const QString &group, const Json &groupDef, const Json &value)
{
    const std::string key = group.toStdString();
    if (isMultiple(groupDef) && value.is_string()) {
        const Json &stored = JsonUtil::member(cambios, key.c_str());
        // Works on a copy, as stored refers into cambios. A single name already stored is wrapped
        // in a list first: "Queso" followed by a pick of "Tocino" gives ["Queso", "Tocino"], and
        // picking "Queso" again leaves ["Tocino"]. Names keep the order in which they were chosen.
        Json list = stored.is_array() ? stored : stored.is_string() ? Json::array({stored}) : Json::array();
        auto found = std::find(list.begin(), list.end(), value);
        if (found != list.end())
            list.erase(found);
        else
            list.push_back(value);
        cambios[key] = std::move(list);
    } else {
        // The picker's whole list (multiple choice) or one name (single choice).
        cambios[key] = value;
    }
    recalculate();
}

void ProductSelection::clearGroup(const QString &group, const Json &groupDef)
{
    // Writes the empty value instead of erasing the key, so the group has the same entry as after
    // setProduct.
    cambios[group.toStdString()] = isMultiple(groupDef) ? Json::array() : Json();
    recalculate();
}

QString ProductSelection::groupLabel(const QString &group) const
{
    const Json &c = choice(group);
    // ["BBQ", "Mayo"] in group "Salsas" reads "Salsas: BBQ, Mayo"; an empty list falls through to
    // the plain group name.
    if (c.is_array() && !c.empty()) {
        QStringList names;
        for (const Json &n : c)
            names << JsonUtil::textForm(n);
        return group + QStringLiteral(": ") + names.join(QStringLiteral(", "));
    }
    if (c.is_string() && !c.get_ref<const std::string &>().empty())
        return group + QStringLiteral(": ") + QString::fromStdString(c.get<std::string>());
    return group;
}

// ---- price, key and line ---------------------------------------------------------

void ProductSelection::recalculate()
{
    // With a fixed price neither variants nor options count, however the choices change.
    if (fixedUnitPrice) {
        totalPrice = *fixedUnitPrice;
        return;
    }
    // Starts from the base price on each call, so repeated calls do not add up. With a base of
    // 5000, a chosen variant at 7000 and a chosen option with "precio" 500, the result is 7000 +
    // 500 = 7500.
    double p = basePrice;
    for (auto it = variantFlags.begin(); it != variantFlags.end(); ++it) {
        if (!(it.value().is_boolean() && it.value().get<bool>()) || !variantPrices.contains(it.key()))
            continue;
        const Json &price = variantPrices.at(it.key());
        // A variant's price replaces the base price; one priced 0 keeps it.
        if (price.is_number() && price.get<double>() > 0)
            p = price.get<double>();
    }
    totalPrice = p;

    if (!optionGroups.is_array())
        return;
    for (const Json &group : optionGroups) {
        if (!group.is_object())
            continue;
        for (auto it = group.begin(); it != group.end(); ++it) {
            if (it.key() == kTipo || !it.value().is_array())
                continue;
            // Chosen names are looked up only in the list of their own group, so an option of the
            // same name in another group adds nothing.
            const Json &chosen = JsonUtil::member(cambios, it.key().c_str());
            if (chosen.is_null())
                continue;
            // Brings a single choice and a multiple choice to one form, so the loop below serves
            // both; a value that is neither text nor list costs nothing.
            const Json names = chosen.is_array() ? chosen : chosen.is_string() ? Json::array({chosen}) : Json::array();
            for (const Json &name : names) {
                for (const Json &option : it.value()) {
                    // Only options that carry a "precio" cost anything.
                    if (option.is_object() && option.contains("nombre") && option.contains("precio")
                        && option.at("nombre") == name)
                        totalPrice += parsePrecio(option);
                }
            }
        }
    }
}

QString ProductSelection::lineKey(long long productoId) const
{
    // Takes cambios as stored, nulls and empty lists included, and not the reduced map of
    // lineCambios. Quantity and price are not passed, so changing them leaves the key alone.
    return LineKey::generate(productoId, cambios, chosenVariantNames(), indicaciones);
}

Json ProductSelection::lineCambios() const
{
    Json out = Json::object();
    for (auto it = cambios.begin(); it != cambios.end(); ++it) {
        // {"Salsas": ["BBQ"], "Pan": null, "Extras": []} comes out as {"Salsas": ["BBQ"],
        // "Extras": []}.
        if (it.value().is_null())
            continue;
        if (it.value().is_array()) {
            Json list = Json::array();
            for (const Json &e : it.value())
                list.push_back(JsonUtil::textForm(e).toStdString());
            out[it.key()] = std::move(list);
        } else {
            out[it.key()] = JsonUtil::textForm(it.value()).toStdString();
        }
    }
    return out;
}

// ---- wholesale view ------------------------------------------------------------

WholesaleView WholesaleView::compute(const Json &product, double unitPrice, long long quantity)
{
    WholesaleView w;
    w.unitPrice = unitPrice;
    w.finalPrice = unitPrice;
    const auto pm = displayNumber(product, "precio_mayoreo");
    const auto cm = displayNumber(product, "cantidad_mayoreo");
    w.base = ProductSelection::listPrice(product);
    // Without a usable offer the view returns with shown false, both texts empty and finalPrice
    // equal to unitPrice, so a caller can show finalPrice either way.
    if (!pm || *pm <= 0 || !cm || *cm <= 0)
        return w;
    // A wholesale quantity beyond any whole number is no wholesale offer.
    const long long cmWhole = JsonUtil::wholeOr(*cm, -1);
    if (cmWhole < 0)
        return w;
    w.shown = true;
    // Reaching the quantity exactly is enough: with 6 required, 6 units apply and 5 do not.
    w.applies = double(quantity) >= *cm;
    // The discount is measured on the list price, not on the price of the chosen variant, and is
    // held at 0 when the wholesale price is not lower.
    w.discount = w.base - *pm > 0 ? w.base - *pm : 0;
    if (w.applies) {
        // With a list price of 1000, a wholesale price of 800 and a unit price of 1200 with
        // options, the discount is 200 and the unit comes to 1000; at 6 units the text announces a
        // saving of 1200.
        w.finalPrice = unitPrice - w.discount;
        w.firstLine = QStringLiteral("¡PRECIO MAYOREO APLICADO!");
        w.secondLine
            = QStringLiteral("Ahorras %1 en esta selección (%2 c/u).")
                  .arg(PriceFormat::format(w.discount * double(quantity)), PriceFormat::format(unitPrice - w.discount));
    } else {
        w.firstLine = QStringLiteral("PROMOCIÓN MAYOREO: Lleva %1+ unidades").arg(cmWhole);
        // With 6 required and 4 chosen it asks for 2 more. The prices quoted are the plain
        // wholesale and list prices, without the chosen variant or options.
        w.secondLine = QStringLiteral("Agrega %1 más para pagar a %2 c/u en lugar de %3.")
                           .arg(cmWhole - quantity)
                           .arg(PriceFormat::format(*pm), PriceFormat::format(w.base));
    }
    return w;
}

// ---- cart line values -------------------------------------------------------------

void CartLineValues::addTo(Cart &cart) const
{
    // The arguments are matched by position, and neighbours such as name, imagen and logo share a
    // type, so swapping two of them would still compile.
    cart.addUniqueItemWithAdicionales(id, productoId, name, imagen, logo, price, indicaciones, cambios, adicionales,
        quantity, cocina, precioMayoreo, cantidadMayoreo, precioRegularBase, nombreEn, nombrePt, escalasMayoreo,
        promocion, rescateFlash);
}

std::optional<CartLineValues> CartLineValues::forProduct(
    const Json &product, const Json &config, const ProductSelection &selection, QString *error)
{
    CartLineValues v;
    v.productoId = ProductSelection::productId(product);
    // Key, options, price and variants are all taken from the same selection, so it must not
    // change or be left without a recalculate() before this call.
    v.id = selection.lineKey(v.productoId);
    v.cambios = selection.lineCambios();
    v.name = fieldText(product, "producto_nombre", QStringLiteral("Unknown Product"));
    v.imagen = fieldText(product, "producto_imagen");
    v.logo = fieldText(config, "Logo");
    v.price = selection.totalPrice;
    v.indicaciones = selection.indicaciones;
    v.adicionales = selection.selectedVariantsWithPrices();
    v.quantity = selection.quantity;
    v.cocina = fieldText(product, "cocina");
    // Absent or null wholesale fields are fine and stay empty. The first bad field ends the check,
    // so *error names that one.
    if (!optionalNumber(product, "precio_mayoreo", &v.precioMayoreo, error)
        || !optionalNumber(product, "cantidad_mayoreo", &v.cantidadMayoreo, error))
        return std::nullopt;
    // The list price as its text form reads, "0" when absent; nothing when it
    // does not read.
    if (!product.is_object() || !product.contains("producto_precio"))
        v.precioRegularBase = 0.0;
    else if (const Json &p = product.at("producto_precio"); p.is_number() || p.is_string())
        v.precioRegularBase = JsonUtil::readNumber(p);
    // The translated names stay empty when missing instead of taking the main name, so the cart
    // can tell that there is no translation.
    v.nombreEn = optionalFieldText(product, "producto_nombre_en");
    v.nombrePt = optionalFieldText(product, "producto_nombre_pt");
    v.escalasMayoreo = JsonUtil::member(product, "escalas_mayoreo");
    v.promocion = JsonUtil::member(product, "promocion");
    v.rescateFlash = JsonUtil::member(product, "rescate_flash");
    return v;
}
