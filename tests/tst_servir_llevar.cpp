// The dine-in or take-away page: the stored mode, the route by "cash" and
// the cash machine, a press before the page has loaded, one choice at a time.
#include "cart.h"
#include "cart_test_util.h"
#include "gated_store.h"
#include "servirollevar_page.h"

using namespace CartTest;

class TstServirLlevar : public QObject
{
    Q_OBJECT
private slots:
    void routes_data();
    void routes();
    void configurationList_data();
    void configurationList();
    void earlyPress();
    void oneChoiceAtATime();
    void readsItsKeyOffTheUiThread();
    void backAndLook();

private:
    ServirLlevarPage *open(Env &env, std::shared_ptr<Cart> cart, bool waitLoaded = true)
    {
        auto *page = new ServirLlevarPage(cart);
        env.nav->push(page);
        if (waitLoaded)
            [&] { QTRY_VERIFY(page->isLoaded()); }();
        Env::settle();
        return page;
    }
    static QWidget *button(QWidget *page, const char *name) { return page->findChild<QWidget *>(QLatin1String(name)); }
};

void TstServirLlevar::routes_data()
{
    QTest::addColumn<QString>("cash"); // JSON; "" for absent
    QTest::addColumn<bool>("cashMachine");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("route");
    QTest::newRow("cash 0, cash machine") << R"("0")" << true << "servirComerAqui" << "comer aquí" << "ComoPagaPage";
    QTest::newRow("cash 0, no cash machine") << R"("0")" << false << "servirParaLlevar" << "para_llevar" << "card";
    QTest::newRow("number 0 counts as 0") << "0" << false << "servirComerAqui" << "comer aquí" << "card";
    QTest::newRow("0.0 is not 0") << "0.0" << true << "servirParaLlevar" << "para_llevar" << "CashPage";
    QTest::newRow("cash absent") << "" << true << "servirComerAqui" << "comer aquí" << "CashPage";
    QTest::newRow("cash 1") << R"("1")" << false << "servirParaLlevar" << "para_llevar" << "CashPage";
}

void TstServirLlevar::routes()
{
    QFETCH(QString, cash);
    QFETCH(bool, cashMachine);
    QFETCH(QString, button);
    QFETCH(QString, mode);
    QFETCH(QString, route);
    Env env;
    env.setConfig(config(Json{{"cash", cash.isEmpty() ? Json(nullptr) : *JsonUtil::parse(cash)}}));
    // The gateway fetch decides the cash-machine flag.
    Json gateways = Json::array({Json{{"gateway", "transbank_pos"}}});
    if (cashMachine)
        gateways.push_back(Json{{"gateway", "prosegur_cash"}, {"middleware_ip", "10.0.0.5"}});
    env.backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"), FakeReply::json(200, Json{{"pasarelas", gateways}}));
    auto cart = std::make_shared<Cart>();
    ServirLlevarPage *page = open(env, cart);
    QCOMPARE(page->cashMachineEnabled(), cashMachine);
    QVERIFY(Tap::tap(page->findChild<QWidget *>(button)));
    QTRY_COMPARE(env.routes.routes(), QStringList{route});
    QCOMPARE(env.routes.calls.first().cart, cart);
    QCOMPARE(env.store.values.value(QStringLiteral("servir_llevar")), mode);
}

void TstServirLlevar::configurationList_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("[] opens setup") << "[]";
    QTest::newRow("[ ] routes as with no configuration") << "[ ]";
}

void TstServirLlevar::configurationList()
{
    QFETCH(QString, stored);
    Env env;
    env.setConfig(config(Json{{"cash", "0"}}));
    env.store.values[QStringLiteral("configuraciones")] = stored;
    auto *page = new ServirLlevarPage(std::make_shared<Cart>());
    env.nav->push(page);
    if (stored == QLatin1String("[]")) {
        QTRY_COMPARE(env.topName(), QStringLiteral("ConfigsPage"));
        QCOMPARE(env.nav->depth(), 2);
        return;
    }
    QTRY_VERIFY(page->isLoaded());
    QCOMPARE(Notices::currentText(), QStringLiteral("Failed to retrieve configurations"));
    // The notice lets the customer's tap through to the page under it.
    QVERIFY(Tap::tap(button(page, "servirComerAqui")));
    QTRY_COMPARE(env.routes.routes(), QStringList{QStringLiteral("CashPage")});
}

void TstServirLlevar::earlyPress()
{
    // The configuration says "cash" "0" and the branch has a cash machine,
    // but the gateways answer late: a press at once waits for them.
    Env env;
    env.setConfig(config(Json{{"cash", "0"}}));
    FakeReply slow = FakeReply::json(200, Json{{"pasarelas", Json::array({Json{{"gateway", "prosegur_cash"}}})}});
    slow.held = true;
    env.backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"), slow);
    ServirLlevarPage *page = open(env, std::make_shared<Cart>(), /*waitLoaded=*/false);
    QVERIFY(Tap::tap(button(page, "servirParaLlevar")));
    QVERIFY(!page->isLoaded());
    QVERIFY(page->isRouting());
    QVERIFY(!button(page, "servirComerAqui")->isEnabled());
    QTest::qWait(200);
    QVERIFY(env.routes.calls.isEmpty());
    QTRY_COMPARE(env.backend.heldCount(), 1);
    env.backend.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 5000);
    QTRY_COMPARE(env.routes.routes(), QStringList{QStringLiteral("ComoPagaPage")});
    QCOMPARE(env.store.values.value(QStringLiteral("servir_llevar")), QStringLiteral("para_llevar"));
}

