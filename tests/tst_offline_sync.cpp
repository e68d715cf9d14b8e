// Sale registration and the offline queue against the fake backend: payloads
// per route, detail lines, reply reading, retries and the 401 rule, the
// queue's replacement rule and runs, damaged and unwritable stores, and a
// process killed in the middle of a queue run.
#include "cart.h"
#include "demo_sales.h"
#include "fake_backend.h"
#include "offline_sync_service.h"
#include "platform/secure_storage.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>

using namespace std::chrono_literals;

namespace {
Json j(const char *text) { return *JsonUtil::parse(QByteArray(text)); }

QStringList keysOf(const Json &o)
{
    QStringList out;
    for (auto it = o.begin(); it != o.end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}

Json payload(const char *id, int total = 1000)
{
    Json p = Json::object();
    p["id"] = id ? Json(id) : Json(nullptr);
    p["total"] = total;
    p["estado"] = 0;
    p["detalle"] = Json::array();
    return p;
}

// Collects every log line while it lives.
struct LogCapture
{
    static inline QStringList *lines = nullptr;
    QStringList all;
    QtMessageHandler previous;
    LogCapture()
    {
        lines = &all;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
            if (lines)
                lines->append(QStringLiteral("%1|%2").arg(int(type)).arg(msg));
        });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        lines = nullptr;
    }
    QString text() const { return all.join(QLatin1Char('\n')); }
};

} // namespace

// Readable failures for the outcome.
char *toString(const SyncVentaOutcome &o)
{
    static const char *names[] = {"Registered", "Queued", "NotRegistered", "QueueWriteFailed"};
    return qstrdup(names[int(o)]);
}

namespace {
const char *kChildEnv = "ORVANTA_QUEUE_CHILD_BASEURL";
const char *kSaleChildEnv = "ORVANTA_SALE_CHILD_BASEURL";
const char *kStartChildEnv = "ORVANTA_START_CHILD_BASEURL";

// What a captive portal or a wrong server answers.
const QByteArray kWebPage = "<!DOCTYPE html><html><head><title>Bienvenido a la red WiFi</title></head>"
                            "<body><form action=\"/login\">Acepte las condiciones</form></body></html>";
} // namespace

class TstOfflineSync : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void detalle_data();
    void detalle();
    void detalleWire();
    void payloadPerRoute_data();
    void payloadPerRoute();
    void replyReading_data();
    void replyReading();
    void sendsHeadersAndDeviceKeys();
    void retriesWithSpacing();
    void listBodyAndSilenceAreRetried();
    void unauthorizedStopsAtOnce();
    void queueWriteFailureIsNotQueued();
    void logCarriesNoBuyerData();
    void replacementRule();
    void partialRun();
    void entryAddedDuringRun();
    void damagedStoredQueue();
    void unwritableStoreKeepsQueue();
    void deliveredRegistrationNotResent();
    void unreadableStoreKeepsQueue();
    void unreadableQueueAtMergeWritesNothing();
    void periodicRunAndActiveId();
    void killedMidRunLosesNothing();
    void webPageIsNotADelivery();
    void unauthorizedInRunKeepsSession();
    void queuedBeforeFirstAttempt();
    void runLeavesRegistrationInFlightAlone();
    void unwritableStoreBeforeFirstAttempt();
    void killedDuringSecondAttemptIsSentFromQueue();
    void retryWaits_data();
    void retryWaits();
    void runWaitsBetweenAttempts_data();
    void runWaitsBetweenAttempts();
    void startWaitsOnePeriod();
    void lostRepliesOverManyStarts();

private:
    MemoryStore *_store = nullptr;
    FakeBackend *_backend = nullptr;
    OfflineSyncService *_svc = nullptr;
    std::shared_ptr<DemoSales::Ledger> _ledger;
    int _unauthorized = 0;
};

void TstOfflineSync::init()
{
    _store = new MemoryStore;
    Storage::setStore(_store);
    _backend = new FakeBackend;
    QVERIFY(_backend->start());
    _ledger = DemoSales::install(*_backend);
    _svc = new OfflineSyncService;
    OfflineSyncService::Timing t;
    // An answer that comes must not race a short limit on a busy machine;
    // only a test whose backend stays silent shortens it.
    t.exchangeTimeout = std::chrono::milliseconds(TestWaits::kFloorMs);
    t.firstRetryDelay = 60ms;
    t.secondRetryDelay = 120ms;
    t.queueInterval = 50ms;
    t.retryCeiling = 0ms; // every run sends every entry; the waits have tests of their own
    _svc->setTiming(t);
    const QString base = _backend->baseUrl();
    OfflineSyncService::setBaseUrlProvider([base] { return base; });
    _unauthorized = 0;
    OfflineSyncService::setUnauthorizedHandler([this] { ++_unauthorized; });
}

void TstOfflineSync::cleanup()
{
    QTRY_VERIFY(!_svc->isProcessing()); // a periodic run must not outlive the service
    delete _svc;
    delete _backend;
    Storage::setStore(nullptr);
    delete _store;
    _ledger.reset();
}

// ---- detail lines --------------------------------------------------------------

void TstOfflineSync::detalle_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected"); // the keys that matter for the row
    const QString wholesale = R"("price":5500.0,"precio_regular_base":5000.0,"precio_mayoreo":4000,"cantidad_mayoreo":3)";
    QTest::newRow("wholesale reached") << "k" << QString("{%1,\"producto_id\":7,\"quantity\":3}").arg(wholesale)
        << R"({"producto":"7","es_mayoreo":true,"precio_unitario":4500.0,"monto":13500,"cantidad":3})";
    QTest::newRow("wholesale not reached") << "k" << QString("{%1,\"quantity\":2}").arg(wholesale)
        << R"({"es_mayoreo":false,"precio_unitario":5500.0,"monto":11000})";
    QTest::newRow("promotion loses but keeps its id") << "k"
        << QString(R"({%1,"quantity":3,"promocion":{"id":"12","precio_final":4200}})").arg(wholesale)
        << R"({"promocion_id":12,"precio_unitario":4500.0,"es_rescate_flash":false,"id_lote_rescate":null})";
    QTest::newRow("flash wins") << "k"
        << QString(R"({%1,"quantity":3,"rescate_flash":{"precio_final":3000,"lote_id":"44","regla_id":9}})").arg(wholesale)
        << R"({"es_rescate_flash":true,"id_lote_rescate":44,"regla_rescate_id":9,"precio_unitario":3500.0,"monto":10500})";
    QTest::newRow("flash not below") << "k"
        << R"({"price":5000.0,"quantity":1,"rescate_flash":{"precio_final":5000,"lote_id":1,"regla_id":2}})"
        << R"({"es_rescate_flash":false,"id_lote_rescate":null,"regla_rescate_id":null,"precio_unitario":5000.0})";
    QTest::newRow("wholesale above base still sets price") << "k"
        << R"({"price":5500.0,"precio_regular_base":5000.0,"precio_mayoreo":6000,"cantidad_mayoreo":3,"quantity":3})"
        << R"({"es_mayoreo":true,"precio_unitario":6000.0,"monto":18000})";
    QTest::newRow("promotion alone") << "k" << R"({"price":5000.0,"quantity":2,"promocion":{"id":"x","precio_final":4000}})"
        << R"({"promocion_id":null,"precio_unitario":4000.0,"monto":8000})";
    QTest::newRow("half rounds up") << "k" << R"({"price":1000.5,"quantity":1})" << R"({"monto":1001})";
    QTest::newRow("negative half away from zero") << "k" << R"({"price":-2.5,"quantity":1})" << R"({"monto":-3})";
    QTest::newRow("real quantity cut") << "k" << R"({"price":100.0,"quantity":2.9})" << R"({"cantidad":2,"monto":200})";
    QTest::newRow("guest key digits") << "hybrid_guest_57" << R"({"price":1.0})" << R"({"producto":"57","cantidad":1})";
    QTest::newRow("key without digits") << "crosssell" << R"({"price":1.0})" << R"({"producto":"crosssell"})";
    QTest::newRow("line id fallback") << "k" << R"({"id":"15-1-2-3","price":1.0})" << R"({"producto":"15-1-2-3"})";
    QTest::newRow("texts") << "k"
        << R"({"price":1.0,"cambios":{"Salsa":"BBQ","Extras":["A","B"]},"adicionales":{"Queso":500.0,"Tocino":800.0},
              "indicaciones":null,"cocina":3})"
        << R"({"cambios":"Salsa: BBQ, Extras: [A, B]","adicionales":"Queso, Tocino","indicaciones":"","cocina":"3"})";
}

