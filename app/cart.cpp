#include "cart.h"

#include <algorithm>
#include <cmath>

namespace {

// Price and quantity fields hold numbers; numeric text is read as a number
// too, anything else counts as absent.
std::optional<double> number(const CartLine &line, const char *key) { return JsonUtil::readNumber(line, key); }

// A whole number with any fraction cut off.
std::optional<long long> whole(const Json &object, const char *key)
{
    const auto n = JsonUtil::readNumber(object, key);
    return n ? JsonUtil::wholePart(*n) : std::nullopt;
}

// Text of a field: a string as it is, other values by their text form;
// absent or null gives the fallback.
QString textOr(const Json &object, const char *key, const QString &fallback)
{
    const Json &v = JsonUtil::member(object, key);
    if (v.is_null())
        return fallback;
    return JsonUtil::textForm(v);
}

bool isGuestLine(const CartLine &line)
{
    const Json &g = JsonUtil::member(line, "is_hybrid_guest");
    return g.is_boolean() && g.get<bool>();
}

Json optionalText(const std::optional<QString> &s) { return s ? Json(s->toStdString()) : Json(nullptr); }

} // namespace

// ---- CartItems ------------------------------------------------------------

CartLine *CartItems::find(const QString &key)
{
    const auto it = _index.constFind(key);
    return it == _index.constEnd() ? nullptr : &_entries[size_t(*it)].line;
}

const CartLine *CartItems::find(const QString &key) const
{
    const auto it = _index.constFind(key);
    return it == _index.constEnd() ? nullptr : &_entries[size_t(*it)].line;
}

CartLine CartItems::value(const QString &key) const
{
    const CartLine *l = find(key);
    return l ? *l : CartLine();
}

QStringList CartItems::keys() const
{
    QStringList out;
    out.reserve(size());
    for (const auto &e : _entries)
        out << e.key;
    return out;
}

CartLine &CartItems::insertOrAssign(const QString &key, CartLine line)
{
    if (CartLine *existing = find(key)) {
        *existing = std::move(line);
        return *existing;
    }
    _index.insert(key, size());
    _entries.push_back({key, std::move(line)});
    return _entries.back().line;
}

bool CartItems::remove(const QString &key)
{
    const auto it = _index.constFind(key);
    if (it == _index.constEnd())
        return false;
    _entries.erase(_entries.begin() + *it);
    _reindex();
    return true;
}

void CartItems::clear()
{
    _entries.clear();
    _index.clear();
}

Json CartItems::toJson() const
{
    Json out = Json::object();
    for (const auto &e : _entries)
        out[e.key.toStdString()] = e.line;
    return out;
}

void CartItems::_reindex()
{
    _index.clear();
    for (size_t i = 0; i < _entries.size(); ++i)
        _index.insert(_entries[i].key, qsizetype(i));
}

// ---- Cart -----------------------------------------------------------------

void Cart::addUniqueItemWithAdicionales(const QString &id, long long productoId, const QString &name,
                                        const QString &imagen, const QString &logo, double price,
                                        const QString &indicaciones, const Json &cambios, const Json &adicionales,
                                        long long quantity, const QString &cocina,
                                        std::optional<double> precioMayoreo, std::optional<double> cantidadMayoreo,
                                        std::optional<double> precioRegularBase, std::optional<QString> nombreEn,
                                        std::optional<QString> nombrePt, const Json &escalasMayoreo,
                                        const Json &promocion, const Json &rescateFlash)
{
    if (CartLine *line = items.find(id)) {
        const long long present = whole(*line, "quantity").value_or(0);
        (*line)["quantity"] = present + quantity;
        if (!promocion.is_null())
            (*line)["promocion"] = promocion;
        if (!rescateFlash.is_null())
            (*line)["rescate_flash"] = rescateFlash;
        if (!escalasMayoreo.is_null())
            (*line)["escalas_mayoreo"] = escalasMayoreo;
        if (precioMayoreo)
            (*line)["precio_mayoreo"] = *precioMayoreo;
        if (cantidadMayoreo)
            (*line)["cantidad_mayoreo"] = *cantidadMayoreo;
        if (precioRegularBase)
            (*line)["precio_regular_base"] = *precioRegularBase;
        if (nombreEn)
            (*line)["producto_nombre_en"] = nombreEn->toStdString();
        if (nombrePt)
            (*line)["producto_nombre_pt"] = nombrePt->toStdString();
        return;
    }
    CartLine line = Json::object();
    line["id"] = id.toStdString();
    line["producto_id"] = productoId;
    line["name"] = name.toStdString();
    line["producto_nombre_en"] = optionalText(nombreEn);
    line["producto_nombre_pt"] = optionalText(nombrePt);
    line["price"] = price;
    line["quantity"] = quantity;
    line["imagen"] = imagen.toStdString();
    line["logo"] = logo.toStdString();
    line["indicaciones"] = indicaciones.toStdString();
    line["cambios"] = cambios.is_object() ? cambios : Json::object();
    line["adicionales"] = adicionales.is_object() ? adicionales : Json::object();
    line["cocina"] = cocina.toStdString();
    line["precio_mayoreo"] = precioMayoreo ? Json(*precioMayoreo) : Json(nullptr);
    line["cantidad_mayoreo"] = cantidadMayoreo ? Json(*cantidadMayoreo) : Json(nullptr);
    line["escalas_mayoreo"] = escalasMayoreo;
    line["promocion"] = promocion;
    line["rescate_flash"] = rescateFlash;
    line["precio_regular_base"] = precioRegularBase.value_or(price);
    items.insertOrAssign(id, std::move(line));
}

