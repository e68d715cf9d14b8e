// Checkout from the cart screen: the name, the invoice's RUT, cross-selling
// once, each kind of stock reply, the stock request's body, the routing rows,
// the tip at the time of routing, and one checkout at a time. The checkout's
// steps also run on their own, without a screen: a table of how each ends.
#include "checkout_flow.h"
#include "cart.h"
#include "cart_screen.h"
#include "cart_test_util.h"
#include "cart_widgets.h"
#include "cross_sell.h"
#include "demo_backend.h"
#include "demo_checkout.h"
#include "demo_setup.h"
#include "platform/http_client.h"
#include "task_wait.h"
#include "services/hybrid_session_service.h"
#include "utils/rut_validator.h"
#include "platform/app_paths.h"

#include <QElapsedTimer>
#include "widgets/kiosk_input_dialog.h"

#include <QAbstractButton>

using namespace CartTest;

class TstCheckout : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void flowSteps_data();
    void flowSteps();
    void flowPressesAndSuggestionsOnce();
    void blankName();
    void invoice_data();
    void invoice();
    void crossSellOnceAndTip();
    void stockReplies_data();
    void stockReplies();
    void stockRequestBody();
    void routing_data();
    void routing();
    void onceAtATime();
    void linesFrozenDuringStockCheck();
    void emptyCartCannotCheckOut();
    void backDuringStockCheck();
    void groupStatusAroundRouting();
    void demoArea();
    void missingPictureDelaysNothing();

private:
    CartScreen *open(Env &env, std::shared_ptr<Cart> cart, bool waitLoaded = true)
    {
        auto *screen = new CartScreen(cart);
        env.nav->push(screen);
        if (waitLoaded)
            [&] { QTRY_VERIFY(screen->isLoaded()); }();
        Env::settle();
        return screen;
    }
    static QAbstractButton *find(QWidget *w, const QString &name) { return w->findChild<QAbstractButton *>(name); }
    // Types text into the text-entry dialog that is open now and confirms it.
    static bool type(const QString &text)
    {
        KioskInputDialogView *d = KioskInputDialog::current();
        if (!d)
            return false;
        Env::settle();
        d->controller()->setText(text.left(text.size() - 1));
        const QString last = text.right(1).toUpper();
        const bool ok = Tap::tap(d->findChild<QWidget *>(QStringLiteral("key_") + last))
                        && Tap::tap(d->findChild<QWidget *>(QStringLiteral("inputConfirm")));
        Env::settle(); // the closed dialog leaves the window's input layer
        return ok;
    }
    static bool enterName(CartScreen *screen)
    {
        if (!Tap::tap(find(screen, QStringLiteral("nameField"))) || !type(QStringLiteral("ANA")))
            return false;
        return QTest::qWaitFor([&] { return screen->nombreCliente() == QLatin1String("ANA"); }, TestWaits::kFloorMs);
    }
    static bool pay(CartScreen *screen) { return Tap::tap(find(screen, QStringLiteral("procederPago"))); }
    // A stock check that answers "disponible" after delayMs.
    static void slowStock(Env &env, int delayMs)
    {
        FakeReply r = FakeReply::json(200, Json{{"disponible", true}});
        r.delayMs = delayMs;
        env.backend.set("POST", QStringLiteral("/api/verificarStock"), r);
    }
    static std::shared_ptr<Cart> menuCart(double price = 12340)
    {
        auto cart = std::make_shared<Cart>();
        addLine(*cart, QStringLiteral("menu"), 101, QStringLiteral("Menú"), price, 1);
        return cart;
    }
};

void TstCheckout::cleanup()
{
    CartScreen::setStockCheckTimeout({});
    HybridSessionService *h = HybridSessionService::instance();
    h->isActive = false;
    h->token.reset();
    h->status = QStringLiteral("idle");
}

// What the flow's hooks were asked, and what they answer.
struct FlowProbe
{
    std::shared_ptr<Cart> cart;
    CheckoutFlow::Inputs inputs;
    int suggestions = 0;   // how many suggestions to offer
    bool goOn = true;      // the customer's answer to them
    bool emptyOnOffer = false;
    int leaveAt = 0;       // shown() answers false from its n-th call on (0: never)
    bool coveredAfterRoute = false;
    int offers = 0;
    int shownCalls = 0;
    bool routedNow = false;
    QList<CheckoutFlow::Route> routes;

    static QCoro::Task<bool> answer(FlowProbe *probe)
    {
        ++probe->offers;
        if (probe->emptyOnOffer)
            probe->cart->items.clear();
        co_return probe->goOn;
    }
    static QCoro::Task<> route(FlowProbe *probe, CheckoutFlow::Route r)
    {
        probe->routes << r;
        probe->routedNow = true;
        co_return;
    }
    CheckoutFlow::Hooks hooks()
    {
        CheckoutFlow::Hooks h;
        h.inputs = [this] { return inputs; };
        h.suggestions = [this] {
            QList<Json> out;
            for (int i = 0; i < suggestions; ++i)
                out << Json{{"producto_id", 201 + i}};
            return out;
        };
        h.offer = [this](QList<Json>) { return answer(this); };
        h.route = [this](CheckoutFlow::Route r) { return route(this, r); };
        h.shown = [this] { return leaveAt == 0 || ++shownCalls < leaveAt; };
        h.onTop = [this] { return !(routedNow && coveredAfterRoute); };
        return h;
    }
};