void TstOfflineSync::detalle()
{
    QFETCH(QString, key);
    QFETCH(QString, line);
    QFETCH(QString, expected);
    Json items = Json::object();
    items[key.toStdString()] = *JsonUtil::parse(line);
    const Json d = OfflineSyncService::buildDetalle(items);
    QCOMPARE(d.size(), size_t(1));
    const Json want = *JsonUtil::parse(expected);
    for (auto it = want.begin(); it != want.end(); ++it)
        QVERIFY2(d[0][it.key()] == it.value(),
                 qPrintable(QStringLiteral("%1: %2").arg(QString::fromStdString(it.key()), JsonUtil::dump(d[0]))));
}

void TstOfflineSync::detalleWire()
{
    Cart cart;
    cart.addUniqueItemWithAdicionales("7-1-2-3", 7, "Burger", "", "", 5500, "sin sal", j(R"({"Pan":"Blanco"})"),
                                      j(R"({"Queso":500.0})"), 3, "2", 4000.0, 3.0, 5000.0);
    cart.addUniqueItemWithAdicionales("8-1-2-3", 8, "Papas", "", "", 1500, "", j("{}"), j("{}"), 1, "", std::nullopt,
                                      std::nullopt, std::nullopt);
    QCOMPARE(JsonUtil::dump(OfflineSyncService::buildDetalle(cart.items)),
             QStringLiteral(R"([{"producto":"7","promocion_id":null,"es_rescate_flash":false,"id_lote_rescate":null,)"
                            R"("regla_rescate_id":null,"cantidad":3,"indicaciones":"sin sal","cambios":"Pan: Blanco",)"
                            R"("adicionales":"Queso","monto":13500,"precio_unitario":4500.0,"es_mayoreo":true,"cocina":"2"},)"
                            R"({"producto":"8","promocion_id":null,"es_rescate_flash":false,"id_lote_rescate":null,)"
                            R"("regla_rescate_id":null,"cantidad":1,"indicaciones":"","cambios":"","adicionales":"",)"
                            R"("monto":1500,"precio_unitario":1500.0,"es_mayoreo":false,"cocina":""}])"));
}

// ---- payloads -------------------------------------------------------------------

void TstOfflineSync::payloadPerRoute_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("estado");
    QTest::addColumn<QString>("medio");
    QTest::addColumn<int>("tipoDte"); // -1: absent
    QTest::addColumn<bool>("queued");
    const QStringList all{"id", "total", "estado", "comprador", "servir_llevar", "medio", "tipo_dte", "propina",
                          "receptor", "trace_id", "IdSucursal", "detalle"};
    const auto without = [&all](QStringList drop) {
        QStringList k = all;
        for (const QString &d : drop)
            k.removeAll(d);
        return k;
    };
    QTest::newRow("card first") << int(VentaRoute::CardFirst) << without({"medio", "trace_id"}) << 9 << "" << 33 << false;
    QTest::newRow("card final") << int(VentaRoute::CardFinal) << without({"trace_id"}) << 0 << "2" << 0 << true;
    QTest::newRow("cloud first") << int(VentaRoute::CloudFirst)
                                 << without({"medio", "tipo_dte", "propina", "receptor", "trace_id"}) << 9 << "" << -1 << false;
    QTest::newRow("cloud final") << int(VentaRoute::CloudFinal) << all << 0 << "2" << 0 << true;
    QTest::newRow("cash first") << int(VentaRoute::CashMachineFirst)
                                << without({"medio", "tipo_dte", "propina", "receptor", "trace_id"}) << 9 << "" << -1 << false;
    QTest::newRow("cash final") << int(VentaRoute::CashMachineFinal) << without({"trace_id"}) << 0 << "1" << 0 << true;
    QTest::newRow("counter") << int(VentaRoute::Counter) << without({"medio", "trace_id"}) << 8 << "" << 33 << true;
}

void TstOfflineSync::payloadPerRoute()
{
    QFETCH(int, route);
    QFETCH(QStringList, keys);
    QFETCH(int, estado);
    QFETCH(QString, medio);
    QFETCH(int, tipoDte);
    QFETCH(bool, queued);
    Cart cart;
    cart.addUniqueItemWithAdicionales("1", 1, "A", "", "", 1990.7, "", j("{}"), j("{}"), 2, "", std::nullopt,
                                      std::nullopt, std::nullopt);
    cart.propina = 1000;
    cart.tipoDte = TipoDteFactura;
    cart.rut = QStringLiteral("11111111-1");
    cart.razonSocial = QStringLiteral("Empresa SpA");
    _store->values.insert("servir_llevar", "para_llevar");
    _store->values.insert("selectedSucursal", "12");
    _store->values.insert("configuraciones", R"([{"modulo_dte":false}])");

    const auto r = VentaRoute(route);
    const Json p = OfflineSyncService::buildVentaPayload(r, cart, QStringLiteral("trace-1"));
    QCOMPARE(keysOf(p), keys);
    QCOMPARE(OfflineSyncService::routeRule(r).enqueueOnFailure, queued);
    QCOMPARE(p["estado"].get<int>(), estado);
    QCOMPARE(p.contains("medio") ? QString::number(p["medio"].get<int>()) : QString(), medio);
    QCOMPARE(p.contains("tipo_dte") ? p["tipo_dte"].get<int>() : -1, tipoDte);
    QCOMPARE(JsonUtil::dump(p["total"]), QStringLiteral("4981")); // 2 x 1990.7 + 1000, cut
    QCOMPARE(p["servir_llevar"].get<int>(), 1);
    QCOMPARE(p["IdSucursal"], Json("12"));
    const bool first = OfflineSyncService::routeRule(r).first;
    // No stored id: first registrations send "", the others null; no name:
    // null, except the cloud first registration's "".
    QCOMPARE(p["id"], first ? Json("") : Json(nullptr));
    QCOMPARE(p["comprador"], r == VentaRoute::CloudFirst ? Json("") : Json(nullptr));
    if (p.contains("propina"))
        QCOMPARE(JsonUtil::dump(p["propina"]), QStringLiteral("1000.0"));
    if (p.contains("receptor"))
        QCOMPARE(JsonUtil::dump(p["receptor"]),
                 QStringLiteral(R"({"rut":"11111111-1","razon_social":"Empresa SpA","giro":"","direccion":"","comuna":"","correo":""})"));

    // Stored id and name, a kiosk with tax documents, a boleta without tip.
    _store->values.insert("venta_id", "321");
    _store->values.insert("comprador", "Ana");
    _store->values.insert("configuraciones", R"([{"modulo_dte":"true"}])");
    cart.tipoDte = TipoDteBoleta;
    cart.propina = 0;
    const Json q = OfflineSyncService::buildVentaPayload(r, cart);
    QCOMPARE(q["id"], Json("321"));
    QCOMPARE(q["comprador"], Json("Ana"));
    QVERIFY(!q.contains("propina") && !q.contains("receptor"));
    if (q.contains("tipo_dte"))
        QCOMPARE(q["tipo_dte"].get<int>(), 39);
    if (q.contains("trace_id"))
        QVERIFY(q["trace_id"].is_null());
}

