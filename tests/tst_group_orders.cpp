// Group orders against the fake backend's group orders and the fake realtime
// socket, over real sockets: the start, the poll and its fallback, snapshots,
// the socket's protocol, the kiosk's add and the removal of a guest, and the
// replies that come back after their group order ended here.
#include "app_config.h"
#include "cart.h"
#include "fake_backend.h"
#include "fake_group_orders.h"
#include "fake_realtime_socket.h"
#include "platform/http_client.h"
#include "platform/secure_storage.h"
#include "services/hybrid_session_service.h"
#include "task_wait.h"

#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(FakeReply)

namespace {

Json j(const char *text)
{
    return *JsonUtil::parse(QByteArray(text));
}

// The debug lines written while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        s_lines = &lines;
        _previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(_previous);
        s_lines = nullptr;
    }
    bool has(const QString &prefix) const
    {
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                return true;
        return false;
    }
    QStringList lines;

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        if (s_lines)
            s_lines->append(msg);
    }
    static inline QStringList *s_lines = nullptr;
    QtMessageHandler _previous = nullptr;
};

void addKioskLine(Cart &cart, const QString &key, long long id, const QString &name, const QString &imagen,
    double price, const QString &note, long long qty)
{
    cart.addUniqueItemWithAdicionales(key, id, name, imagen, QString(), price, note, Json::object(), Json::object(),
        qty, QStringLiteral("1"), std::nullopt, std::nullopt, std::nullopt);
}

} // namespace

class TstGroupOrders : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startRefusedWhileOneRuns();
    void startNeedsLoginAndBranch_data();
    void startNeedsLoginAndBranch();
    void startSendsKioskLines();
    void startRealtimeChoice_data();
    void startRealtimeChoice();
    void startFailureLeavesNothing_data();
    void startFailureLeavesNothing();

    void pollHeadersAndUnchanged();
    void pollFallsBackToGet();
    void pollNeverOverlaps();

    void applySnapshot_data();
    void applySnapshot();

    void socketAddress_data();
    void socketAddress();
    void socketSubscribesAndApplies();
    void socketGarbageKeepsLink();
    void socketStalledHandshake();
    void socketAnswersPings();

    void removalAndAdd();
    void bindCart();

    void lateRepliesDropped();
    void nothingAfterPaid();
    void tokenIsOnePathSegment();
    void checkoutKeptThroughPayment();
    void endSessionLocalClosesSocket();

private:
    HybridSessionService *svc() { return HybridSessionService::instance(); }
    bool start(std::shared_ptr<Cart> cart = std::make_shared<Cart>(), const QString &type = QStringLiteral("servir"))
    {
        return TaskWait::result(svc()->startSession(cart, nullptr, type)).value_or(false);
    }
    HybridSessionService::Timings fast() const
    {
        HybridSessionService::Timings t;
        t.pollInterval = 100ms;
        t.poll = 2000ms;
        t.start = 3000ms;
        t.socketConnect = 5000ms;
        return t;
    }

    MemoryStore store;
    std::unique_ptr<FakeBackend> backend;
    FakeGroupOrders *orders = nullptr;
    std::unique_ptr<FakeRealtimeSocket> socket;
};

void TstGroupOrders::init()
{
    store.values.clear();
    Storage::setStore(&store);
    store.values.insert(QStringLiteral("auth_token"), QStringLiteral("tok-123"));
    store.values.insert(QStringLiteral("selectedSucursal"), QStringLiteral("3"));
    store.values.insert(QStringLiteral("device_uuid"), QStringLiteral("uuid-1"));
    backend = std::make_unique<FakeBackend>();
    QVERIFY(backend->start());
    AppConfig::setBaseUrl(backend->baseUrl());
    orders = new FakeGroupOrders(*backend);
    socket = std::make_unique<FakeRealtimeSocket>();
    QVERIFY(socket->start());
    socket->follow(orders);
    // Polling is on but slow unless a test wants it: requests stay few and in order.
    HybridSessionService::Timings t = fast();
    t.pollInterval = 60000ms;
    svc()->setTimings(t);
    svc()->setTimeouts(2000ms, 2000ms);
}

void TstGroupOrders::cleanup()
{
    svc()->endSessionLocal();
    svc()->onRemoteActivity = nullptr;
    while (svc()->paymentInProgress())
        svc()->endPayment(true);
    svc()->setTimings({});
    svc()->setTimeouts(HybridSessionService::kStatusTimeout, HybridSessionService::kItemsTimeout);
    socket.reset();
    backend.reset();
    // A poll still on its way ends now, against the closed backend: left
    // open past the last test, it would keep Qt's network thread running
    // into the process's exit.
    QTRY_COMPARE(Http::exchangesInFlight(), 0);
    orders = nullptr;
    Storage::setStore(nullptr);
}

