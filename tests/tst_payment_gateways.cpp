// The gateway fetch: its request, its cache and its effects on the terminal
// family and the cash machine's settings.
#include "demo_setup.h"
#include "fake_backend.h"
#include "platform/secure_storage.h"
#include "services/payment_service.h"
#include "services/pos_service.h"

#include <QCoroTask>
#include <QtTest>

namespace {
template<typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> out;
    // Arguments, not captures: a coroutine lambda's captures die with the temporary lambda.
    [](QCoro::Task<T> t, std::optional<T> *o) -> QCoro::Task<> { *o = co_await std::move(t); }(std::move(task), &out);
    if (!QTest::qWaitFor([&] { return out.has_value(); }, TestWaits::kFloorMs))
        qWarning("task did not finish");
    return out.value_or(T());
}
Json reply(const Json &pasarelas) { return Json{{"success", true}, {"pasarelas", pasarelas}}; }
} // namespace

class TstPaymentGateways : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void requestQueryAndHeaders();
    void cacheAnswersOnlyItsBranchAndSession();
    void failureNeverAnswersForAnotherBranch();
    void terminalFamily_data();
    void terminalFamily();
    void cashMachineSettings();
    void cashMachineRemovedTurnsFlagOff();
    void badRepliesChangeNothing_data();
    void badRepliesChangeNothing();
    void secretsMaskedInLog();

private:
    MemoryStore store;
    FakeBackend *backend = nullptr;
    QList<Json> fetch(std::optional<long long> branch, bool force = false)
    {
        return await(PaymentService::instance().obtenerPasarelasDisponibles(branch, force));
    }
};

void TstPaymentGateways::init()
{
    store.values.clear();
    store.failWrites = false;
    Storage::setStore(&store);
    backend = DemoSetup::start();
    QVERIFY(backend);
    store.values[QStringLiteral("auth_token")] = QStringLiteral("tok-1");
    PaymentService::instance().clearCache();
    PosService::instance().setActiveGateway(QStringLiteral("transbank_pos"));
}

void TstPaymentGateways::cleanup()
{
    delete backend;
    Storage::setStore(nullptr);
}