void Cart::removeItem(const QString &key)
{
    CartLine *line = items.find(key);
    if (!line)
        return;
    const long long q = whole(*line, "quantity").value_or(1);
    if (q > 1)
        (*line)["quantity"] = q - 1;
    else
        items.remove(key);
}

double Cart::getEffectiveUnitPrice(const CartLine &line)
{
    const double a = number(line, "price").value_or(0.0);
    const long long q = whole(line, "quantity").value_or(1);
    const double c = number(line, "precio_regular_base").value_or(a);
    const auto valid = [c](double x) { return x > 0 && x < c; };
    const auto adjusted = [a, c](double x) {
        const double carried = a - (c - x);
        return carried > 0 ? carried : x;
    };

    double result = a;
    const Json &promo = JsonUtil::member(line, "promocion");
    if (promo.is_object()) {
        // The promotion replaces the line price outright, even upwards.
        if (const auto x = JsonUtil::readNumber(promo, "precio_final"); x && valid(*x))
            result = adjusted(*x);
    }
    const Json &flash = JsonUtil::member(line, "rescate_flash");
    if (flash.is_object()) {
        if (const auto x = JsonUtil::readNumber(flash, "precio_final"); x && valid(*x) && adjusted(*x) < result)
            result = adjusted(*x);
    }
    const Json &tiers = JsonUtil::member(line, "escalas_mayoreo");
    if (tiers.is_array()) {
        for (const Json &tier : tiers) {
            if (!tier.is_object())
                continue;
            const double desde = JsonUtil::readNumber(tier, "desde").value_or(0.0);
            const auto hasta = JsonUtil::readNumber(tier, "hasta");
            const double x = JsonUtil::readNumber(tier, "precio").value_or(0.0);
            const double qd = double(q);
            if (desde <= qd && (!hasta || qd <= *hasta) && valid(x) && adjusted(x) < result)
                result = adjusted(x);
        }
    }
    const auto p = number(line, "precio_mayoreo");
    const auto n = number(line, "cantidad_mayoreo");
    if (p && n && *p > 0 && *n > 0 && *n <= double(q) && *p < c && adjusted(*p) < result)
        result = adjusted(*p);
    return result;
}

bool Cart::isMayoreo(const CartLine &line)
{
    return getEffectiveUnitPrice(line) < number(line, "price").value_or(0.0);
}

double Cart::getAhorroUnitario(const CartLine &line)
{
    const double effective = getEffectiveUnitPrice(line);
    const double price = number(line, "price").value_or(0.0);
    return effective < price ? price - effective : 0.0;
}

double Cart::getAhorroTotal(const CartLine &line)
{
    return getAhorroUnitario(line) * double(whole(line, "quantity").value_or(1));
}

bool Cart::hasMayoreo(const CartLine &line)
{
    const Json &tiers = JsonUtil::member(line, "escalas_mayoreo");
    if (tiers.is_array() && !tiers.empty())
        return true;
    const auto p = number(line, "precio_mayoreo");
    const auto n = number(line, "cantidad_mayoreo");
    return p && n && *p > 0 && *n > 0;
}

int Cart::faltaParaMayoreo(const CartLine &line)
{
    if (!hasMayoreo(line))
        return 0;
    const auto n = whole(line, "cantidad_mayoreo");
    if (!n)
        return 0;
    const long long missing = *n - whole(line, "quantity").value_or(1);
    return missing > 0 ? int(std::min<long long>(missing, 1 << 30)) : 0;
}

