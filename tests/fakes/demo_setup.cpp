#include "demo_setup.h"

#include "demo_backend.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>

namespace DemoSetup {

Json sucursales()
{
    return Json::array({Json{{"Id", 1}, {"Nombre", "Sucursal Centro"}}, Json{{"Id", 2}, {"Nombre", "Sucursal Costanera"}}});
}

Json pasarelas(long long sucursalId)
{
    if (sucursalId == 2)
        return Json::array({Json{{"gateway", "bancoestado_pos"}, {"nombre", "BancoEstado POS"}, {"es_default", true}, {"baud_rate", 115200}}});
    return Json::array({Json{{"gateway", "transbank_pos"}, {"nombre", "Transbank POS"}, {"es_default", true}, {"baud_rate", 115200}},
                        Json{{"gateway", "mercadopago"}, {"nombre", "Mercado Pago"}, {"terminal_id", "MP-001"}}});
}

namespace {
Json product(int id, const char *name, const char *en, int price, const char *picture, Json extra = Json::object())
{
    Json p{{"producto_id", id},
           {"producto_nombre", name},
           {"producto_nombre_en", en},
           {"producto_nombre_pt", nullptr},
           {"producto_descripcion", std::string(name) + " preparado al momento."},
           {"producto_precio", price},
           {"producto_imagen", picture},
           {"producto_codigo", std::to_string(780000 + id)},
           {"stock", nullptr},
           {"cocina", 1},
           {"adicionales", Json::array()},
           {"cambios", Json::array()}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        p[it.key()] = it.value();
    return p;
}

Json category(int id, const char *name, const char *en, const std::vector<Json> &products)
{
    Json map = Json::object();
    for (const Json &p : products)
        map[std::to_string(p["producto_id"].get<int>())] = p;
    return Json{{"IdCategoria", id}, {"categoria_nombre", name}, {"categoria_nombre_en", en}, {"categoria_descripcion", ""},
                {"productos", map}};
}
} // namespace

Json listaProductos()
{
    const Json config{{"WelcomePage", ""},
                      {"Logo", ""},
                      {"EmphasisColor", "#F97316"},
                      {"MainTextColor", "#1E293B"},
                      {"SecondaryTextColor", "#64748B"},
                      {"BackGroundColor", "#F8FAFC"},
                      {"LeftBarBackgroundColor", "#FFFFFF"},
                      {"cardColor", "#FFFFFF"},
                      {"Columns", 4},
                      {"AspectRatio", 0.78},
                      {"welcomebgcolor", "#0F172A"},
                      {"welcomeTextColor", "#FFFFFF"},
                      {"servir_llevar", "1"},
                      {"kiosk_multi_idioma_activo", 1},
                      {"kiosk_permitir_factura", 1},
                      {"kiosk_permitir_propina", 1},
                      {"kiosk_admin_pin", nullptr},
                      {"cash", "1"},
                      {"Empresa", "Orvanta Demo"},
                      {"IdSucursal", 1},
                      {"modulo_dte", 0},
                      {"prinKitchenTicketInMainPrinter", 0}};
    const Json categorias = Json::array({
        category(10, "Hamburguesas", "Burgers",
                 {product(101, "Hamburguesa Clásica", "Classic Burger", 5990, "hamburguesa_clasica.png"),
                  product(102, "Hamburguesa Doble", "Double Burger", 7490, "hamburguesa_doble.png",
                          Json{{"promocion", Json{{"id", 5}, {"precio_final", 6490}}}}),
                  product(103, "Hamburguesa Veggie", "Veggie Burger", 6290, "hamburguesa_veggie.png", Json{{"stock", 3}})}),
        category(20, "Acompañamientos", "Sides",
                 {product(201, "Papas Fritas", "French Fries", 2490, "papas_fritas.png",
                          Json{{"precio_mayoreo", 1990}, {"cantidad_mayoreo", 3}}),
                  product(202, "Aros de Cebolla", "Onion Rings", 2790, "aros_cebolla.png")}),
        category(30, "Bebidas", "Drinks",
                 {product(301, "Bebida 500 ml", "Soda 500 ml", 1690, "bebida.png"),
                  product(302, "Jugo Natural", "Fresh Juice", 2290, "jugo.png", Json{{"stock", 0}})}),
    });
    return Json{{"Configuraciones", Json::array({config})},
                {"impresoras", Json::array({Json{{"direccion_ip", "127.0.0.1"},
                                                 {"id_cocina", 1},
                                                 {"id_sucursal", 1},
                                                 {"cocina", Json{{"nombre", "Cocina"}, {"sucursal_id", 1}}}}})},
                {"categorias", categorias},
                {"user", Json{{"rzn_soc_emisor", "Orvanta Demo SpA"},
                              {"rut_emisor", "76543210-3"},
                              {"dir_origen", "Av. Providencia 1234"},
                              {"ciudad_origen", "Santiago"}}},
                {"rescate_config", Json{{"habilitado", true}, {"titulo_seccion", "Ofertas del día"}, {"subtitulo_seccion", ""},
                                        {"color_badge", "#E65100"}}},
                {"sugeridos_config", Json{{"activo", true}, {"max_sugeridos", 3}, {"titulo", "¿Algo más?"}, {"subtitulo", ""}}}};
}

QByteArray productPicture(const QString &name)
{
    // A flat colour picked from the name, with its initial, so every product looks different.
    const uint h = qHash(name);
    QImage img(320, 240, QImage::Format_RGB32);
    img.fill(QColor::fromHsv(int(h % 360), 120, 230));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 255, 255, 170));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(160, 120), 80, 80);
    QFont f = p.font();
    f.setPixelSize(84);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor::fromHsv(int(h % 360), 200, 120));
    p.drawText(img.rect(), Qt::AlignCenter, name.left(1).toUpper());
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