void TstCheckout::flowSteps_data()
{
    using O = CheckoutFlow::Outcome;
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<QString>("rut");       // an invoice when not empty
    QTest::addColumn<int>("suggestions");
    QTest::addColumn<bool>("goOn");
    QTest::addColumn<bool>("emptyOnOffer");
    QTest::addColumn<QString>("stock");     // ok, short, 500, silence
    QTest::addColumn<bool>("group");
    QTest::addColumn<int>("leaveAt");
    QTest::addColumn<bool>("covered");      // a payment screen still above the cart after routing
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("stockCalls");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<bool>("routed");
    QTest::addColumn<bool>("stored");       // "comprador" written

    const QStringList none;
    const QStringList checkout{QStringLiteral("checkout")};
    const QStringList both{QStringLiteral("checkout"), QStringLiteral("active")};
    // name, rut, sugg, goOn, empty, stock, group, leave, covered | outcome, stock calls, statuses, routed, stored
    QTest::newRow("routed") << "ANA" << "" << 0 << true << false << "ok" << false << 0 << false
                            << int(O::Routed) << 1 << none << true << true;
    QTest::newRow("blank name") << "  " << "" << 1 << true << false << "ok" << true << 0 << false
                                << int(O::NameMissing) << 0 << none << false << false;
    QTest::newRow("invoice, wrong check digit") << "ANA" << "15.687.290-4" << 1 << true << false << "ok" << false << 0 << false
                                                << int(O::RutInvalid) << 0 << none << false << false;
    QTest::newRow("invoice, valid") << "ANA" << "15.687.290-3" << 0 << true << false << "ok" << false << 0 << false
                                    << int(O::Routed) << 1 << none << true << true;
    QTest::newRow("suggestions declined") << "ANA" << "" << 2 << false << false << "ok" << true << 0 << false
                                          << int(O::Declined) << 0 << none << false << false;
    QTest::newRow("suggestions, then on") << "ANA" << "" << 2 << true << false << "ok" << false << 0 << false
                                          << int(O::Routed) << 1 << none << true << true;
    QTest::newRow("emptied meanwhile") << "ANA" << "" << 1 << true << true << "ok" << false << 0 << false
                                       << int(O::Emptied) << 0 << none << false << false;
    QTest::newRow("short") << "ANA" << "" << 0 << true << false << "short" << true << 0 << false
                           << int(O::OutOfStock) << 1 << none << false << false;
    QTest::newRow("check failed: goes on") << "ANA" << "" << 0 << true << false << "500" << false << 0 << false
                                           << int(O::Routed) << 1 << none << true << true;
    QTest::newRow("check silent past its limit: goes on") << "ANA" << "" << 0 << true << false << "silence" << false << 0 << false
                                                          << int(O::Routed) << 1 << none << true << true;
    QTest::newRow("group: checkout, back to active") << "ANA" << "" << 0 << true << false << "ok" << true << 0 << false
                                                     << int(O::Routed) << 1 << both << true << true;
    QTest::newRow("group: payment still above") << "ANA" << "" << 0 << true << false << "ok" << true << 0 << true
                                                << int(O::Routed) << 1 << checkout << true << true;
    QTest::newRow("left during the stock check") << "ANA" << "" << 0 << true << false << "ok" << true << 1 << false
                                                 << int(O::Left) << 1 << none << false << false;
    QTest::newRow("left during the group status") << "ANA" << "" << 0 << true << false << "ok" << true << 3 << false
                                                  << int(O::Left) << 1 << checkout << false << true;
    QTest::newRow("group: left during the payment") << "ANA" << "" << 0 << true << false << "ok" << true << 4 << false
                                                    << int(O::Routed) << 1 << checkout << true << true;
}

