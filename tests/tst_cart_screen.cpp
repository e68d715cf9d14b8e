// The cart screen: what its loading reads, the rows and their buttons, the
// summary, the tip that follows the lines, the name field, the service-mode
// chips, the group order's per-person view, finger scrolling, and pictures of
// its layouts.
#include "cart.h"
#include "cart_screen.h"
#include "cart_test_util.h"
#include "cart_widgets.h"
#include "services/hybrid_session_service.h"
#include "services/kiosk_accessibility_service.h"
#include "widgets/kiosk_input_dialog.h"

#include <QAbstractButton>
#include <QCoroFuture>
#include <QPromise>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>

using namespace CartTest;

class TstCartScreen : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void loadingFlags_data();
    void loadingFlags();
    void configurationList_data();
    void configurationList();
    void cashMachineFlag_data();
    void cashMachineFlag();
    void crossSellSettings_data();
    void crossSellSettings();
    void serviceMode();
    void rowsAndSummary();
    void rowButtons();
    void plusKeepsToFlashOffer();
    void tipFollowsLines();
    void nameField();
    void backToOrdering();
    void groupOrderPerPerson();
    void fingerScrollsLines();
    void layouts();
    void readsOnlyItsKeys();
    void closedWhileReading();
    void manyShortages();

private:
    CartScreen *open(Env &env, std::shared_ptr<Cart> cart)
    {
        auto *screen = new CartScreen(cart);
        env.nav->push(screen);
        [&] { QTRY_VERIFY(screen->isLoaded()); }();
        Env::settle();
        return screen;
    }
    template<typename T = QAbstractButton>
    static T *find(QWidget *screen, const QString &name)
    {
        return screen->findChild<T *>(name);
    }
};

namespace {
// The store of an Env, with every read counted.
class CountingStore final : public KeyValueStore
{
public:
    explicit CountingStore(KeyValueStore &inner) : _inner(inner) {}
    std::optional<QString> read(const QString &key) override
    {
        reads << key;
        return _inner.read(key);
    }
    StoreRead readChecked(const QString &key) override
    {
        reads << key;
        return _inner.readChecked(key);
    }
    bool write(const QString &key, const QString &value) override { return _inner.write(key, value); }
    bool remove(const QString &key) override { return _inner.remove(key); }
    QMap<QString, QString> readAll() override
    {
        ++readAlls;
        return _inner.readAll();
    }
    bool removeAll() override { return _inner.removeAll(); }
    QStringList reads;
    int readAlls = 0;

private:
    KeyValueStore &_inner;
};

// A store whose read of several keys waits until the test lets it go, so that
// the screen can be closed while its read is on the way.
class HeldStore final : public KeyValueStore
{
public:
    explicit HeldStore(KeyValueStore &inner) : _inner(inner) { gate.start(); }
    std::optional<QString> read(const QString &key) override { return _inner.read(key); }
    bool write(const QString &key, const QString &value) override { return _inner.write(key, value); }
    bool remove(const QString &key) override { return _inner.remove(key); }
    QMap<QString, QString> readAll() override { return _inner.readAll(); }
    bool removeAll() override { return _inner.removeAll(); }
    QCoro::Task<QMap<QString, QString>> readManyAsync(QStringList keys) override
    {
        ++held;
        co_await gate.future();
        ++answered;
        co_return _inner.readMany(keys);
    }
    QPromise<void> gate;
    int held = 0;
    int answered = 0;

private:
    KeyValueStore &_inner;
};
} // namespace

void TstCartScreen::cleanup()
{
    HybridSessionService *h = HybridSessionService::instance();
    h->isActive = false;
    h->shortCode.clear();
    h->items = Json::array();
    if (KioskAccessibilityService::instance().isHighContrast())
        KioskAccessibilityService::instance().toggleHighContrast();
}

void TstCartScreen::loadingFlags_data()
{
    QTest::addColumn<QString>("value"); // JSON, or "" for an absent key
    QTest::addColumn<bool>("allowed");
    QTest::newRow("absent") << "" << true;
    QTest::newRow("text 0") << R"("0")" << false;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("text false") << R"("false")" << false;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("text 1") << R"("1")" << true;
    QTest::newRow("true") << "true" << true;
    QTest::newRow("0") << "0" << false;
}

void TstCartScreen::loadingFlags()
{
    QFETCH(QString, value);
    QFETCH(bool, allowed);
    Env env;
    const Json v = value.isEmpty() ? Json(nullptr) : *JsonUtil::parse(value);
    env.setConfig(config(Json{{"kiosk_permitir_factura", v}, {"kiosk_permitir_propina", v}}));
    auto cart = std::make_shared<Cart>();
    addLine(*cart, QStringLiteral("a"), 1, QStringLiteral("Menú"), 12340, 1);
    cart->tipoDte = TipoDteFactura;
    cart->propinaPorcentaje = 10;
    CartScreen *screen = open(env, cart);
    QCOMPARE(find<QWidget>(screen, QStringLiteral("tipBox"))->isVisible(), allowed);
    QCOMPARE(find<QWidget>(screen, QStringLiteral("docBox"))->isVisible(), allowed);
    QCOMPARE(cart->tipoDte, allowed ? int(TipoDteFactura) : int(TipoDteBoleta));
    QCOMPARE(cart->propina, allowed ? 1234.0 : 0.0);
    QCOMPARE(screen->propinaPorcentaje(), allowed ? 10 : 0);
    QCOMPARE(cart->propinaPorcentaje, allowed ? 10 : 0);
    QVERIFY(!screen->esFactura()); // a new screen marks "Boleta"
}