long long Cart::unitsInCart(long long productoId, const QString &exceptKey) const
{
    // A group order's lines come from phones: each quantity and the sum are
    // bounded, so that huge figures cannot overflow the count.
    constexpr long long kMaxUnits = 9'000'000'000'000'000LL;
    long long units = 0;
    for (const auto &e : items) {
        if (!exceptKey.isNull() && e.key == exceptKey)
            continue;
        if (JsonUtil::readInt(JsonUtil::member(e.line, "producto_id")) != productoId)
            continue;
        const long long quantity = std::clamp(whole(e.line, "quantity").value_or(1), -kMaxUnits, kMaxUnits);
        units = std::clamp(units + quantity, -kMaxUnits, kMaxUnits);
    }
    return units;
}

double Cart::totalAmount() const
{
    double total = 0;
    for (const auto &e : items)
        total += getEffectiveUnitPrice(e.line) * number(e.line, "quantity").value_or(1.0);
    return total;
}

double Cart::totalAmountWithPropina() const { return totalAmount() + propina; }

double Cart::totalDescuentoMayoreo() const
{
    double total = 0;
    for (const auto &e : items)
        total += getAhorroTotal(e.line);
    return total;
}

long long Cart::wholeTotalWithPropina() const
{
    const double total = totalAmountWithPropina();
    return JsonUtil::wholeOr(total, 0);
}

void Cart::recalcularPropina()
{
    if (propinaPorcentaje <= 0) {
        propina = 0;
        return;
    }
    const double tip = std::round(totalAmount() * (propinaPorcentaje / 100.0));
    propina = std::isfinite(tip) ? tip : 0;
}

void Cart::clearCart()
{
    items.clear();
    tipoDte = TipoDteBoleta;
    propina = 0;
    propinaPorcentaje = 0;
    rut.reset();
    razonSocial.reset();
    giro.reset();
    direccion.reset();
    comuna.reset();
    correo.reset();
}

void Cart::syncFromHybridItems(const Json &remoteItems)
{
    {
        QStringList guests;
        for (const auto &e : items)
            if (isGuestLine(e.line))
                guests << e.key;
        for (const QString &k : guests)
            items.remove(k);
    }
    if (!remoteItems.is_array())
        return;

    for (const Json &item : remoteItems) {
        if (!item.is_object())
            continue;
        const long long itemId = whole(item, "id").value_or(0);
        const long long productoId = whole(item, "producto_id").value_or(0);
        const Json &host = JsonUtil::member(item, "is_host");

        if (host.is_boolean() && host.get<bool>()) {
            for (auto &e : items) {
                CartLine &line = e.line;
                if (isGuestLine(line))
                    continue;
                const auto lineProduct = JsonUtil::readNumber(line, "producto_id");
                if (!lineProduct || *lineProduct != double(productoId))
                    continue;
                const Json &tagged = JsonUtil::member(line, "hybrid_item_id");
                if (!tagged.is_null() && JsonUtil::readNumber(tagged) != std::optional<double>(double(itemId)))
                    continue;
                line["hybrid_item_id"] = itemId;
                line["participant_id"] = JsonUtil::member(item, "participant_id");
                line["participant_alias"] = textOr(item, "participant_alias", QStringLiteral("Tú (Tótem)")).toStdString();
                line["participant_color"] = textOr(item, "participant_color", QStringLiteral("#F97316")).toStdString();
                break;
            }
            continue;
        }

        const QString image = textOr(item, "producto_imagen", QString());
        const Json &cambios = JsonUtil::member(item, "cambios_json");
        CartLine guest = Json::object();
        guest["producto_id"] = productoId;
        guest["name"] = textOr(item, "producto_nombre", QStringLiteral("Producto")).toStdString();
        guest["price"] = JsonUtil::readDouble(item, "unit_price", 0.0);
        guest["img"] = image.toStdString();
        guest["imagen"] = image.toStdString();
        guest["logo"] = "";
        guest["indicaciones"] = textOr(item, "notes", QString()).toStdString();
        guest["cambios"] = cambios.is_object() ? cambios : Json::object();
        guest["adicionales"] = Json::object();
        guest["quantity"] = whole(item, "quantity").value_or(1);
        guest["cocina"] = "";
        guest["is_hybrid_guest"] = true;
        guest["hybrid_item_id"] = itemId;
        guest["participant_id"] = JsonUtil::member(item, "participant_id");
        guest["participant_alias"] = textOr(item, "participant_alias", QStringLiteral("Invitado")).toStdString();
        guest["participant_color"] = textOr(item, "participant_color", QStringLiteral("#0D9488")).toStdString();
        items.insertOrAssign(QStringLiteral("hybrid_guest_") + QString::number(itemId), std::move(guest));
    }
}