void TstCheckout::flowSteps()
{
    QFETCH(QString, nombre);
    QFETCH(QString, rut);
    QFETCH(int, suggestions);
    QFETCH(bool, goOn);
    QFETCH(bool, emptyOnOffer);
    QFETCH(QString, stock);
    QFETCH(bool, group);
    QFETCH(int, leaveAt);
    QFETCH(bool, covered);
    QFETCH(int, outcome);
    QFETCH(int, stockCalls);
    QFETCH(QStringList, statuses);
    QFETCH(bool, routed);
    QFETCH(bool, stored);
    Env env;
    CheckoutFlow::setStockCheckTimeout(std::chrono::milliseconds(400));
    if (stock == QLatin1String("short"))
        env.backend.set("POST", QStringLiteral("/api/verificarStock"),
                        FakeReply::json(200, j(R"({"disponible":false,"faltantes":[{"nombre":"Menú","disponible":0}]})")));
    else if (stock == QLatin1String("500"))
        env.backend.set("POST", QStringLiteral("/api/verificarStock"), FakeReply::json(500, Json{{"disponible", true}}));
    else if (stock == QLatin1String("silence"))
        env.backend.set("POST", QStringLiteral("/api/verificarStock"), FakeReply::silence());
    const QString statusPath = QStringLiteral("/api/hybrid-sessions/T1/status");
    env.backend.set("POST", statusPath, FakeReply::json(200, Json{{"ok", true}}));
    HybridSessionService *hybrid = HybridSessionService::instance();
    hybrid->isActive = group;
    hybrid->token = QStringLiteral("T1");
    hybrid->status = QStringLiteral("active");

    FlowProbe probe;
    probe.cart = menuCart();
    probe.cart->propinaPorcentaje = 10;
    probe.inputs.config = config();
    probe.inputs.nombre = nombre;
    probe.inputs.factura = !rut.isEmpty();
    probe.inputs.rut = rut;
    probe.inputs.razonSocial = QStringLiteral(" ACME ");
    probe.suggestions = suggestions;
    probe.goOn = goOn;
    probe.emptyOnOffer = emptyOnOffer;
    probe.leaveAt = leaveAt;
    probe.coveredAfterRoute = covered;
    const QString linesBefore = JsonUtil::dump(probe.cart->items.toJson());

    CheckoutFlow flow(probe.cart, probe.hooks());
    QSignalSpy finished(&flow, &CheckoutFlow::finished);
    flow.setReady();
    QVERIFY(flow.press()); // the steps that need no wait end before it returns
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(!flow.isRunning());
    QVERIFY(!flow.isCheckingStock());
    QCOMPARE(int(flow.outcome()), outcome);
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), stockCalls);
    QStringList sent;
    for (const RecordedRequest &r : env.backend.requestsTo(statusPath))
        sent << JsonUtil::toQ(r.json().value("status", std::string()));
    QCOMPARE(sent, statuses);
    QCOMPARE(!probe.routes.isEmpty(), routed);
    QCOMPARE(env.store.values.contains(QStringLiteral("comprador")), stored);
    QCOMPARE(flow.suggestionsShown(), suggestions > 0 && outcome != int(CheckoutFlow::Outcome::NameMissing)
                                          && outcome != int(CheckoutFlow::Outcome::RutInvalid));
    if (stored)
        QCOMPARE(env.store.values.value(QStringLiteral("comprador")), nombre);
    if (routed) {
        // The route the configuration and the stored mode give, and the tip
        // of the lines as they leave.
        QCOMPARE(probe.routes.first(), (CheckoutFlow::Route{false, true, false}));
        QCOMPARE(probe.cart->propina, 1234.0);
    }
    if (outcome == int(CheckoutFlow::Outcome::OutOfStock)) {
        QCOMPARE(flow.shortages().size(), size_t(1));
        QCOMPARE(JsonUtil::dump(probe.cart->items.toJson()), linesBefore);
    }
    // The document as the cart carries it from here on.
    if (!rut.isEmpty() && outcome == int(CheckoutFlow::Outcome::Routed)) {
        QCOMPARE(probe.cart->tipoDte, int(TipoDteFactura));
        QCOMPARE(probe.cart->rut.value_or(QString()), RutValidator::formatDte(rut));
        QCOMPARE(probe.cart->razonSocial.value_or(QString()), QStringLiteral("ACME"));
    } else if (outcome != int(CheckoutFlow::Outcome::RutInvalid) && outcome != int(CheckoutFlow::Outcome::NameMissing)) {
        QCOMPARE(probe.cart->tipoDte, int(TipoDteBoleta));
        QVERIFY(!probe.cart->rut);
    }
}

void TstCheckout::flowPressesAndSuggestionsOnce()
{
    Env env;
    FakeReply slow = FakeReply::json(200, Json{{"disponible", true}});
    slow.held = true; // answered when the test says
    env.backend.set("POST", QStringLiteral("/api/verificarStock"), slow);
    FlowProbe probe;
    probe.cart = std::make_shared<Cart>();
    probe.inputs.config = config(Json{{"servir_llevar", "1"}, {"cash", "0"}});
    probe.inputs.nombre = QStringLiteral("ANA");
    probe.inputs.cashMachineEnabled = true;
    probe.suggestions = 1;
    CheckoutFlow flow(probe.cart, probe.hooks());
    QSignalSpy finished(&flow, &CheckoutFlow::finished);

    // Nothing to pay: the press is not taken.
    flow.setReady();
    QVERIFY(!flow.press());
    QVERIFY(!flow.isRunning());
    addLine(*probe.cart, QStringLiteral("menu"), 101, QStringLiteral("Menú"), 12340, 1);

    // A second press while the first runs is not taken either.
    QVERIFY(flow.press());
    QTRY_VERIFY(flow.isCheckingStock());
    QVERIFY(!flow.press());
    QTRY_COMPARE(env.backend.heldCount(), 1);
    env.backend.releaseHeld();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(probe.offers, 1);
    // No stored mode: the customer is asked for one; no cash, the cash machine on.
    QCOMPARE(probe.routes, (QList<CheckoutFlow::Route>{{true, false, true}}));

    // Once per flow: a second checkout checks stock again and offers nothing.
    env.store.values[QStringLiteral("servir_llevar")] = QStringLiteral("para_llevar");
    env.backend.set("POST", QStringLiteral("/api/verificarStock"), FakeReply::json(200, Json{{"disponible", true}}));
    QVERIFY(flow.press());
    QTRY_COMPARE(finished.size(), 2);
    QCOMPARE(probe.offers, 1);
    QCOMPARE(probe.routes.last(), (CheckoutFlow::Route{false, false, true}));
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 2);

    // A press before the screen is ready waits for it.
    CheckoutFlow early(probe.cart, probe.hooks());
    QSignalSpy earlyFinished(&early, &CheckoutFlow::finished);
    QVERIFY(early.press());
    QVERIFY(early.isRunning());
    QVERIFY(early.isWaitingForReady());
    QVERIFY(!early.press());
    QCoreApplication::processEvents();
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 2);
    QCOMPARE(probe.offers, 1);
    early.setReady();
    QVERIFY(!early.isWaitingForReady());
    QTRY_COMPARE(earlyFinished.size(), 1);
    QCOMPARE(int(early.outcome()), int(CheckoutFlow::Outcome::Routed));
    QCOMPARE(probe.offers, 2); // a flow of its own offers them once too
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 3);
}