void TstCartScreen::configurationList_data()
{
    QTest::addColumn<QString>("stored"); // "-" for nothing stored
    QTest::addColumn<bool>("setup");
    QTest::newRow("[] opens setup") << "[]" << true;
    QTest::newRow("[ ] is not that case") << "[ ]" << false;
    QTest::newRow("not JSON") << "{oops" << false;
    QTest::newRow("nothing stored") << "-" << false;
}

void TstCartScreen::configurationList()
{
    QFETCH(QString, stored);
    QFETCH(bool, setup);
    Env env;
    if (stored == QLatin1String("-"))
        env.store.values.remove(QStringLiteral("configuraciones"));
    else
        env.store.values[QStringLiteral("configuraciones")] = stored;
    auto *screen = new CartScreen(std::make_shared<Cart>());
    env.nav->push(screen);
    if (setup) {
        QTRY_COMPARE(env.topName(), QStringLiteral("ConfigsPage"));
        QCOMPARE(env.nav->depth(), 2); // in place of the cart screen
        return;
    }
    QTRY_VERIFY(screen->isLoaded());
    QCOMPARE(Notices::currentText(), QStringLiteral("Failed to retrieve configurations"));
    QCOMPARE(env.topName(), QStringLiteral("CartScreen"));
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/sugeridos-config")), 0);
}

void TstCartScreen::cashMachineFlag_data()
{
    QTest::addColumn<QString>("stored"); // "-" for nothing stored
    QTest::addColumn<QString>("gateway"); // "" for no branch (no fetch)
    QTest::addColumn<bool>("enabled");
    QTest::newRow("true") << "true" << "" << true;
    QTest::newRow("capitals") << "TRUE" << "" << false;
    QTest::newRow("1") << "1" << "" << false;
    QTest::newRow("absent") << "-" << "" << false;
    QTest::newRow("gateways with prosegur_cash") << "-" << "prosegur_cash" << true;
    QTest::newRow("gateways without it") << "true" << "transbank_pos" << false;
}

void TstCartScreen::cashMachineFlag()
{
    QFETCH(QString, stored);
    QFETCH(QString, gateway);
    QFETCH(bool, enabled);
    Env env;
    if (stored != QLatin1String("-"))
        env.store.values[QStringLiteral("cashMachineEnabled")] = stored;
    if (gateway.isEmpty())
        env.store.values.remove(QStringLiteral("selectedSucursal"));
    else
        env.backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"),
                        FakeReply::json(200, Json{{"pasarelas", Json::array({Json{{"gateway", gateway.toStdString()},
                                                                                  {"middleware_ip", "10.0.0.5"},
                                                                                  {"puerto", 15601}}})}}));
    CartScreen *screen = open(env, std::make_shared<Cart>());
    QCOMPARE(screen->cashMachineEnabled(), enabled);
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/v1/pagos/disponibles")), gateway.isEmpty() ? 0 : 1);
}

void TstCartScreen::crossSellSettings_data()
{
    QTest::addColumn<QString>("reply"); // "object", "list", "late", "500"
    QTest::addColumn<QString>("idSucursal");
    QTest::addColumn<bool>("token");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("titulo"); // of the settings afterwards, stored and on the screen
    QTest::newRow("object") << "object" << "1" << true << 1 << "Nuevo";
    QTest::newRow("list ignored") << "list" << "1" << true << 1 << "Guardado";
    QTest::newRow("late ignored") << "late" << "1" << true << 1 << "Guardado";
    QTest::newRow("500 ignored") << "500" << "1" << true << 1 << "Guardado";
    QTest::newRow("branch 0: no request") << "object" << "0" << true << 0 << "Guardado";
    QTest::newRow("branch not a number: no request") << "object" << R"("uno")" << true << 0 << "Guardado";
    QTest::newRow("branch as text") << "object" << R"("1")" << true << 1 << "Nuevo";
    QTest::newRow("no token: no request") << "object" << "1" << false << 0 << "Guardado";
}