// ---- replies --------------------------------------------------------------------

void TstOfflineSync::replyReading_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected"); // ventaId|folio|link|modo, "-" for none
    QTest::newRow("text id, dte fall-backs")
        << R"({"venta_id":"105","dte":{"folio":"77","link_pdf":"https://x/77.pdf"}})" << true
        << "105|77|https://x/77.pdf|ticket_local";
    QTest::newRow("top level wins") << R"({"venta_id":7,"folio_dte":8,"link_pdf":"L","modo_impresion_dte":"timbre_ted",
        "dte":{"folio":1,"link_pdf":"D","modo_impresion_dte":"pdf_sellora"}})" << true << "7|8|L|timbre_ted";
    QTest::newRow("null falls back") << R"({"venta_id":7,"folio_dte":null,"modo_impresion_dte":null,
        "dte":{"folio":9,"modo_impresion_dte":"pdf_sellora"}})" << true << "7|9|-|pdf_sellora";
    QTest::newRow("folio with a point gives none") << R"({"venta_id":7,"folio_dte":"12.5"})" << true << "7|-|-|ticket_local";
    QTest::newRow("real id gives none") << R"({"venta_id":105.0})" << true << "-|-|-|ticket_local";
    QTest::newRow("dte not an object") << R"({"venta_id":"x","dte":"folio 5"})" << true << "-|-|-|ticket_local";
    QTest::newRow("list") << R"([{"venta_id":1}])" << false << "";
    QTest::newRow("not json") << "<html>" << false << "";
}

void TstOfflineSync::replyReading()
{
    QFETCH(QString, body);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    const auto r = OfflineSyncService::readStoreVentaResponse(body.toUtf8());
    QCOMPARE(r.has_value(), ok);
    if (!r)
        return;
    const auto n = [](const std::optional<long long> &v) { return v ? QString::number(*v) : QStringLiteral("-"); };
    QCOMPARE(QStringList({n(r->ventaId), n(r->folioDte), r->linkPdf.value_or("-"), r->modoImpresionDte}).join('|'),
             expected);
    QVERIFY(r->success && !r->message);
}

// ---- registration ---------------------------------------------------------------

void TstOfflineSync::sendsHeadersAndDeviceKeys()
{
    _store->values.insert("auth_token", "tok");
    _store->values.insert("device_uuid", "uuid-1");
    _store->values.insert("device_id", "42");
    DemoSales::queueReply(*_backend, DemoSales::createdWithDteFallback("105", "77", "https://x/77.pdf"));
    const SyncVentaResult r = QCoro::waitFor(_svc->sendVenta(true, payload("9")));
    QVERIFY(r.success);
    QCOMPARE(r.outcome, SyncVentaOutcome::Registered);
    QCOMPARE(*r.ventaId, 105LL);
    QCOMPARE(*r.folioDte, 77LL);
    QCOMPARE(OfflineSyncService::orderNumber(r), QStringLiteral("0000105"));
    const auto reqs = _backend->requestsTo(DemoSales::kPath);
    QCOMPARE(reqs.size(), 1);
    QCOMPARE(reqs[0].header("authorization"), QByteArray("Bearer tok"));
    QCOMPARE(reqs[0].header("content-type"), QByteArray("application/json"));
    QCOMPARE(reqs[0].header("accept"), QByteArray("application/json"));
    QCOMPARE(reqs[0].header("x-device-uuid"), QByteArray("uuid-1"));
    QCOMPARE(reqs[0].header("x-device-id"), QByteArray("42"));
    QCOMPARE(reqs[0].body, QByteArray(R"({"id":"9","total":1000,"estado":0,"detalle":[],"device_id":42,"device_uuid":"uuid-1"})"));

    // No token, a device id that is not a number: no authorization header,
    // no "device_id" in the body, the header still carries the stored text.
    _store->values.remove("auth_token");
    _store->values.insert("device_id", "abc");
    _store->values.remove("device_uuid");
    QVERIFY(QCoro::waitFor(_svc->sendVenta(true, payload("10"))).success);
    const RecordedRequest second = _backend->requestsTo(DemoSales::kPath).last();
    QVERIFY(!second.headers.contains("authorization"));
    QVERIFY(!second.headers.contains("x-device-uuid"));
    QCOMPARE(second.header("x-device-id"), QByteArray("abc"));
    QVERIFY(!second.json().contains("device_id") && !second.json().contains("device_uuid"));
    QVERIFY(_svc->getPendingQueue().empty());
}

void TstOfflineSync::retriesWithSpacing()
{
    QList<qint64> at;
    QElapsedTimer clock;
    clock.start();
    connect(_backend, &FakeBackend::requestReceived, this, [&] { at << clock.elapsed(); });
    for (int i = 0; i < 3; ++i)
        DemoSales::queueReply(*_backend, DemoSales::serverError());
    const SyncVentaResult r = QCoro::waitFor(_svc->sendVenta(true, payload("9")));
    QCOMPARE(at.size(), 3);
    // Measured where the backend sees the requests (1 ms clock granularity).
    QVERIFY2(at[1] - at[0] >= 58, qPrintable(QString::number(at[1] - at[0])));
    QVERIFY2(at[2] - at[1] >= 118, qPrintable(QString::number(at[2] - at[1])));
    QVERIFY(!r.success && !r.ventaId && !r.folioDte && !r.linkPdf);
    QCOMPARE(r.outcome, SyncVentaOutcome::Queued);
    QCOMPARE(*r.message, QStringLiteral("Venta guardada en cola local para sincronizacion."));
    QCOMPARE(r.modoImpresionDte, QStringLiteral("ticket_local"));
    QCOMPARE(_svc->getPendingQueue().size(), size_t(1));

    // Not queued on request: the plain failure.
    for (int i = 0; i < 3; ++i)
        DemoSales::queueReply(*_backend, DemoSales::serverError());
    const SyncVentaResult first = QCoro::waitFor(_svc->sendVenta(false, payload("11")));
    QCOMPARE(first.outcome, SyncVentaOutcome::NotRegistered);
    QCOMPARE(*first.message, QStringLiteral("No se pudo registrar la venta en el servidor."));
    QCOMPARE(_svc->getPendingQueue().size(), size_t(1));
}

void TstOfflineSync::listBodyAndSilenceAreRetried()
{
    DemoSales::queueReply(*_backend, DemoSales::listBody());
    DemoSales::queueReply(*_backend, DemoSales::silence()); // ended by the shortened limit
    OfflineSyncService::Timing t = _svc->timing();
    t.exchangeTimeout = 400ms;
    _svc->setTiming(t);
    const SyncVentaResult r = QCoro::waitFor(_svc->sendVenta(true, payload("9")));
    QCOMPARE(_backend->countTo(DemoSales::kPath), 3);
    QVERIFY(r.success);
    QCOMPARE(*r.ventaId, 1000LL);
    QVERIFY(_svc->getPendingQueue().empty());
}