void TstCheckout::blankName()
{
    Env env;
    CartScreen *screen = open(env, menuCart());
    QVERIFY(pay(screen));
    QTRY_VERIFY(!screen->isCheckoutRunning());
    QVERIFY(!screen->nombreValido());
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 0);
    QVERIFY(env.routes.calls.isEmpty());
    QVERIFY(!env.store.values.contains(QStringLiteral("comprador")));
    QVERIFY(find(screen, QStringLiteral("procederPago"))->isEnabled());
}

void TstCheckout::invoice_data()
{
    QTest::addColumn<QString>("permitida"); // kiosk_permitir_factura, JSON
    QTest::addColumn<QString>("rut");       // typed; "" leaves the field empty
    QTest::addColumn<bool>("routes");
    QTest::addColumn<int>("tipoDte");
    QTest::addColumn<QString>("cartRut");
    QTest::newRow("valid with dots") << "1" << "15.687.290-3" << true << 33 << "15687290-3";
    QTest::newRow("valid K") << "1" << "15687289-k" << true << 33 << "15687289-K";
    QTest::newRow("wrong check digit") << "1" << "15.687.290-4" << false << 33 << "-";
    QTest::newRow("empty") << "1" << "" << false << 33 << "-";
    QTest::newRow("invoices off") << R"("0")" << "" << true << 39 << "-";
}

void TstCheckout::invoice()
{
    QFETCH(QString, permitida);
    QFETCH(QString, rut);
    QFETCH(bool, routes);
    QFETCH(int, tipoDte);
    QFETCH(QString, cartRut);
    Env env;
    env.setConfig(config(Json{{"kiosk_permitir_factura", *JsonUtil::parse(permitida)}}));
    auto cart = menuCart();
    cart->tipoDte = TipoDteFactura; // from an earlier visit
    cart->rut = QStringLiteral("11111111-1");
    CartScreen *screen = open(env, cart);
    QVERIFY(enterName(screen));
    if (permitida == QLatin1String("1")) {
        QVERIFY(Tap::tap(find(screen, QStringLiteral("docFactura"))));
        if (!rut.isEmpty()) {
            QVERIFY(Tap::tap(find(screen, QStringLiteral("rutField"))));
            QVERIFY(type(rut));
            QTRY_COMPARE(screen->rutText(), RutValidator::formatDte(rut));
        }
        QVERIFY(Tap::tap(find(screen, QStringLiteral("razonSocialField"))));
        QVERIFY(type(QStringLiteral("ACME")));
        QTRY_VERIFY(!KioskInputDialog::current());
        cart->rut.reset();
    }
    QVERIFY(pay(screen));
    QTRY_VERIFY(!screen->isCheckoutRunning() || !env.routes.calls.isEmpty());
    QCOMPARE(!env.routes.calls.isEmpty(), routes);
    QCOMPARE(cart->tipoDte, tipoDte);
    if (cartRut == QLatin1String("-")) {
        QVERIFY(!cart->rut);
    } else {
        QCOMPARE(cart->rut.value_or(QString()), cartRut);
        QCOMPARE(cart->razonSocial.value_or(QString()), QStringLiteral("ACME"));
        QCOMPARE(cart->giro.value_or(QStringLiteral("x")), QString()); // empty text, not none
        QCOMPARE(screen->rutText(), cartRut);
    }
    if (!routes) {
        QCOMPARE(Notices::currentText(), QStringLiteral("Por favor ingresa un RUT válido para la Factura (ej: 76.123.456-K)"));
        QCOMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 0);
    }
}

void TstCheckout::crossSellOnceAndTip()
{
    Env env;
    const Json settings = j(R"({"productos_fijados_ids":[201],"priorizar_ofertas_inteligentes":false})");
    env.store.values[QStringLiteral("sugeridosConfig")] = JsonUtil::dump(settings);
    env.backend.set("POST", QStringLiteral("/api/sugeridos-config"), FakeReply::json(200, settings));
    auto cart = menuCart();
    CartScreen *screen = open(env, cart);
    QVERIFY(Tap::tap(find(screen, QStringLiteral("tip10"))));
    QCOMPARE(cart->propina, 1234.0);
    QVERIFY(enterName(screen));
    QVERIFY(pay(screen));
    QTRY_VERIFY(env.dialogWidget(QStringLiteral("crossSellDialog")));
    Env::settle();
    QVERIFY(screen->crossSellMostrado());
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 0); // the offer comes first
    QVERIFY(Tap::tap(env.dialogWidget(QStringLiteral("crossSellAdd_201"))));
    // The tip follows the added line at once, on the screen behind the dialog too.
    QCOMPARE(cart->propina, 1483.0);
    QCOMPARE(screen->summaryTexts().last(), QStringLiteral("Total: $ 16.313"));
    QVERIFY(Tap::tap(env.dialogWidget(QStringLiteral("crossSellFooter"))));
    QTRY_COMPARE(env.routes.routes(), QStringList{QStringLiteral("CashPage")});
    QCOMPARE(env.routes.calls.first().propina, 1483.0);
    QCOMPARE(env.store.values.value(QStringLiteral("comprador")), QStringLiteral("ANA"));

    // Back from the payment screen: no second offer, a new stock check, routed again.
    env.nav->pop();
    QTRY_VERIFY(!screen->isCheckoutRunning());
    QVERIFY(find(screen, QStringLiteral("procederPago"))->isEnabled());
    QVERIFY(pay(screen));
    QTRY_COMPARE(env.routes.calls.size(), 2);
    QVERIFY(!env.dialogWidget(QStringLiteral("crossSellDialog")));
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 2);
}