void TstCartScreen::crossSellSettings()
{
    QFETCH(QString, reply);
    QFETCH(QString, idSucursal);
    QFETCH(bool, token);
    QFETCH(int, requests);
    QFETCH(QString, titulo);
    Env env;
    env.setConfig(config(Json{{"IdSucursal", *JsonUtil::parse(idSucursal)}}));
    env.store.values[QStringLiteral("sugeridosConfig")] = QStringLiteral(R"({"titulo":"Guardado"})");
    if (!token)
        env.store.values.remove(QStringLiteral("auth_token"));
    FakeReply r = FakeReply::json(200, Json{{"titulo", "Nuevo"}, {"max_sugeridos", 2}});
    if (reply == QLatin1String("list"))
        r = FakeReply::json(200, Json::array({Json{{"titulo", "Nuevo"}}}));
    else if (reply == QLatin1String("late"))
        r.delayMs = 2500;
    else if (reply == QLatin1String("500"))
        r = FakeReply::json(500, Json{{"titulo", "Nuevo"}});
    env.backend.set("POST", QStringLiteral("/api/sugeridos-config"), r);
    CartScreen *screen = open(env, std::make_shared<Cart>());
    // Once the request (if any) has been answered or given up at its 1800 ms limit.
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isRefreshingCrossSellSettings(), 15000);
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/sugeridos-config")), requests);
    if (requests) {
        const RecordedRequest req = env.backend.requestsTo(QStringLiteral("/api/sugeridos-config")).first();
        QCOMPARE(req.header("authorization"), QByteArray("Bearer tok"));
        QCOMPARE(req.header("accept"), QByteArray("application/json"));
        QCOMPARE(JsonUtil::dump(req.json()), QStringLiteral(R"({"IdSucursal":1})"));
    }
    QCOMPARE(screen->crossSellConfig().value_or(Json())["titulo"].get<std::string>(), titulo.toStdString());
    const Json stored = *JsonUtil::parse(env.store.values.value(QStringLiteral("sugeridosConfig")));
    QCOMPARE(stored["titulo"].get<std::string>(), titulo.toStdString());
}

void TstCartScreen::serviceMode()
{
    Env env;
    env.store.values[QStringLiteral("servir_llevar")] = QStringLiteral("para_llevar");
    CartScreen *screen = open(env, std::make_shared<Cart>());
    QCOMPARE(screen->modalidad(), QStringLiteral("para_llevar"));
    auto *comer = find<CartUi::ModeChip>(screen, QStringLiteral("modeComerAqui"));
    auto *llevar = find<CartUi::ModeChip>(screen, QStringLiteral("modeParaLlevar"));
    QVERIFY(llevar->isSelected() && !comer->isSelected());
    QCOMPARE(comer->text(), QStringLiteral("Comer aquí"));
    QVERIFY(Tap::tap(comer));
    QVERIFY(comer->isSelected() && !llevar->isSelected());
    QCOMPARE(env.store.values.value(QStringLiteral("servir_llevar")), QStringLiteral("comer aquí"));
}

void TstCartScreen::rowsAndSummary()
{
    Env env;
    auto cart = std::make_shared<Cart>();
    CartScreen *screen = open(env, cart);
    QCOMPARE(screen->summaryTexts(), QStringList{QStringLiteral("Total: $ 0")});
    QVERIFY(screen->displayedKeys().isEmpty());
    env.nav->pop();

    addLine(*cart, QStringLiteral("promo"), 1, QStringLiteral("Combo"), 5000, 2, nullptr, j(R"({"id":3,"precio_final":4000})"));
    cart->addUniqueItemWithAdicionales(QStringLiteral("papas"), 2, QStringLiteral("Papas"), QString(), QString(), 5000, QStringLiteral("sin sal"),
                                       j(R"({"Salsa":["BBQ","Mayo"],"Punto":"Jugoso","Vacío":null})"), j(R"({"Queso":500.0})"), 4,
                                       QStringLiteral("1"), 4500.0, 6.0, std::nullopt);
    screen = open(env, cart);
    QCOMPARE(screen->displayedKeys(), (QStringList{QStringLiteral("promo"), QStringLiteral("papas")}));
    QCOMPARE(screen->rowTexts(QStringLiteral("promo")),
             (QStringList{QStringLiteral("Combo"), QStringLiteral("MAYOREO"), QStringLiteral("$ 5.000  $ 4.000 c/u"), QStringLiteral("x2"),
                          QStringLiteral("$ 8.000"), QStringLiteral("-$ 2.000")}));
    QCOMPARE(screen->rowTexts(QStringLiteral("papas")),
             (QStringList{QStringLiteral("Papas"), QStringLiteral("$ 5.000"), QStringLiteral("💡 Agrega 2 más para pagar a $ 4.500 c/u"),
                          QStringLiteral("Salsa: BBQ, Mayo"), QStringLiteral("Punto: Jugoso"), QStringLiteral("Vacío: "),
                          QStringLiteral("Adicionales: Queso"), QStringLiteral("Indicaciones: sin sal"), QStringLiteral("x4"),
                          QStringLiteral("$ 20.000")}));
    QCOMPARE(screen->summaryTexts(), (QStringList{QStringLiteral("Ahorro por Mayoreo: -$ 2.000"), QStringLiteral("Total: $ 28.000")}));

    // Two more units reach the wholesale price: the hint gives way to it.
    QVERIFY(Tap::tap(find(screen, QStringLiteral("cartPlus_papas"))));
    QVERIFY(Tap::tap(find(screen, QStringLiteral("cartPlus_papas"))));
    QCOMPARE(screen->rowTexts(QStringLiteral("papas")).mid(0, 3),
             (QStringList{QStringLiteral("Papas"), QStringLiteral("MAYOREO"), QStringLiteral("$ 5.000  $ 4.500 c/u")}));
    QCOMPARE(screen->summaryTexts().last(), QStringLiteral("Total: $ 35.000"));
}