void TstOfflineSync::unauthorizedStopsAtOnce()
{
    DemoSales::queueReply(*_backend, DemoSales::unauthorized());
    const SyncVentaResult r = QCoro::waitFor(_svc->sendVenta(true, payload("9")));
    QCOMPARE(_backend->countTo(DemoSales::kPath), 1);
    QCOMPARE(_unauthorized, 1);
    QCOMPARE(r.outcome, SyncVentaOutcome::Queued);
    QCOMPARE(_svc->getPendingQueue().size(), size_t(1));
}

void TstOfflineSync::queueWriteFailureIsNotQueued()
{
    for (int i = 0; i < 3; ++i)
        DemoSales::queueReply(*_backend, DemoSales::serverError());
    _store->failWrites = true;
    LogCapture log;
    const SyncVentaResult r = QCoro::waitFor(_svc->sendVenta(true, payload("9")));
    QCOMPARE(r.outcome, SyncVentaOutcome::QueueWriteFailed);
    QVERIFY(!r.success && !r.queued());
    QVERIFY(*r.message != QStringLiteral("Venta guardada en cola local para sincronizacion."));
    QVERIFY(log.all.filter(QRegularExpression(QStringLiteral("^%1\\|.*NO ENCOLADA.*id=9").arg(int(QtCriticalMsg)))).size() == 1);
    QVERIFY(!_store->values.contains(OfflineSyncService::kQueueKey));
}

void TstOfflineSync::logCarriesNoBuyerData()
{
    Cart cart;
    cart.addUniqueItemWithAdicionales("1", 1, "A", "", "", 1000, "", j("{}"), j("{}"), 1, "", std::nullopt,
                                      std::nullopt, std::nullopt);
    cart.tipoDte = TipoDteFactura;
    cart.rut = QStringLiteral("76543210-3");
    cart.razonSocial = QStringLiteral("Comercial Los Aromos");
    cart.giro = QStringLiteral("Venta de flores");
    _store->values.insert("comprador", "Josefina Pizarro");
    // The backend echoes the buyer in its error.
    const QByteArray echo = R"({"message":"RUT 76543210-3 de Comercial Los Aromos (Josefina Pizarro) rechazado"})";
    for (int i = 0; i < 3; ++i)
        DemoSales::queueReply(*_backend, FakeReply::raw(422, echo));
    LogCapture log;
    const SyncVentaResult r = QCoro::waitFor(_svc->registerVenta(VentaRoute::Counter, cart));
    QCOMPARE(r.outcome, SyncVentaOutcome::Queued);
    QCoro::waitFor(_svc->processPendingQueue());
    const QString text = log.text();
    for (const char *secret : {"76543210", "Aromos", "Josefina", "flores"})
        QVERIFY2(!text.contains(QLatin1String(secret), Qt::CaseInsensitive), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("total=1000 lineas=1")));
    // The body on the wire still carries the buyer.
    QVERIFY(_backend->requestsTo(DemoSales::kPath).first().body.contains("76543210-3"));
}

// ---- queue ----------------------------------------------------------------------

void TstOfflineSync::replacementRule()
{
    QVERIFY(_svc->enqueuePendingVenta(payload("5", 100)));
    QVERIFY(_svc->enqueuePendingVenta(payload("6", 100)));
    QVERIFY(_svc->enqueuePendingVenta(payload("5", 200)));
    QVERIFY(_svc->enqueuePendingVenta(payload(nullptr)));
    QVERIFY(_svc->enqueuePendingVenta(payload(nullptr)));
    QVERIFY(_svc->enqueuePendingVenta(payload("")));
    QVERIFY(_svc->enqueuePendingVenta(payload("")));
    const auto q = _svc->getPendingQueue();
    QCOMPARE(q.size(), size_t(6));
    QCOMPARE(q[0]["id"], Json("6"));
    QCOMPARE(q[1]["id"], Json("5"));
    QCOMPARE(q[1]["total"].get<int>(), 200);
    QCOMPARE(keysOf(q[1]).mid(4), QStringList({"_enqueued_at", "_sync_attempts"}));
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?$)"))
                .match(QString::fromStdString(q[1]["_enqueued_at"].get<std::string>())).hasMatch());
    QCOMPARE(q[1]["_sync_attempts"].get<int>(), 0);
}

void TstOfflineSync::partialRun()
{
    for (const char *id : {"1", "2", "3"})
        QVERIFY(_svc->enqueuePendingVenta(payload(id)));
    const auto before = _svc->getPendingQueue();
    _backend->on("POST", DemoSales::kPath, [](const RecordedRequest &req) {
        return req.json()["id"] == Json("2") ? DemoSales::created(1, 1) : DemoSales::serverError();
    });
    LogCapture log;
    QCoro::waitFor(_svc->processPendingQueue());
    QCOMPARE(log.all.filter(QStringLiteral("desde cola")) + log.all.filter(QStringLiteral("Cola offline")),
             QStringList({"0|[OfflineSyncService] Fallo sync desde cola (status 500) para venta 1",
                          "0|[OfflineSyncService] Venta sincronizada exitosamente desde cola: 2",
                          "0|[OfflineSyncService] Fallo sync desde cola (status 500) para venta 3",
                          "0|[OfflineSyncService] Cola offline actualizada. Restantes: 2"}));
    const auto reqs = _backend->requestsTo(DemoSales::kPath);
    QCOMPARE(reqs.size(), 3);
    QVERIFY(!reqs[0].body.contains("_enqueued_at") && !reqs[0].body.contains("_sync_attempts"));
    const auto after = _svc->getPendingQueue();
    QCOMPARE(after.size(), size_t(2));
    QCOMPARE(after[0]["id"], Json("1"));
    QCOMPARE(after[1]["id"], Json("3"));
    QCOMPARE(after[0]["_sync_attempts"].get<int>(), 1);
    QCOMPARE(after[0]["_enqueued_at"], before[0]["_enqueued_at"]);
    QCOMPARE(after[1]["_enqueued_at"], before[2]["_enqueued_at"]);
}

void TstOfflineSync::entryAddedDuringRun()
{
    for (const char *id : {"1", "2", "3"})
        QVERIFY(_svc->enqueuePendingVenta(payload(id)));
    // The first sale's answer waits until the test has added to the queue.
    FakeReply heldFailure = DemoSales::serverError();
    heldFailure.held = true;
    _backend->queue("POST", DemoSales::kPath, heldFailure);
    _backend->set("POST", DemoSales::kPath, DemoSales::serverError());

    auto run = _svc->processPendingQueue();
    QTRY_COMPARE(_backend->heldCount(), 1);
    QCOMPARE(_backend->countTo(DemoSales::kPath), 1);
    // A second run while one is under way returns at once, sending nothing.
    auto second = _svc->processPendingQueue();
    QVERIFY(second.isReady());
    QVERIFY(_svc->enqueuePendingVenta(payload("new")));
    QVERIFY(_svc->enqueuePendingVenta(payload("3", 333))); // replaces the queued "3"
    _backend->releaseHeld();
    QCoro::waitFor(run);

    QCOMPARE(_backend->countTo(DemoSales::kPath), 3);
    const auto q = _svc->getPendingQueue();
    QStringList ids;
    for (const Json &e : q)
        ids << QStringLiteral("%1:%2:%3").arg(JsonUtil::textForm(e["id"])).arg(e["total"].get<int>()).arg(e["_sync_attempts"].get<int>());
    QCOMPARE(ids, QStringList({"1:1000:1", "2:1000:1", "new:1000:0", "3:333:0"}));
}

