// The simulator's demo branch: a newcomer can log in with the demo user and
// the setup download answers with what the setup screen reads.
#include "app_config.h"
#include "configs_page.h"
#include "demo_backend.h"
#include "demo_setup.h"
#include "login_page.h"
#include "main_app.h"
#include "platform/http_client.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "task_wait.h"

#include "tap.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TstDemoBackend : public QObject
{
    Q_OBJECT
private slots:
    void demoLoginThenSetupDownload();
    void wrongPasswordRefused();
    void guestProductsAreTheKiosksOwn();
};

void TstDemoBackend::demoLoginThenSetupDownload()
{
    MemoryStore store;
    Storage::setStore(&store);
    FakeBackend backend;
    QVERIFY(backend.start());
    DemoBackend::installShell(backend);
    AppConfig::setBaseUrl(backend.baseUrl());

    QWidget root;
    root.resize(1280, 720);
    Navigator *nav = MainApp::buildRoot(&root);
    root.show();
    auto *page = qobject_cast<LoginPage *>(nav->top());
    page->findChild<QLineEdit *>("emailField")->setText(DemoBackend::kEmail);
    page->findChild<QLineEdit *>("passwordField")->setText(DemoBackend::kPassword);
    QVERIFY(Tap::tap(page->findChild<QPushButton *>("loginButton")));
    QTRY_VERIFY(qobject_cast<ConfigsPage *>(nav->top()));
    QCOMPARE(store.values.value("sucursales"), JsonUtil::dump(DemoBackend::sucursales()));
    QCOMPARE(store.values.value("configuraciones"), JsonUtil::dump(DemoBackend::configuraciones()));

    const QString token = store.values.value("auth_token");
    Json body = Json::object();
    body["IdSucursal"] = "1";
    body["deviceName"] = "Tótem 1";
    body["device_uuid"] = "u";
    const auto r = TaskWait::result(
        Http::postJson(QUrl(AppConfig::listaProductosPorSucursalUrl()), Http::bearer(token, "authorization"), body));
    QVERIFY(r && r->status == 200);
    const Json reply = r->json().value();
    for (const char *k : {"Configuraciones", "impresoras", "categorias"})
        QVERIFY2(reply[k].is_array(), k);
    QVERIFY(reply["user"].is_object());
    // The catalogue in the shape the ordering screen reads: products keyed by id.
    QVERIFY(reply["categorias"][0]["productos"]["101"]["producto_precio"].is_number());

    const auto refused = TaskWait::result(Http::postJson(QUrl(AppConfig::listaProductosPorSucursalUrl()), {}, body));
    QCOMPARE(refused->status, 401);
    Storage::setStore(nullptr);
}

void TstDemoBackend::wrongPasswordRefused()
{
    FakeBackend backend;
    QVERIFY(backend.start());
    DemoBackend::installShell(backend);
    const auto r = TaskWait::result(Http::postJson(QUrl(backend.baseUrl() + "/api/login"), {},
                                                   Json{{"email", DemoBackend::kEmail}, {"password", "nope"}}));
    QCOMPARE(r->status, 401);
}

// The simulated phone guest adds products the kiosk shows and can take in one
// tap: same id, name and price as the catalogue the kiosk downloads, none
// that needs a choice, none sold out, none from the closed breakfast.
void TstDemoBackend::guestProductsAreTheKiosksOwn()
{
    const Json guest = DemoSetup::guestProducts();
    QVERIFY(guest.size() >= 3);
    const Json lista = DemoSetup::listaProductos();
    const Json &catalogue = lista["categorias"];
    for (const Json &g : guest) {
        const std::string id = std::to_string(g["producto_id"].get<int>());
        bool found = false;
        for (const Json &c : catalogue)
            if (c["productos"].contains(id)) {
                const Json &p = c["productos"][id];
                found = p["producto_nombre"] == g["producto_nombre"] && p["producto_precio"] == g["producto_precio"];
                QVERIFY2(c["IdCategoria"] != 50, id.c_str());
            }
        QVERIFY2(found, id.c_str());
        QVERIFY2(g["adicionales"].empty() && g["cambios"].empty() && !g.contains("combo"), id.c_str());
        QVERIFY2(g["stock"].is_null() || g["stock"].get<int>() > 0, id.c_str());
    }
}

QTEST_MAIN(TstDemoBackend)
#include "tst_demo_backend.moc"