void TstCartScreen::rowButtons()
{
    Env env;
    auto cart = std::make_shared<Cart>();
    cart->addUniqueItemWithAdicionales(QStringLiteral("k1"), 7, QStringLiteral("Burger"), QStringLiteral("b.png"), QStringLiteral("logo"),
                                       3000, QString(), Json::object(), j(R"({"Queso":"mucho","Tocino":"800"})"), 1,
                                       QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
    addLine(*cart, QStringLiteral("k2"), 8, QStringLiteral("Bebida"), 1000, 1);
    CartScreen *screen = open(env, cart);
    QVERIFY(Tap::tap(find(screen, QStringLiteral("cartPlus_k1"))));
    const CartLine &l = *cart->items.find(QStringLiteral("k1"));
    QCOMPARE(JsonUtil::readInt(l, "quantity", 0), 2LL);
    QCOMPARE(l["adicionales"]["Queso"].get<std::string>(), std::string("mucho")); // extras stay on an existing line
    QCOMPARE(screen->rowTexts(QStringLiteral("k1")).at(screen->rowTexts(QStringLiteral("k1")).size() - 2), QStringLiteral("x2"));

    QVERIFY(Tap::tap(find(screen, QStringLiteral("cartMinus_k2"))));
    QVERIFY(!cart->items.contains(QStringLiteral("k2")));
    QCOMPARE(screen->displayedKeys(), QStringList{QStringLiteral("k1")});
    QTRY_VERIFY(!find<QWidget>(screen, QStringLiteral("cartRow_k2")));

    QVERIFY(Tap::tap(find(screen, QStringLiteral("cartPicture_k1"))));
    QCOMPARE(env.topName(), QStringLiteral("EditCartItemScreen"));
}

void TstCartScreen::plusKeepsToFlashOffer()
{
    // The offer has 3 units; the order holds 2 on this line and 1 on another.
    Env env;
    auto cart = std::make_shared<Cart>();
    const Json flash = j(R"({"precio_final":500,"lote_id":7,"unidades_disponibles":3})");
    addLine(*cart, QStringLiteral("a"), 5, QStringLiteral("Oferta"), 1000, 2, flash);
    addLine(*cart, QStringLiteral("5-crosssell"), 5, QStringLiteral("Oferta"), 1000, 1, flash);
    CartScreen *screen = open(env, cart);
    QVERIFY(Tap::tap(find(screen, QStringLiteral("cartPlus_a"))));
    QCOMPARE(JsonUtil::readInt(*cart->items.find(QStringLiteral("a")), "quantity", 0), 2LL);
    QCOMPARE(Notices::currentText(), QStringLiteral("Máximo 3 unidades disponibles para esta oferta"));
}

void TstCartScreen::tipFollowsLines()
{
    Env env;
    auto cart = std::make_shared<Cart>();
    addLine(*cart, QStringLiteral("menu"), 1, QStringLiteral("Menú"), 12340, 1);
    CartScreen *screen = open(env, cart);
    auto *none = find(screen, QStringLiteral("tipNone"));
    auto *ten = find(screen, QStringLiteral("tip10"));
    auto *fifteen = find(screen, QStringLiteral("tip15"));
    QCOMPARE(ten->text(), QStringLiteral("10% ($ 1.234)"));
    QCOMPARE(fifteen->text(), QStringLiteral("15% ($ 1.851)"));
    QVERIFY(none->isChecked());
    QCOMPARE(screen->summaryTexts(), QStringList{QStringLiteral("Total: $ 12.340")});

    QVERIFY(Tap::tap(fifteen));
    QCOMPARE(cart->propina, 1851.0);
    QCOMPARE(cart->totalAmountWithPropina(), 14191.0);
    QVERIFY(fifteen->isChecked() && !none->isChecked());
    QCOMPARE(screen->summaryTexts(), (QStringList{QStringLiteral("Subtotal: $ 12.340"), QStringLiteral("Propina (15%): +$ 1.851"),
                                                  QStringLiteral("Total: $ 14.191")}));
    shot(&env.window, QStringLiteral("cart_tip_1280x720"));

    // The tip follows the lines.
    QVERIFY(Tap::tap(find(screen, QStringLiteral("cartPlus_menu"))));
    QCOMPARE(cart->propina, 3702.0);
    QCOMPARE(fifteen->text(), QStringLiteral("15% ($ 3.702)"));
    QCOMPARE(screen->summaryTexts().last(), QStringLiteral("Total: $ 28.382"));

    QVERIFY(Tap::tap(none));
    QCOMPARE(cart->propina, 0.0);
    QCOMPARE(screen->summaryTexts(), QStringList{QStringLiteral("Total: $ 24.680")});

    // A cart screen opened again marks the rate the cart carries.
    QVERIFY(Tap::tap(ten));
    QVERIFY(Tap::tap(find(screen, QStringLiteral("cartBack"))));
    QCOMPARE(env.topName(), QStringLiteral("HomeStub"));
    cart->removeItem(QStringLiteral("menu")); // the ordering screen changed the lines
    screen = open(env, cart);
    QVERIFY(find(screen, QStringLiteral("tip10"))->isChecked());
    QCOMPARE(cart->propina, 1234.0);
    QCOMPARE(screen->summaryTexts().at(1), QStringLiteral("Propina (10%): +$ 1.234"));

    cart->clearCart();
    QCOMPARE(cart->propinaPorcentaje, 0);
    QCOMPARE(cart->propina, 0.0);
}

void TstCartScreen::nameField()
{
    Env env;
    auto cart = std::make_shared<Cart>();
    addLine(*cart, QStringLiteral("a"), 1, QStringLiteral("Menú"), 1000, 1);
    CartScreen *screen = open(env, cart);
    QVERIFY(!find<QWidget>(screen, QStringLiteral("nameError"))->isVisible());
    QVERIFY(Tap::tap(find(screen, QStringLiteral("procederPago"))));
    QTRY_VERIFY(!screen->isCheckoutRunning());
    QVERIFY(!screen->nombreValido());
    auto *error = find<QLabel>(screen, QStringLiteral("nameError"));
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), QStringLiteral("Por favor ingresa un nombre para continuar"));
    QVERIFY(env.routes.calls.isEmpty());
    shot(&env.window, QStringLiteral("cart_name_missing_1280x720"));

    QVERIFY(Tap::tap(find(screen, QStringLiteral("nameKeyboard"))));
    KioskInputDialogView *dialog = KioskInputDialog::current();
    QVERIFY(dialog);
    Env::settle();
    for (const char *k : {"key_A", "key_N", "key_A"})
        QVERIFY(Tap::tap(dialog->findChild<QWidget *>(QLatin1String(k))));
    QVERIFY(Tap::tap(dialog->findChild<QWidget *>(QStringLiteral("inputConfirm"))));
    QTRY_COMPARE(screen->nombreCliente(), QStringLiteral("ANA"));
    QVERIFY(screen->nombreValido());
    QVERIFY(!error->isVisible());
}

