// The replies read at checkout: the stock check (down to the out-of-stock
// dialog's text) and the cross-selling settings applied to a small
// catalogue and cart. The first byte chooses the reader.
#include "cart.h"
#include "cart_screen.h"
#include "cross_sell.h"
#include "fuzz_util.h"
#include "services/backend_replies.h"

namespace {
// Parsed on the first call and then shared by reference, so callers must leave it unchanged. The
// literal has to stay valid JSON, since the parse result is dereferenced without a check. It holds
// products both as an object keyed by id and as an array, and prices both as numbers and as text.
const Json &catalogue()
{
    static const Json c = *JsonUtil::parse(QByteArrayLiteral(R"([
        {"categoria_nombre":"Hamburguesas","productos":{"1":{"producto_id":1,"producto_nombre":"Clásica","producto_precio":4000}}},
        {"categoria_nombre":"Bebidas","productos":[{"producto_id":2,"producto_nombre":"Bebida","producto_precio":1500,"oferta_unidades":2},
                                                   {"producto_id":3,"producto_nombre":"Jugo","producto_precio":"1990"}]}])"));
    return c;
}
} // namespace

// An even first byte sends the rest to the stock check, an odd one to the cross-selling rules; a
// body that is not a JSON object ends the run before either.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzUtil::init();
    // Without this, data[0] would read past the input and size - 1 would wrap round to a huge
    // length.
    if (size == 0)
        return 0;
    const std::optional<Json> reply = JsonUtil::parse(FuzzUtil::bytes(data + 1, size - 1));
    if (!reply || !reply->is_object())
        return 0;
    if (data[0] % 2 == 0) {
        if (const std::optional<Json> shortages = StockReply::shortages(*reply)) {
            FUZZ_CHECK(shortages->is_array());
            (void)CartScreen::faltantesText(*shortages);
        }
    } else {
        Cart cart;
        // Uses the id, name and price of the catalogue's first product (1, Clásica, 4000).
        cart.addUniqueItemWithAdicionales(QStringLiteral("a"), 1, QStringLiteral("Clásica"), {}, {}, 4000, {},
            Json::object(), Json::object(), 1, QStringLiteral("1"), std::nullopt, std::nullopt, std::nullopt);
        for (const Json &s : CrossSell::buscarSugerencias(catalogue(), *reply, cart)) {
            const long long id = CrossSell::readId(JsonUtil::member(s, "producto_id"));
            (void)CrossSell::admiteOtraUnidad(cart, id, s);
            (void)CrossSell::capOferta(s);
        }
    }
    return 0;
}