void TstOfflineSync::damagedStoredQueue()
{
    _store->values.insert(OfflineSyncService::kQueueKey, "{not json");
    QVERIFY(_svc->getPendingQueue().empty());
    const int writes = _store->writeCount;
    QCoro::waitFor(_svc->processPendingQueue());
    QCOMPARE(_store->writeCount, writes); // a run over an unreadable queue writes nothing
    QCOMPARE(_backend->countTo(DemoSales::kPath), 0);

    // Queueing over it keeps the damaged text aside.
    QVERIFY(_svc->enqueuePendingVenta(payload("1")));
    QCOMPARE(_svc->getPendingQueue().size(), size_t(1));
    QStringList aside;
    for (auto it = _store->values.begin(); it != _store->values.end(); ++it)
        if (it.key().startsWith(OfflineSyncService::kQueueKey + "_damaged_"))
            aside << it.value();
    QCOMPARE(aside, QStringList({"{not json"}));

    // Text that is JSON but not a list, and damaged text again at once: each
    // is set aside under its own key before a fresh queue starts.
    for (const char *damaged : {R"({"id":"x","total":5})", "[{\"id\":", "\"text\""}) {
        _store->values.insert(OfflineSyncService::kQueueKey, damaged);
        QVERIFY(_svc->enqueuePendingVenta(payload("1")));
    }
    aside.clear();
    for (auto it = _store->values.begin(); it != _store->values.end(); ++it)
        if (it.key().startsWith(OfflineSyncService::kQueueKey + "_damaged_"))
            aside << it.value();
    aside.sort();
    QCOMPARE(aside, (QStringList{"\"text\"", "[{\"id\":", "{\"id\":\"x\",\"total\":5}", "{not json"}));
    QCOMPARE(_svc->getPendingQueue().size(), size_t(1));

    // A list with a stray element: the sales in it are kept and sent.
    _store->values.insert(OfflineSyncService::kQueueKey, R"([{"id":"a","total":1},42,{"id":"b","total":2}])");
    QCOMPARE(_svc->getPendingQueue().size(), size_t(2));
    QCoro::waitFor(_svc->processPendingQueue());
    QCOMPARE(_backend->countTo(DemoSales::kPath), 2);
    QVERIFY(_svc->getPendingQueue().empty());
}

void TstOfflineSync::unreadableStoreKeepsQueue()
{
    for (const char *id : {"1", "2", "3"})
        QVERIFY(_svc->enqueuePendingVenta(payload(id)));
    LogCapture log;
    // From here on the store answers every read with a failure (not with
    // "absent"): the queue must not look empty and be written over.
    // A sale queued before its attempt and accepted once the store has
    // become unreadable cannot be taken out: it stays stored, but this
    // process knows the backend has it and never sends it again.
    const auto broke = connect(_backend, &FakeBackend::requestReceived, this, [this] { _store->failReads = true; });
    QVERIFY(QCoro::waitFor(_svc->sendVenta(true, payload("5"))).success);
    disconnect(broke);
    QVERIFY(log.text().contains(QStringLiteral("no se pudo quitar de la cola local; no se reenvia en esta ejecucion (id=5")));
    _store->failReads = false;
    const QString stored = _store->values.value(OfflineSyncService::kQueueKey);
    const int writes = _store->writeCount;

    _store->failReads = true;
    for (int i = 0; i < 3; ++i)
        DemoSales::queueReply(*_backend, DemoSales::serverError());
    const SyncVentaResult lost = QCoro::waitFor(_svc->sendVenta(true, payload("4")));
    QCOMPARE(_backend->countTo(DemoSales::kPath), 4); // the registration still went ahead
    QCOMPARE(lost.outcome, SyncVentaOutcome::QueueWriteFailed);
    QVERIFY(!lost.queued());
    QVERIFY(!_svc->enqueuePendingVenta(payload("6")));
    QVERIFY(_svc->getPendingQueue().empty());
    QCoro::waitFor(_svc->processPendingQueue());
    QCOMPARE(_backend->countTo(DemoSales::kPath), 4); // the run sent nothing
    QVERIFY(log.text().contains(QStringLiteral("el almacen no se pudo leer; la cola no se toca")));
    _store->failReads = false;
    QCOMPARE(_store->writeCount, writes);
    QCOMPARE(_store->values.value(OfflineSyncService::kQueueKey), stored); // byte for byte
    QCOMPARE(_store->values.keys(), QStringList{OfflineSyncService::kQueueKey});

    QCoro::waitFor(_svc->processPendingQueue());
    QCOMPARE(_ledger->accepted.size(), 4); // "5", then the three others queued ("5" only taken out)
    QVERIFY(_svc->getPendingQueue().empty());
}

void TstOfflineSync::unreadableQueueAtMergeWritesNothing()
{
    for (const char *id : {"1", "2", "3"})
        QVERIFY(_svc->enqueuePendingVenta(payload(id)));
    OfflineSyncService::Timing t = _svc->timing();
    t.checkpointEvery = 2;
    _svc->setTiming(t);
    // The reads fail from the second exchange on: neither the checkpoint nor
    // the final merge may write a queue it could not read. (The queue as the
    // run stored it before sending, with each attempt counted, stays.)
    QString stored;
    connect(_backend, &FakeBackend::requestReceived, this, [this, &stored] {
        if (_backend->countTo(DemoSales::kPath) == 1)
            stored = _store->values.value(OfflineSyncService::kQueueKey);
        if (_backend->countTo(DemoSales::kPath) == 2)
            _store->failReads = true;
    });
    QCoro::waitFor(_svc->processPendingQueue());
    QCOMPARE(_ledger->accepted.size(), 3);
    _store->failReads = false;
    QCOMPARE(_store->values.value(OfflineSyncService::kQueueKey), stored);
    QCoro::waitFor(_svc->processPendingQueue()); // sent again; the backend may see a sale twice
    QVERIFY(_svc->getPendingQueue().empty());
}

void TstOfflineSync::unwritableStoreKeepsQueue()
{
    for (const char *id : {"1", "2", "3"})
        QVERIFY(_svc->enqueuePendingVenta(payload(id)));
    const QString stored = _store->values.value(OfflineSyncService::kQueueKey);
    _store->failWrites = true;
    QCoro::waitFor(_svc->processPendingQueue());
    QCOMPARE(_ledger->accepted.size(), 3);
    // The backend has them, but the queue could not be written: every sale is
    // still queued (sent again later), none is lost.
    QCOMPARE(_store->values.value(OfflineSyncService::kQueueKey), stored);
    // The store takes writes again: the three leave the queue without being
    // sent again, since this process knows the backend has them.
    _store->failWrites = false;
    QCoro::waitFor(_svc->processPendingQueue());
    QVERIFY(_svc->getPendingQueue().empty());
    QCOMPARE(_backend->countTo(DemoSales::kPath), 3);
}

// A registration queued before its first attempt and accepted, whose entry
// the store then refuses to take out of the queue: no later run of this
// process sends it again (a counter sale carries no id to tell copies apart);
// once the store takes writes, the entry leaves the queue unsent.
void TstOfflineSync::deliveredRegistrationNotResent()
{
    QVERIFY(_svc->enqueuePendingVenta(payload("1")));
    bool armed = true;
    connect(_backend, &FakeBackend::requestReceived, this, [this, &armed](const RecordedRequest &r) {
        if (armed && r.path == DemoSales::kPath && r.json()["estado"] == 8)
            _store->failWrites = true;
    });
    Json counter = payload(nullptr, 2500);
    counter["estado"] = 8;
    const SyncVentaResult r = QCoro::waitFor(_svc->sendVenta(true, counter));
    armed = false;
    QCOMPARE(r.outcome, SyncVentaOutcome::Registered);
    QCOMPARE(_svc->getPendingQueue().size(), size_t(2)); // still stored
    QCoro::waitFor(_svc->processPendingQueue()); // the store still refuses
    QCoro::waitFor(_svc->processPendingQueue());
    _store->failWrites = false;
    QCoro::waitFor(_svc->processPendingQueue());
    QVERIFY(_svc->getPendingQueue().empty());
    int counterCopies = 0;
    for (const RecordedRequest &req : _backend->requestsTo(DemoSales::kPath))
        counterCopies += req.json()["estado"] == 8 ? 1 : 0;
    QCOMPARE(counterCopies, 1);
    // So is the other entry, which the first run delivered while the store
    // refused to write: one request each.
    QCOMPARE(_backend->countTo(DemoSales::kPath), 2);
}