void TstCheckout::stockReplies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("routes");
    QTest::addColumn<QString>("dialogText"); // when held
    const QString intro = QStringLiteral("Lo sentimos, no podemos completar tu pedido:\n\n");
    QTest::newRow("available") << "reply" << R"({"disponible":true})" << 200 << true << "";
    QTest::newRow("shortages") << "reply"
                               << R"({"disponible":false,"faltantes":[{"nombre":"Hamburguesa Veggie","disponible":2},{"Nombre":"Papas","nombre":"x"},"?"]})"
                               << 200 << false << intro + "• Hamburguesa Veggie: quedan 2\n• Papas: quedan 0\n• Producto: quedan 0";
    QTest::newRow("false without faltantes") << "reply" << R"({"disponible":false})" << 200 << false << intro;
    QTest::newRow("false with unreadable faltantes") << "reply" << R"({"disponible":false,"faltantes":"Papas"})" << 200 << false << intro;
    QTest::newRow("disponible not said") << "reply" << R"({"faltantes":[]})" << 200 << false << intro;
    QTest::newRow("disponible as text") << "reply" << R"({"disponible":"true"})" << 200 << false << intro;
    QTest::newRow("500") << "reply" << R"({"disponible":false})" << 500 << true << "";
    QTest::newRow("not JSON") << "reply" << "oops" << 200 << true << "";
    QTest::newRow("a list") << "reply" << "[]" << 200 << true << "";
    QTest::newRow("dropped") << "drop" << "" << 0 << true << "";
    QTest::newRow("silence past the limit") << "silence" << "" << 0 << true << "";
}

void TstCheckout::stockReplies()
{
    QFETCH(QString, kind);
    QFETCH(QString, body);
    QFETCH(int, status);
    QFETCH(bool, routes);
    QFETCH(QString, dialogText);
    Env env;
    CartScreen::setStockCheckTimeout(std::chrono::milliseconds(600));
    FakeReply reply = FakeReply::raw(status, body.toUtf8());
    if (kind == QLatin1String("drop"))
        reply = FakeReply::dropped();
    else if (kind == QLatin1String("silence"))
        reply = FakeReply::silence();
    env.backend.set("POST", QStringLiteral("/api/verificarStock"), reply);
    auto cart = menuCart();
    const QString before = JsonUtil::dump(cart->items.toJson());
    CartScreen *screen = open(env, cart);
    QVERIFY(enterName(screen));
    QVERIFY(pay(screen));
    if (kind == QLatin1String("silence"))
        QVERIFY(screen->isProcessing());
    if (routes) {
        QTRY_COMPARE(env.routes.routes(), QStringList{QStringLiteral("CashPage")});
        return;
    }
    QTRY_VERIFY(env.dialogWidget(QStringLiteral("outOfStockDialog")));
    QTRY_VERIFY(!screen->isCheckoutRunning());
    QCOMPARE(env.dialogWidget<QLabel>(QStringLiteral("outOfStockTitle"))->text(), QStringLiteral("Sin stock suficiente"));
    QCOMPARE(env.dialogWidget<QLabel>(QStringLiteral("outOfStockText"))->text(), dialogText);
    QVERIFY(env.routes.calls.isEmpty());
    QVERIFY(!env.store.values.contains(QStringLiteral("comprador")));
    QCOMPARE(JsonUtil::dump(cart->items.toJson()), before);
    if (QByteArray(QTest::currentDataTag()) == "shortages") {
        auto *gif = env.dialogWidget<CartUi::GifBox>({});
        QVERIFY(gif && gif->isAnimated());
        Env::settle();
        shot(&env.window, QStringLiteral("cart_out_of_stock_1280x720"));
    }
    Env::settle();
    QVERIFY(Tap::tap(env.dialogWidget(QStringLiteral("outOfStockButton"))));
    QTRY_VERIFY(!env.dialogWidget(QStringLiteral("outOfStockDialog")));
    QCOMPARE(env.topName(), QStringLiteral("CartScreen"));
}

