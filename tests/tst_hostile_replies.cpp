// Replies and stored values built to break the kiosk: JSON nested tens of
// thousands of levels deep after a login and after a sale registration, and
// stored attempt counts at the edge of the integer range, and prices,
// quantities and ids far beyond any whole number. Each is refused or read as
// absent, with a clear log line, and the kiosk goes on. Replies whose bodies
// never end (the catalogue refresh's, a sale registration's) end the call at
// its ceiling, as a lost connection does, and nothing stored changes.
#include "app_config.h"
#include "fake_backend.h"
#include "hostile_http_server.h"
#include "tst_home_page_fixture.h"
#include "login_page.h"
#include "main_app.h"
#include "offline_sync_service.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "product_selection.h"
#include "tap.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;

namespace {
QStringList g_log;
void capture(QtMsgType, const QMessageLogContext &, const QString &msg) { g_log << msg; }
bool logged(const QString &part)
{
    return std::any_of(g_log.cbegin(), g_log.cend(), [&](const QString &l) { return l.contains(part); });
}
const QString kRefused = QStringLiteral("[JsonUtil] JSON nested deeper than 256 levels refused");

// About 150 KB: an object whose member holds 75,000 nested lists.
QByteArray deepReply(const char *prefix)
{
    constexpr int depth = 75000;
    return QByteArray(prefix) + QByteArray(depth, '[') + QByteArray(depth, ']') + '}';
}
} // namespace

class TstHostileReplies : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void deepReplyAfterLogin();
    void deepReplyAfterRegistration_data();
    void deepReplyAfterRegistration();
    void storedAttemptCountOutOfRange_data();
    void storedAttemptCountOutOfRange();
    void numbersBeyondWholeRange_data();
    void numbersBeyondWholeRange();
    void idsBeyondRange();
    void endlessCatalogueRefresh();
    void endlessRegistrationReply_data();
    void endlessRegistrationReply();

private:
    MemoryStore _store;
    std::unique_ptr<FakeBackend> _backend;
};

void TstHostileReplies::initTestCase()
{
    MainApp::loadFonts();
    qInstallMessageHandler(capture);
}

void TstHostileReplies::init()
{
    g_log.clear();
    _store = MemoryStore();
    Storage::setStore(&_store);
    _backend = std::make_unique<FakeBackend>();
    QVERIFY(_backend->start());
}

void TstHostileReplies::cleanup()
{
    _backend.reset();
    Storage::setStore(nullptr);
}

void TstHostileReplies::deepReplyAfterLogin()
{
    AppConfig::setBaseUrl(_backend->baseUrl());
    _backend->set("POST", QStringLiteral("/api/login"),
                  FakeReply::raw(200, deepReply(R"({"access_token":"tok-123","sucursales":)")));
    QWidget root;
    root.resize(1280, 720);
    Navigator *nav = MainApp::buildRoot(&root);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    auto *page = qobject_cast<LoginPage *>(nav->top());
    QVERIFY(page);
    page->findChild<QLineEdit *>("emailField")->setText("a@b.c");
    page->findChild<QLineEdit *>("passwordField")->setText("pw");
    page->findChild<QLineEdit *>("serverField")->setText(_backend->baseUrl());
    QVERIFY(Tap::tap(page->findChild<QPushButton *>("loginButton")));
    // The reply counts as no reply: the login's own failure notice, no session.
    QTRY_VERIFY(Notices::currentText().startsWith(QStringLiteral("No se pudo conectar al servidor: ")));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Error);
    QVERIFY(qobject_cast<LoginPage *>(nav->top()));
    QVERIFY(!_store.values.contains(QStringLiteral("auth_token")));
    QVERIFY(logged(kRefused));
}

void TstHostileReplies::deepReplyAfterRegistration_data()
{
    QTest::addColumn<bool>("enqueueOnFailure");
    QTest::newRow("first registration: not registered") << false;
    QTest::newRow("final registration: queued") << true;
}

void TstHostileReplies::deepReplyAfterRegistration()
{
    QFETCH(bool, enqueueOnFailure);
    _backend->set("POST", QStringLiteral("/api/storeVenta2"), FakeReply::raw(200, deepReply(R"({"venta_id":)")));
    OfflineSyncService svc;
    OfflineSyncService::Timing t;
    t.exchangeTimeout = 2s;
    t.firstRetryDelay = 10ms;
    t.secondRetryDelay = 10ms;
    svc.setTiming(t);
    const QString base = _backend->baseUrl();
    OfflineSyncService::setBaseUrlProvider([base] { return base; });
    Json payload = {{"id", "v-deep"}, {"total", 1000}, {"estado", 0}, {"detalle", Json::array()}};

    const SyncVentaResult r = QCoro::waitFor(svc.sendVenta(enqueueOnFailure, payload));
    QVERIFY(!r.success);
    QCOMPARE(r.outcome, enqueueOnFailure ? SyncVentaOutcome::Queued : SyncVentaOutcome::NotRegistered);
    QVERIFY(logged(kRefused));
    QVERIFY(!OfflineSyncService::readStoreVentaResponse(deepReply(R"({"venta_id":)")));
    if (enqueueOnFailure)
        QCOMPARE(svc.getPendingQueue().size(), size_t(1));
    OfflineSyncService::setBaseUrlProvider({});
}