void TstCartScreen::backToOrdering()
{
    Env env;
    auto cart = std::make_shared<Cart>();
    auto *screen = new CartScreen(cart);
    env.nav->pushAndRemoveAll(screen); // nothing below it
    QTRY_VERIFY(screen->isLoaded());
    Env::settle();
    QVERIFY(Tap::tap(find(screen, QStringLiteral("seguirComprando"))));
    QCOMPARE(env.topName(), QStringLiteral("HomePage"));
    QCOMPARE(env.nav->depth(), 1);
}

void TstCartScreen::groupOrderPerPerson()
{
    Env env(QSize(1080, 1920));
    HybridSessionService *hybrid = HybridSessionService::instance();
    hybrid->isActive = true;
    hybrid->shortCode = QStringLiteral("AB12");
    auto cart = std::make_shared<Cart>();
    addLine(*cart, QStringLiteral("own"), 1, QStringLiteral("Hamburguesa"), 5000, 1);
    cart->syncFromHybridItems(j(R"([
        {"id":11,"producto_id":5,"producto_nombre":"Jugo","unit_price":2000,"quantity":1,"participant_alias":"bruno","participant_color":"#7C3AED"},
        {"id":12,"producto_id":6,"producto_nombre":"Papas","unit_price":2500,"quantity":2,"participant_alias":"Ana","participant_color":"#0EA5E9"},
        {"id":13,"producto_id":7,"producto_nombre":"Helado","unit_price":1500,"quantity":1,"participant_alias":"Ana"},
        {"id":14,"producto_id":8,"producto_nombre":"Café","unit_price":1000,"participant_alias":"Álvaro"}])"));
    CartScreen *screen = open(env, cart);
    QVERIFY(find<QWidget>(screen, QStringLiteral("groupBar"))->isVisible());
    QCOMPARE(find(screen, QStringLiteral("groupBadge"))->text(), QStringLiteral("Grupo #AB12"));
    QCOMPARE(screen->displayedKeys(), (QStringList{QStringLiteral("own"), QStringLiteral("hybrid_guest_12"),
                                                   QStringLiteral("hybrid_guest_13"), QStringLiteral("hybrid_guest_11"),
                                                   QStringLiteral("hybrid_guest_14")}));
    QCOMPARE(screen->headerTexts(), (QStringList{QStringLiteral("Tú (Tótem) · $ 5.000"), QStringLiteral("Ana · $ 6.500"),
                                                 QStringLiteral("bruno · $ 2.000"), QStringLiteral("Álvaro · $ 1.000")}));
    QTest::qWait(250);
    shot(&env.window, QStringLiteral("cart_per_person_portrait_1080x1920"));
    // A guest's line is the group order's: no "+" or "-", no line editor.
    QVERIFY(!find<QWidget>(screen, QStringLiteral("cartPlus_hybrid_guest_12"))->isVisible());
    QVERIFY(!find<QWidget>(screen, QStringLiteral("cartMinus_hybrid_guest_12"))->isVisible());
    auto *guestPicture = find<QWidget>(screen, QStringLiteral("cartPicture_hybrid_guest_12"));
    find<QScrollArea>(screen, QStringLiteral("cartLines"))->ensureWidgetVisible(guestPicture);
    Env::settle();
    QVERIFY(Tap::tap(guestPicture));
    QCOMPARE(env.topName(), QStringLiteral("CartScreen"));
    QVERIFY(find<QWidget>(screen, QStringLiteral("cartPlus_own"))->isVisible());

    QVERIFY(Tap::tap(find(screen, QStringLiteral("groupListaCompleta"))));
    QVERIFY(!screen->porPersona());
    QCOMPARE(screen->displayedKeys(), cart->items.keys());
    QVERIFY(screen->headerTexts().isEmpty());
}