void TstOfflineSync::periodicRunAndActiveId()
{
    QVERIFY(_svc->enqueuePendingVenta(payload("1")));
    _backend->set("POST", DemoSales::kPath, DemoSales::serverError());
    _svc->init(); // the first run after one (shortened) interval, then every interval
    QTRY_VERIFY(_backend->countTo(DemoSales::kPath) >= 3);
    QTRY_VERIFY(!_svc->isProcessing());
    QVERIFY(_svc->getPendingQueue()[0]["_sync_attempts"].get<int>() >= 2);

    QVERIFY(OfflineSyncService::storeActiveVentaId(88));
    QCOMPARE(OfflineSyncService::orderNumber(SyncVentaResult{}), QStringLiteral("0000088"));
    QCoro::waitFor(_svc->clearActiveVentaId());
    QVERIFY(!_store->values.contains("venta_id"));
    QCOMPARE(OfflineSyncService::orderNumber(SyncVentaResult{}), QStringLiteral("0000000"));
}

void TstOfflineSync::killedMidRunLosesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    constexpr int kSales = 40;
    {
        SecureStorage disk(dir.path());
        Storage::setStore(&disk);
        for (int i = 0; i < kSales; ++i)
            QVERIFY(_svc->enqueuePendingVenta(payload(QByteArray::number(i).constData())));
        Storage::setStore(_store);
    }
    QStringList received;
    FakeReply slow = DemoSales::created(1, 1);
    slow.delayMs = 5;
    _backend->set("POST", DemoSales::kPath, slow);
    QProcess child;
    connect(_backend, &FakeBackend::requestReceived, this, [&](const RecordedRequest &req) {
        received << JsonUtil::textForm(req.json()["id"]);
        if (received.size() == 17)
            child.kill(); // SIGKILL, in the middle of the run
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANTA_STORE_DIR", dir.path());
    env.insert(kChildEnv, _backend->baseUrl());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 120000); // only the system can tell
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    SecureStorage disk(dir.path());
    Storage::setStore(&disk);
    const auto left = _svc->getPendingQueue();
    Storage::setStore(_store);
    QSet<QString> stored;
    for (const Json &e : left)
        stored.insert(JsonUtil::textForm(e["id"]));
    QCOMPARE(qsizetype(stored.size()), qsizetype(left.size())); // no duplicates
    for (int i = 0; i < kSales; ++i) {
        const QString id = QString::number(i);
        QVERIFY2(stored.contains(id) || received.contains(id), qPrintable(id));
    }
    QVERIFY2(left.size() <= size_t(kSales - 7), "the run stores its progress as it goes");
}

void TstOfflineSync::webPageIsNotADelivery()
{
    for (const char *id : {"1", "2"})
        QVERIFY(_svc->enqueuePendingVenta(payload(id)));
    const auto before = _svc->getPendingQueue();
    DemoSales::queueReply(*_backend, FakeReply{200, kWebPage, "text/html"});
    DemoSales::queueReply(*_backend, FakeReply{201, "", "text/html"});
    LogCapture log;
    QCoro::waitFor(_svc->processPendingQueue());
    QCOMPARE(_backend->countTo(DemoSales::kPath), 2);
    QVERIFY(_ledger->accepted.isEmpty());
    // Both stay queued with one more attempt counted, and the log says why.
    const auto after = _svc->getPendingQueue();
    QCOMPARE(after.size(), size_t(2));
    QCOMPARE(after[0]["_sync_attempts"].get<int>(), 1);
    QCOMPARE(after[1]["_sync_attempts"].get<int>(), 1);
    QCOMPARE(after[0]["_enqueued_at"], before[0]["_enqueued_at"]);
    const QStringList failures = log.all.filter(QStringLiteral("Fallo sync desde cola"));
    QCOMPARE(failures.size(), 2);
    QVERIFY2(failures[0].contains(QStringLiteral("(status 200) para venta 1: la respuesta no es un objeto JSON: "
                                                 "<!DOCTYPE html><html><head><title>Bienvenido")),
             qPrintable(failures[0]));
    QVERIFY2(failures[0].size() < 260, "only the start of the page");
    QVERIFY2(failures[1].contains(QStringLiteral("(status 201) para venta 2: la respuesta no es un objeto JSON: (vacia)")),
             qPrintable(failures[1]));
    QVERIFY(log.all.contains(QStringLiteral("0|[OfflineSyncService] Cola offline actualizada. Restantes: 2")));

    // The real backend again: both delivered.
    QCoro::waitFor(_svc->processPendingQueue());
    QCOMPARE(_ledger->accepted.size(), 2);
    QVERIFY(_svc->getPendingQueue().empty());
}

void TstOfflineSync::unauthorizedInRunKeepsSession()
{
    _store->values.insert("auth_token", "tok");
    QVERIFY(_svc->enqueuePendingVenta(payload("1")));
    QVERIFY(_svc->enqueuePendingVenta(payload("2")));
    _backend->set("POST", DemoSales::kPath, DemoSales::unauthorized());
    QCoro::waitFor(_svc->processPendingQueue());
    QCOMPARE(_backend->countTo(DemoSales::kPath), 2); // the run goes on after a 401
    QCOMPARE(_unauthorized, 0);                        // and never signs the kiosk out
    QCOMPARE(_store->values.value("auth_token"), QStringLiteral("tok"));
    QCOMPARE(_svc->getPendingQueue().size(), size_t(2));
}

void TstOfflineSync::queuedBeforeFirstAttempt()
{
    QVERIFY(_svc->enqueuePendingVenta(payload("old")));
    // What the store holds when each attempt reaches the backend.
    QList<QStringList> seen;
    connect(_backend, &FakeBackend::requestReceived, this, [&] {
        QStringList ids;
        for (const Json &e : _svc->getPendingQueue())
            ids << JsonUtil::textForm(e["id"]) + QLatin1Char(':') + QString::number(e["_sync_attempts"].get<int>());
        seen << ids;
    });
    DemoSales::queueReply(*_backend, DemoSales::serverError());
    const SyncVentaResult ok = QCoro::waitFor(_svc->sendVenta(true, payload("9")));
    QCOMPARE(ok.outcome, SyncVentaOutcome::Registered);
    QCOMPARE(seen, (QList<QStringList>{{"old:0", "9:0"}, {"old:0", "9:0"}}));
    // Accepted: out of the queue again, the other entry untouched.
    QCOMPARE(_svc->getPendingQueue().size(), size_t(1));
    QCOMPARE(_svc->getPendingQueue()[0]["id"], Json("old"));
    QCOMPARE(_svc->registrationsInFlight(), 0);

    // Three failures: handed to the queue as it stands, queued once.
    seen.clear();
    const auto queuedBefore = _svc->getPendingQueue();
    for (int i = 0; i < 3; ++i)
        DemoSales::queueReply(*_backend, DemoSales::serverError());
    const SyncVentaResult failed = QCoro::waitFor(_svc->sendVenta(true, payload("10")));
    QCOMPARE(failed.outcome, SyncVentaOutcome::Queued);
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen[0], (QStringList{"old:0", "10:0"}));
    const auto q = _svc->getPendingQueue();
    QCOMPARE(q.size(), size_t(2));
    QCOMPARE(q[1]["id"], Json("10"));
    QCOMPARE(q[1]["_sync_attempts"].get<int>(), 0);
    QCOMPARE(q[0], queuedBefore[0]);
    QCOMPARE(_svc->registrationsInFlight(), 0);

    // A first registration is never queued, not even for a moment.
    seen.clear();
    QVERIFY(QCoro::waitFor(_svc->sendVenta(false, payload("11"))).success);
    QCOMPARE(seen, (QList<QStringList>{{"old:0", "10:0"}}));
}

