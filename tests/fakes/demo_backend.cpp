/*
 * Answers the kiosk's requests with a fixed demo branch built afresh as JSON for each reply. Area
 * registrars at file scope add their installers to a process-wide list before main runs, and
 * installAll later runs that list on a given fake backend, after the shell's own routes. Login
 * adds a token to a second process-wide list, and the setup download checks the request against
 * it, so a client has to log in first. The kitchen address is the one setting that can change
 * while routes are installed.
 */
#include "demo_backend.h"

#include <QStringList>
#include <vector>

namespace DemoBackend {
namespace {
struct Entry
{
    QString name;
    Installer installer;
};
// A function-local static is built on first use. Registrars in other source files run during
// static initialisation, in an order the language leaves open between files, so a plain global
// list might not exist yet when the first one appends to it.
std::vector<Entry> &entries()
{
    static std::vector<Entry> list;
    return list;
}

// Tokens handed out by the demo login; the setup download accepts only these.
QStringList &issuedTokens()
{
    static QStringList tokens;
    return tokens;
}

// Fields without demo data are still sent, as empty text, null or an empty array, so every product
// has the same keys.
Json product(int id, const char *es, const char *en, const char *pt, const char *desc, int price, const char *code,
             const char *cocina)
{
    Json p = Json::object();
    p["producto_id"] = id;
    p["producto_nombre"] = es;
    p["producto_nombre_en"] = en;
    p["producto_nombre_pt"] = pt;
    p["producto_descripcion"] = desc;
    p["producto_precio"] = price;
    p["producto_imagen"] = "";
    p["producto_codigo"] = code;
    p["producto_rango"] = "";
    p["stock"] = nullptr;
    p["cocina"] = cocina;
    p["adicionales"] = Json::array();
    p["cambios"] = Json::array();
    return p;
}

// Products are keyed by their id as text, so 101 is stored under "101". If two share an id, the
// later one replaces the earlier.
Json category(int id, const char *es, const char *en, const char *pt, std::initializer_list<Json> products)
{
    Json c = Json::object();
    c["IdCategoria"] = id;
    c["categoria_nombre"] = es;
    c["categoria_nombre_en"] = en;
    c["categoria_nombre_pt"] = pt;
    c["categoria_descripcion"] = "";
    c["categoria_rango"] = "";
    Json map = Json::object();
    for (const Json &p : products)
        map[std::to_string(p["producto_id"].get<int>())] = p;
    c["productos"] = map;
    return c;
}

// The prefix "Bearer " is seven characters, hence mid(7). What follows must equal an issued token
// exactly; tokens are shared by all backends in the process and last until it ends.
bool authorised(const RecordedRequest &req)
{
    const QByteArray auth = req.header("authorization");
    return auth.startsWith("Bearer ") && issuedTokens().contains(QString::fromUtf8(auth.mid(7)));
}
} // namespace

Registrar::Registrar(const char *name, Installer installer)
{
    entries().push_back({QString::fromUtf8(name), std::move(installer)});
}

QStringList registered()
{
    QStringList out;
    for (const Entry &e : entries())
        out << e.name;
    return out;
}

Json sucursales()
{
    return Json::array({{{"Id", 1}, {"Nombre", "Sucursal Demo Centro"}}, {{"Id", 2}, {"Nombre", "Sucursal Demo Costanera"}}});
}

// Returned as an array holding one object. Switches are text in some fields ("cash" is "1") and
// numbers in others ("kiosk_permitir_factura" is 1), so keep a field's type when changing its
// value.
Json configuraciones()
{
    Json c = Json::object();
    c["IdSucursal"] = 1;
    c["Empresa"] = "Orvanta Demo SpA";
    c["WelcomePage"] = "";
    c["Logo"] = "";
    c["EmphasisColor"] = "#4CC8F4";
    c["MainTextColor"] = "#1F2A37";
    c["SecondaryTextColor"] = "#6B7280";
    c["BackGroundColor"] = "#F5F7FA";
    c["BackgroundImage"] = "";
    c["LeftBarBackgroundColor"] = "#FFFFFF";
    c["LeftBarBackgroundImage"] = "";
    c["Banner"] = "";
    c["cardColor"] = "#FFFFFF";
    c["Columns"] = 4;
    c["AspectRatio"] = 0.8;
    c["welcomebgcolor"] = "#111827";
    c["welcomeTextColor"] = "#FFFFFF";
    c["servir_llevar"] = "1";
    c["kiosk_admin_pin"] = "";
    c["kiosk_multi_idioma_activo"] = 1;
    c["kiosk_permitir_factura"] = 1;
    c["kiosk_permitir_propina"] = 1;
    c["cash"] = "1";
    c["modulo_dte"] = 0;
    c["prinKitchenTicketInMainPrinter"] = 0;
    return Json::array({c});
}

Json categorias()
{
    return Json::array({
        category(1, "Hamburguesas", "Burgers", "Hambúrgueres",
                 {product(101, "Hamburguesa Clásica", "Classic Burger", "Hambúrguer Clássico",
                          "Carne, queso cheddar, lechuga y tomate", 5990, "7800000000101", "1"),
                  product(102, "Hamburguesa Doble", "Double Burger", "Hambúrguer Duplo", "Doble carne y doble queso",
                          7490, "7800000000102", "1")}),
        category(2, "Bebidas", "Drinks", "Bebidas",
                 {product(201, "Bebida en lata", "Canned soda", "Refrigerante em lata", "350 ml", 1490, "7800000000201", "2"),
                  product(202, "Jugo natural", "Fresh juice", "Suco natural", "Frutilla o piña", 2490, "7800000000202", "2")}),
        category(3, "Postres", "Desserts", "Sobremesas",
                 {product(301, "Helado", "Ice cream", "Sorvete", "Dos bolitas", 1990, "7800000000301", "2")}),
    });
}

QString &kitchenAddressSetting()
{
    static QString address = QStringLiteral("127.0.0.1");
    return address;
}

QString kitchenAddress() { return kitchenAddressSetting(); }

void setKitchenAddress(const QString &address) { kitchenAddressSetting() = address; }

// The address is read on each call, so a change through setKitchenAddress shows in the next setup
// download or heartbeat without installing the routes again.
Json impresoras()
{
    return Json::array({{{"direccion_ip", kitchenAddress().toStdString()},
                         {"id_cocina", 1},
                         {"id_sucursal", 1},
                         {"cocina", {{"nombre", "Cocina caliente"}, {"sucursal_id", 1}}}}});
}

// The issuer's details, which the setup download sends under "user"; in the login reply that same
// key holds the account instead.
Json dataSucursal()
{
    return {{"rzn_soc_emisor", "Orvanta Demo SpA"},
            {"rut_emisor", "76.123.456-0"},
            {"dir_origen", "Av. Demo 123"},
            {"ciudad_origen", "Santiago"}};
}

void installShell(FakeBackend &backend)
{
    backend.on("POST", "/api/login", [](const RecordedRequest &req) {
        const Json body = req.json();
        if (JsonUtil::stringOr(body, "email") != QLatin1String(kEmail) ||
            JsonUtil::stringOr(body, "password") != QLatin1String(kPassword))
            return FakeReply::json(401, {{"message", "Credenciales inválidas"}});
        // Numbered from the list's length: the first login gets demo-token-1, the second
        // demo-token-2. Nothing is removed from the list, so no token repeats.
        const QString token = QStringLiteral("demo-token-%1").arg(issuedTokens().size() + 1);
        issuedTokens() << token;
        return FakeReply::json(200, {{"access_token", token.toStdString()},
                                     {"user", {{"id", 1}, {"name", "Usuario Demo"}, {"email", kEmail}}},
                                     {"sucursales", sucursales()},
                                     {"Configuraciones", configuraciones()},
                                     {"categorias", categorias()}});
    });
    backend.on("POST", "/api/listaProductosPorSucursal2", [](const RecordedRequest &req) {
        if (!authorised(req))
            return FakeReply::json(401, {{"message", "Unauthenticated."}});
        return FakeReply::json(200, {{"Configuraciones", configuraciones()},
                                     {"impresoras", impresoras()},
                                     {"categorias", categorias()},
                                     {"user", dataSucursal()},
                                     {"rescate_config", {{"habilitado", false}}},
                                     {"sugeridos_config", {{"activo", false}}}});
    });
    backend.on("POST", "/api/dispositivos/registrar", [](const RecordedRequest &req) {
        // Shared by every backend this is installed on. Enrolling the same uuid again gives a new
        // id, while a rejected request uses none up.
        static int nextId = 1;
        // The body is const, and indexing a const object by a missing key is undefined, so the
        // emptiness check has to come before the reply reads uuid and nombre.
        const Json body = req.json();
        if (JsonUtil::stringOr(body, "uuid").isEmpty() || JsonUtil::stringOr(body, "nombre").isEmpty())
            return FakeReply::json(422, {{"message", "Faltan datos del dispositivo"}});
        return FakeReply::json(201, {{"device", {{"id", nextId++}, {"uuid", body["uuid"]}, {"nombre", body["nombre"]}}}});
    });
    backend.on("POST", "/api/dispositivos/heartbeat", [](const RecordedRequest &) {
        return FakeReply::json(200, {{"ok", true}, {"impresoras", impresoras()}});
    });
    backend.on("POST", "/api/dispositivos/printer-test-result",
               [](const RecordedRequest &) { return FakeReply::json(200, {{"ok", true}}); });
}

// Call this after static initialisation, once the registrars have run: an area registered later is
// not added to a backend already set up. Without the shell there is no login route here, so the
// caller provides its own if it needs one.
void installAll(FakeBackend &backend, bool withShell)
{
    if (withShell)
        installShell(backend);
    for (const Entry &e : entries())
        e.installer(backend);
}

} // namespace DemoBackend