void TstCheckout::stockRequestBody()
{
    Env env;
    env.setConfig(config(Json{{"IdSucursal", "12"}}));
    auto cart = std::make_shared<Cart>();
    addLine(*cart, QStringLiteral("a"), 1, QStringLiteral("Oferta"), 1000, 2, j(R"({"precio_final":500,"lote_id":7})"));
    addLine(*cart, QStringLiteral("b"), 2, QStringLiteral("Oferta sin lote"), 1000, 1, j(R"({"precio_final":500,"lote_id":null})"));
    addLine(*cart, QStringLiteral("c"), 3, QStringLiteral("Normal"), 1000, 1);
    CartScreen *screen = open(env, cart);
    QVERIFY(enterName(screen));
    QVERIFY(pay(screen));
    QTRY_COMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 1);
    const RecordedRequest r = env.backend.requestsTo(QStringLiteral("/api/verificarStock")).first();
    QCOMPARE(QString::fromUtf8(r.body),
             QStringLiteral(R"({"IdSucursal":12,"items":[{"IdProducto":1,"cantidad":2,"id_lote_rescate":7},)"
                            R"({"IdProducto":2,"cantidad":1},{"IdProducto":3,"cantidad":1}]})"));
    QCOMPARE(r.header("authorization"), QByteArray("Bearer tok"));
    QCOMPARE(r.header("content-type"), QByteArray("application/json"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));

    // A branch id that is no whole number goes as null.
    QTRY_COMPARE(env.topName(), QStringLiteral("route_CashPage"));
    env.nav->pop();
    QTRY_VERIFY(!screen->isCheckoutRunning());
    env.nav->pop();
    env.setConfig(config(Json{{"IdSucursal", "doce"}}));
    screen = open(env, cart);
    QVERIFY(enterName(screen));
    QVERIFY(pay(screen));
    QTRY_COMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 2);
    QVERIFY(env.backend.requestsTo(QStringLiteral("/api/verificarStock")).last().json()["IdSucursal"].is_null());
}

void TstCheckout::routing_data()
{
    QTest::addColumn<QString>("servir");   // configuration "servir_llevar"
    QTest::addColumn<QString>("stored");   // stored "servir_llevar"; "-" for none
    QTest::addColumn<QString>("cash");     // configuration "cash", JSON; "" for absent
    QTest::addColumn<bool>("cashMachine");
    QTest::addColumn<QString>("expected"); // the route, or the top screen's name
    QTest::newRow("ask for the mode") << "1" << "-" << R"("1")" << false << "ServirLlevarPage";
    QTest::newRow("ask: a blank mode is none") << "1" << "  " << R"("1")" << false << "ServirLlevarPage";
    QTest::newRow("mode stored") << "1" << "para_llevar" << R"("1")" << false << "CashPage";
    QTest::newRow("not asked") << "0" << "-" << R"("1")" << false << "CashPage";
    QTest::newRow("cash absent") << "0" << "-" << "" << true << "CashPage";
    QTest::newRow("cash 0 with the cash machine") << "0" << "-" << R"("0")" << true << "ComoPagaPage";
    QTest::newRow("cash 0 without it") << "0" << "-" << R"("0")" << false << "card";
    QTest::newRow("cash number 0") << "0" << "-" << "0" << false << "card";
    QTest::newRow("cash 0.0 is not 0") << "0" << "-" << "0.0" << false << "CashPage";
}

void TstCheckout::routing()
{
    QFETCH(QString, servir);
    QFETCH(QString, stored);
    QFETCH(QString, cash);
    QFETCH(bool, cashMachine);
    QFETCH(QString, expected);
    Env env;
    env.setConfig(config(Json{{"servir_llevar", servir.toStdString()}, {"cash", cash.isEmpty() ? Json(nullptr) : *JsonUtil::parse(cash)}}));
    env.store.values.remove(QStringLiteral("selectedSucursal")); // the stored flag alone decides
    if (cashMachine)
        env.store.values[QStringLiteral("cashMachineEnabled")] = QStringLiteral("true");
    if (stored != QLatin1String("-"))
        env.store.values[QStringLiteral("servir_llevar")] = stored;
    auto cart = menuCart();
    CartScreen *screen = open(env, cart);
    QVERIFY(enterName(screen));
    QVERIFY(pay(screen));
    if (expected == QLatin1String("ServirLlevarPage")) {
        QTRY_COMPARE(env.topName(), expected);
        QVERIFY(env.routes.calls.isEmpty());
        QVERIFY(screen->isCheckoutRunning()); // until the page is closed
        env.nav->pop();
        QTRY_VERIFY(!screen->isCheckoutRunning());
        return;
    }
    QTRY_COMPARE(env.routes.routes(), QStringList{expected});
    QCOMPARE(env.routes.calls.first().cart, cart);
    QCOMPARE(env.store.values.value(QStringLiteral("comprador")), QStringLiteral("ANA"));
    if (expected == QLatin1String("card"))
        QTRY_VERIFY(!screen->isCheckoutRunning()); // the card route is done once its screen is up
}

void TstCheckout::onceAtATime()
{
    // A slow gateway fetch keeps the screen loading; a group order with a slow
    // status route. Two presses give one route, and only after loading.
    Env env;
    env.backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"),
                    [] {
                        FakeReply r = FakeReply::json(200, Json{{"pasarelas", Json::array({Json{{"gateway", "transbank_pos"}}})}});
                        r.held = true; // answered once the test has pressed
                        return r;
                    }());
    FakeReply status = FakeReply::json(200, Json{{"ok", true}});
    status.delayMs = 800;
    env.backend.set("POST", QStringLiteral("/api/hybrid-sessions/T1/status"), status);
    env.setConfig(config(Json{{"cash", "0"}}));
    HybridSessionService *hybrid = HybridSessionService::instance();
    hybrid->isActive = true;
    hybrid->token = QStringLiteral("T1");
    hybrid->status = QStringLiteral("active");
    env.routes.cardDelayMs = 600;
    auto cart = menuCart();
    CartScreen *screen = open(env, cart, /*waitLoaded=*/false);
    QVERIFY(enterName(screen));
    QVERIFY(!screen->isLoaded());
    QVERIFY(pay(screen));
    QVERIFY(!find(screen, QStringLiteral("procederPago"))->isEnabled());
    (void)Tap::tap(find(screen, QStringLiteral("procederPago"))); // disabled: nothing happens
    QTest::qWait(300);
    QVERIFY(env.routes.calls.isEmpty());
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 0);
    QTRY_COMPARE(env.backend.heldCount(), 1);
    env.backend.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(screen->isLoaded(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(env.routes.calls.size(), 1, 5000);
    QVERIFY(!find(screen, QStringLiteral("procederPago"))->isEnabled());
    (void)Tap::tap(find(screen, QStringLiteral("procederPago")));
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isCheckoutRunning(), 5000);
    QCOMPARE(env.routes.routes(), QStringList{QStringLiteral("card")});
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 1);
    QVERIFY(env.backend.countTo(QStringLiteral("/api/hybrid-sessions/T1/status")) <= 2); // "checkout", then "active"
    QVERIFY(find(screen, QStringLiteral("procederPago"))->isEnabled());
}

