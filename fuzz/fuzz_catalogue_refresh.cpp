// The catalogue refresh reply and the rules that read the stored catalogue:
// what is open now, the visible categories and products, a quick add.
#include "fuzz_util.h"
#include "home_catalogue.h"

// Turns the input into a prepared refresh, then passes its parts through the catalogue rules in
// turn: visible categories, the products of each, then lookup and quick add for every product
// collected. One cache and one fixed time serve both the category and the product steps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzUtil::init();
    const HomeCatalogue::PreparedRefresh prepared = HomeCatalogue::prepareRefresh(FuzzUtil::bytes(data, size));
    if (!prepared.parts) {
        FUZZ_CHECK(!prepared.why.isEmpty());
        return 0;
    }
    const HomeCatalogue::RefreshParts &parts = *prepared.parts;
    // The non-empty check must come first: at(0) below needs a first element.
    FUZZ_CHECK(parts.configuraciones.is_array() && !parts.configuraciones.empty());
    FUZZ_CHECK(parts.categorias.is_array() && parts.impresoras.is_array());
    // Read back what would be stored: the same parts again.
    FUZZ_CHECK(JsonUtil::parse(prepared.categoriasText) == std::optional<Json>(parts.categorias));
    (void)HomeCatalogue::configuredPin(parts.configuraciones.at(0));

    HomeCatalogue::RangoCache cache;
    // The time comes from the input's length, not the clock, so a failing input fails again when
    // replayed: 100 bytes give 04:40 (100 % 24 = 4, 100 % 60 = 40).
    const QDateTime now(QDate(2026, 3, 4), QTime(size % 24, size % 60));
    const Json visible = HomeCatalogue::visibleCategories(parts.categorias, cache, now);
    (void)HomeCatalogue::distinctCategories(visible);
    Json allProducts = Json::array();
    for (const Json &c : visible) {
        const QString name = HomeCatalogue::categoryName(c);
        const Json products = HomeCatalogue::categoryProducts(parts.categorias, name, cache, now);
        if (products.is_array())
            for (const Json &p : products)
                allProducts.push_back(p);
    }
    for (const Json &p : allProducts) {
        const auto id = JsonUtil::readInt(JsonUtil::member(p, "producto_id"));
        // A product whose id cannot be read is looked up as 0, so the lookup runs for it too.
        const Json *found = HomeCatalogue::findProduct(allProducts, parts.categorias, id.value_or(0));
        (void)HomeCatalogue::isSimple(p);
        (void)HomeCatalogue::decideQuickAdd(found, static_cast<long long>(size) * 1000000000000LL);
    }
    return 0;
}