void TstOfflineSync::runLeavesRegistrationInFlightAlone()
{
    QVERIFY(_svc->enqueuePendingVenta(payload("queued")));
    // The registration's first attempt fails; while it waits for its second,
    // a queue run passes over the stored queue.
    DemoSales::queueReply(*_backend, DemoSales::serverError());
    OfflineSyncService::Timing t = _svc->timing();
    t.firstRetryDelay = 400ms;
    _svc->setTiming(t);
    auto sale = _svc->sendVenta(true, payload("live"));
    QTRY_COMPARE(_backend->countTo(DemoSales::kPath), 1);
    QCOMPARE(_svc->registrationsInFlight(), 1);
    QCOMPARE(_svc->getPendingQueue().size(), size_t(2));
    LogCapture log;
    QCoro::waitFor(_svc->processPendingQueue());
    // The run sent only the other entry.
    const auto sent = _backend->requestsTo(DemoSales::kPath);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[1].json()["id"], Json("queued"));
    QVERIFY(log.text().contains(QStringLiteral("Venta live en registro directo; se omite en esta pasada")));
    QCOMPARE(_svc->getPendingQueue().size(), size_t(1));
    QCOMPARE(_svc->getPendingQueue()[0]["_sync_attempts"].get<int>(), 0);

    const SyncVentaResult r = QCoro::waitFor(sale);
    QCOMPARE(r.outcome, SyncVentaOutcome::Registered);
    QCOMPARE(_backend->countTo(DemoSales::kPath), 3);
    QCOMPARE(_ledger->accepted.size(), 2); // each sale once
    QVERIFY(_svc->getPendingQueue().empty());
}

void TstOfflineSync::unwritableStoreBeforeFirstAttempt()
{
    // The store refuses writes now; the sale still goes out, and is accepted.
    _store->failWrites = true;
    LogCapture log;
    const SyncVentaResult ok = QCoro::waitFor(_svc->sendVenta(true, payload("1")));
    QCOMPARE(ok.outcome, SyncVentaOutcome::Registered);
    QCOMPARE(_ledger->accepted.size(), 1);
    QVERIFY(log.text().contains(QStringLiteral("No se pudo guardar la venta en la cola local antes de enviarla; se envia igual")));

    // Refused, and the store still refuses at the end: the result says the
    // sale was not kept.
    for (int i = 0; i < 3; ++i)
        DemoSales::queueReply(*_backend, DemoSales::serverError());
    const SyncVentaResult lost = QCoro::waitFor(_svc->sendVenta(true, payload("2")));
    QCOMPARE(lost.outcome, SyncVentaOutcome::QueueWriteFailed);
    QVERIFY(!lost.queued());

    // Refused, with the store taking writes again by the end: queued then.
    for (int i = 0; i < 3; ++i)
        DemoSales::queueReply(*_backend, DemoSales::serverError());
    connect(_backend, &FakeBackend::requestReceived, this, [this] { _store->failWrites = false; });
    const SyncVentaResult later = QCoro::waitFor(_svc->sendVenta(true, payload("3")));
    QCOMPARE(later.outcome, SyncVentaOutcome::Queued);
    QCOMPARE(_svc->getPendingQueue().size(), size_t(1));
    QCOMPARE(_svc->getPendingQueue()[0]["id"], Json("3"));
}

void TstOfflineSync::killedDuringSecondAttemptIsSentFromQueue()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The paid sale's final registration: the first attempt gets a 500, the
    // second never gets an answer, and the process dies while it waits.
    DemoSales::queueReply(*_backend, DemoSales::serverError());
    DemoSales::queueReply(*_backend, DemoSales::silence());
    QProcess child;
    connect(_backend, &FakeBackend::requestReceived, this, [&] {
        if (_backend->countTo(DemoSales::kPath) == 2)
            child.kill(); // SIGKILL
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANTA_STORE_DIR", dir.path());
    env.insert(kSaleChildEnv, _backend->baseUrl());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 120000); // only the system can tell
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(_backend->countTo(DemoSales::kPath), 2);
    QVERIFY(_ledger->accepted.isEmpty());

    // The restart: its first queue run sends the sale.
    SecureStorage disk(dir.path());
    Storage::setStore(&disk);
    QCOMPARE(_svc->getPendingQueue().size(), size_t(1));
    QCoro::waitFor(_svc->processPendingQueue());
    QVERIFY(_svc->getPendingQueue().empty());
    Storage::setStore(_store);
    QCOMPARE(_ledger->accepted.size(), 1);
    const Json sale = _ledger->accepted[0];
    QCOMPARE(sale["id"], Json("77"));
    QCOMPARE(sale["estado"].get<int>(), 0);
    QCOMPARE(sale["device_uuid"], Json("uuid-kill"));
    QVERIFY(!sale.contains("_enqueued_at") && !sale.contains("_sync_attempts"));
}

void TstOfflineSync::retryWaits_data()
{
    QTest::addColumn<long long>("attempts");
    QTest::addColumn<qint64>("waitMs");
    // The kiosk's own timing: a 45 s period, at most 30 min.
    QTest::newRow("never tried") << 0LL << qint64(0);
    QTest::newRow("negative count") << -4LL << qint64(0);
    QTest::newRow("1") << 1LL << qint64(45000);
    QTest::newRow("2") << 2LL << qint64(90000);
    QTest::newRow("3") << 3LL << qint64(180000);
    QTest::newRow("6") << 6LL << qint64(1440000);
    QTest::newRow("7 reaches the ceiling") << 7LL << qint64(1800000);
    QTest::newRow("500") << 500LL << qint64(1800000);
    QTest::newRow("largest count") << std::numeric_limits<long long>::max() << qint64(1800000);
}

void TstOfflineSync::retryWaits()
{
    QFETCH(long long, attempts);
    QFETCH(qint64, waitMs);
    QCOMPARE(qint64(OfflineSyncService::retryWait(attempts, OfflineSyncService::kQueueInterval,
                                                  OfflineSyncService::kRetryCeiling)
                        .count()),
             waitMs);
}

void TstOfflineSync::runWaitsBetweenAttempts_data()
{
    // Runs at these moments (seconds after the sale was queued) against a
    // backend that never accepts; which of them send the sale. The waits
    // after the 1st to 6th attempts: 45, 90, 180, 360, 720, 1440 s, then
    // 1800 s (the ceiling).
    QTest::addColumn<QList<int>>("runsAt");
    QTest::addColumn<QList<int>>("sentAt");
    QTest::newRow("doubling") << QList<int>{0, 44, 45, 134, 135, 314, 315, 674, 675}
                              << QList<int>{0, 45, 135, 315, 675};
    QTest::newRow("ceiling") << QList<int>{0, 45, 135, 315, 675, 1395, 2835, 4634, 4635, 6435}
                             << QList<int>{0, 45, 135, 315, 675, 1395, 2835, 4635, 6435};
    // A clock set back by an hour: a next attempt further off than the
    // ceiling cannot be waited for.
    QTest::newRow("clock set back") << QList<int>{0, 45, 45 - 3600, 45 - 3600 + 10} << QList<int>{0, 45, 45 - 3600};
}