void TstCheckout::linesFrozenDuringStockCheck()
{
    // What the stock check was asked about is what goes to payment: while it
    // runs, the rows, the picture, the chips, the tip, the document and the
    // name field do nothing.
    Env env;
    // The answer waits for the taps below, however slow the machine.
    FakeReply stock = FakeReply::json(200, Json{{"disponible", true}});
    stock.held = true;
    env.backend.set("POST", QStringLiteral("/api/verificarStock"), stock);
    auto cart = menuCart();
    CartScreen *screen = open(env, cart);
    QVERIFY(enterName(screen));
    QVERIFY(pay(screen));
    QTRY_VERIFY(screen->isProcessing());
    QTRY_COMPARE(env.backend.heldCount(), 1);
    const QStringList frozen{QStringLiteral("cartPlus_menu"), QStringLiteral("cartMinus_menu"), QStringLiteral("cartPicture_menu"),
                             QStringLiteral("modeParaLlevar"),  QStringLiteral("tip15"),          QStringLiteral("docFactura"),
                             QStringLiteral("nameField")};
    for (const QString &name : frozen) {
        QAbstractButton *b = find(screen, name);
        QVERIFY2(b && !b->isEnabled(), qPrintable(name));
        QVERIFY2(Tap::tap(b), qPrintable(name));
    }
    QCOMPARE(env.topName(), QStringLiteral("CartScreen")); // no line editor under the payment screen
    QVERIFY(!KioskInputDialog::current());
    QCOMPARE(JsonUtil::readInt(*cart->items.find(QStringLiteral("menu")), "quantity", 0), 1LL);
    QCOMPARE(cart->propina, 0.0);
    QCOMPARE(cart->tipoDte, int(TipoDteBoleta));
    QCOMPARE(screen->modalidad(), QStringLiteral("comer aquí"));

    env.backend.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(env.routes.routes(), QStringList{QStringLiteral("CashPage")}, 10000);
    QCOMPARE(env.routes.calls.first().propina, 0.0);
    QCOMPARE(env.backend.requestsTo(QStringLiteral("/api/verificarStock")).first().json()["items"][0]["cantidad"].get<int>(), 1);
    QCOMPARE(JsonUtil::readInt(*cart->items.find(QStringLiteral("menu")), "quantity", 0), 1LL);

    // Back from payment the order can change again.
    env.nav->pop();
    QTRY_VERIFY(!screen->isCheckoutRunning());
    for (const QString &name : frozen)
        QVERIFY2(find(screen, name)->isEnabled(), qPrintable(name));
    QVERIFY(Tap::tap(find(screen, QStringLiteral("cartPlus_menu"))));
    QCOMPARE(JsonUtil::readInt(*cart->items.find(QStringLiteral("menu")), "quantity", 0), 2LL);
}

void TstCheckout::emptyCartCannotCheckOut()
{
    Env env;
    CartScreen *screen = open(env, std::make_shared<Cart>());
    QAbstractButton *proceder = find(screen, QStringLiteral("procederPago"));
    QVERIFY(!proceder->isEnabled());
    QVERIFY(Tap::tap(proceder));
    QVERIFY(!screen->isCheckoutRunning());
    env.nav->pop();

    // The last line taken off: the button goes off with it.
    auto cart = menuCart();
    screen = open(env, cart);
    QVERIFY(enterName(screen));
    proceder = find(screen, QStringLiteral("procederPago"));
    QVERIFY(proceder->isEnabled());
    QVERIFY(Tap::tap(find(screen, QStringLiteral("cartMinus_menu"))));
    QVERIFY(cart->items.isEmpty());
    QVERIFY(!proceder->isEnabled());
    QVERIFY(Tap::tap(proceder));
    QVERIFY(!screen->isCheckoutRunning());
    QCOMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 0);
    QVERIFY(env.routes.calls.isEmpty());
    QVERIFY(!env.store.values.contains(QStringLiteral("comprador")));
}