void TstCartScreen::fingerScrollsLines()
{
    Env env;
    auto cart = std::make_shared<Cart>();
    for (int i = 0; i < 20; ++i)
        addLine(*cart, QStringLiteral("l%1").arg(i), 100 + i, QStringLiteral("Producto %1").arg(i), 1000, 1);
    CartScreen *screen = open(env, cart);
    auto *area = find<QScrollArea>(screen, QStringLiteral("cartLines"));
    QCOMPARE(area->verticalScrollBar()->value(), 0);
    // A finger that lands on a "+" and drags scrolls the list and presses nothing.
    QWidget *plus = find<QWidget>(screen, QStringLiteral("cartPlus_l1"));
    QWindow *handle = env.window.windowHandle();
    static QPointingDevice *finger = QTest::createTouchDevice();
    QPoint p = plus->mapTo(&env.window, plus->rect().center());
    QTest::touchEvent(handle, finger).press(0, p);
    for (int i = 0; i < 12; ++i) {
        p.ry() -= 15;
        QTest::qWait(16);
        QTest::touchEvent(handle, finger).move(0, p);
    }
    QTest::touchEvent(handle, finger).release(0, p);
    QTRY_VERIFY(area->verticalScrollBar()->value() > 0);
    QCOMPARE(JsonUtil::readInt(*cart->items.find(QStringLiteral("l1")), "quantity", 0), 1LL); // a drag, not a tap
}