void TstOfflineSync::runWaitsBetweenAttempts()
{
    QFETCH(QList<int>, runsAt);
    QFETCH(QList<int>, sentAt);
    const QDateTime start = QDateTime::fromString(QStringLiteral("2026-03-14T12:00:00.000Z"), Qt::ISODateWithMs);
    QDateTime now = start;
    OfflineSyncService::Timing t = _svc->timing();
    t.queueInterval = OfflineSyncService::kQueueInterval;
    t.retryCeiling = OfflineSyncService::kRetryCeiling;
    t.clock = [&now] { return now; };
    _svc->setTiming(t);
    _backend->set("POST", DemoSales::kPath, DemoSales::serverError());
    QVERIFY(_svc->enqueuePendingVenta(payload("1")));

    QList<int> sent;
    for (const int at : runsAt) {
        now = start.addSecs(at);
        const int before = _backend->countTo(DemoSales::kPath);
        QCoro::waitFor(_svc->processPendingQueue());
        if (_backend->countTo(DemoSales::kPath) > before)
            sent << at;
        // However many attempts fail, the sale stays queued, each one counted.
        const auto q = _svc->getPendingQueue();
        QCOMPARE(q.size(), size_t(1));
        QCOMPARE(q[0]["_sync_attempts"].get<int>(), sent.size());
    }
    QCOMPARE(sent, sentAt);
    const Json last = _svc->getPendingQueue()[0];
    QCOMPARE(QDateTime::fromString(QString::fromStdString(last["_last_attempt_at"].get<std::string>()), Qt::ISODateWithMs),
             start.addSecs(sentAt.last()));
    // What the backend got is the sale, not the queue's bookkeeping.
    for (const RecordedRequest &req : _backend->requestsTo(DemoSales::kPath))
        QVERIFY(!req.body.contains("_last_attempt_at") && !req.body.contains("_sync_attempts"));
}

void TstOfflineSync::startWaitsOnePeriod()
{
    QVERIFY(_svc->enqueuePendingVenta(payload("1")));
    OfflineSyncService::Timing t = _svc->timing();
    t.queueInterval = 200ms;
    _svc->setTiming(t);
    _svc->init();
    QVERIFY(!_svc->isProcessing()); // nothing sent at the start itself
    QCOMPARE(_backend->countTo(DemoSales::kPath), 0);
    QTRY_VERIFY(_svc->getPendingQueue().empty()); // the first tick sends it
    QCOMPARE(_ledger->accepted.size(), 1);
}

// A backend that keeps every sale but whose replies never come back, and a
// kiosk killed during each exchange and started again, on a clock that
// moves one period between starts: the sale is sent only when its wait is
// over, not at every start, and stays queued until it is accepted.
void TstOfflineSync::lostRepliesOverManyStarts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        SecureStorage disk(dir.path());
        Storage::setStore(&disk);
        QVERIFY(_svc->enqueuePendingVenta(payload("7")));
        Storage::setStore(_store);
    }
    int kept = 0;
    bool answer = false;
    QProcess *running = nullptr;
    _backend->on("POST", DemoSales::kPath, [&](const RecordedRequest &) {
        ++kept; // stored by the backend either way
        if (answer)
            return DemoSales::created(1, 1);
        if (running)
            running->kill(); // SIGKILL while the reply is on its way
        return FakeReply::silence();
    });
    const auto start = [&](int k) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANTA_STORE_DIR", dir.path());
        env.insert(kStartChildEnv, _backend->baseUrl());
        env.insert("ORVANTA_START_CHILD_NOW", QString::number(k));
        child.setProcessEnvironment(env);
        running = &child;
        child.start(QCoreApplication::applicationFilePath(), {});
        bool ok = child.waitForStarted();
        ok = ok && QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 60000);
        running = nullptr;
        if (!ok) {
            child.kill();
            child.waitForFinished();
        }
        return ok;
    };
    const auto queued = [&] {
        SecureStorage disk(dir.path());
        Storage::setStore(&disk);
        auto q = _svc->getPendingQueue();
        Storage::setStore(_store);
        return q;
    };
    // Start k runs at k periods; the waits double from one period to at
    // most 16 (the child's ceiling).
    QList<int> sentAt;
    constexpr int kStarts = 40;
    for (int k = 0; k < kStarts; ++k) {
        const int before = kept;
        QVERIFY(start(k));
        if (kept > before)
            sentAt << k;
        const auto q = queued();
        QCOMPARE(q.size(), size_t(1));
        QCOMPARE(q[0]["_sync_attempts"].get<int>(), sentAt.size());
    }
    QCOMPARE(sentAt, (QList<int>{0, 1, 3, 7, 15, 31}));
    QCOMPARE(kept, 6);
    answer = true;
    QVERIFY(start(47));
    QCOMPARE(kept, 7);
    QVERIFY(queued().empty());
}

// The child of killedDuringSecondAttemptIsSentFromQueue: a paid sale's final
// registration, queued on failure, over the store in ORVANTA_STORE_DIR.
static int runSaleChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString base = qEnvironmentVariable(kSaleChildEnv);
    OfflineSyncService::setBaseUrlProvider([base] { return base; });
    OfflineSyncService::setUnauthorizedHandler([] {});
    Storage::write(QStringLiteral("device_uuid"), QStringLiteral("uuid-kill"));
    OfflineSyncService svc;
    OfflineSyncService::Timing t;
    t.firstRetryDelay = 50ms;
    svc.setTiming(t);
    Json sale = payload("77", 12990);
    sale["medio"] = VentaMedio::Tarjeta;
    QCoro::waitFor(svc.sendVenta(true, sale));
    return 0;
}

// The child of killedMidRunLosesNothing: one queue run over the store in
// ORVANTA_STORE_DIR, storing its progress every 7 sales.
static int runQueueChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString base = qEnvironmentVariable(kChildEnv);
    OfflineSyncService::setBaseUrlProvider([base] { return base; });
    OfflineSyncService svc;
    OfflineSyncService::Timing t;
    t.checkpointEvery = 7;
    svc.setTiming(t);
    QCoro::waitFor(svc.processPendingQueue());
    return 0;
}

// The child of lostRepliesOverManyStarts: a kiosk start over the store in
// ORVANTA_STORE_DIR, its clock at ORVANTA_START_CHILD_NOW periods; it ends
// after its first queue run (when it is not killed during it).
static int runStartChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString base = qEnvironmentVariable(kStartChildEnv);
    OfflineSyncService::setBaseUrlProvider([base] { return base; });
    OfflineSyncService svc;
    OfflineSyncService::Timing t;
    t.queueInterval = 50ms;
    t.retryCeiling = 16 * t.queueInterval;
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-14T12:00:00.000Z"), Qt::ISODateWithMs)
                              .addMSecs(qEnvironmentVariableIntValue("ORVANTA_START_CHILD_NOW") * t.queueInterval.count());
    t.clock = [now] { return now; };
    svc.setTiming(t);
    QObject::connect(&svc, &OfflineSyncService::queueRunFinished, &app, [] { QCoreApplication::exit(0); });
    svc.init();
    return app.exec();
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kStartChildEnv))
        return runStartChild(argc, argv);
    if (qEnvironmentVariableIsSet(kChildEnv))
        return runQueueChild(argc, argv);
    if (qEnvironmentVariableIsSet(kSaleChildEnv))
        return runSaleChild(argc, argv);
    QCoreApplication app(argc, argv);
    TstOfflineSync tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_offline_sync.moc"