void TstCheckout::backDuringStockCheck()
{
    Env env;
    slowStock(env, 800);
    auto cart = menuCart();
    QPointer<CartScreen> screen = open(env, cart);
    QVERIFY(enterName(screen));
    QVERIFY(pay(screen));
    QTRY_VERIFY(screen->isProcessing());
    QTRY_COMPARE(env.backend.countTo(QStringLiteral("/api/verificarStock")), 1);
    QVERIFY(Tap::tap(find(screen, QStringLiteral("cartBack"))));
    QCOMPARE(env.topName(), QStringLiteral("HomeStub"));
    QTRY_VERIFY(!screen); // gone while its check is still out
    // The answer comes to no screen: wait past it, then nothing may have happened.
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > 1500, 5000);
    QVERIFY(env.routes.calls.isEmpty());
    QVERIFY(!env.store.values.contains(QStringLiteral("comprador")));
    QCOMPARE(env.topName(), QStringLiteral("HomeStub"));
    QCOMPARE(env.nav->depth(), 1);
}

void TstCheckout::groupStatusAroundRouting()
{
    // The group order is marked "checkout" before the payment screen opens,
    // and "active" again once the customer is back without paying.
    Env env;
    const QString path = QStringLiteral("/api/hybrid-sessions/T1/status");
    env.backend.set("POST", path, FakeReply::json(200, Json{{"ok", true}}));
    HybridSessionService *hybrid = HybridSessionService::instance();
    hybrid->isActive = true;
    hybrid->token = QStringLiteral("T1");
    hybrid->status = QStringLiteral("active");
    const auto statuses = [&] {
        QStringList out;
        for (const RecordedRequest &r : env.backend.requestsTo(path))
            out << JsonUtil::toQ(r.json().value("status", std::string()));
        return out;
    };
    QStringList atRouting{QStringLiteral("not routed")};
    const auto watch = connect(env.nav, &Navigator::topChanged, this, [&](QWidget *top) {
        if (top && top->objectName() == QLatin1String("route_CashPage"))
            atRouting = statuses();
    });
    CartScreen *screen = open(env, menuCart());
    QVERIFY(enterName(screen));
    QVERIFY(statuses().isEmpty());
    QVERIFY(pay(screen));
    QTRY_COMPARE(env.topName(), QStringLiteral("route_CashPage"));
    disconnect(watch);
    QCOMPARE(atRouting, QStringList{QStringLiteral("checkout")});
    QCOMPARE(hybrid->status, QStringLiteral("checkout"));
    env.nav->pop();
    QTRY_VERIFY(!screen->isCheckoutRunning());
    QCOMPARE(statuses(), (QStringList{QStringLiteral("checkout"), QStringLiteral("active")}));
    QCOMPARE(hybrid->status, QStringLiteral("active"));
    QCOMPARE(env.backend.requestsTo(path).first().header("authorization"), QByteArray("Bearer tok"));
}

void TstCheckout::demoArea()
{
    // The simulator's checkout: the veggie burger (3 on hand) is short at 4.
    FakeBackend backend;
    QVERIFY(backend.start());
    DemoCheckout::install(backend);
    QVERIFY(DemoBackend::registered().contains(QStringLiteral("checkout")));
    const auto check = [&](const Json &items) {
        return TaskWait::result(Http::postJson(QUrl(backend.baseUrl() + QStringLiteral("/api/verificarStock")), {},
                                               Json{{"IdSucursal", 1}, {"items", items}}))
            .value_or(HttpResult())
            .json()
            .value_or(Json());
    };
    QCOMPARE(JsonUtil::dump(check(j(R"([{"IdProducto":103,"cantidad":3},{"IdProducto":101,"cantidad":9}])"))),
             QStringLiteral(R"({"disponible":true})"));
    const Json shortOne = check(j(R"([{"IdProducto":103,"cantidad":4}])"));
    QCOMPARE(shortOne["disponible"].get<bool>(), false);
    QCOMPARE(shortOne["faltantes"][0]["nombre"].get<std::string>(), std::string("Hamburguesa Veggie"));
    QCOMPARE(shortOne["faltantes"][0]["disponible"].get<int>(), 3);

    const auto settings = TaskWait::result(Http::postJson(QUrl(backend.baseUrl() + QStringLiteral("/api/sugeridos-config")), {},
                                                          Json{{"IdSucursal", 1}}));
    QVERIFY(settings && settings->status == 200);
    const Json cfg = settings->json().value_or(Json());
    Cart order;
    addLine(order, QStringLiteral("b"), 101, QStringLiteral("Hamburguesa Clásica"), 5990, 1);
    QStringList ids;
    for (const Json &p : CrossSell::buscarSugerencias(DemoSetup::listaProductos()["categorias"], cfg, order))
        ids << QString::number(CrossSell::readId(p["producto_id"]));
    // The demo branch's three flash offers come first and fill the three places.
    QCOMPARE(ids, (QStringList{QStringLiteral("202"), QStringLiteral("303"), QStringLiteral("401")}));
}

void TstCheckout::missingPictureDelaysNothing()
{
    // Built without waiting for anything: no event ran meanwhile.
    QObject context;
    bool eventRan = false;
    QTimer::singleShot(0, &context, [&eventRan] { eventRan = true; });
    CartUi::GifBox missing(QStringLiteral("/nonexistent/no-stock.gif"), 210, 14);
    QVERIFY(!eventRan);
    QVERIFY(!missing.isAnimated());
    QCOMPARE(missing.sizeHint(), QSize(210, 126)); // the same place, an empty-box icon in it
    CartUi::GifBox shipped(AppPaths::asset(QStringLiteral("no-stock.gif")), 210, 14);
    QVERIFY(shipped.isAnimated());
    QCOMPARE(shipped.width(), 210);
}

QTEST_MAIN(TstCheckout)
#include "tst_checkout.moc"