// ---------------------------------------------------------------- start

void TstGroupOrders::startRefusedWhileOneRuns()
{
    FakeReply held;
    held.status = 201;
    held.held = true;
    orders->setRouteReply(QStringLiteral("start"), held);
    std::optional<bool> first;
    auto task = svc()->startSession(std::make_shared<Cart>(), nullptr, QStringLiteral("servir"));
    QTRY_COMPARE(backend->heldCount(), 1);
    QVERIFY(svc()->isStarting);
    // A second tap while the first start waits: refused at once, nothing sent.
    const auto second
        = TaskWait::result(svc()->startSession(std::make_shared<Cart>(), nullptr, QStringLiteral("servir")), 0);
    QCOMPARE(second, std::optional<bool>(false));
    QCOMPARE(backend->countTo(QStringLiteral("/api/hybrid-sessions")), 1);
    backend->releaseHeld();
    first = TaskWait::result(std::move(task));
    QCOMPARE(first, std::optional<bool>(true));
    QVERIFY(!svc()->isStarting);
    QVERIFY(svc()->isActive);
}

void TstGroupOrders::startNeedsLoginAndBranch_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("no login") << "auth_token";
    QTest::newRow("no branch") << "selectedSucursal";
}

void TstGroupOrders::startNeedsLoginAndBranch()
{
    QFETCH(QString, missing);
    store.values.remove(missing);
    QSignalSpy changes(svc(), &HybridSessionService::changed);
    LogCapture log;
    QVERIFY(!start());
    QCOMPARE(backend->requests().size(), 0);
    QVERIFY2(log.lines.isEmpty(), qPrintable(log.lines.join(QLatin1Char('\n'))));
    QCOMPARE(changes.count(), 2); // the start began and ended
    QVERIFY(!svc()->isActive);
    QVERIFY(!svc()->pollRunning());
}

void TstGroupOrders::startSendsKioskLines()
{
    auto cart = std::make_shared<Cart>();
    addKioskLine(*cart, QStringLiteral("101-a"), 101, QStringLiteral("Hamburguesa"), QStringLiteral("burger.png"), 5990,
        QStringLiteral("sin cebolla"), 2);
    addKioskLine(*cart, QStringLiteral("201-a"), 201, QStringLiteral("Bebida"), QString(), 1490.5, QString(), 1);
    Json guest
        = {{"producto_id", 9}, {"name", "De Ana"}, {"price", 1000.0}, {"quantity", 1}, {"is_hybrid_guest", true}};
    cart->items.insertOrAssign(QStringLiteral("hybrid_guest_9"), guest);

    QVERIFY(start(cart, QStringLiteral("llevar")));
    const auto sent = backend->requestsTo(QStringLiteral("/api/hybrid-sessions"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].body,
        QByteArray(
            R"({"sucursal_id":3,"device_uuid":"uuid-1","tipo_servicio":"llevar","initial_items":[)"
            R"({"producto_id":101,"producto_nombre":"Hamburguesa","producto_imagen":"burger.png","quantity":2,"unit_price":5990.0,"notes":"sin cebolla"},)"
            R"({"producto_id":201,"producto_nombre":"Bebida","producto_imagen":"","quantity":1,"unit_price":1490.5,"notes":""}]})"));
    QCOMPARE(sent[0].header("authorization"), QByteArray("Bearer tok-123"));
    // Answered 201: running, with the reply's snapshot and the kiosk's lines tagged.
    QVERIFY(svc()->isActive);
    QCOMPARE(svc()->token, std::optional<QString>(orders->token()));
    QCOMPARE(svc()->shortCode, orders->shortCode());
    QVERIFY(svc()->pollRunning());
    QVERIFY(cart->items.value(QStringLiteral("101-a"))["hybrid_item_id"].is_number());
    QVERIFY(!cart->items.contains(QStringLiteral("hybrid_guest_9"))); // the old guest line was not in the snapshot
}

void TstGroupOrders::startRealtimeChoice_data()
{
    QTest::addColumn<Json>("reverb"); // null: absent
    QTest::addColumn<bool>("connects");
    QTest::newRow("absent") << Json() << false;
    QTest::newRow("enabled false") << j(R"({"enabled": false, "key": "k"})") << false;
    QTest::newRow("enabled 1") << j(R"({"enabled": 1, "key": "k"})") << false;
    QTest::newRow("empty key") << j(R"({"enabled": true, "key": ""})") << false;
    QTest::newRow("offered") << j("{}") << true;
}