void TstHostileReplies::storedAttemptCountOutOfRange_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("after");
    QTest::newRow("a count") << "4" << 5;
    QTest::newRow("largest integer") << "9223372036854775807" << 1;
    QTest::newRow("largest unsigned") << "18446744073709551615" << 1;
    QTest::newRow("negative") << "-3" << 1;
    QTest::newRow("text beyond range") << "\"99999999999999999999\"" << 1;
}

void TstHostileReplies::storedAttemptCountOutOfRange()
{
    // A queued sale whose stored count cannot be a count: the failed run
    // counts it from absent (never an overflow) and keeps the sale.
    QFETCH(QString, stored);
    QFETCH(int, after);
    _backend->set("POST", QStringLiteral("/api/storeVenta2"), FakeReply::raw(500, "{}"));
    const QString base = _backend->baseUrl();
    OfflineSyncService::setBaseUrlProvider([base] { return base; });
    _store.values[OfflineSyncService::kQueueKey] =
        QStringLiteral(R"([{"id":"v1","total":1000,"_enqueued_at":"2026-01-01T10:00:00.000","_sync_attempts":%1}])").arg(stored);
    OfflineSyncService svc;
    OfflineSyncService::Timing t;
    t.exchangeTimeout = 2s;
    svc.setTiming(t);
    QCoro::waitFor(svc.processPendingQueue());
    const auto queue = svc.getPendingQueue();
    QCOMPARE(queue.size(), size_t(1));
    QCOMPARE(JsonUtil::dump(queue.front()["_sync_attempts"]), QString::number(after));
    QCOMPARE(_backend->countTo(QStringLiteral("/api/storeVenta2")), 1);
    OfflineSyncService::setBaseUrlProvider({});
}

void TstHostileReplies::numbersBeyondWholeRange_data()
{
    // A cart line's "price" and "quantity" (JSON text), what the sale's
    // detail line sends for them, and whether the quantity as a catalogue's
    // "cantidad_mayoreo" shows a wholesale offer.
    QTest::addColumn<QByteArray>("price");
    QTest::addColumn<QByteArray>("quantity");
    QTest::addColumn<long long>("cantidad");
    QTest::addColumn<long long>("monto");
    QTest::addColumn<bool>("offer");
    QTest::newRow("sane") << QByteArray("100") << QByteArray("2") << 2LL << 200LL << true;
    QTest::newRow("price 1e300") << QByteArray("1e300") << QByteArray("2") << 2LL << 0LL << true;
    QTest::newRow("price -1e300") << QByteArray("-1e300") << QByteArray("2") << 2LL << 0LL << true;
    QTest::newRow("price text inf") << QByteArray("\"inf\"") << QByteArray("2") << 2LL << 0LL << true;
    QTest::newRow("quantity 1e300") << QByteArray("100") << QByteArray("1e300") << 1LL << 100LL << false;
    QTest::newRow("quantity -1e300") << QByteArray("100") << QByteArray("-1e300") << 1LL << 100LL << false;
    QTest::newRow("quantity text nan") << QByteArray("100") << QByteArray("\"nan\"") << 1LL << 100LL << false;
    QTest::newRow("amount past the whole numbers") << QByteArray("1e9") << QByteArray("1e7") << 10000000LL << 0LL << true;
    QTest::newRow("amount past long long") << QByteArray("1e18") << QByteArray("1000") << 1000LL << 0LL << true;
}

void TstHostileReplies::numbersBeyondWholeRange()
{
    QFETCH(QByteArray, price);
    QFETCH(QByteArray, quantity);
    QFETCH(long long, cantidad);
    QFETCH(long long, monto);
    QFETCH(bool, offer);
    const Json line = *JsonUtil::parse(R"({"id":"7","price":)" + price + R"(,"quantity":)" + quantity + "}");
    const Json detalle = OfflineSyncService::buildDetalle(Json{{"7", line}});
    QCOMPARE(detalle.size(), size_t(1));
    QCOMPARE(detalle[0]["cantidad"].get<long long>(), cantidad);
    QCOMPARE(detalle[0]["monto"].get<long long>(), monto);

    // The same numbers as the backend's sale id: absent, the sale still accepted.
    const auto reply = OfflineSyncService::readStoreVentaResponse(R"({"venta_id":)" + price + "}");
    QVERIFY(reply && reply->success);
    QCOMPARE(reply->ventaId.has_value(), price == "100");

    const Json product = *JsonUtil::parse(R"({"precio":5000,"precio_mayoreo":4000,"cantidad_mayoreo":)" + quantity + "}");
    QCOMPARE(WholesaleView::compute(product, 5000, 1).shown, offer);
}