void TstCartScreen::layouts()
{
    // The controls over the card (back, the service-mode switch and its
    // chips) lie inside it wherever they reach into it: "" or what reaches past.
    const auto controlsInCard = [](CartScreen *screen) {
        const QRect card = find<QWidget>(screen, QStringLiteral("cartCard"))->geometry();
        for (const char *name : {"cartBack", "modeBox", "modeComerAqui", "modeParaLlevar"}) {
            const QWidget *w = find<QWidget>(screen, QLatin1String(name));
            const QRect r(w->mapTo(screen, QPoint(0, 0)), w->size());
            if (w->isVisible() && r.intersects(card) && !card.contains(r))
                return QStringLiteral("%1 at (%2,%3 %4x%5) reaches past the card at (%6,%7 %8x%9)")
                    .arg(QLatin1String(name)).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                    .arg(card.x()).arg(card.y()).arg(card.width()).arg(card.height());
        }
        return QString();
    };
    const auto fill = [](Cart &cart) {
        addLine(cart, QStringLiteral("p1"), 101, QStringLiteral("Hamburguesa Clásica"), 5990, 2);
        addLine(cart, QStringLiteral("p2"), 102, QStringLiteral("Hamburguesa Doble"), 7490, 1, nullptr, j(R"({"id":5,"precio_final":6490})"));
        cart.addUniqueItemWithAdicionales(QStringLiteral("p3"), 201, QStringLiteral("Papas Fritas"), QString(), QString(), 2490,
                                          QStringLiteral("bien crujientes"), j(R"({"Salsa":["Ketchup","Mayo"]})"), j(R"({"Queso":500.0})"), 1,
                                          QStringLiteral("1"), 1990.0, 3.0, std::nullopt);
    };
    {
        Env env(QSize(1080, 1920));
        auto cart = std::make_shared<Cart>();
        fill(*cart);
        CartScreen *screen = open(env, cart);
        QTest::qWait(250); // the service-mode chip's fade
        shot(&env.window, QStringLiteral("cart_portrait_1080x1920"));
        QCOMPARE(controlsInCard(screen), QString());
        QVERIFY(Tap::tap(find(screen, QStringLiteral("docFactura"))));
        QCOMPARE(cart->tipoDte, int(TipoDteFactura));
        QVERIFY(find<QWidget>(screen, QStringLiteral("rutField"))->isVisible());
        shot(&env.window, QStringLiteral("cart_invoice_portrait_1080x1920"));
        KioskAccessibilityService::instance().toggleHighContrast();
        shot(&env.window, QStringLiteral("cart_high_contrast_portrait_1080x1920"));
        QVERIFY(Tap::tap(find(screen, QStringLiteral("docBoleta"))));
        QCOMPARE(cart->tipoDte, int(TipoDteBoleta));
        QVERIFY(!find<QWidget>(screen, QStringLiteral("rutField"))->isVisible());
        KioskAccessibilityService::instance().toggleHighContrast();
    }
    {
        // With the shop's logo centred at the top, the controls inside the
        // card keep clear of it.
        Env env(QSize(1080, 1920));
        env.setConfig(config(Json{{"Logo", "logo.png"}}));
        auto cart = std::make_shared<Cart>();
        fill(*cart);
        CartScreen *screen = open(env, cart);
        QCOMPARE(controlsInCard(screen), QString());
        const QWidget *logo = find<QWidget>(screen, QStringLiteral("cartLogo"));
        QVERIFY(logo->isVisible());
        for (const char *name : {"cartBack", "modeBox"})
            QVERIFY2(!logo->geometry().intersects(find<QWidget>(screen, QLatin1String(name))->geometry()), name);
        shot(&env.window, QStringLiteral("cart_logo_portrait_1080x1920"));
    }
    {
        Env env(QSize(1280, 720));
        auto cart = std::make_shared<Cart>();
        fill(*cart);
        CartScreen *screen = open(env, cart);
        QTest::qWait(250);
        shot(&env.window, QStringLiteral("cart_landscape_1280x720"));
        QCOMPARE(controlsInCard(screen), QString());
        auto *lines = find<QScrollArea>(screen, QStringLiteral("cartLines"));
        const auto wholeInList = [&](const QString &key) {
            QWidget *row = find<QWidget>(screen, QStringLiteral("cartRow_") + key);
            return row && lines->viewport()->rect().contains(QRect(row->mapTo(lines->viewport(), QPoint(0, 0)), row->size()));
        };
        // Nothing below the lines scrolls: what a customer needs is on the screen.
        const auto lowerInView = [&] {
            if (auto *lower = find<QScrollArea>(screen, QStringLiteral("cartLower")); lower->verticalScrollBar()->maximum() != 0)
                return QStringLiteral("the lower part scrolls (%1 of %2 shown)").arg(lower->viewport()->height()).arg(lower->widget()->height());
            for (const char *name : {"nameField", "summaryTotal", "procederPago", "seguirComprando", "tip15", "docFactura"}) {
                QWidget *w = find<QWidget>(screen, QLatin1String(name));
                if (!w->isVisible() || !env.window.rect().contains(QRect(w->mapTo(&env.window, QPoint(0, 0)), w->size())))
                    return QStringLiteral("%1 is not whole on the screen").arg(QLatin1String(name));
            }
            return QString();
        };
        for (const char *key : {"p1", "p2", "p3"})
            QVERIFY2(wholeInList(QLatin1String(key)), key);
        QCOMPARE(lowerInView(), QString());
        // Tip amounts are shown whole, never cut.
        for (const char *name : {"tip10", "tip15"}) {
            auto *tip = find<CartUi::PaintedButton>(screen, QLatin1String(name));
            QCOMPARE(tip->shownText().replace(QLatin1Char('\n'), QLatin1Char(' ')), tip->text());
        }
        QCOMPARE(find(screen, QStringLiteral("tip15"))->text(), QStringLiteral("15% ($ 3.144)"));

        // "Factura": its three fields come into view with their whole hints;
        // the lines give up room, the name, the total and the buttons stay.
        QVERIFY(Tap::tap(find(screen, QStringLiteral("docFactura"))));
        Env::settle();
        QCOMPARE(lowerInView(), QString());
        for (const char *key : {"p1", "p2", "p3"})
            QVERIFY2(wholeInList(QLatin1String(key)), key);
        for (const char *name : {"rutField", "razonSocialField", "giroField"}) {
            auto *field = find<CartUi::TapField>(screen, QLatin1String(name));
            QVERIFY2(env.window.rect().contains(QRect(field->mapTo(&env.window, QPoint(0, 0)), field->size())), name);
            QVERIFY2(!field->shownValue().contains(QChar(0x2026)), qPrintable(field->shownValue()));
            QVERIFY2(!field->shownLabel().contains(QChar(0x2026)), qPrintable(field->shownLabel()));
            QVERIFY2(!field->shownHelp().contains(QChar(0x2026)), qPrintable(field->shownHelp()));
        }
        QCOMPARE(find<CartUi::TapField>(screen, QStringLiteral("razonSocialField"))->shownValue().replace(QLatin1Char('\n'), QLatin1Char(' ')),
                 QStringLiteral("Toca para ingresar Razón Social"));
        QVERIFY(Tap::reaches(find(screen, QStringLiteral("procederPago"))));
        shot(&env.window, QStringLiteral("cart_invoice_landscape_1280x720"));
    }
}

