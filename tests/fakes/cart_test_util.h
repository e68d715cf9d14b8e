#pragma once
// What the cart, checkout, cross-selling and dine-in page tests share: a
// kiosk configuration and a small catalogue, a store and a fake backend with
// the cart screen's routes, a window with the navigator, and a recording
// stand-in for the payment routes.
#include "app_config.h"
#include "cart.h"
#include "fake_backend.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "services/checkout_routes.h"
#include "services/payment_service.h"
#include "screen_test_util.h"
#include "tap.h"

#include <QCoroSignal>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QCoroTimer>
#include <QTimer>
#include <QtTest>

namespace CartTest {

inline Json j(const char *text) { return *JsonUtil::parse(QByteArray(text)); }

using ScreenTest::loadFonts;
using ScreenTest::shot;

// The kiosk configuration, with fields replaced or added by overrides (a
// null value removes the key).
inline Json config(const Json &overrides = Json::object())
{
    Json c{{"Logo", ""},
           {"EmphasisColor", "#F97316"},
           {"SecondaryTextColor", "#1E293B"},
           {"servir_llevar", "0"},
           {"kiosk_permitir_factura", 1},
           {"kiosk_permitir_propina", 1},
           {"cash", "1"},
           {"IdSucursal", 1}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (it.value().is_null())
            c.erase(it.key());
        else
            c[it.key()] = it.value();
    }
    return c;
}

inline Json product(long long id, const char *name, double price, const Json &extra = Json::object())
{
    Json p{{"producto_id", id}, {"producto_nombre", name}, {"producto_precio", price}, {"producto_imagen", ""}, {"cocina", 2}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        p[it.key()] = it.value();
    return p;
}

// Burgers (a map of products), sides, drinks (a list) and desserts. 102 has a
// flash offer unless plain is set.
inline Json catalogue(bool plain = false)
{
    Json burgers = Json::object();
    burgers["101"] = product(101, "Hamburguesa Clásica", 5990);
    burgers["102"] = product(102, "Hamburguesa Doble", 5000,
                             plain ? Json::object() : Json{{"rescate_flash", Json{{"precio_final", 2500}, {"lote_id", 7}, {"unidades_disponibles", 2}}}});
    burgers["103"] = product(103, "Hamburguesa Veggie", 6290);
    Json sides = Json::object();
    sides["201"] = product(201, "Papas Fritas", 2490);
    sides["202"] = product(202, "Aros de Cebolla", 2790);
    const Json drinks = Json::array({product(301, "Bebida 500 ml", 1690), product(302, "Jugo Natural", 2290)});
    Json desserts = Json::object();
    desserts["401"] = product(401, "Helado", 3000);
    desserts["402"] = product(402, "Torta", 3001);
    return Json::array({Json{{"IdCategoria", 10}, {"categoria_nombre", "Hamburguesas"}, {"productos", burgers}},
                        Json{{"IdCategoria", 20}, {"categoria_nombre", "Acompañamientos"}, {"productos", sides}},
                        Json{{"IdCategoria", 30}, {"categoria_nombre", "Bebidas"}, {"productos", drinks}},
                        Json{{"IdCategoria", 40}, {"categoria_nombre", "Postres"}, {"productos", desserts}}});
}

// A line as the product screen makes it.
inline void addLine(Cart &cart, const QString &key, long long id, const QString &name, double price, long long quantity,
                    const Json &flash = nullptr, const Json &promo = nullptr)
{
    cart.addUniqueItemWithAdicionales(key, id, name, QString(), QString(), price, QString(), Json::object(), Json::object(),
                                      quantity, QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, nullptr, promo, flash);
}

// Records every route checkout takes. The cash and cash-machine routes push
// a plain screen named after the route and wait until it is closed, as the
// real screens do; the card route waits cardDelayMs and completes.
class RecordingRoutes final : public CheckoutRoutes
{
public:
    struct Call
    {
        QString route;
        std::shared_ptr<Cart> cart;
        double propina = 0;
        int tipoDte = 0;
    };
    QList<Call> calls;
    int cardDelayMs = 0;

    QCoro::Task<> openCashPage(QWidget *, std::shared_ptr<Cart> cart) override { co_await push(QStringLiteral("CashPage"), cart); }
    QCoro::Task<> openComoPagaPage(QWidget *, std::shared_ptr<Cart> cart) override
    {
        co_await push(QStringLiteral("ComoPagaPage"), cart);
    }
    QCoro::Task<> procesarPagoTarjeta(QWidget *, std::shared_ptr<Cart> cart) override
    {
        record(QStringLiteral("card"), cart);
        // QCoro's own sleep: awaiting QTimer::timeout through a signal
        // connection would hand its private-signal tag on as a null reference.
        if (cardDelayMs > 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(cardDelayMs));
    }
    QStringList routes() const
    {
        QStringList out;
        for (const Call &c : calls)
            out << c.route;
        return out;
    }

private:
    void record(const QString &route, const std::shared_ptr<Cart> &cart)
    {
        calls.append({route, cart, cart ? cart->propina : 0, cart ? cart->tipoDte : 0});
    }
    QCoro::Task<> push(QString route, std::shared_ptr<Cart> cart)
    {
        record(route, cart);
        auto *screen = new QLabel(route);
        screen->setObjectName(QStringLiteral("route_") + route);
        if (Navigator *nav = Navigator::instance())
            co_await nav->push(screen);
    }
};

// A store, the fake backend with the cart screen's routes, and a window.
struct Env
{
    MemoryStore store;
    FakeBackend backend;
    QWidget window;
    Navigator *nav = nullptr;
    RecordingRoutes routes;

    explicit Env(QSize size = QSize(1280, 720))
    {
        loadFonts();
        Storage::setStore(&store);
        PaymentService::instance().clearCache();
        QVERIFY(backend.start());
        AppConfig::setBaseUrl(backend.baseUrl());
        store.values[QStringLiteral("auth_token")] = QStringLiteral("tok");
        store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("1");
        setConfig(config());
        store.values[QStringLiteral("categoriasProductos")] = JsonUtil::dump(catalogue());
        // Cross-selling off, stored as well as answered: a press on "Proceder
        // al Pago" that comes before the screen has heard the backend (a busy
        // machine) must not meet the suggestions that unknown settings allow.
        store.values[QStringLiteral("sugeridosConfig")] = QStringLiteral(R"({"activo":false})");
        backend.set("POST", QStringLiteral("/api/sugeridos-config"), FakeReply::json(200, Json{{"activo", false}}));
        backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"),
                    FakeReply::json(200, Json{{"pasarelas", Json::array({Json{{"gateway", "transbank_pos"}, {"es_default", true}}})}}));
        backend.set("POST", QStringLiteral("/api/verificarStock"), FakeReply::json(200, Json{{"disponible", true}}));
        CheckoutRoutes::setInstance(&routes);
        window.resize(size);
        nav = new Navigator(&window);
        nav->resize(size);
        auto *home = new QLabel(QStringLiteral("ordering"));
        home->setObjectName(QStringLiteral("HomeStub"));
        nav->pushAndRemoveAll(home);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    ~Env()
    {
        for (ModalOverlay *o : ModalOverlay::openOverlays())
            o->dismiss();
        CheckoutRoutes::setInstance(nullptr);
        delete nav;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Storage::setStore(nullptr);
    }
    void resize(QSize size)
    {
        window.resize(size);
        nav->resize(size);
        QCoreApplication::processEvents();
    }
    void setConfig(const Json &c) { store.values[QStringLiteral("configuraciones")] = JsonUtil::dump(Json::array({c})); }
    // Lets posted work run (the overlay layer takes the mouse once a dialog is on it).
    static void settle() { QTest::qWait(30); }
    QString topName() const { return nav->top() ? nav->top()->objectName() : QString(); }

    // A button (or any widget) of the dialog open on top.
    template<typename T = QWidget>
    T *dialogWidget(const QString &name) const
    {
        const auto open = ModalOverlay::openOverlays();
        return open.isEmpty() ? nullptr : open.last()->findChild<T *>(name);
    }
};

} // namespace CartTest
