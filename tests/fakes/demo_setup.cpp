/*
 * Provides the demo branch's data (branches, gateways, catalogue, pictures) and the HTTP routes
 * that serve it. install() registers routes that build the catalogue afresh per request, while
 * installCatalogueFile() serves a catalogue read from disk with the pictures beside it. Both put
 * the same session check before the catalogue and share one picture route. start() creates a
 * backend, installs the routes and then points the application's base address at it.
 * guestProducts() filters the same catalogue for callers that need simple products.
 */
#include "demo_setup.h"

#include "app_config.h"
#include "demo_backend.h"
#include "demo_pictures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <functional>
#include <optional>

namespace DemoSetup {

// The ids are the ones pasarelas() tells apart, so a new branch with gateways of its own needs a
// case there too.
Json sucursales()
{
    return Json::array({Json{{"Id", 1}, {"Nombre", "Sucursal Centro"}}, Json{{"Id", 2}, {"Nombre", "Sucursal Costanera"}}});
}

// Branch 2 has a single gateway. Any other id, including the 0 that a missing or unreadable query
// value turns into, gets the list of two, where only the first is marked as default.
Json pasarelas(long long sucursalId)
{
    if (sucursalId == 2)
        return Json::array({Json{{"gateway", "bancoestado_pos"}, {"nombre", "BancoEstado POS"}, {"es_default", true}, {"baud_rate", 115200}}});
    return Json::array({Json{{"gateway", "transbank_pos"}, {"nombre", "Transbank POS"}, {"es_default", true}, {"baud_rate", 115200}},
                        Json{{"gateway", "mercadopago"}, {"nombre", "Mercado Pago"}, {"terminal_id", "MP-001"}}});
}

namespace {
// Fills in every common field and then lays "extra" over them, so a caller names only what
// differs. Product 103 passes {"stock", 3}, which replaces the null that otherwise stands for no
// stock limit. The product code follows from the id: 101 gives "780101".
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

Json category(int id, const char *name, const char *en, const std::vector<Json> &products, Json extra = Json::object())
{
    Json map = Json::object();
    // Products go into an object keyed by the id as text, not into a list, so an id used twice
    // within a category would keep only the later product.
    for (const Json &p : products)
        map[std::to_string(p["producto_id"].get<int>())] = p;
    Json c{{"IdCategoria", id}, {"categoria_nombre", name}, {"categoria_nombre_en", en}, {"categoria_descripcion", ""},
           {"productos", map}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        c[it.key()] = it.value();
    return c;
}

// Monday comes first, so an index here is QDate::dayOfWeek() minus 1. The names are also the keys
// of the schedule.
const char *const kDays[] = {"Lunes", "Martes", "Miércoles", "Jueves", "Viernes", "Sábado", "Domingo"};

// A schedule as the backend sends it: JSON text of the days' opening hours.
std::string everyDay(const char *inicio, const char *fin, std::optional<int> closedDay = std::nullopt)
{
    Json days = Json::object();
    // The closed day keeps its key but gets null instead of hours. With closedDay 2, "Miércoles"
    // is null and the other six days have their hours.
    for (int d = 0; d < 7; ++d)
        days[kDays[d]] = closedDay && *closedDay == d ? Json() : Json{{"inicio", inicio}, {"fin", fin}};
    // The result is a string that contains JSON, so "categoria_rango" has to be parsed a second
    // time by its reader.
    return days.dump();
}

// Breakfast is served from 07:00 to 11:00; when the demo runs inside those
// hours, today has no breakfast, so the category is closed now at any time.
std::string breakfastHours()
{
    // Date and time come from one reading of the clock, so they cannot fall on different sides of
    // midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QTime t = now.time();
    const bool inside = t >= QTime(7, 0) && t <= QTime(11, 0);
    // On a Wednesday at 09:30 dayOfWeek() is 3, so index 2, "Miércoles", is closed. At 12:00 no
    // day is closed and the hours alone keep breakfast shut.
    return everyDay("07:00", "11:00", inside ? std::optional<int>(now.date().dayOfWeek() - 1) : std::nullopt);
}

// Builds a flash offer from the usual fields; "extra" can add to them or replace them, as product
// 303 does with its badge colour.
Json flash(const char *label, int price, int units, int lote, Json extra = Json::object())
{
    Json f{{"etiqueta", label}, {"precio_final", price}, {"unidades_disponibles", units}, {"color_badge", "#E65100"},
           {"lote_id", lote}, {"regla_id", 3}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        f[it.key()] = it.value();
    return f;
}

// The catalogue downloads need a session, as the real backend's do.
bool hasSession(const RecordedRequest &r)
{
    const QByteArray auth = r.header("authorization");
    // "Bearer " is seven characters long, so a header with nothing after it does not count. The
    // token's text is not compared with the one the login hands out.
    return auth.startsWith("Bearer ") && auth.size() > 7;
}

// The last part of a picture path, refused when it could climb out of its folder.
std::optional<QString> pictureName(const QString &path)
{
    // Decoding comes before the checks, so an encoded slash is seen as one: "a%2Fb.png" becomes
    // "a/b.png" and is refused. A path that ends in a slash gives an empty name, refused too. The
    // disk source of installCatalogueFile() relies on getting a single file name.
    const QString name = QUrl::fromPercentEncoding(path.section(u'/', -1).toUtf8());
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name == QLatin1String("..") || name == QLatin1String("."))
        return std::nullopt;
    return name;
}

using PictureSource = std::function<std::optional<QByteArray>(const QString &folder, const QString &name)>;

void installPictures(FakeBackend &backend, PictureSource source)
{
    for (const char *folder : DemoPictures::kFolders) {
        const QString f = QString::fromLatin1(folder);
        // The folder and the source are captured by value, because the handler runs long after
        // this loop and this call have ended.
        backend.on("GET", QStringLiteral("/img/%1/*").arg(f), [f, source](const RecordedRequest &r) {
            const auto name = pictureName(r.path);
            // A refused name never reaches the source; it ends in the same 404 as a picture the
            // source does not have.
            const auto bytes = name ? source(f, *name) : std::nullopt;
            if (!bytes)
                return FakeReply::raw(404, "not found");
            FakeReply reply{200, *bytes};
            // The type is told from the first bytes, not from the name's extension. Whatever lacks
            // the PNG signature is announced as JPEG, so pictures on disk should be one of the
            // two.
            reply.contentType = bytes->startsWith("\x89PNG") ? "image/png" : "image/jpeg";
            return reply;
        });
    }
}
} // namespace

Json listaProductos(const QString &baseUrl)
{
    // The routes pass their backend's own address. Without one, as in guestProducts(), the
    // configured address is used; it only affects the welcome video's link.
    const QString base = baseUrl.isEmpty() ? AppConfig::baseUrl() : baseUrl;
    // KIOSK_SIM_WELCOME_VIDEO names another welcome video (scripts/demo: a
    // video-site link, which the kiosk plays in its web player against the
    // simulator's stand-in embed page); else the clip this server serves.
    const QString configuredVideo = qEnvironmentVariable("KIOSK_SIM_WELCOME_VIDEO").trimmed();
    const QString welcomeVideo
        = configuredVideo.isEmpty() ? base + QStringLiteral("/videos/welcome.mp4") : configuredVideo;
    // The switches mix the text "1" with the numbers 1 and 0, so whoever reads this configuration
    // has to accept both forms.
    const Json config{{"WelcomePage", welcomeVideo.toStdString()},
                      {"Logo", "logo_demo.png"},
                      {"Banner", "banner_demo.png"},
                      {"BackgroundImage", ""},
                      {"LeftBarBackgroundImage", "barra_demo.png"},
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
    const Json variants = Json::array({Json{{"nombre", "Simple"}, {"precio", 0}}, Json{{"nombre", "Doble carne"}, {"precio", 8490}},
                                       Json{{"nombre", "Triple carne"}, {"precio", 9990}}});
    // A choice group has its title as the key of its list, beside "Tipo": the first group's
    // entries are under "Agregados", the second's under "Punto de la carne".
    const Json options = Json::array({Json{{"Tipo", "1"},
                                           {"Agregados", Json::array({Json{{"nombre", "Tocino"}, {"precio", 900}},
                                                                      Json{{"nombre", "Palta"}, {"precio", 800}},
                                                                      Json{{"nombre", "Huevo frito"}, {"precio", 600}}})}},
                                      Json{{"Tipo", "0"},
                                           {"Punto de la carne", Json::array({Json{{"nombre", "A punto"}, {"precio", 0}},
                                                                               Json{{"nombre", "Bien cocida"}, {"precio", 0}}})}}});
    const Json drinks = Json::array({Json{{"Tipo", "0"},
                                          {"Bebida", Json::array({Json{{"nombre", "Bebida 500 ml"}, {"precio", 0}},
                                                                  Json{{"nombre", "Jugo Natural"}, {"precio", 600}}})}}});
    // The products cover the different cases: limited stock (103, 302, 402), none left (203), a
    // promotion (102), choices (104, 105), quantity prices (201, 301) and flash offers (202, 303,
    // 401). For 301, three to five units cost 1490 each and six or more 1290, the last step having
    // no "hasta". guestProducts() skips category 50 by its number, so renumbering breakfast means
    // changing it there as well.
    const Json categorias = Json::array({
        category(10, "Hamburguesas", "Burgers",
                 {product(101, "Hamburguesa Clásica", "Classic Burger", 5990, "hamburguesa_clasica.png"),
                  product(102, "Hamburguesa Doble", "Double Burger", 7490, "hamburguesa_doble.png",
                          Json{{"promocion", Json{{"id", 5}, {"precio_final", 6490}}}}),
                  product(103, "Hamburguesa Veggie", "Veggie Burger", 6290, "hamburguesa_veggie.png", Json{{"stock", 3}}),
                  product(104, "Hamburguesa a tu gusto", "Build your burger", 6990, "hamburguesa_gusto.png",
                          Json{{"adicionales", variants}, {"cambios", options}}),
                  product(105, "Combo Clásico", "Classic Combo", 8990, "combo_clasico.png",
                          Json{{"cambios", drinks},
                               {"combo", Json::array({"Hamburguesa Clásica", "Papas Fritas", Json{{"nombre", "Bebida 500 ml"}}})}})},
                 Json{{"categoria_descripcion", "Carne 100 % vacuno, pan brioche"},
                      {"categoria_rango", everyDay("00:00", "24:00")}}),
        category(20, "Acompañamientos", "Sides",
                 {product(201, "Papas Fritas", "French Fries", 2490, "papas_fritas.png",
                          Json{{"precio_mayoreo", 1990}, {"cantidad_mayoreo", 3}}),
                  product(202, "Aros de Cebolla", "Onion Rings", 2790, "aros_cebolla.png",
                          Json{{"rescate_flash", flash("-30 %", 1950, 5, 11)}}),
                  product(203, "Nuggets x6", "Nuggets x6", 3290, "nuggets.png", Json{{"stock", 0}})}),
        category(30, "Bebidas", "Drinks",
                 {product(301, "Bebida 500 ml", "Soda 500 ml", 1690, "bebida.png",
                          Json{{"escalas_mayoreo", Json::array({Json{{"desde", 3}, {"hasta", 5}, {"precio", 1490}},
                                                                Json{{"desde", 6}, {"precio", 1290}}})}}),
                  product(302, "Jugo Natural", "Fresh Juice", 2290, "jugo.png", Json{{"stock", 2}}),
                  product(303, "Agua Mineral", "Mineral Water", 1290, "agua.png",
                          Json{{"rescate_flash", flash("Última hora", 890, 2, 12, Json{{"color_badge", "#0D9488"}})}})}),
        category(40, "Postres", "Desserts",
                 {product(401, "Helado Artesanal", "Ice Cream", 2490, "helado.png",
                          Json{{"rescate_flash", Json{{"nombre_oferta", "2 x 1 en helados"}, {"precio_final", 1245},
                                                      {"unidades_disponibles", 8}, {"lote_id", 13}, {"regla_id", 4}}}}),
                  product(402, "Brownie", "Brownie", 1990, "brownie.png", Json{{"stock", 5}})}),
        category(50, "Desayunos", "Breakfast",
                 {product(501, "Café con Leche", "Latte", 1890, "cafe.png"),
                  product(502, "Tostadas con Palta", "Avocado Toast", 2990, "tostadas.png")},
                 Json{{"categoria_descripcion", "De 07:00 a 11:00"}, {"categoria_rango", breakfastHours()}}),
    });
    // The configuration is a list of one, the shape installCatalogueFile() also demands of a file.
    // The printer's "id_cocina" 1 matches the "cocina" 1 that product() gives each product. The
    // kitchen address is asked for on every build.
    return Json{{"Configuraciones", Json::array({config})},
                {"impresoras", Json::array({Json{{"direccion_ip", DemoBackend::kitchenAddress().toStdString()},
                                                 {"id_cocina", 1},
                                                 {"id_sucursal", 1},
                                                 {"cocina", Json{{"nombre", "Cocina"}, {"sucursal_id", 1}}}}})},
                {"categorias", categorias},
                {"user", Json{{"rzn_soc_emisor", "Orvanta Demo SpA"},
                              {"rut_emisor", "76543210-3"},
                              {"dir_origen", "Av. Providencia 1234"},
                              {"ciudad_origen", "Santiago"}}},
                {"rescate_config", Json{{"habilitado", true}, {"titulo_seccion", "Ofertas del día"},
                                        {"subtitulo_seccion", "Unidades limitadas a precio rebajado"}, {"color_badge", "#E65100"}}},
                {"sugeridos_config", Json{{"activo", true}, {"max_sugeridos", 3}, {"titulo", "¿Algo más?"}, {"subtitulo", ""}}}};
}

// Keeps only what can be added with one tap: nothing with variants, choices or combo parts,
// nothing sold out and no breakfast. Of the catalogue above this leaves 101, 102, 103, 201, 202,
// 301, 302, 303, 401 and 402.
Json guestProducts()
{
    Json out = Json::array();
    // Held in a variable because the loops below refer into it; a temporary could be gone while
    // they still run.
    const Json lista = listaProductos();
    for (const Json &category : lista["categorias"]) {
        if (JsonUtil::readInt(category, "IdCategoria", 0) == 50)
            continue; // breakfast: closed now, whatever the time
        for (const auto &[key, p] : JsonUtil::member(category, "productos").items()) {
            (void)key;
            // A list counts when it has entries, anything else when it is not null. The empty
            // lists that product() fills in therefore do not exclude a plain product.
            auto some = [&p](const char *key) {
                const Json &v = JsonUtil::member(p, key);
                return v.is_array() ? !v.empty() : !v.is_null();
            };
            if (some("adicionales") || some("cambios") || some("combo"))
                continue;
            // Null means no limit and passes; a number must be above zero. So 103 with 3 stays and
            // 203 with 0 is dropped.
            if (!JsonUtil::member(p, "stock").is_null() && JsonUtil::readInt(p, "stock", 1) <= 0)
                continue;
            out.push_back(p);
        }
    }
    return out;
}

// Goes past the cache of DemoPictures::picture(), so each call draws and encodes again.
QByteArray productPicture(const QString &name) { return DemoPictures::productPicture(name); }

void install(FakeBackend &backend, bool withLogin)
{
    backend.on("GET", QStringLiteral("/api/v1/pagos/disponibles"), [](const RecordedRequest &r) {
        const long long branch = r.query.queryItemValue(QStringLiteral("sucursal_id")).toLongLong();
        return FakeReply::json(200, Json{{"success", true}, {"pasarelas", pasarelas(branch)}});
    });
    // The address is copied into the handlers here, so the backend must already have its final
    // address when install() runs; start() keeps to that order.
    const QString base = backend.baseUrl();
    // The catalogue is built inside the handler and not once beforehand, because the breakfast
    // hours depend on the time of the request.
    auto catalogue = [base](const RecordedRequest &r) {
        if (!hasSession(r))
            return FakeReply::json(401, Json{{"message", "Unauthenticated."}});
        return FakeReply::json(200, listaProductos(base));
    };
    backend.on("POST", QStringLiteral("/api/listaProductosPorSucursal2"), catalogue);
    backend.on("POST", QStringLiteral("/api/refreshProductosPorSucursal"), catalogue);
    // This source draws something for any name, so here a 404 comes only from a name pictureName()
    // refuses.
    installPictures(backend, [](const QString &folder, const QString &name) -> std::optional<QByteArray> {
        return DemoPictures::picture(folder, name);
    });
    if (withLogin) {
        // The device id is fixed at 7 and the name is echoed from the request, or empty when none
        // was sent.
        backend.on("POST", QStringLiteral("/api/dispositivos/registrar"), [](const RecordedRequest &r) {
            return FakeReply::json(200, Json{{"device", Json{{"id", 7}, {"nombre", r.json().value("nombre", "")}}}});
        });
        // The request is not looked at, so every login succeeds. The token it returns is enough
        // for hasSession(). Issuer data and printers are not part of this answer; they come with
        // the catalogue download.
        backend.on("POST", QStringLiteral("/api/login"), [base](const RecordedRequest &) {
            const Json lista = listaProductos(base);
            return FakeReply::json(200, Json{{"access_token", "demo-token"},
                                             {"sucursales", sucursales()},
                                             {"Configuraciones", lista["Configuraciones"]},
                                             {"categorias", lista["categorias"]}});
        });
    }
}

// All checks come before the first route is registered, so a false result leaves the backend as it
// was.
bool installCatalogueFile(FakeBackend &backend, const QString &path, QString *error)
{
    // Returns false so that each check can report and leave in one statement; "error" may be null
    // when the caller does not want the reason.
    auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const auto reply = JsonUtil::parse(file.readAll());
    if (!reply || !reply->is_object())
        return failed(QStringLiteral("%1 is not a JSON object").arg(path));
    const Json &configs = JsonUtil::member(*reply, "Configuraciones");
    // Only the first entry is checked, and only for being an object; its fields are not examined.
    if (!configs.is_array() || configs.empty() || !configs[0].is_object())
        return failed(QStringLiteral("%1 has no \"Configuraciones\" list with the kiosk configuration").arg(path));
    // A copy, since the parsed reply is const and the issuer data may have to be added. A file
    // with its own "user" keeps it.
    Json whole = *reply;
    // The setup download also needs the branch's issuer data.
    if (!whole.contains("user"))
        whole["user"] = listaProductos(backend.baseUrl())["user"];
    // Serialised once: each download gets the same bytes, and later edits to the file show only
    // after another call.
    const QByteArray body = JsonUtil::dumpBytes(whole);
    auto catalogue = [body](const RecordedRequest &r) {
        if (!hasSession(r))
            return FakeReply::json(401, Json{{"message", "Unauthenticated."}});
        return FakeReply::raw(200, body);
    };
    backend.on("POST", QStringLiteral("/api/listaProductosPorSucursal2"), catalogue);
    backend.on("POST", QStringLiteral("/api/refreshProductosPorSucursal"), catalogue);
    // Pictures are looked up beside the catalogue: for "/data/cat.json", product picture "a.png"
    // is "/data/img/productos/a.png". The path is made absolute now, so a later change of working
    // directory does not matter.
    const QDir pictures(QFileInfo(path).absoluteDir().filePath(QStringLiteral("img")));
    installPictures(backend, [pictures](const QString &folder, const QString &name) -> std::optional<QByteArray> {
        // Opened on every request, so a picture replaced on disk is served without a restart. One
        // that cannot be opened becomes a 404 in installPictures().
        QFile f(pictures.filePath(folder + QLatin1Char('/') + name));
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    });
    return true;
}

// The caller owns the returned backend and has to delete it; null means it could not be started or
// its address could not be stored.
FakeBackend *start(bool withLogin)
{
    auto *backend = new FakeBackend;
    if (!backend->start()) {
        qWarning("demo backend did not start");
        delete backend;
        return nullptr;
    }
    // The routes go in before the application is pointed at this address, so its first request
    // already finds them.
    install(*backend, withLogin);
    if (!AppConfig::setBaseUrl(backend->baseUrl())) {
        qWarning("backend address not stored");
        delete backend;
        return nullptr;
    }
    return backend;
}

} // namespace DemoSetup

// The simulator's demo branch gets the gateways, the pictured catalogue and
// the catalogue refresh; the shell's demo keeps its login and enrolment.
static DemoBackend::Registrar g_setupArea("setup", [](FakeBackend &backend) { DemoSetup::install(backend); });