void install(FakeBackend &backend, bool withLogin)
{
    backend.on("GET", QStringLiteral("/api/v1/pagos/disponibles"), [](const RecordedRequest &r) {
        const long long branch = r.query.queryItemValue(QStringLiteral("sucursal_id")).toLongLong();
        return FakeReply::json(200, Json{{"success", true}, {"pasarelas", pasarelas(branch)}});
    });
    // The catalogue downloads need a session, as the real backend's do.
    auto catalogue = [](const RecordedRequest &r) {
        const QByteArray auth = r.header("authorization");
        if (!auth.startsWith("Bearer ") || auth.size() <= 7)
            return FakeReply::json(401, Json{{"message", "Unauthenticated."}});
        return FakeReply::json(200, listaProductos());
    };
    backend.on("POST", QStringLiteral("/api/listaProductosPorSucursal2"), catalogue);
    backend.on("POST", QStringLiteral("/api/refreshProductosPorSucursal"), catalogue);
    if (withLogin) {
        backend.on("POST", QStringLiteral("/api/dispositivos/registrar"), [](const RecordedRequest &r) {
            return FakeReply::json(200, Json{{"device", Json{{"id", 7}, {"nombre", r.json().value("nombre", "")}}}});
        });
    }
    backend.on("GET", QStringLiteral("/img/productos/*"), [](const RecordedRequest &r) {
        FakeReply reply{200, productPicture(r.path.section(u'/', -1))};
        reply.contentType = "image/png";
        return reply;
    });
    if (withLogin) {
        backend.on("POST", QStringLiteral("/api/login"), [](const RecordedRequest &) {
            const Json lista = listaProductos();
            return FakeReply::json(200, Json{{"access_token", "demo-token"},
                                             {"sucursales", sucursales()},
                                             {"Configuraciones", lista["Configuraciones"]},
                                             {"categorias", lista["categorias"]}});
        });
    }
}

} // namespace DemoSetup

// The simulator's demo branch gets the gateways, the pictured catalogue and
// the catalogue refresh; the shell's demo keeps its login and enrolment.
static DemoBackend::Registrar g_setupArea("setup", [](FakeBackend &backend) { DemoSetup::install(backend); });