void TstServirLlevar::oneChoiceAtATime()
{
    Env env;
    env.setConfig(config(Json{{"cash", "0"}}));
    env.routes.cardDelayMs = 500;
    ServirLlevarPage *page = open(env, std::make_shared<Cart>());
    QVERIFY(Tap::tap(button(page, "servirComerAqui")));
    (void)Tap::tap(button(page, "servirParaLlevar")); // while the first is still routing
    (void)Tap::tap(button(page, "servirComerAqui"));
    QTRY_VERIFY(!page->isRouting());
    QCOMPARE(env.routes.routes(), QStringList{QStringLiteral("card")});
    QCOMPARE(env.store.values.value(QStringLiteral("servir_llevar")), QStringLiteral("comer aquí"));
    // Back on the page the customer may choose again.
    QVERIFY(button(page, "servirParaLlevar")->isEnabled());
    QVERIFY(Tap::tap(button(page, "servirParaLlevar")));
    QTRY_COMPARE(env.routes.calls.size(), 2);
    QCOMPARE(env.store.values.value(QStringLiteral("servir_llevar")), QStringLiteral("para_llevar"));
    QTRY_VERIFY(!page->isRouting()); // the second route ends before the test does
}

void TstServirLlevar::readsItsKeyOffTheUiThread()
{
    // The store also holds the catalogue: the page reads only the
    // configuration, and asynchronously, so the first frame is not held by
    // a read of everything. While the read is under way the page is up but
    // not loaded; one closed meanwhile is left alone by the late answer.
    Env env;
    env.setConfig(config(Json{{"cash", "0"}}));
    env.backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"),
        FakeReply::json(200, Json{{"pasarelas", Json::array({Json{{"gateway", "prosegur_cash"}}})}}));
    GatedStore gated(env.store);
    Storage::setStore(&gated);
    for (const QString &stored : {QString(), QStringLiteral("[]"), QStringLiteral("closed")}) {
        if (stored == QLatin1String("[]"))
            env.store.values[QStringLiteral("configuraciones")] = stored;
        gated.gate.setOpen(false);
        QPointer<ServirLlevarPage> page = new ServirLlevarPage(std::make_shared<Cart>());
        PaintCount painted(page);
        env.nav->push(page);
        QTRY_VERIFY(gated.gate.held > 0);
        QTRY_VERIFY(painted.frames > 0);
        QVERIFY(!page->isLoaded());
        if (stored == QLatin1String("closed")) {
            env.nav->pop();
            QTRY_VERIFY(!page);
            gated.gate.setOpen(true);
            QTRY_COMPARE(gated.gate.held, 0);
            QCOMPARE(env.topName(), QStringLiteral("HomeStub"));
            continue;
        }
        gated.gate.setOpen(true);
        if (stored == QLatin1String("[]")) {
            QTRY_COMPARE(env.topName(), QStringLiteral("ConfigsPage"));
            QCOMPARE(env.nav->depth(), 2);
            env.nav->pop();
            env.setConfig(config(Json{{"cash", "0"}}));
            continue;
        }
        QTRY_VERIFY(page->isLoaded());
        QCOMPARE(JsonUtil::textForm(page->configuracion().value("cash", Json())), QStringLiteral("0"));
        QVERIFY(page->cashMachineEnabled());
        QVERIFY(Tap::tap(button(page, "servirComerAqui")));
        QTRY_COMPARE(env.routes.routes(), QStringList{QStringLiteral("ComoPagaPage")});
        env.nav->pop(); // the route's screen
        env.nav->pop(); // this page
        QTRY_COMPARE(env.topName(), QStringLiteral("HomeStub"));
    }
    QCOMPARE(gated.syncReads.value(QStringLiteral("categoriasProductos")), 0);
    QCOMPARE(gated.syncReads.value(QStringLiteral("configuraciones")), 0);
    Storage::setStore(&env.store);
}

void TstServirLlevar::backAndLook()
{
    {
        Env env;
        ServirLlevarPage *page = open(env, std::make_shared<Cart>());
        shot(&env.window, QStringLiteral("servir_llevar_1280x720"));
        QVERIFY(Tap::tap(button(page, "servirBack")));
        QCOMPARE(env.topName(), QStringLiteral("HomeStub"));
        QVERIFY(env.routes.calls.isEmpty());
    }
    Env env(QSize(1080, 1920));
    open(env, std::make_shared<Cart>());
    shot(&env.window, QStringLiteral("servir_llevar_portrait_1080x1920"));
}

QTEST_MAIN(TstServirLlevar)
#include "tst_servir_llevar.moc"