void TstGroupOrders::startRealtimeChoice()
{
    QFETCH(Json, reverb);
    QFETCH(bool, connects);
    Json block = reverb;
    if (block.is_object()) {
        Json full = socket->reverbBlock();
        for (auto it = block.begin(); it != block.end(); ++it)
            full[it.key()] = it.value();
        block = full;
    }
    orders->setReverb(block);
    QVERIFY(start());
    QVERIFY(svc()->pollRunning());
    if (connects) {
        QTRY_COMPARE(socket->clientCount(), 1);
    } else {
        // One full poll later still no connection has reached the fake.
        QVERIFY(TaskWait::finished(svc()->_fetchSnapshot()));
        QCOMPARE(socket->requestUrls().size(), 0);
        QVERIFY(!svc()->socket());
    }
}

void TstGroupOrders::startFailureLeavesNothing_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("log");
    QTest::newRow("500") << FakeReply::json(500, {{"message", "x"}})
                         << R"(HybridSession start error: 500 {"message":"x"})";
    QTest::newRow("no session") << FakeReply::json(201, {{"ok", true}})
                                << "HybridSession start exception: no session object in the reply";
    QTest::newRow("malformed session") << FakeReply::json(200, {{"session", "T"}})
                                       << "HybridSession start exception: no session object in the reply";
    QTest::newRow("reverb not an object")
        << FakeReply::json(201, j(R"({"session": {"token": "T"}, "reverb": "ws://x"})"))
        << "HybridSession start exception: reverb is not an object";
    QTest::newRow("session without token") << FakeReply::json(201, j(R"({"session": {"version": 1}})"))
                                           << "HybridSession start exception: the session has no token";
    QTest::newRow("not JSON") << FakeReply::raw(200, "<html>")
                              << "HybridSession start exception: the reply is not a JSON object";
    QTest::newRow("dropped") << FakeReply::dropped() << "HybridSession start exception: ";
}

void TstGroupOrders::startFailureLeavesNothing()
{
    QFETCH(FakeReply, reply);
    QFETCH(QString, log);
    backend->set("POST", QStringLiteral("/api/hybrid-sessions"), reply);
    LogCapture captured;
    QVERIFY(!start());
    QVERIFY2(captured.has(log), qPrintable(captured.lines.join(QLatin1Char('\n'))));
    QVERIFY(!svc()->isActive);
    QVERIFY(!svc()->isStarting);
    QVERIFY(!svc()->token);
    QVERIFY(!svc()->pollRunning());
    QVERIFY(!svc()->socket());
}

// ---------------------------------------------------------------- poll

void TstGroupOrders::pollHeadersAndUnchanged()
{
    QVERIFY(start());
    const QString sync = QStringLiteral("/api/hybrid-sessions/%1/sync").arg(orders->token());
    int activity = 0;
    svc()->onRemoteActivity = [&] { ++activity; };
    QSignalSpy changes(svc(), &HybridSessionService::changed);

    QVERIFY(TaskWait::finished(svc()->_fetchSnapshot()));
    const RecordedRequest r = backend->requestsTo(sync).last();
    QCOMPARE(r.body, QByteArray(R"({"version":1})"));
    QCOMPARE(r.header("authorization"), QByteArray("Bearer tok-123"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
    QCOMPARE(r.header("content-type"), QByteArray("application/json"));
    QCOMPARE(r.header("cache-control"), QByteArray("no-cache, no-store, must-revalidate"));
    QCOMPARE(r.header("pragma"), QByteArray("no-cache"));
    // {"unchanged": true}: nobody is told, the callback does not run.
    QCOMPARE(changes.count(), 0);
    QCOMPARE(activity, 0);

    // A guest joins: the next poll brings the new version, notifies and calls back.
    const long long ana = orders->join(QStringLiteral("Ana"));
    QVERIFY(TaskWait::finished(svc()->_fetchSnapshot()));
    QCOMPARE(svc()->version, orders->version());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(activity, 1);
    QVERIFY(svc()->participants().back()["id"] == ana);
    QCOMPARE(backend->requestsTo(sync).last().body, QByteArray(R"({"version":1})"));
}

void TstGroupOrders::pollFallsBackToGet()
{
    QVERIFY(start());
    const QString sync = QStringLiteral("/api/hybrid-sessions/%1/sync").arg(orders->token());
    const QString snapshot = QStringLiteral("/api/g/%1/snapshot").arg(orders->token());
    orders->join(QStringLiteral("Ana"));

    // The POST answered 404: the GET follows in the same poll.
    orders->setRouteReply(QStringLiteral("/sync"), FakeReply::json(404, {{"message", "no"}}));
    QVERIFY(TaskWait::finished(svc()->_fetchSnapshot()));
    QCOMPARE(backend->countTo(sync), 1);
    QCOMPARE(backend->countTo(snapshot), 1);
    const RecordedRequest get = backend->requestsTo(snapshot).first();
    QCOMPARE(get.query.queryItemValue(QStringLiteral("version")), QStringLiteral("1"));
    QVERIFY(get.query.queryItemValue(QStringLiteral("_t")).toLongLong() > 1700000000000LL);
    QCOMPARE(get.headers.value("accept"), QByteArray("application/json"));
    QVERIFY(!get.headers.contains("authorization"));
    QCOMPARE(svc()->version, orders->version());

    // No stored login: the GET alone; a GET answered 500 is tried once more.
    store.values.remove(QStringLiteral("auth_token"));
    backend->clearRequests();
    orders->setRouteReply(QStringLiteral("/snapshot"), FakeReply::json(500, {{"message", "x"}}));
    QTest::ignoreMessage(QtDebugMsg, R"(HybridSession poll status 500: {"message":"x"})");
    QVERIFY(TaskWait::finished(svc()->_fetchSnapshot()));
    QCOMPARE(backend->countTo(sync), 0);
    QCOMPARE(backend->countTo(snapshot), 2);
}

void TstGroupOrders::pollNeverOverlaps()
{
    QVERIFY(start());
    const QString sync = QStringLiteral("/api/hybrid-sessions/%1/sync").arg(orders->token());
    FakeReply slow;
    slow.held = true;
    orders->setRouteReply(QStringLiteral("/sync"), slow);
    svc()->setTimings(fast()); // a tick every 100 ms from the next start of the timer
    svc()->_startRealtime(Json());
    QTRY_COMPARE(backend->heldCount(), 1);
    // Several ticks pass while the poll waits; none sends another.
    QTest::qWait(450);
    QCOMPARE(backend->countTo(sync), 1);
    orders->clearRouteReplies();
    backend->releaseHeld();
    QTRY_VERIFY(backend->countTo(sync) >= 2); // the ticks poll again once it is back
}

// ---------------------------------------------------------------- snapshots

void TstGroupOrders::applySnapshot_data()
{
    QTest::addColumn<Json>("snapshot");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<long long>("version");
    QTest::addColumn<int>("callbacks");
    QTest::addColumn<int>("participants");
    QTest::addColumn<QString>("badges"); // compact JSON of productBadges
    QTest::addColumn<QVariant>("activity"); // null: none
    QTest::newRow("new version") << j(
        R"({"version": 6, "last_activity_event": "Ana agregó Bebida", "participants": [{"id": 1}, 3, {"id": 2}]})")
                                 << true << 6LL << 1 << 2 << "{}" << QVariant("Ana agregó Bebida");
    QTest::newRow("same version") << j(R"({"version": 5, "participants": []})") << true << 5LL << 0 << 0 << "{}"
                                  << QVariant();
    QTest::newRow("no version") << j(R"({"participants": [{"id": 1}]})") << true << 5LL << 0 << 1 << "{}" << QVariant();
    QTest::newRow("version as text") << j(R"({"version": "7"})") << true << 7LL << 1 << 0 << "{}" << QVariant();
    QTest::newRow("participants not a list")
        << j(R"({"version": 6, "participants": {"id": 1}})") << true << 6LL << 1 << 0 << "{}" << QVariant();
    QTest::newRow("badge without a list") << j(
        R"({"version": 6, "product_badges": {"9": {"alias": "Ana"}, "7": [{"alias": "Leo", "quantity": 1}, "x"]}})")
                                          << true << 6LL << 1 << 0 << R"({"9":[],"7":[{"alias":"Leo","quantity":1}]})"
                                          << QVariant();
    QTest::newRow("badges not an object")
        << j(R"({"version": 6, "product_badges": [1]})") << true << 6LL << 1 << 0 << "{}" << QVariant();
    QTest::newRow("not remote") << j(R"({"version": 9})") << false << 9LL << 0 << 0 << "{}" << QVariant();
}

void TstGroupOrders::applySnapshot()
{
    QFETCH(Json, snapshot);
    QFETCH(bool, remote);
    QFETCH(long long, version);
    QFETCH(int, callbacks);
    QFETCH(int, participants);
    QFETCH(QString, badges);
    QFETCH(QVariant, activity);
    svc()->activate(j(R"({"token": "T", "version": 5, "last_activity_event": "antes", "participants": [{"id": 1}]})"));
    int calls = 0;
    svc()->onRemoteActivity = [&] { ++calls; };
    QSignalSpy changes(svc(), &HybridSessionService::changed);
    svc()->_applySnapshot(snapshot, remote);
    QCOMPARE(changes.count(), 1); // applied and told, whatever the version
    QCOMPARE(svc()->version, version);
    QCOMPARE(calls, callbacks);
    QCOMPARE(int(svc()->participants().size()), participants);
    QCOMPARE(JsonUtil::dump(svc()->productBadges), badges);
    QCOMPARE(svc()->lastActivityEvent.has_value(), activity.isValid());
    if (activity.isValid())
        QCOMPARE(*svc()->lastActivityEvent, activity.toString());
    QCOMPARE(svc()->token, std::optional<QString>(QStringLiteral("T"))); // absent: kept
}

// ---------------------------------------------------------------- socket

void TstGroupOrders::socketAddress_data()
{
    QTest::addColumn<Json>("block");
    QTest::addColumn<QString>("url"); // "" for none
    QTest::newRow("http") << j(R"({"key": "k1", "host": "rt.example", "port": 8080, "scheme": "http"})")
                          << "ws://rt.example:8080/app/k1?protocol=7&client=qt&version=1.0&flash=false";
    QTest::newRow("https") << j(R"({"key": "k1", "host": "rt.example", "port": "443", "scheme": "https"})")
                           << "wss://rt.example:443/app/k1?protocol=7&client=qt&version=1.0&flash=false";
    QTest::newRow("no scheme") << j(R"({"key": "k1", "host": "rt.example", "port": 6001})")
                               << "ws://rt.example:6001/app/k1?protocol=7&client=qt&version=1.0&flash=false";
    QTest::newRow("key with / and ?")
        << j(R"({"key": "a/b?c=1#d", "host": "rt.example", "port": 6001})")
        << "ws://rt.example:6001/app/a%2Fb%3Fc%3D1%23d?protocol=7&client=qt&version=1.0&flash=false";
    QTest::newRow("host with a path") << j(R"({"key": "k", "host": "rt.example/x?y", "port": 6001})") << "";
    QTest::newRow("no host") << j(R"({"key": "k", "port": 6001})") << "";
    QTest::newRow("port 0") << j(R"({"key": "k", "host": "rt.example", "port": 0})") << "";
    QTest::newRow("port too big") << j(R"({"key": "k", "host": "rt.example", "port": 70000})") << "";
}

void TstGroupOrders::socketAddress()
{
    QFETCH(Json, block);
    QFETCH(QString, url);
    const QUrl got = HybridSessionService::reverbUrl(block);
    QCOMPARE(got.toString(QUrl::FullyEncoded), url);
}

void TstGroupOrders::socketSubscribesAndApplies()
{
    orders->setReverb(socket->reverbBlock());
    auto cart = std::make_shared<Cart>();
    QVERIFY(start(cart));
    QTRY_COMPARE(socket->subscriptions(), QStringList({QStringLiteral("hybrid-session.") + orders->token()}));
    const QUrl asked = socket->requestUrls().first();
    QCOMPARE(asked.path(QUrl::FullyEncoded), QStringLiteral("/app/") + FakeRealtimeSocket::kKey);
    QCOMPARE(asked.query(QUrl::FullyEncoded), QStringLiteral("protocol=7&client=qt&version=1.0&flash=false"));

    // A guest's change arrives over the socket at once, the snapshot as an object...
    int activity = 0;
    svc()->onRemoteActivity = [&] { ++activity; };
    const long long ana = orders->join(QStringLiteral("Ana"));
    orders->add(ana, 201, QStringLiteral("Bebida"), 1490);
    QTRY_VERIFY(cart->items.contains(QStringLiteral("hybrid_guest_3")));
    QCOMPARE(svc()->version, orders->version());
    QVERIFY(activity >= 1);
    // ... and as JSON text.
    socket->setDataAsText(true);
    orders->add(ana, 101, QStringLiteral("Hamburguesa"), 5990);
    QTRY_VERIFY(cart->items.contains(QStringLiteral("hybrid_guest_4")));
    QCOMPARE(svc()->version, orders->version());
}

void TstGroupOrders::socketGarbageKeepsLink()
{
    orders->setReverb(socket->reverbBlock());
    QVERIFY(start());
    QTRY_COMPARE(socket->subscriptions().size(), 1);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Reverb message parse error: .+")));
    socket->sendRaw(QStringLiteral("}{ not json"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Reverb message parse error: .+")));
    socket->sendRaw(QStringLiteral(R"({"event": "session.synced", "data": "[1, 2"})"));
    // Other events, and a greeting without a token, change nothing.
    socket->sendRaw(QStringLiteral(R"({"event": "pusher_internal:subscription_succeeded", "data": "{}"})"));
    // Still open: the next push is applied.
    orders->join(QStringLiteral("Ana"));
    QTRY_COMPARE(svc()->version, orders->version());
    QCOMPARE(socket->clientCount(), 1);
    QVERIFY(svc()->socket() && svc()->socket()->state() == QAbstractSocket::ConnectedState);
}

void TstGroupOrders::socketStalledHandshake()
{
    socket->stallHandshake();
    HybridSessionService::Timings t = fast();
    t.socketConnect = 300ms;
    svc()->setTimings(t);
    orders->setReverb(socket->reverbBlock());
    QTest::ignoreMessage(QtDebugMsg, "Reverb WS unavailable, using polling fallback: timeout");
    QVERIFY(start());
    QTRY_VERIFY(!svc()->socket());
    // The poll follows the group order alone.
    QVERIFY(svc()->pollRunning());
    orders->join(QStringLiteral("Ana"));
    QTRY_COMPARE(svc()->version, orders->version());

    // A refused connection says why, and polling goes on too.
    svc()->endSessionLocal();
    socket->refuse();
    QTest::ignoreMessage(
        QtDebugMsg, QRegularExpression(QStringLiteral("^Reverb WS unavailable, using polling fallback: .+")));
    QVERIFY(start());
    QTRY_VERIFY(!svc()->socket());
    QVERIFY(svc()->pollRunning());
}

void TstGroupOrders::socketAnswersPings()
{
    // The fake pings after 150 ms of quiet and closes (4201) when no pong
    // follows (within the waits' floor: a busy machine may hold this thread,
    // which both ends share, past any short limit); the link has to outlive
    // several rounds.
    socket->setPing(150, TestWaits::kFloorMs);
    orders->setReverb(socket->reverbBlock());
    QVERIFY(start());
    QTRY_COMPARE(socket->subscriptions().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(socket->pongCount() >= 3, 30000);
    QCOMPARE(socket->clientCount(), 1);
    QVERIFY(svc()->socket() && svc()->socket()->state() == QAbstractSocket::ConnectedState);
    const Json pong = *JsonUtil::parse([&] {
        for (const QString &m : socket->received())
            if (m.contains(QLatin1String("pusher:pong")))
                return m;
        return QString();
    }());
    QCOMPARE(JsonUtil::dump(pong), QStringLiteral(R"({"event":"pusher:pong","data":{}})"));
}

// ---------------------------------------------------------------- add, removal, binding

void TstGroupOrders::removalAndAdd()
{
    auto cart = std::make_shared<Cart>();
    QVERIFY(start(cart));
    const long long ana = orders->join(QStringLiteral("Ana"));
    orders->add(ana, 201, QStringLiteral("Bebida"), 1490);
    QVERIFY(TaskWait::finished(svc()->_fetchSnapshot()));
    QCOMPARE(svc()->participants().size(), size_t(2));
    int activity = 0;
    svc()->onRemoteActivity = [&] { ++activity; };
    const QString removal = QStringLiteral("/api/hybrid-sessions/%1/participants/%2").arg(orders->token()).arg(ana);

    // Answered 201: the reply is not applied.
    orders->setRouteReply(QStringLiteral("/participants"), FakeReply {201, {}});
    QVERIFY(TaskWait::finished(svc()->kickParticipant(ana)));
    QCOMPARE(backend->requestsTo(removal).size(), 1);
    QCOMPARE(backend->requestsTo(removal).first().method, QByteArray("DELETE"));
    QCOMPARE(backend->requestsTo(removal).first().header("authorization"), QByteArray("Bearer tok-123"));
    QCOMPARE(svc()->participants().size(), size_t(2));

    // Answered 200: applied at once, the guest's lines leave the cart; not remote activity.
    orders->clearRouteReplies();
    const long long leo = orders->join(QStringLiteral("Leo"));
    orders->add(leo, 101, QStringLiteral("Hamburguesa"), 5990);
    QVERIFY(TaskWait::finished(svc()->_fetchSnapshot()));
    QVERIFY(cart->items.contains(QStringLiteral("hybrid_guest_5")));
    activity = 0;
    QVERIFY(TaskWait::finished(svc()->kickParticipant(leo)));
    QCOMPARE(svc()->participants().size(), size_t(1));
    QVERIFY(!cart->items.contains(QStringLiteral("hybrid_guest_5")));
    QCOMPARE(activity, 0);

    // The kiosk's add answered 201 applies its snapshot, without the callback.
    QVERIFY(TaskWait::finished(svc()->syncHostAddProduct(101, 5990)));
    QCOMPARE(svc()->version, orders->version());
    QCOMPARE(activity, 0);
}

void TstGroupOrders::bindCart()
{
    // No group order: only kept.
    auto first = std::make_shared<Cart>();
    int calls = 0;
    svc()->bindCart(first, [&] { ++calls; });
    QVERIFY(svc()->cart.lock() == first);
    QVERIFY(svc()->onRemoteActivity);
    QCOMPARE(backend->requests().size(), 0);

    // Running: the cart takes the guests' lines at once and one poll starts.
    QVERIFY(start());
    const long long ana = orders->join(QStringLiteral("Ana"));
    orders->add(ana, 201, QStringLiteral("Bebida"), 1490);
    QVERIFY(TaskWait::finished(svc()->_fetchSnapshot()));
    auto second = std::make_shared<Cart>();
    const int polls = backend->countTo(QStringLiteral("/api/hybrid-sessions/%1/sync").arg(orders->token()));
    svc()->bindCart(second, [&] { ++calls; });
    QVERIFY(second->items.contains(QStringLiteral("hybrid_guest_3")));
    QTRY_COMPARE(backend->countTo(QStringLiteral("/api/hybrid-sessions/%1/sync").arg(orders->token())), polls + 1);

    // A cart that went with its screens is never written.
    second.reset();
    QVERIFY(svc()->cart.expired());
    orders->add(ana, 101, QStringLiteral("Hamburguesa"), 5990);
    // A poll already on its way (a slow machine) may have asked before the
    // add, and a poll asked for meanwhile does nothing: the next one, driven
    // here rather than left to the minute-long period, brings the version.
    QTRY_VERIFY_WITH_TIMEOUT(svc()->version == orders->version() || (svc()->_fetchSnapshot(), false), 30000);
}

// ---------------------------------------------------------------- replies after the end

void TstGroupOrders::lateRepliesDropped()
{
    auto cart = std::make_shared<Cart>();
    QVERIFY(start(cart));
    const QString oldToken = orders->token();
    const long long ana = orders->join(QStringLiteral("Ana"));
    orders->add(ana, 201, QStringLiteral("Bebida"), 1490);
    // The poll, the add and the status of the first group order all wait...
    FakeReply held;
    held.held = true;
    held.status = 200;
    orders->setRouteReply(QStringLiteral("/sync"), held);
    orders->setRouteReply(QStringLiteral("/status"), held);
    FakeReply heldAdd = held;
    heldAdd.status = 201;
    orders->setRouteReply(QStringLiteral("/items"), heldAdd);
    auto poll = svc()->_fetchSnapshot();
    auto add = svc()->syncHostAddProduct(101, 5990);
    auto status = svc()->setStatus(QStringLiteral("checkout"));
    QTRY_COMPARE(backend->heldCount(), 3);

    // ... while it ends here and a new one starts with a new cart.
    svc()->endSessionLocal();
    orders->clearRouteReplies();
    auto newCart = std::make_shared<Cart>();
    QVERIFY(start(newCart));
    QVERIFY(orders->token() != oldToken);
    const long long newVersion = svc()->version;
    QSignalSpy changes(svc(), &HybridSessionService::changed);

    backend->releaseHeld();
    QVERIFY(TaskWait::finished(std::move(poll)));
    QVERIFY(TaskWait::finished(std::move(add)));
    QVERIFY(TaskWait::finished(std::move(status)));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(svc()->token, std::optional<QString>(orders->token()));
    QCOMPARE(svc()->version, newVersion);
    QCOMPARE(svc()->status, QStringLiteral("active"));
    QVERIFY(newCart->items.isEmpty()); // no item of the other group
    QVERIFY(!cart->items.contains(QStringLiteral("hybrid_guest_3")));

    // A socket that connects after its group order ended is closed, not kept.
    svc()->endSessionLocal();
    socket->stallHandshake();
    orders->setReverb(socket->reverbBlock());
    QVERIFY(start());
    QVERIFY(svc()->socket());
    svc()->endSessionLocal();
    QVERIFY(!svc()->socket());
}

void TstGroupOrders::nothingAfterPaid()
{
    QVERIFY(start());
    const QString path = QStringLiteral("/api/hybrid-sessions/%1/status").arg(orders->token());
    FakeReply slow;
    slow.held = true;
    orders->setRouteReply(QStringLiteral("/status"), slow);
    svc()->setStatus(QStringLiteral("paid"));
    QTRY_COMPARE(backend->heldCount(), 1);
    // The welcome screen opens while "paid" is under way.
    QVERIFY(TaskWait::finished(svc()->setStatus(QStringLiteral("cancelled"))));
    QCOMPARE(backend->countTo(path), 1);
    QCOMPARE(backend->requestsTo(path).first().body, QByteArray(R"({"status":"paid"})"));
    orders->clearRouteReplies();
    backend->releaseHeld();
    QTRY_COMPARE(svc()->status, QStringLiteral("paid"));
    QVERIFY(TaskWait::finished(svc()->setStatus(QStringLiteral("active"))));
    QCOMPARE(backend->countTo(path), 1);

    // A new group order may be given statuses again.
    svc()->endSessionLocal();
    QVERIFY(start());
    QVERIFY(TaskWait::finished(svc()->setStatus(QStringLiteral("checkout"))));
    QCOMPARE(svc()->status, QStringLiteral("checkout"));
}

void TstGroupOrders::tokenIsOnePathSegment()
{
    orders->setNextToken(QStringLiteral("a/b?c=1#x"));
    QVERIFY(start());
    QCOMPARE(svc()->token, std::optional<QString>(QStringLiteral("a/b?c=1#x")));
    QVERIFY(TaskWait::finished(svc()->_fetchSnapshot()));
    QVERIFY(TaskWait::finished(svc()->setStatus(QStringLiteral("checkout"))));
    QVERIFY(TaskWait::finished(svc()->syncHostAddProduct(101, 5990)));
    QVERIFY(TaskWait::finished(svc()->kickParticipant(7)));
    store.values.remove(QStringLiteral("auth_token"));
    QVERIFY(TaskWait::finished(svc()->_fetchSnapshot()));
    QStringList paths;
    for (const RecordedRequest &r : backend->requests())
        paths << r.path;
    paths.removeFirst(); // the start
    QCOMPARE(paths,
        QStringList({QStringLiteral("/api/hybrid-sessions/a%2Fb%3Fc%3D1%23x/sync"),
            QStringLiteral("/api/hybrid-sessions/a%2Fb%3Fc%3D1%23x/status"),
            QStringLiteral("/api/hybrid-sessions/a%2Fb%3Fc%3D1%23x/items"),
            QStringLiteral("/api/hybrid-sessions/a%2Fb%3Fc%3D1%23x/participants/7"),
            QStringLiteral("/api/g/a%2Fb%3Fc%3D1%23x/snapshot")}));
    QCOMPARE(svc()->status, QStringLiteral("checkout")); // the fake found its group order under that token
}

void TstGroupOrders::checkoutKeptThroughPayment()
{
    QVERIFY(start());
    const QString path = QStringLiteral("/api/hybrid-sessions/%1/status").arg(orders->token());
    QVERIFY(TaskWait::finished(svc()->setStatus(QStringLiteral("checkout"))));
    // A payment that ends with its sale sends nothing here.
    svc()->beginPayment();
    svc()->endPayment(/*paid=*/true);
    // One that ends without a sale puts the group order back to "active".
    svc()->beginPayment();
    QVERIFY(svc()->paymentInProgress());
    svc()->endPayment(/*paid=*/false);
    QVERIFY(!svc()->paymentInProgress());
    QTRY_COMPARE(backend->countTo(path), 2);
    QCOMPARE(backend->requestsTo(path).last().body, QByteArray(R"({"status":"active"})"));
    QTRY_COMPARE(svc()->status, QStringLiteral("active"));
    QCOMPARE(backend->countTo(path), 2);

    // A snapshot during a payment still rewrites the live cart.
    svc()->beginPayment();
    const long long ana = orders->join(QStringLiteral("Ana"));
    orders->add(ana, 201, QStringLiteral("Bebida"), 1490);
    auto cart = std::make_shared<Cart>();
    svc()->bindCart(cart, nullptr); // its poll brings the guest's line
    QTRY_VERIFY(cart->items.contains(QStringLiteral("hybrid_guest_3")));
    svc()->endPayment(true);
}

void TstGroupOrders::endSessionLocalClosesSocket()
{
    orders->setReverb(socket->reverbBlock());
    QVERIFY(start());
    QTRY_COMPARE(socket->subscriptions().size(), 1);
    svc()->totemLabel = QStringLiteral("Tótem Norte");
    svc()->endSessionLocal();
    QVERIFY(!svc()->socket());
    QVERIFY(!svc()->pollRunning());
    QTRY_COMPARE(socket->clientCount(), 0); // the server saw it close
    QCOMPARE(svc()->totemLabel, QStringLiteral("Tótem Norte"));
    // Nothing more arrives from that group order.
    const long long before = svc()->version;
    orders->join(QStringLiteral("Ana"));
    QTest::qWait(100);
    QCOMPARE(svc()->version, before);
}

QTEST_MAIN(TstGroupOrders)
#include "tst_group_orders.moc"