void TstPaymentGateways::requestQueryAndHeaders()
{
    store.values[QStringLiteral("device_uuid")] = QStringLiteral("uuid-1");
    store.values[QStringLiteral("device_id")] = QStringLiteral("17");
    QCOMPARE(fetch(3).size(), 2);
    auto r = backend->requestsTo(QStringLiteral("/api/v1/pagos/disponibles")).last();
    QCOMPARE(r.query.queryItemValue(QStringLiteral("canal")), QStringLiteral("totem"));
    QCOMPARE(r.query.queryItemValue(QStringLiteral("sucursal_id")), QStringLiteral("3"));
    QCOMPARE(r.query.queryItemValue(QStringLiteral("device_id")), QStringLiteral("17"));
    QVERIFY(!r.query.hasQueryItem(QStringLiteral("device_uuid"))); // never both
    QCOMPARE(r.header("authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(r.header("x-device-uuid"), QByteArray("uuid-1"));
    QCOMPARE(r.header("x-device-id"), QByteArray("17"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));

    // No branch below 1; an empty device id falls back to the identity in the query.
    store.values[QStringLiteral("device_id")] = QString();
    fetch(0, true);
    r = backend->requestsTo(QStringLiteral("/api/v1/pagos/disponibles")).last();
    QVERIFY(!r.query.hasQueryItem(QStringLiteral("sucursal_id")));
    QCOMPARE(r.query.queryItemValue(QStringLiteral("device_uuid")), QStringLiteral("uuid-1"));
}

void TstPaymentGateways::cacheAnswersOnlyItsBranchAndSession()
{
    fetch(1);
    QCOMPARE(backend->countTo(QStringLiteral("/api/v1/pagos/disponibles")), 1);
    fetch(1); // same branch: from memory
    QCOMPARE(backend->countTo(QStringLiteral("/api/v1/pagos/disponibles")), 1);
    fetch(1, true); // forced
    QCOMPARE(backend->countTo(QStringLiteral("/api/v1/pagos/disponibles")), 2);
    QCOMPARE(fetch(2).first()["gateway"], Json("bancoestado_pos")); // another branch fetches
    QCOMPARE(backend->countTo(QStringLiteral("/api/v1/pagos/disponibles")), 3);
    // A new session (logout, login) never reads the old session's list.
    store.values[QStringLiteral("auth_token")] = QStringLiteral("tok-2");
    fetch(2);
    QCOMPARE(backend->countTo(QStringLiteral("/api/v1/pagos/disponibles")), 4);
    PaymentService::instance().clearCache();
    QVERIFY(PaymentService::instance().pasarelasCacheadas().isEmpty());
    fetch(2);
    QCOMPARE(backend->countTo(QStringLiteral("/api/v1/pagos/disponibles")), 5);
    // An empty list is a cached list too.
    backend->set("GET", QStringLiteral("/api/v1/pagos/disponibles"), FakeReply::json(200, reply(Json::array())));
    QVERIFY(fetch(5).isEmpty());
    QVERIFY(fetch(5).isEmpty());
    QCOMPARE(backend->countTo(QStringLiteral("/api/v1/pagos/disponibles")), 6);
}

void TstPaymentGateways::failureNeverAnswersForAnotherBranch()
{
    QCOMPARE(fetch(1).size(), 2);
    backend->set("GET", QStringLiteral("/api/v1/pagos/disponibles"), FakeReply::json(500, Json{{"message", "caído"}}));
    QCOMPARE(fetch(1, true).size(), 2); // its own branch: the last good list
    QVERIFY(fetch(2, true).isEmpty());  // another branch: nothing rather than branch 1's gateways
    backend->set("GET", QStringLiteral("/api/v1/pagos/disponibles"), FakeReply::dropped());
    QCOMPARE(fetch(1, true).size(), 2);
}

void TstPaymentGateways::terminalFamily_data()
{
    QTest::addColumn<QString>("gateways");
    QTest::addColumn<QString>("family");
    QTest::newRow("transbank") << R"([{"gateway":"transbank_pos"}])" << "transbank_pos";
    QTest::newRow("bancoestado") << R"([{"gateway":"mercadopago"},{"gateway":"bancoestado_pos"}])" << "bancoestado_pos";
    QTest::newRow("letter case") << R"([{"gateway":"BancoEstado_POS"}])" << "bancoestado_pos";
    QTest::newRow("empty list") << "[]" << "transbank_pos";
    QTest::newRow("no gateway key") << R"([{"nombre":"x"}])" << "transbank_pos";
}

void TstPaymentGateways::terminalFamily()
{
    QFETCH(QString, gateways);
    QFETCH(QString, family);
    PosService::instance().setActiveGateway(QStringLiteral("bancoestado_pos"));
    backend->set("GET", QStringLiteral("/api/v1/pagos/disponibles"), FakeReply::json(200, reply(*JsonUtil::parse(gateways))));
    fetch(1, true);
    QCOMPARE(PosService::instance().activeGateway(), family);
}

void TstPaymentGateways::cashMachineSettings()
{
    store.values[QStringLiteral("middlewareIp")] = QStringLiteral("10.0.0.9");
    const Json cash{{"gateway", "Prosegur_Cash"}, {"nombre", "Caja"}, {"middleware_ip", ""}, {"usuario", "kiosk"},
                    {"password", "s3cret"}, {"puerto", ""}, {"pos_id", 4}, {"device_id_prosegur", nullptr}};
    backend->set("GET", QStringLiteral("/api/v1/pagos/disponibles"), FakeReply::json(200, reply(Json::array({cash}))));
    fetch(1, true);
    QCOMPARE(store.values.value(QStringLiteral("cashMachineEnabled")), QStringLiteral("true"));
    QCOMPARE(store.values.value(QStringLiteral("middlewareIp")), QStringLiteral("10.0.0.9")); // empty text keeps the old value
    QCOMPARE(store.values.value(QStringLiteral("middlewareUser")), QStringLiteral("kiosk"));
    QCOMPARE(store.values.value(QStringLiteral("middlewarePassword")), QStringLiteral("s3cret"));
    QCOMPARE(store.values.value(QStringLiteral("middlewarePort")), QString()); // present: stored even empty
    QVERIFY(store.values.contains(QStringLiteral("middlewarePort")));
    QCOMPARE(store.values.value(QStringLiteral("middlewarePosId")), QStringLiteral("4"));
    QVERIFY(!store.values.contains(QStringLiteral("middlewareDeviceId"))); // null is not "null"
}

void TstPaymentGateways::cashMachineRemovedTurnsFlagOff()
{
    store.values[QStringLiteral("cashMachineEnabled")] = QStringLiteral("true");
    fetch(1, true); // the demo branch has no cash machine
    QCOMPARE(store.values.value(QStringLiteral("cashMachineEnabled")), QStringLiteral("false"));
}

void TstPaymentGateways::badRepliesChangeNothing_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no pasarelas") << 200 << QByteArray(R"({"success":true})");
    QTest::newRow("not a list") << 200 << QByteArray(R"({"pasarelas":{"a":1}})");
    QTest::newRow("entry not an object") << 200 << QByteArray(R"({"pasarelas":["transbank_pos"]})");
    QTest::newRow("not JSON") << 200 << QByteArray("<html>");
    QTest::newRow("401") << 401 << QByteArray(R"({"message":"Unauthenticated."})");
}

void TstPaymentGateways::badRepliesChangeNothing()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QCOMPARE(fetch(2).size(), 1);
    QCOMPARE(PosService::instance().activeGateway(), QStringLiteral("bancoestado_pos"));
    store.values[QStringLiteral("cashMachineEnabled")] = QStringLiteral("true");
    backend->set("GET", QStringLiteral("/api/v1/pagos/disponibles"), FakeReply::raw(status, body));
    const QList<Json> list = fetch(2, true);
    QCOMPARE(list.size(), 1);
    QCOMPARE(PosService::instance().activeGateway(), QStringLiteral("bancoestado_pos"));
    QCOMPARE(store.values.value(QStringLiteral("cashMachineEnabled")), QStringLiteral("true"));
}

void TstPaymentGateways::secretsMaskedInLog()
{
    const QString logged = PaymentService::maskedForLog(
        R"({"pasarelas":[{"gateway":"prosegur_cash","usuario":"kiosk","password":"s3cret","nested":{"password":"x"}}]})");
    QVERIFY(!logged.contains(QStringLiteral("s3cret")));
    QVERIFY(!logged.contains(QStringLiteral("kiosk")));
    QVERIFY(!logged.contains(QStringLiteral("\"x\"")));
    QVERIFY(logged.contains(QStringLiteral("prosegur_cash")));
    QVERIFY(!PaymentService::maskedForLog("password=s3cret").contains(QStringLiteral("s3cret")));
}

QTEST_GUILESS_MAIN(TstPaymentGateways)
#include "tst_payment_gateways.moc"