void TstCartScreen::readsOnlyItsKeys()
{
    // Large values the cart screen never needs: opening it must not open them.
    Env env;
    env.store.values[QStringLiteral("pending_offline_sales")] = QStringLiteral("[") + QString(200000, u'x') + u']';
    env.store.values[QStringLiteral("impresoras")] = QStringLiteral("[]");
    CountingStore counting(env.store);
    Storage::setStore(&counting);
    const auto restore = qScopeGuard([&] { Storage::setStore(&env.store); });
    auto cart = std::make_shared<Cart>();
    addLine(*cart, QStringLiteral("a"), 1, QStringLiteral("Menú"), 1000, 1);
    CartScreen *screen = open(env, cart);
    QTRY_VERIFY(!screen->isRefreshingCrossSellSettings());
    QCOMPARE(counting.readAlls, 0);
    for (const char *key : {"pending_offline_sales", "impresoras"})
        QVERIFY2(!counting.reads.contains(QLatin1String(key)), key);
    QCOMPARE(counting.reads.count(QStringLiteral("categoriasProductos")), 1);
    QVERIFY(!screen->categorias().empty()); // and what it needs, it has
}

void TstCartScreen::closedWhileReading()
{
    // The screen is replaced while the store is still reading for it: the
    // read's answer finds it gone and touches nothing.
    Env env;
    HeldStore store(env.store);
    Storage::setStore(&store);
    const auto restore = qScopeGuard([&] { Storage::setStore(&env.store); });
    auto cart = std::make_shared<Cart>();
    addLine(*cart, QStringLiteral("a"), 1, QStringLiteral("Menú"), 1000, 1);
    QPointer<CartScreen> screen = new CartScreen(cart);
    env.nav->push(screen);
    QTRY_COMPARE(store.held, 1);
    auto *next = new QWidget;
    next->setObjectName(QStringLiteral("next"));
    env.nav->pushAndRemoveAll(next);
    QTRY_VERIFY(!screen);
    store.gate.finish();
    QTRY_COMPARE(store.answered, 1);
    Env::settle();
    QCOMPARE(env.nav->depth(), 1);
    QCOMPARE(env.topName(), QStringLiteral("next"));
}

void TstCartScreen::manyShortages()
{
    // A stock reply listing 100,000 shortages (one of them with a name of
    // 5,000 characters): the dialog shows the first hundred and how many more,
    // and its button stays on the screen.
    Env env;
    Json faltantes = Json::array();
    for (int i = 0; i < 100000; ++i)
        faltantes.push_back(Json{{"nombre", "Producto " + std::to_string(i)}, {"disponible", i % 3}});
    faltantes[1]["nombre"] = std::string(5000, 'n');
    env.backend.set("POST", QStringLiteral("/api/verificarStock"),
                    FakeReply::json(200, Json{{"disponible", false}, {"faltantes", faltantes}}));
    auto cart = std::make_shared<Cart>();
    addLine(*cart, QStringLiteral("a"), 1, QStringLiteral("Menú"), 1000, 1);
    CartScreen *screen = open(env, cart);
    QVERIFY(Tap::tap(find(screen, QStringLiteral("nameKeyboard"))));
    KioskInputDialogView *dialog = KioskInputDialog::current();
    QVERIFY(dialog);
    Env::settle();
    for (const char *k : {"key_A", "key_N", "key_A"})
        QVERIFY(Tap::tap(dialog->findChild<QWidget *>(QLatin1String(k))));
    QVERIFY(Tap::tap(dialog->findChild<QWidget *>(QStringLiteral("inputConfirm"))));
    QTRY_COMPARE(screen->nombreCliente(), QStringLiteral("ANA"));
    Env::settle();
    QVERIFY(Tap::tap(find(screen, QStringLiteral("procederPago"))));
    QTRY_VERIFY_WITH_TIMEOUT(env.dialogWidget(QStringLiteral("outOfStockDialog")), 60000);
    QTRY_VERIFY(!screen->isCheckoutRunning());
    QVERIFY(env.routes.calls.isEmpty()); // checkout held

    const QStringList lines = env.dialogWidget<QLabel>(QStringLiteral("outOfStockText"))->text().split(u'\n');
    QCOMPARE(lines.size(), 2 + 100 + 1);
    QCOMPARE(lines[0], QStringLiteral("Lo sentimos, no podemos completar tu pedido:"));
    QCOMPARE(lines[2], QStringLiteral("• Producto 0: quedan 0"));
    QCOMPARE(lines[3], QStringLiteral("• ") + QString(119, u'n') + QChar(0x2026) + QStringLiteral(": quedan 1"));
    QCOMPARE(lines[101], QStringLiteral("• Producto 99: quedan 0"));
    QCOMPARE(lines[102], QStringLiteral("y 99.900 más"));

    Env::settle();
    QWidget *button = env.dialogWidget(QStringLiteral("outOfStockButton"));
    const QRect onWindow(button->mapTo(&env.window, QPoint(0, 0)), button->size());
    QVERIFY2(env.window.rect().contains(onWindow), "the dialog's button is on the screen");
    shot(&env.window, QStringLiteral("cart_out_of_stock_many_1280x720"));
    QVERIFY(Tap::tap(button));
    QTRY_VERIFY(!env.dialogWidget(QStringLiteral("outOfStockDialog")));
    QCOMPARE(env.topName(), QStringLiteral("CartScreen"));
}

QTEST_MAIN(TstCartScreen)
#include "tst_cart_screen.moc"
