// The demo branch's checkout: the stock check, which reports a product short
// when the order asks for more units than the demo catalogue's "stock" holds
// (the veggie burger has 3, the fresh juice none), and the cross-selling
// settings that the cart screen fetches when it opens.
#include "demo_checkout.h"

#include "demo_backend.h"
#include "demo_setup.h"

#include <QHash>

namespace {

// Units on hand by product id, for the products whose "stock" is set.
QHash<long long, long long> stockOnHand()
{
    QHash<long long, long long> out;
    const Json categorias = DemoSetup::listaProductos()["categorias"];
    for (const Json &c : categorias) {
        const Json &productos = JsonUtil::member(c, "productos");
        if (!productos.is_object() && !productos.is_array())
            continue;
        for (const Json &p : productos) {
            const auto id = JsonUtil::readInt(JsonUtil::member(p, "producto_id"));
            const auto stock = JsonUtil::readInt(JsonUtil::member(p, "stock"));
            if (id && stock)
                out.insert(*id, *stock);
        }
    }
    return out;
}

QString nameOf(long long id)
{
    const Json categorias = DemoSetup::listaProductos()["categorias"];
    for (const Json &c : categorias)
        for (const Json &p : JsonUtil::member(c, "productos"))
            if (JsonUtil::readInt(JsonUtil::member(p, "producto_id")) == id)
                return JsonUtil::stringOr(p, "producto_nombre");
    return QStringLiteral("Producto");
}

FakeReply verificarStock(const RecordedRequest &r)
{
    const auto body = JsonUtil::parse(r.body);
    if (!body || !body->is_object() || !JsonUtil::member(*body, "items").is_array())
        return FakeReply::json(422, Json{{"message", "cuerpo invalido"}});
    static const QHash<long long, long long> onHand = stockOnHand();
    QHash<long long, long long> asked;
    for (const Json &item : (*body)["items"])
        if (const auto id = JsonUtil::readInt(JsonUtil::member(item, "IdProducto")))
            asked[*id] += JsonUtil::readInt(item, "cantidad", 0);
    Json faltantes = Json::array();
    for (auto it = asked.constBegin(); it != asked.constEnd(); ++it)
        if (onHand.contains(it.key()) && it.value() > onHand.value(it.key()))
            faltantes.push_back(Json{{"IdProducto", it.key()},
                                     {"nombre", nameOf(it.key()).toStdString()},
                                     {"disponible", onHand.value(it.key())}});
    if (faltantes.empty())
        return FakeReply::json(200, Json{{"disponible", true}});
    return FakeReply::json(200, Json{{"disponible", false}, {"faltantes", faltantes}});
}

} // namespace

namespace DemoCheckout {

// Burgers bring sides; drinks are offered to an order without one; the two
// sides are the best sellers.
Json crossSellSettings()
{
    return Json{{"activo", true},
                {"max_sugeridos", 3},
                {"titulo", "¿Algo más?"},
                {"subtitulo", "Complementa tu pedido"},
                {"precio_maximo", 0},
                {"priorizar_ofertas_inteligentes", true},
                {"incluir_mas_vendidos", true},
                {"productos_fijados_ids", Json::array()},
                {"categorias_ids", Json::array({30})},
                {"top_vendidos_ids", Json::array({201, 202})},
                {"reglas_categoria", Json::array({Json{{"origen_categoria_id", 10}, {"destino_categoria_id", 20}}})}};
}

void install(FakeBackend &backend)
{
    backend.on("POST", QStringLiteral("/api/verificarStock"), verificarStock);
    backend.on("POST", QStringLiteral("/api/sugeridos-config"),
               [](const RecordedRequest &) { return FakeReply::json(200, crossSellSettings()); });
}

} // namespace DemoCheckout

static DemoBackend::Registrar g_checkoutArea("checkout", [](FakeBackend &backend) { DemoCheckout::install(backend); });