void TstHostileReplies::idsBeyondRange()
{
    // Beyond the signed range an id is absent, never wrapped round to -1.
    for (const QByteArray id : {"18446744073709551615", "9223372036854775808", "\"99999999999999999999\""}) {
        const auto reply = OfflineSyncService::readStoreVentaResponse(R"({"venta_id":)" + id + R"(,"folio_dte":)" + id + "}");
        QVERIFY(reply && reply->success);
        QVERIFY2(!reply->ventaId && !reply->folioDte, id.constData());
    }
}

void TstHostileReplies::endlessCatalogueRefresh()
{
    // The refresh's ceiling is a setting; a small one keeps the test quick.
    qputenv("ORVANTA_CATALOGUE_MAX_MB", "3");
    const auto unset = qScopeGuard([] { qunsetenv("ORVANTA_CATALOGUE_MAX_MB"); });
    QCOMPARE(Http::catalogueMaxBodyBytes(), 3 * 1024 * 1024);
    HomeTest::Fixture f;
    f.setUp();
    const auto down = qScopeGuard([&f] { f.tearDown(); });
    HostileHttpServer server;
    QVERIFY(server.start());
    HostileReply endless;
    endless.endless = true;
    endless.prefix = R"({"Configuraciones":[{"IdSucursal":"1"}],"categorias":[)";
    server.set(QStringLiteral("/api/refreshProductosPorSucursal"), endless);

    HomePage *page = f.open({1280, 720});
    QVERIFY(page && page->startupDone());
    const Json shownBefore = page->categorias();
    QVERIFY(AppConfig::setBaseUrl(server.url(QString())));
    const auto storedBefore = f.store.values;
    const Http::CeilingRefusals refusalsBefore = Http::ceilingRefusals();
    QCOMPARE(QCoro::waitFor(page->_refreshproducts()), HomePage::RefreshOutcome::Failed);
    QCOMPARE(server.requestsTo(QStringLiteral("/api/refreshProductosPorSucursal")), 1);
    QVERIFY(logged(QStringLiteral("Error refreshing products: reply larger than %1 bytes").arg(3 * 1024 * 1024)));
    QCOMPARE(f.store.values, storedBefore);
    QCOMPARE(page->categorias(), shownBefore);
    // The kiosk stopped taking the body: by the time the refresh ended, its
    // reply was refused and aborted (the server, however slow to notice, is
    // sending to a closed connection).
    QCOMPARE(Http::ceilingRefusals().refused, refusalsBefore.refused + 1);
    QCOMPARE(Http::ceilingRefusals().aborted, refusalsBefore.aborted + 1);
}

void TstHostileReplies::endlessRegistrationReply_data()
{
    QTest::addColumn<bool>("enqueueOnFailure");
    QTest::newRow("first registration: not registered") << false;
    QTest::newRow("final registration: queued") << true;
}

void TstHostileReplies::endlessRegistrationReply()
{
    // A sale registration answered with a 200 whose body never ends: a small
    // reply's ceiling ends it as a lost reply, handled as the route handles one.
    QFETCH(bool, enqueueOnFailure);
    HostileHttpServer server;
    QVERIFY(server.start());
    HostileReply endless;
    endless.endless = true;
    endless.prefix = R"({"venta_id":")";
    server.set(QStringLiteral("/api/storeVenta2"), endless);
    OfflineSyncService svc;
    OfflineSyncService::Timing t;
    t.exchangeTimeout = 20s; // the ceiling, not the time limit, ends the call
    t.firstRetryDelay = 10ms;
    t.secondRetryDelay = 10ms;
    svc.setTiming(t);
    const QString base = server.url(QString());
    OfflineSyncService::setBaseUrlProvider([base] { return base; });
    const auto restore = qScopeGuard([] { OfflineSyncService::setBaseUrlProvider({}); });
    const Json payload = {{"id", "v-endless"}, {"total", 1000}, {"estado", 0}, {"detalle", Json::array()}};

    QElapsedTimer clock;
    clock.start();
    const SyncVentaResult r = QCoro::waitFor(svc.sendVenta(enqueueOnFailure, payload));
    QVERIFY(!r.success);
    QCOMPARE(r.outcome, enqueueOnFailure ? SyncVentaOutcome::Queued : SyncVentaOutcome::NotRegistered);
    QVERIFY(server.requestsTo(QStringLiteral("/api/storeVenta2")) >= 1);
    QVERIFY(logged(QStringLiteral("reply larger than %1 bytes").arg(Http::kDefaultMaxBodyBytes)));
    QVERIFY2(clock.elapsed() < 20000, "the time limit, not the ceiling, ended the call");
    QCOMPARE(svc.getPendingQueue().size(), size_t(enqueueOnFailure ? 1 : 0));
}

QTEST_MAIN(TstHostileReplies)
#include "tst_hostile_replies.moc"
