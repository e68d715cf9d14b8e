// Card payment on the serial terminal: the flow's fault table against the
// fake terminal (a pty) and the fake backend, the sale request's amount and
// limits, the BancoEstado recovery, one payment at a time, and the screen
// (its three views, its buttons tapped through the window, back refused, the
// idle supervisor held).
#include "app_config.h"
#include "cart.h"
#include "fake_backend.h"
#include "fake_terminal.h"
#include "fake_usb_layer.h"
#include "home_page.h"
#include "inactivity_timer_provider.h"
#include "pago_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/serial_link.h"
#include "screen_test_util.h"
#include "services/hybrid_session_service.h"
#include "services/payment_pages.h"
#include "services/pos_service.h"
#include "services/sale_reply_collector.h"
#include "services/terminal_frame.h"
#include "success_stub.h"
#include "tap.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(QList<FakeReply>)

namespace {

enum class Terminal { Approve, Decline05, Silent, NotListed, WriteFails, LateApproval, Unplug };
enum class During { Nothing, CloseScreen, NewOrder, StoreReadsFail, StoreWritesFail };

PosService::Durations posDurations()
{
    PosService::Durations d;
    d.watchdog = 1h; // the tests connect the link themselves
    d.keepAlive = 1h;
    d.handshake = 20ms;
    d.settleAfterConnected = 10ms;
    d.settleAfterIdle = 10ms;
    return d;
}

CardPaymentFlow::Durations fast(std::chrono::milliseconds limit = 15s)
{
    CardPaymentFlow::Durations d;
    d.responseLimit = limit;
    d.debounce = 60ms;
    d.silentAckWait = 300ms;
    d.unblockPollDelay = 100ms;
    d.unblockResendDelay = 150ms;
    d.successView = 20ms;
    d.lateReplyWindow = 4s;
    return d;
}

QCoro::Task<> recordReceipt(QList<CardReceipt> *out, CardReceipt r)
{
    out->append(std::move(r));
    co_return;
}

int estado(const Json &body)
{
    return int(JsonUtil::readInt(JsonUtil::member(body, "estado")).value_or(-1));
}

struct Seen;

// A kiosk with its store, backend, terminal link and navigator, and a cart
// of 19448 pesos (two lines and a tip).
struct Rig
{
    MemoryStore store;
    FakeBackend backend;
    FakeTerminal terminal;
    SerialLink link;
    PosService pos {&link, posDurations()};
    OfflineSyncService sync;
    QList<CardReceipt> receipts;
    QList<OrderSuccessArgs> successes;
    int unauthorized = 0;
    bool listed = true;
    std::shared_ptr<Cart> cart = std::make_shared<Cart>();
    QWidget window;
    Navigator *nav = nullptr;
    QPointer<QWidget> screen; // stands for the payment screen in flow tests

    explicit Rig(QSize size = QSize(1280, 720))
    {
        ScreenTest::loadFonts();
        Storage::setStore(&store);
        store.values[QStringLiteral("auth_token")] = QStringLiteral("tok");
        store.values[QStringLiteral("configuraciones")] = QStringLiteral(R"([{"modulo_dte":1,"cash":"0"}])");
        store.values[QStringLiteral("categoriasProductos")]
            = QStringLiteral(R"([{"categoria_nombre":"Hamburguesas"}])");
        store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("7");
        store.values[QStringLiteral("comprador")] = QStringLiteral("Ana");
        store.values[QStringLiteral("servir_llevar")] = QStringLiteral("para_llevar");
        store.values[QStringLiteral("device_uuid")] = QStringLiteral("uuid-1");
        [this] { QVERIFY(backend.start()); }();
        backend.set("POST", FakeBackend::kStoreVentaPath, FakeReply::json(500, Json {{"error", "no scripted"}}));
        AppConfig::setBaseUrl(backend.baseUrl());
        const QString url = backend.baseUrl();
        OfflineSyncService::setBaseUrlProvider([url] { return url; });
        OfflineSyncService::setUnauthorizedHandler([this] { ++unauthorized; });
        OfflineSyncService::Timing t;
        t.queueInterval = 1h;
        // An answer that comes must not race a short limit on a busy
        // machine; only a test whose backend stays silent shortens it.
        t.exchangeTimeout = std::chrono::milliseconds(TestWaits::kFloorMs);
        t.firstRetryDelay = 5ms;
        t.secondRetryDelay = 5ms;
        sync.setTiming(t);
        link.setLister(
            [this] { return listed ? QList<SerialDeviceInfo> {terminal.deviceInfo()} : QList<SerialDeviceInfo> {}; });
        pos.init();
        CardPaymentFlow::setDefaultDeps(deps());
        PayTest::recordSuccessesInStead(&successes);

        cart->addUniqueItemWithAdicionales(QStringLiteral("a"), 101, QStringLiteral("Hamburguesa"), {}, {}, 5990, {},
            Json::object(), Json::object(), 2, QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
        cart->addUniqueItemWithAdicionales(QStringLiteral("b"), 201, QStringLiteral("Papas"), {}, {}, 5968, {},
            Json::object(), Json::object(), 1, QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
        cart->propina = 1500; // 17948 + 1500 = 19448

        window.resize(size);
        nav = new Navigator(&window);
        nav->resize(size);
        nav->pushAndRemoveAll(named(new QLabel(QStringLiteral("ordering")), "HomeStub"));
        nav->push(named(new QLabel(QStringLiteral("cart")), "CartStub"));
        window.show();
        [this] { QVERIFY(QTest::qWaitForWindowExposed(&window)); }();
    }
    ~Rig()
    {
        // No flow outlives the fakes it talks to: a flow still waiting for a
        // late reply lets it go.
        const auto released = [] {
            PaymentFlowService::instance().claimTerminal(nullptr);
            return PaymentFlowService::instance().flows().isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(released(), 20000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PaymentPages::resetFactory();
        CardPaymentFlow::setDefaultDeps({});
        OfflineSyncService::setBaseUrlProvider({});
        OfflineSyncService::setUnauthorizedHandler({});
        delete nav;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Storage::setStore(nullptr);
    }
    static QWidget *named(QWidget *w, const char *name)
    {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }

    CardPaymentFlow::Deps deps(CardPaymentFlow::Durations d = fast())
    {
        CardPaymentFlow::Deps out;
        out.pos = &pos;
        out.sync = &sync;
        out.print = [this](CardReceipt r) { return recordReceipt(&receipts, std::move(r)); };
        out.durations = d;
        return out;
    }
    bool connectTerminal() { return QCoro::waitFor(pos.connect(terminal.deviceInfo(), 115200)); }
    // For a backend scripted to stay silent: the limit that ends its exchange.
    void shortenExchangeLimit()
    {
        OfflineSyncService::Timing t = sync.timing();
        t.exchangeTimeout = 500ms;
        sync.setTiming(t);
    }

    // A flow over a screen stand-in pushed on the navigator.
    CardPaymentFlow *startFlow(CardPaymentFlow::Deps d, const QString &gateway = QStringLiteral("transbank_pos"))
    {
        auto *s = named(new QLabel(QStringLiteral("pago")), "PagoStub");
        nav->push(s);
        screen = s;
        auto *flow = new CardPaymentFlow(cart, 115200, gateway, std::move(d));
        flow->attachScreen(s);
        PaymentFlowService::instance().start(flow);
        return flow;
    }

    // A flow whose terminal stays silent, followed (when seen is given) to
    // the moment it listens for a late reply past its limit; the terminal
    // is connected already.
    QPointer<CardPaymentFlow> listeningFlow(std::chrono::milliseconds limit, Seen *seen = nullptr);

    QList<Json> bodiesWith(int e) const
    {
        QList<Json> out;
        for (const Json &b : backend.storeVentaBodies())
            if (estado(b) == e)
                out << b;
        return out;
    }
    int queuedPaid() const
    {
        int n = 0;
        for (const Json &e : sync.getPendingQueue())
            n += estado(e) == 0 ? 1 : 0;
        return n;
    }
};

// What a flow showed, recorded as it changed (the flow is deleted at its end).
struct Seen
{
    QList<PaymentFlow::View> views;
    std::optional<QString> message;
    QString orderNumber;
    bool settled = false;
    bool finished = false;

    void follow(PaymentFlow *flow)
    {
        QObject::connect(flow, &PaymentFlow::changed, flow, [this, flow] {
            views << flow->view();
            message = flow->errorMessage();
            if (!flow->orderNumber().isEmpty())
                orderNumber = flow->orderNumber();
        });
        QObject::connect(flow, &PaymentFlow::settled, flow, [this] { settled = true; });
        QObject::connect(flow, &PaymentFlow::finished, flow, [this] { finished = true; });
    }
    PaymentFlow::View last() const { return views.isEmpty() ? PaymentFlow::View::Processing : views.last(); }
    // No error view ever follows an approval.
    bool noErrorAfterSuccess() const
    {
        const qsizetype s = views.indexOf(PaymentFlow::View::Success);
        return s < 0 || views.indexOf(PaymentFlow::View::Error, s) < 0;
    }
};

QPointer<CardPaymentFlow> Rig::listeningFlow(std::chrono::milliseconds limit, Seen *seen)
{
    terminal.setSaleReply(FakeTerminal::SaleReply::Silent);
    CardPaymentFlow::Durations d = fast(limit);
    d.lateReplyWindow = 60s;
    QPointer<CardPaymentFlow> flow = startFlow(deps(d));
    if (seen)
        seen->follow(flow);
    if (!QTest::qWaitFor([&flow] { return flow && flow->isListeningLate(); }, TestWaits::kFloorMs))
        return {};
    return flow;
}

FakeReply ok105()
{
    return FakeBackend::storeVentaAccepted(105, 4242, QStringLiteral("https://dte.example/105.pdf"));
}
FakeReply e500()
{
    return FakeReply::json(500, Json {{"error", "boom"}});
}
FakeReply e401()
{
    return FakeReply::json(401, Json {{"message", "Unauthenticated"}});
}
QList<FakeReply> times(int n, const FakeReply &r)
{
    return QList<FakeReply>(n, r);
}

} // namespace

class TstPagoPage : public QObject
{
    Q_OBJECT
private slots:
    void faultTable_data();
    void faultTable();
    void terminalReplies_data();
    void terminalReplies();
    void saleRequestAmount();
    void amountBelowMinimumWritesNothing();
    void bancoEstadoRecovery();
    void noRecoveryWhenAcknowledgedOrOnTransbank();
    void oneCardPaymentAtATime();
    void paymentsOfTheOrderWaitWhileALateReplyMayCome_data();
    void paymentsOfTheOrderWaitWhileALateReplyMayCome();
    void anotherOrdersCardPaymentWaits();
    void approvalCompletedAtTheLimit();
    void terminalSilentThroughTheLateWindow();
    void saleIsStoredAheadOfEachStep();
    void unresolvedSaleAtStart();
    void replyCutAfterItsHeader();
    void receiptPrintsTheOrdersOwnBuyer();
    void orderCopyIsReadOffTheUiThread();
    void receiptReachesThePrinterOrNot();
    void groupOrderMarkDuringThePayment();

    void screenViewsFit_data();
    void screenViewsFit();
    void volverAlCarritoDoubleTap();
    void anularCompraDoubleTap();
    void backIsRefused();
    void idleSupervisorIsHeld();
    void waitingForTheTerminalScreen();
};

// ---- the fault table ------------------------------------------------------------

void TstPagoPage::faultTable_data()
{
    QTest::addColumn<QList<FakeReply>>("script"); // "/api/storeVenta2", call by call
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<int>("terminal");
    QTest::addColumn<int>("during");
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("message"); // "-" for the default text
    QTest::addColumn<int>("saleFrames");
    QTest::addColumn<bool>("approved");
    QTest::addColumn<bool>("finalAccepted");
    QTest::addColumn<int>("queued");
    QTest::addColumn<QString>("orderNumber");
    QTest::addColumn<bool>("orderCurrent"); // cart emptied, keys deleted, success screen shown

    const int ok = int(PaymentFlow::View::Success);
    const int err = int(PaymentFlow::View::Error);
    const auto T = [](Terminal t) { return int(t); };
    const auto D = [](During d) { return int(d); };
    const QString declined = QStringLiteral("Pago no aprobado: No existe transacción para anular");

    QTest::newRow("approved") << QList<FakeReply> {ok105(), ok105()} << "" << T(Terminal::Approve) << D(During::Nothing)
                              << ok << "" << 1 << true << true << 0 << "0000105" << true;
    QTest::newRow("first 500, no id") << times(3, e500()) << "" << T(Terminal::Approve) << D(During::Nothing) << err
                                      << "-" << 0 << false << false << 0 << "" << false;
    QTest::newRow("first 401, no id") << QList<FakeReply> {e401()} << "" << T(Terminal::Approve) << D(During::Nothing)
                                      << err << "-" << 0 << false << false << 0 << "" << false;
    QTest::newRow("first silent, no id") << times(3, FakeReply::silence()) << "" << T(Terminal::Approve)
                                         << D(During::Nothing) << err << "-" << 0 << false << false << 0 << "" << false;
    QTest::newRow("first 500, stored id")
        << times(3, e500()) + QList<FakeReply> {FakeBackend::storeVentaAccepted(106, 77)} << "105"
        << T(Terminal::Approve) << D(During::Nothing) << ok << "" << 1 << true << true << 0 << "0000106" << true;
    QTest::newRow("first 401, stored id")
        << QList<FakeReply> {e401(), ok105()} << "105" << T(Terminal::Approve) << D(During::Nothing) << ok << "" << 1
        << true << true << 0 << "0000105" << true;
    QTest::newRow("first silent, stored id")
        << times(3, FakeReply::silence()) + QList<FakeReply> {ok105()} << "105" << T(Terminal::Approve)
        << D(During::Nothing) << ok << "" << 1 << true << true << 0 << "0000105" << true;
    QTest::newRow("terminal not connected")
        << QList<FakeReply> {ok105()} << "" << T(Terminal::NotListed) << D(During::Nothing) << err
        << CardPaymentFlow::kConnectMessage << 0 << false << false << 0 << "" << false;
    QTest::newRow("write fails") << QList<FakeReply> {ok105()} << "" << T(Terminal::WriteFails) << D(During::Nothing)
                                 << err << CardPaymentFlow::kWriteMessage << 0 << false << false << 0 << "" << false;
    QTest::newRow("declined") << QList<FakeReply> {ok105()} << "" << T(Terminal::Decline05) << D(During::Nothing) << err
                              << declined << 1 << false << false << 0 << "" << false;
    QTest::newRow("silence to the limit")
        << QList<FakeReply> {ok105()} << "" << T(Terminal::Silent) << D(During::Nothing) << err
        << CardPaymentFlow::kLimitMessage << 1 << false << false << 0 << "" << false;
    QTest::newRow("unplugged mid-sale") << QList<FakeReply> {ok105()} << "" << T(Terminal::Unplug) << D(During::Nothing)
                                        << err << CardPaymentFlow::kLimitMessage << 1 << false << false << 0 << ""
                                        << false;
    QTest::newRow("approved, final fails")
        << QList<FakeReply> {ok105()} + times(3, e500()) << "" << T(Terminal::Approve) << D(During::Nothing) << ok << ""
        << 1 << true << false << 1 << "0000105" << true;
    QTest::newRow("first and final fail, stored id")
        << times(6, e500()) << "105" << T(Terminal::Approve) << D(During::Nothing) << ok << "" << 1 << true << false
        << 1 << "0000105" << true;
    QTest::newRow("approved, store reads fail")
        << QList<FakeReply> {ok105(), ok105()} << "" << T(Terminal::Approve) << D(During::StoreReadsFail) << ok << ""
        << 1 << true << true << 0 << "0000105" << true;
    QTest::newRow("approval after the limit")
        << QList<FakeReply> {ok105(), ok105()} << "" << T(Terminal::LateApproval) << D(During::Nothing) << ok << "" << 1
        << true << true << 0 << "0000105" << true;
    QTest::newRow("screen closed mid-wait")
        << QList<FakeReply> {ok105(), ok105()} << "" << T(Terminal::Approve) << D(During::CloseScreen) << ok << "" << 1
        << true << true << 0 << "0000105" << true;
    QTest::newRow("new order mid-wait") << QList<FakeReply> {ok105(), ok105()} << "" << T(Terminal::Approve)
                                        << D(During::NewOrder) << ok << "" << 1 << true << true << 0 << "0000105"
                                        << false;
    QTest::newRow("queue cannot be written")
        << QList<FakeReply> {ok105()} + times(3, e500()) << "" << T(Terminal::Approve) << D(During::StoreWritesFail)
        << ok << "" << 1 << true << false << 0 << "0000105" << true;
}

void TstPagoPage::faultTable()
{
    QFETCH(QList<FakeReply>, script);
    QFETCH(QString, storedId);
    QFETCH(int, terminal);
    QFETCH(int, during);
    QFETCH(int, view);
    QFETCH(QString, message);
    QFETCH(int, saleFrames);
    QFETCH(bool, approved);
    QFETCH(bool, finalAccepted);
    QFETCH(int, queued);
    QFETCH(QString, orderNumber);
    QFETCH(bool, orderCurrent);

    Rig rig;
    if (!storedId.isEmpty())
        rig.store.values[QStringLiteral("venta_id")] = storedId;
    rig.backend.scriptStoreVenta(script);
    if (std::any_of(script.begin(), script.end(), [](const FakeReply &r) { return r.silent; }))
        rig.shortenExchangeLimit();

    const auto t = Terminal(terminal);
    std::chrono::milliseconds limit = 15s;
    switch (t) {
    case Terminal::Approve:
        break;
    case Terminal::Decline05:
        rig.terminal.setSaleReply(FakeTerminal::SaleReply::Decline);
        rig.terminal.setDeclineCode(QStringLiteral("05"));
        break;
    case Terminal::Silent:
        rig.terminal.setSaleReply(FakeTerminal::SaleReply::Silent);
        limit = 800ms;
        break;
    case Terminal::NotListed:
        rig.listed = false;
        break;
    case Terminal::WriteFails:
        break;
    case Terminal::LateApproval:
        rig.terminal.setSaleReplyDelay(2500);
        limit = 800ms;
        break;
    case Terminal::Unplug:
        rig.terminal.setSaleReply(FakeTerminal::SaleReply::UnplugMidSale);
        limit = 800ms;
        break;
    }
    if (t != Terminal::NotListed)
        QVERIFY(rig.connectTerminal());
    if (t == Terminal::WriteFails)
        rig.link.close(); // the port is gone, the service has not heard yet

    const auto d = During(during);
    if (d != During::Nothing)
        rig.terminal.setSaleReplyDelay(300);
    QObject::connect(&rig.terminal, &FakeTerminal::frameReceived, &rig.terminal, [&rig, d](const QString &text) {
        if (!text.startsWith(QLatin1String("0200|")))
            return;
        switch (d) {
        case During::Nothing:
            break;
        case During::CloseScreen:
            rig.nav->pop();
            break;
        case During::NewOrder:
            PaymentFlowService::instance().beginNewOrder();
            break;
        case During::StoreReadsFail:
            rig.store.failReads = true;
            break;
        case During::StoreWritesFail:
            rig.store.failWrites = true;
            break;
        }
    });

    CardPaymentFlow::Durations durations = fast(limit);
    if (t == Terminal::LateApproval)
        durations.lateReplyWindow = 60s; // the late approval comes within it, however slow the machine
    QPointer<CardPaymentFlow> flow = rig.startFlow(rig.deps(durations));
    Seen seen;
    seen.follow(flow);
    if (approved)
        QTRY_VERIFY_WITH_TIMEOUT(seen.finished && rig.receipts.size() >= 1, 20000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(seen.settled, 20000);
    rig.store.failReads = false;
    rig.store.failWrites = false;

    QCOMPARE(int(seen.last()), view);
    if (view == int(PaymentFlow::View::Error))
        QCOMPARE(seen.message.value_or(QStringLiteral("-")), message);
    QVERIFY(seen.noErrorAfterSuccess() || t == Terminal::LateApproval);
    QCOMPARE(rig.terminal.framesWith(QStringLiteral("0200|")), saleFrames);
    QVERIFY(!rig.pos.isProcessingSale()); // the busy mark is always released

    // One paid registration (sent or queued) and one receipt per approval.
    const QList<Json> paid = rig.bodiesWith(0);
    const bool accepted = !paid.isEmpty() && finalAccepted;
    QCOMPARE(accepted, finalAccepted);
    QCOMPARE(rig.queuedPaid(), queued);
    QCOMPARE(rig.receipts.size(), approved ? 1 : 0);
    if (!approved)
        QVERIFY(paid.isEmpty());
    if (approved) {
        QCOMPARE(seen.orderNumber, orderNumber);
        QCOMPARE(rig.receipts.first().ticketNumber, orderNumber);
        QCOMPARE(rig.receipts.first().medioPago, QStringLiteral("Transbank"));
        QCOMPARE(rig.receipts.first().total, 19448);
        QVERIFY(rig.receipts.first().pago.voucherText.has_value());
        // The paid registration carries the order as copied at the start.
        const Json &body = paid.isEmpty() ? rig.sync.getPendingQueue().front() : paid.first();
        QCOMPARE(JsonUtil::textForm(JsonUtil::member(body, "comprador")), QStringLiteral("Ana"));
        QCOMPARE(JsonUtil::textForm(JsonUtil::member(body, "IdSucursal")), QStringLiteral("7"));
        QCOMPARE(JsonUtil::readInt(JsonUtil::member(body, "servir_llevar")), 1);
        QCOMPARE(JsonUtil::readInt(JsonUtil::member(body, "total")), 19448);
        QCOMPARE(JsonUtil::readInt(JsonUtil::member(body, "medio")), 2);
        QCOMPARE(JsonUtil::readInt(JsonUtil::member(body, "tipo_dte")), 39);
        if (!storedId.isEmpty() || !rig.bodiesWith(9).isEmpty())
            QVERIFY(!JsonUtil::member(body, "id").is_null());
    }
    // Charged only once a first registration succeeded or an id was stored.
    if (saleFrames > 0)
        QVERIFY(!storedId.isEmpty() || rig.bodiesWith(9).size() == 1);

    QCOMPARE(rig.successes.size(), approved && orderCurrent ? 1 : 0);
    QCOMPARE(rig.cart->items.isEmpty(), approved && orderCurrent);
    QCOMPARE(rig.store.values.contains(QStringLiteral("comprador")), !(approved && orderCurrent));
    if (approved && orderCurrent) {
        const OrderSuccessArgs &a = rig.successes.first();
        QCOMPARE(a.orderNumber, orderNumber);
        QCOMPARE(a.comprador, std::optional<QString>(QStringLiteral("Ana")));
        QCOMPARE(a.servirLlevar, 1);
        QVERIFY(a.paid);
        QCOMPARE(a.saleNotRecorded, d == During::StoreWritesFail);
        QCOMPARE(a.folio.has_value(), finalAccepted);
        QVERIFY(!rig.store.values.contains(QStringLiteral("venta_id")) || d == During::StoreReadsFail);
        QCOMPARE(rig.nav->top()->objectName(), QStringLiteral("OrderSuccessStub"));
    }
    if (!approved && !storedId.isEmpty())
        QCOMPARE(rig.store.values.value(QStringLiteral("venta_id")), storedId); // kept for the next attempt
}

// ---- the terminal's ways of answering ------------------------------------------

void TstPagoPage::terminalReplies_data()
{
    QTest::addColumn<int>("ackDelay");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("withoutEtx");
    QTest::newRow("ACK with the reply") << 0 << 0 << false;
    QTest::newRow("no ACK at all") << -1 << 0 << false;
    QTest::newRow("ACK after the reply") << 400 << 0 << false;
    QTest::newRow("reply in chunks without ETX") << 0 << 9 << true;
}

void TstPagoPage::terminalReplies()
{
    QFETCH(int, ackDelay);
    QFETCH(int, chunk);
    QFETCH(bool, withoutEtx);
    Rig rig;
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    rig.terminal.setSaleAckDelay(ackDelay);
    rig.terminal.setChunkSize(chunk);
    rig.terminal.setReplyWithoutEtx(withoutEtx);
    QVERIFY(rig.connectTerminal());
    const int acksBefore = rig.terminal.acksReceived();
    // A reply without ETX is taken once the terminal has been quiet for a
    // while. That quiet time ends once the whole reply is in (the flow's own
    // timer, brought due): a busy machine's pause between two pieces cannot
    // end it early.
    CardPaymentFlow::Durations d = fast();
    const std::chrono::milliseconds quiet = std::chrono::minutes(10);
    if (withoutEtx)
        d.debounce = quiet;
    QPointer<CardPaymentFlow> flow = rig.startFlow(rig.deps(d));
    if (withoutEtx) {
        auto heard = std::make_shared<QByteArray>();
        QObject::connect(&rig.pos, &PosService::onMessage, &rig.pos, [heard, flow, quiet](const QByteArray &piece) {
            *heard += piece;
            if (QString::fromLatin1(*heard).contains(FakeTerminal::approvalText(19448)))
                TestWaits::bringDue(flow, quiet);
        });
    }
    Seen seen;
    seen.follow(flow);
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    QCOMPARE(seen.last(), PaymentFlow::View::Success);
    QCOMPARE(rig.receipts.size(), 1);
    QCOMPARE(rig.receipts.first().pago.authCode, std::optional<QString>(QStringLiteral("AUT123")));
    // The kiosk's ACK reaches the terminal once the terminal has read it,
    // which a busy machine may leave until after the flow has ended.
    QTRY_COMPARE(rig.terminal.acksReceived() - acksBefore, 1);
    // The late ACK, if any, has come by now and brought no second one.
    if (ackDelay > 0)
        QTest::qWait(ackDelay);
    QCOMPARE(rig.terminal.acksReceived() - acksBefore, 1);
}

// ---- the sale request ---------------------------------------------------------------

void TstPagoPage::saleRequestAmount()
{
    Rig rig;
    rig.cart->clearCart();
    rig.cart->addUniqueItemWithAdicionales(QStringLiteral("x"), 5, QStringLiteral("Plato"), {}, {}, 9870.6, {},
        Json::object(), Json::object(), 1, QStringLiteral("1"), std::nullopt, std::nullopt, std::nullopt);
    rig.cart->propina = 500;
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    QVERIFY(rig.connectTerminal());
    Seen seen;
    seen.follow(rig.startFlow(rig.deps()));
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    QCOMPARE(rig.terminal.frames().filter(QStringLiteral("0200|")), QStringList {QStringLiteral("0200|10370|0|1|0")});
    for (const Json &b : rig.backend.storeVentaBodies())
        QCOMPARE(JsonUtil::readInt(JsonUtil::member(b, "total")), 10370);
    QCOMPARE(rig.receipts.first().total, 10370);
}

void TstPagoPage::amountBelowMinimumWritesNothing()
{
    Rig rig;
    rig.cart->clearCart();
    rig.cart->addUniqueItemWithAdicionales(QStringLiteral("x"), 5, QStringLiteral("Chicle"), {}, {}, 49, {},
        Json::object(), Json::object(), 1, QStringLiteral("1"), std::nullopt, std::nullopt, std::nullopt);
    rig.backend.scriptStoreVenta({ok105()});
    QVERIFY(rig.connectTerminal());
    QTRY_VERIFY(!rig.terminal.rawReceived().isEmpty()); // the link's own greeting
    rig.terminal.clearReceived();
    Seen seen;
    seen.follow(rig.startFlow(rig.deps()));
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    QCOMPARE(seen.message, std::optional<QString>(CardPaymentFlow::kAmountMessage));
    QCOMPARE(rig.terminal.rawReceived(), QByteArray());
    QVERIFY(!rig.pos.isProcessingSale());
}

// ---- the BancoEstado recovery ---------------------------------------------------

namespace {
// The kiosk's writes after the sale request: what and when (ms after it).
struct Write
{
    QString what;
    qint64 at = 0;
};
QList<Write> writesAfterSale(const FakeTerminal &t)
{
    QList<Write> out;
    qint64 start = -1;
    for (const FakeTerminal::Received &r : t.receivedLog()) {
        TerminalFrameAssembler a;
        for (const auto &e : a.feed(r.bytes)) {
            const QString what = e.kind == TerminalFrameAssembler::Event::Kind::Ack ? QStringLiteral("ACK") : e.text();
            if (start < 0 && !what.startsWith(QLatin1String("0200|")))
                continue;
            if (start < 0)
                start = r.atMs;
            out.append({what, r.atMs - start});
        }
    }
    return out;
}
} // namespace

void TstPagoPage::bancoEstadoRecovery()
{
    Rig rig;
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    rig.terminal.setSaleReply(FakeTerminal::SaleReply::SilentUntilUnblocked);
    rig.terminal.setAckRequests(false); // stuck: not even the link's greeting gets an ACK
    QVERIFY(rig.connectTerminal());
    Seen seen;
    seen.follow(rig.startFlow(rig.deps(), QStringLiteral("bancoestado_pos")));
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    QCOMPARE(seen.last(), PaymentFlow::View::Success);
    QCOMPARE(rig.receipts.first().medioPago, QStringLiteral("BancoEstado"));

    const QList<Write> w = writesAfterSale(rig.terminal);
    QStringList what;
    for (const Write &x : w)
        what << x.what;
    // The request; after 300 ms an ACK, 100 ms later "0100", 150 ms later
    // the same request; then the ACK of the approval.
    QCOMPARE(what,
        (QStringList {QStringLiteral("0200|19448|0|1|0"), QStringLiteral("ACK"), QStringLiteral("0100"),
            QStringLiteral("0200|19448|0|1|0"), QStringLiteral("ACK")}));
    // The times are when the fake terminal read each write. It reads on the
    // test's own event loop, so on a busy machine a write may be read a few
    // tens of milliseconds late, and the gap after it looks that much
    // shorter: the bound says the kiosk waited, not to the millisecond.
    const auto waited = [](qint64 gap, qint64 pause) { return gap >= pause * 8 / 10; };
    QVERIFY2(waited(w[1].at, 300), qPrintable(QString::number(w[1].at)));
    QVERIFY2(waited(w[2].at - w[1].at, 100), qPrintable(QString::number(w[2].at - w[1].at)));
    QVERIFY2(waited(w[3].at - w[2].at, 150), qPrintable(QString::number(w[3].at - w[2].at)));
}

void TstPagoPage::noRecoveryWhenAcknowledgedOrOnTransbank()
{
    {
        // A BancoEstado terminal that acknowledges at once and answers late.
        Rig rig;
        rig.backend.scriptStoreVenta({ok105(), ok105()});
        rig.terminal.setSaleReplyDelay(700);
        QVERIFY(rig.connectTerminal());
        Seen seen;
        // However slow the machine, the terminal's ACK comes before the
        // flow would give up waiting for it.
        CardPaymentFlow::Durations d = fast();
        d.silentAckWait = 15s;
        seen.follow(rig.startFlow(rig.deps(d), QStringLiteral("bancoestado_pos")));
        QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
        QStringList what;
        for (const Write &x : writesAfterSale(rig.terminal))
            what << x.what;
        QCOMPARE(what, (QStringList {QStringLiteral("0200|19448|0|1|0"), QStringLiteral("ACK")}));
    }
    {
        // A silent Transbank terminal: nothing but the request, to the limit.
        Rig rig;
        rig.backend.scriptStoreVenta({ok105()});
        rig.terminal.setSaleReply(FakeTerminal::SaleReply::Silent);
        QVERIFY(rig.connectTerminal());
        Seen seen;
        seen.follow(rig.startFlow(rig.deps(fast(900ms))));
        QTRY_VERIFY_WITH_TIMEOUT(seen.settled, 20000);
        QCOMPARE(seen.message, std::optional<QString>(CardPaymentFlow::kLimitMessage));
        QStringList what;
        for (const Write &x : writesAfterSale(rig.terminal))
            what << x.what;
        QCOMPARE(what, QStringList {QStringLiteral("0200|19448|0|1|0")});
    }
}

// ---- one payment at a time ---------------------------------------------------------

void TstPagoPage::oneCardPaymentAtATime()
{
    Rig rig;
    rig.backend.scriptStoreVenta({FakeBackend::storeVentaAccepted(201), FakeBackend::storeVentaAccepted(201)});
    rig.terminal.setSaleReply(FakeTerminal::SaleReply::Silent);
    QVERIFY(rig.connectTerminal());
    Seen first;
    first.follow(rig.startFlow(rig.deps(fast(15s))));
    QTRY_COMPARE_WITH_TIMEOUT(rig.terminal.framesWith(QStringLiteral("0200|")), 1, 10000);

    // A second payment while the first can still be approved waits for it.
    QPointer<CardPaymentFlow> next = rig.startFlow(rig.deps());
    QCOMPARE(next->view(), PaymentFlow::View::Processing);
    QVERIFY(!next->hasStarted());
    QCOMPARE(rig.bodiesWith(9).size(), 1);
    // The first approved: the order is paid, and the payment that waited
    // charges nothing.
    rig.terminal.send(TerminalFrame::build(FakeTerminal::approvalText(19448)));
    QTRY_VERIFY_WITH_TIMEOUT(first.finished, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!next || next->isFinished(), 10000);
    QCOMPARE(rig.terminal.framesWith(QStringLiteral("0200|")), 1);
    QCOMPARE(rig.bodiesWith(9).size(), 1);
    QCOMPARE(rig.bodiesWith(0).size(), 1);
    QCOMPARE(rig.receipts.size(), 1);
}

// A flow past its limit listens for the terminal's late reply. Every other
// payment of its order waits meanwhile (processing view, no request, no
// registration): a late approval completes the order and the waiting payment
// charges nothing; a late refusal, or the late window's end, lets it run.
void TstPagoPage::paymentsOfTheOrderWaitWhileALateReplyMayCome_data()
{
    QTest::addColumn<int>("late"); // 0 approval, 1 refusal, 2 nothing
    QTest::addColumn<int>("saleFrames");
    QTest::addColumn<QString>("paidTicket");
    QTest::newRow("late approval") << 0 << 1 << "0000201";
    QTest::newRow("late refusal") << 1 << 2 << "0000202";
    QTest::newRow("late window ends") << 2 << 2 << "0000202";
}

void TstPagoPage::paymentsOfTheOrderWaitWhileALateReplyMayCome()
{
    QFETCH(int, late);
    QFETCH(int, saleFrames);
    QFETCH(QString, paidTicket);
    Rig rig;
    rig.backend.scriptStoreVenta({FakeBackend::storeVentaAccepted(201), FakeBackend::storeVentaAccepted(201),
        FakeBackend::storeVentaAccepted(202), FakeBackend::storeVentaAccepted(202)});
    rig.terminal.setSaleReply(FakeTerminal::SaleReply::Silent);
    QVERIFY(rig.connectTerminal());
    CardPaymentFlow::Durations d = fast(600ms);
    // The late window ends when the test ends it, not by the clock: a busy
    // machine could outlast a short one before the waiting payment is seen.
    const std::chrono::milliseconds lateWindow = std::chrono::minutes(10);
    d.lateReplyWindow = lateWindow;
    QPointer<CardPaymentFlow> first = rig.startFlow(rig.deps(d));
    Seen seenFirst;
    seenFirst.follow(first);
    QTRY_VERIFY_WITH_TIMEOUT(first && first->isListeningLate(), 10000);
    QCOMPARE(seenFirst.message, std::optional<QString>(CardPaymentFlow::kLimitMessage));
    QVERIFY(!first->isSettled());
    QVERIFY(PaymentFlowService::instance().busy());
    QVERIFY(rig.store.values.contains(CardPaymentFlow::kSaleRecordKey));

    // "Volver al pedido", and the same order paid again.
    rig.nav->pop();
    rig.terminal.setSaleReply(FakeTerminal::SaleReply::Approve);
    QPointer<CardPaymentFlow> second = rig.startFlow(rig.deps());
    Seen seenSecond;
    seenSecond.follow(second);
    QTRY_COMPARE(second->view(), PaymentFlow::View::Processing);
    QVERIFY(!second->hasStarted());
    QCOMPARE(rig.terminal.framesWith(QStringLiteral("0200|")), 1);
    QCOMPARE(rig.bodiesWith(9).size(), 1);

    if (late == 0)
        rig.terminal.send(TerminalFrame::build(FakeTerminal::approvalText(19448)));
    else if (late == 1)
        rig.terminal.send(TerminalFrame::build(FakeTerminal::declineText()));
    else
        QVERIFY(TestWaits::bringDue(first, lateWindow));
    QTRY_VERIFY_WITH_TIMEOUT(seenFirst.finished && seenSecond.finished, 20000);

    QCOMPARE(rig.terminal.framesWith(QStringLiteral("0200|")), saleFrames);
    QCOMPARE(rig.bodiesWith(0).size(), 1); // one paid registration
    QCOMPARE(rig.receipts.size(), 1);
    QCOMPARE(rig.receipts.first().ticketNumber, paidTicket);
    QCOMPARE(rig.successes.size(), 1);
    if (late == 0) {
        QCOMPARE(seenSecond.last(), PaymentFlow::View::Success); // it shows the sale done
        QVERIFY(!seenSecond.views.contains(PaymentFlow::View::Error));
    }
    QVERIFY(!rig.store.values.contains(CardPaymentFlow::kSaleRecordKey));
}

// Another order's card payment waits while an earlier flow listens for its
// late reply: the reply names no request, so a request written now could
// take the earlier customer's approval for its own. The late approval pays
// the earlier order (its sale id, its amount); then the waiting payment
// writes its own request and is paid by its own approval.
void TstPagoPage::anotherOrdersCardPaymentWaits()
{
    Rig rig;
    // Call by call: the first order's registrations, then the next one's.
    rig.backend.scriptStoreVenta({FakeBackend::storeVentaAccepted(201), FakeBackend::storeVentaAccepted(201),
        FakeBackend::storeVentaAccepted(202), FakeBackend::storeVentaAccepted(202)});
    QVERIFY(rig.connectTerminal());
    Seen seenFirst;
    QPointer<CardPaymentFlow> first = rig.listeningFlow(600ms, &seenFirst);
    QVERIFY(first);

    PaymentFlowService::instance().beginNewOrder(); // "Anular compra"
    rig.cart->propina = 500; // the next customer's order: 18448
    rig.terminal.setSaleReply(FakeTerminal::SaleReply::Approve);
    QPointer<CardPaymentFlow> second = rig.startFlow(rig.deps());
    Seen seenSecond;
    seenSecond.follow(second);
    QTRY_COMPARE(second->waitNotice(), std::optional<QString>(PaymentFlow::kTerminalFinishing));
    QVERIFY(!second->hasStarted());
    QCOMPARE(rig.terminal.framesWith(QStringLiteral("0200|")), 1);
    QCOMPARE(rig.bodiesWith(9).size(), 1);

    rig.terminal.send(QByteArray(1, TerminalBytes::ACK) + TerminalFrame::build(FakeTerminal::approvalText(19448)));
    QTRY_VERIFY_WITH_TIMEOUT(seenFirst.finished && seenSecond.finished, 20000);
    QCOMPARE(rig.terminal.frames().filter(QStringLiteral("0200|")),
        QStringList({QStringLiteral("0200|19448|0|1|0"), QStringLiteral("0200|18448|0|1|0")}));
    const QList<Json> paid = rig.bodiesWith(0);
    QCOMPARE(paid.size(), 2);
    QCOMPARE(JsonUtil::textForm(JsonUtil::member(paid.at(0), "id")), QStringLiteral("201"));
    QCOMPARE(JsonUtil::readInt(JsonUtil::member(paid.at(0), "total")), 19448);
    QCOMPARE(JsonUtil::textForm(JsonUtil::member(paid.at(1), "id")), QStringLiteral("202"));
    QCOMPARE(JsonUtil::readInt(JsonUtil::member(paid.at(1), "total")), 18448);
    QCOMPARE(rig.receipts.size(), 2);
    QCOMPARE(seenSecond.last(), PaymentFlow::View::Success);
    QVERIFY(!rig.store.values.contains(CardPaymentFlow::kSaleRecordKey));
}

// An approval without ETX that the quiet time completes in the same turn of
// the event loop as the limit (the UI thread busy across both, the limit
// due first) is the request's answer: acknowledged once, registered as
// paid, printed, and no error view.
void TstPagoPage::approvalCompletedAtTheLimit()
{
    Rig rig;
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    rig.terminal.setReplyWithoutEtx(true);
    QVERIFY(rig.connectTerminal());
    // The limit falls inside the quiet time, so when the thread is free
    // again both are due, the limit first. The limit is far off until the
    // whole approval is read, however long a busy machine takes to bring it,
    // and is then brought due at once (the flow's own timer, moved to now).
    const std::chrono::milliseconds limit = std::chrono::minutes(10);
    CardPaymentFlow::Durations d = fast(limit);
    d.debounce = 500ms;
    d.lateReplyWindow = 60s;
    QPointer<CardPaymentFlow> flow = rig.startFlow(rig.deps(d));
    Seen seen;
    seen.follow(flow);
    QByteArray heard;
    bool blocked = false;
    bool limitDue = false;
    const QString approval = FakeTerminal::approvalText(19448);
    QObject::connect(&rig.pos, &PosService::onMessage, &rig.pos, [&](const QByteArray &chunk) {
        heard += chunk;
        if (blocked || !QString::fromLatin1(heard).contains(approval))
            return;
        blocked = true;
        limitDue = TestWaits::bringDue(flow, limit);
        QThread::msleep(700); // the UI thread busy (a large redraw) across the limit and the quiet time
    });
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    QVERIFY(blocked);
    QVERIFY(limitDue);
    QCOMPARE(rig.terminal.acksReceived(), 1);
    QCOMPARE(rig.bodiesWith(0).size(), 1);
    QCOMPARE(rig.receipts.size(), 1);
    QCOMPARE(rig.successes.size(), 1);
    QCOMPARE(seen.last(), PaymentFlow::View::Success);
    QVERIFY(!seen.views.contains(PaymentFlow::View::Error));
    QVERIFY(!rig.store.values.contains(CardPaymentFlow::kSaleRecordKey));
    QVERIFY(!rig.pos.isProcessingSale());
}

// Past the limit the terminal may still be running the sale: through the
// late window the kiosk writes it nothing of its own (no keep-alive, no
// greeting after the link is opened again), only the ACK of the late reply;
// once the reply is taken the keep-alive resumes.
void TstPagoPage::terminalSilentThroughTheLateWindow()
{
    Rig rig;
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    QVERIFY(rig.connectTerminal());
    PosService::Durations link = posDurations();
    link.keepAlive = 50ms;
    rig.pos.setDurations(link);
    QTRY_VERIFY_WITH_TIMEOUT(rig.terminal.framesWith(QStringLiteral("0070")) >= 1, 10000);
    Seen seen;
    QPointer<CardPaymentFlow> flow = rig.listeningFlow(300ms, &seen);
    QVERIFY(flow);
    QVERIFY(rig.pos.isProcessingSale());
    const PosService::Withheld before = rig.pos.withheld();
    QVERIFY(rig.connectTerminal()); // the watchdog reopens a lost link
    // Several keep-alives and the reopened link's greeting fell due meanwhile.
    QTRY_VERIFY(rig.pos.withheld().greetings > before.greetings
        && rig.pos.withheld().keepAlives >= before.keepAlives + 3);
    rig.terminal.send(QByteArray(1, TerminalBytes::ACK) + TerminalFrame::build(FakeTerminal::approvalText(19448)));
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.terminal.acksReceived(), 1, 10000);

    // From the end of the sale frame to the kiosk's ACK of the late reply:
    // nothing but that ACK.
    const QByteArray raw = rig.terminal.rawReceived();
    const qsizetype sale = raw.indexOf("0200|");
    QVERIFY(sale >= 0);
    const qsizetype saleEnd = raw.indexOf(char(TerminalBytes::ETX), sale) + 2; // ETX and the check byte
    QVERIFY(saleEnd > sale);
    const qsizetype ack = raw.indexOf(char(TerminalBytes::ACK), saleEnd);
    QVERIFY(ack >= saleEnd);
    QCOMPARE(raw.mid(saleEnd, ack - saleEnd + 1).toHex(), QByteArray("06"));
    QCOMPARE(rig.bodiesWith(0).size(), 1);
    QCOMPARE(rig.receipts.size(), 1);
    QVERIFY(!rig.pos.isProcessingSale());
    const int keepAlives = rig.terminal.framesWith(QStringLiteral("0070"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.terminal.framesWith(QStringLiteral("0070")) > keepAlives, 10000);
}

// The sale's order and amount are stored before the request leaves; once
// the approval is read its paid sale is in the queue, and the record of the
// sale under way gone, before the kiosk's ACK reaches the terminal; the
// queue entry goes once the sale is registered.
void TstPagoPage::saleIsStoredAheadOfEachStep()
{
    Rig rig;
    rig.backend.scriptStoreVenta({ok105(), FakeReply::silence(), ok105()});
    rig.shortenExchangeLimit();
    rig.terminal.setSaleReplyDelay(100);
    QVERIFY(rig.connectTerminal());
    std::optional<Json> recordAtRequest;
    int queuedAtAck = -1;
    bool recordAtAck = true;
    QObject::connect(&rig.terminal, &FakeTerminal::frameReceived, &rig.terminal, [&](const QString &text) {
        if (text.startsWith(QLatin1String("0200|")))
            recordAtRequest = JsonUtil::parse(rig.store.values.value(CardPaymentFlow::kSaleRecordKey));
    });
    QObject::connect(&rig.terminal, &FakeTerminal::ackReceived, &rig.terminal, [&] {
        if (queuedAtAck < 0) {
            queuedAtAck = rig.queuedPaid();
            recordAtAck = rig.store.values.contains(CardPaymentFlow::kSaleRecordKey);
        }
    });
    Seen seen;
    seen.follow(rig.startFlow(rig.deps()));
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    QVERIFY(recordAtRequest && recordAtRequest->is_object());
    QCOMPARE(JsonUtil::textForm(JsonUtil::member(*recordAtRequest, "venta_id")), QStringLiteral("105"));
    QCOMPARE(JsonUtil::readInt(JsonUtil::member(*recordAtRequest, "monto")), 19448);
    QCOMPARE(queuedAtAck, 1);
    QVERIFY2(!recordAtAck, "the queue holds the paid sale: its record of a sale under way must be gone");
    QCOMPARE(rig.bodiesWith(0).size(), 2); // the silent attempt, then the accepted one
    QCOMPARE(rig.queuedPaid(), 0);
    QVERIFY(!rig.store.values.contains(CardPaymentFlow::kSaleRecordKey));
}

// At start: a card sale left open by the process's end is logged for staff
// with its order and amount, once; one whose paid sale waits in the queue
// was kept, and only its record goes.
void TstPagoPage::unresolvedSaleAtStart()
{
    Rig rig;
    QVERIFY(!CardPaymentFlow::reportUnresolvedSale(&rig.sync));
    rig.store.values[CardPaymentFlow::kSaleRecordKey]
        = QStringLiteral(R"({"venta_id":"13480","monto":14480,"inicio":"2026-12-17T02:00:00.000Z"})");
    const std::optional<QString> logged = CardPaymentFlow::reportUnresolvedSale(&rig.sync);
    QVERIFY(logged);
    QVERIFY2(logged->contains(QStringLiteral("pedido 13480")) && logged->contains(QStringLiteral("$14480")),
        qPrintable(*logged));
    QVERIFY(!rig.store.values.contains(CardPaymentFlow::kSaleRecordKey));
    QVERIFY(!CardPaymentFlow::reportUnresolvedSale(&rig.sync));

    rig.store.values[CardPaymentFlow::kSaleRecordKey] = QStringLiteral(R"({"venta_id":"13481","monto":14480})");
    QVERIFY(rig.sync.enqueuePendingVenta(Json {{"id", "13481"}, {"total", 14480}, {"estado", 0}}));
    QVERIFY(!CardPaymentFlow::reportUnresolvedSale(&rig.sync));
    QVERIFY(!rig.store.values.contains(CardPaymentFlow::kSaleRecordKey));

    rig.store.values[CardPaymentFlow::kSaleRecordKey] = QStringLiteral("{broken");
    QVERIFY(CardPaymentFlow::reportUnresolvedSale(&rig.sync)); // still told, never a crash
}

// A reply cut right after "0210|" and resumed after more than the quiet
// time is no refusal: the approval that follows pays the order.
void TstPagoPage::replyCutAfterItsHeader()
{
    Rig rig;
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    rig.terminal.setSaleReply(FakeTerminal::SaleReply::Silent);
    QVERIFY(rig.connectTerminal());
    const QByteArray whole = QByteArray(1, TerminalBytes::ACK) + TerminalFrame::build(FakeTerminal::approvalText(19448));
    const int cut = int(whole.indexOf("0210|")) + 5;
    QObject::connect(&rig.terminal, &FakeTerminal::frameReceived, &rig.terminal, [&rig, whole, cut](const QString &t) {
        if (!t.startsWith(QLatin1String("0200|")))
            return;
        rig.terminal.send(whole.left(cut));
        QTimer::singleShot(350, &rig.terminal, [&rig, whole, cut] { rig.terminal.send(whole.mid(cut)); });
    });
    Seen seen;
    seen.follow(rig.startFlow(rig.deps()));
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    QCOMPARE(seen.last(), PaymentFlow::View::Success);
    QCOMPARE(rig.bodiesWith(0).size(), 1);
    QCOMPARE(rig.receipts.size(), 1);
}

// The receipt and kitchen tickets print the buyer and service mode of the
// order as the payment copied it, not what the store holds at print time
// (the next customer's).
void TstPagoPage::receiptPrintsTheOrdersOwnBuyer()
{
    Rig rig;
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    rig.terminal.setSaleReplyDelay(100);
    QVERIFY(rig.connectTerminal());
    QObject::connect(&rig.terminal, &FakeTerminal::frameReceived, &rig.terminal, [&rig](const QString &t) {
        if (!t.startsWith(QLatin1String("0200|")))
            return;
        rig.store.values[QStringLiteral("comprador")] = QStringLiteral("Beto");
        rig.store.values[QStringLiteral("servir_llevar")] = QStringLiteral("comer_aqui");
    });
    Seen seen;
    seen.follow(rig.startFlow(rig.deps()));
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    QCOMPARE(rig.receipts.size(), 1);
    const ReceiptOrder &order = rig.receipts.first().order;
    QVERIFY(order.service);
    QCOMPARE(order.service->comprador, std::optional<QString>(QStringLiteral("Ana")));
    QVERIFY(order.service->takeAway);
}

namespace {
// A store over the rig's whose asynchronous reads wait for the test, and
// which counts the catalogue's reads on the UI thread.
class HeldStore final : public KeyValueStore
{
public:
    explicit HeldStore(MemoryStore &inner) : _inner(inner) { }
    std::optional<QString> read(const QString &key) override
    {
        _count(key);
        return _inner.read(key);
    }
    StoreRead readChecked(const QString &key) override
    {
        _count(key);
        return _inner.readChecked(key);
    }
    bool write(const QString &key, const QString &value) override { return _inner.write(key, value); }
    bool remove(const QString &key) override { return _inner.remove(key); }
    QMap<QString, QString> readAll() override { return _inner.readAll(); }
    bool removeAll() override { return _inner.removeAll(); }
    QCoro::Task<QMap<QString, QString>> readManyAsync(QStringList keys) override
    {
        ++asyncReads;
        // The timer's own awaiter: a signal connection to QTimer::timeout
        // would hand its private-signal tag on as a null reference.
        co_await qCoro(gate).waitForTimeout();
        QMap<QString, QString> out;
        for (const QString &k : keys)
            if (_inner.values.contains(k))
                out.insert(k, _inner.values.value(k));
        co_return out;
    }

    QTimer gate; // fires once the test lets the read land
    int largeReadsOnUiThread = 0;
    int asyncReads = 0;

private:
    void _count(const QString &key)
    {
        if (key == u"categoriasProductos")
            ++largeReadsOnUiThread;
    }
    MemoryStore &_inner;
};
} // namespace

// The payment's copy of the order comes from the store's asynchronous read:
// the screen shows its processing view while the read is under way, and
// nothing large is read on the UI thread.
void TstPagoPage::orderCopyIsReadOffTheUiThread()
{
    Rig rig;
    HeldStore held(rig.store);
    held.gate.setSingleShot(true);
    Storage::setStore(&held);
    const auto restore = qScopeGuard([&rig] { Storage::setStore(&rig.store); });
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    QVERIFY(rig.connectTerminal());
    CardPaymentFlow::setDefaultDeps(rig.deps());
    auto *page = new PagoPage(rig.cart, 115200, QStringLiteral("transbank_pos"));
    rig.nav->push(page);
    QTRY_COMPARE(held.asyncReads, 1);
    QVERIFY(page->findChild<QWidget *>(QStringLiteral("pagoProcessingView"))->isVisible());
    QCOMPARE(rig.bodiesWith(9).size(), 0);
    QCOMPARE(held.largeReadsOnUiThread, 0);
    QPointer<CardPaymentFlow> flow = page->flow();
    held.gate.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(!flow || flow->isFinished(), 20000);
    QCOMPARE(rig.bodiesWith(0).size(), 1);
    QCOMPARE(held.largeReadsOnUiThread, 0);
    // The paid registration read the configuration from the copy.
    QCOMPARE(JsonUtil::readInt(JsonUtil::member(rig.bodiesWith(0).first(), "tipo_dte")), 39);
}

// ---- printing through the real printing service -----------------------------------

void TstPagoPage::receiptReachesThePrinterOrNot()
{
    for (const bool printer : {true, false}) {
        Rig rig;
        FakeUsbLayer usb;
        if (printer)
            usb.devices = {FakeUsbLayer::printer(QStringLiteral("3"))};
        rig.store.values[QStringLiteral("connectedPrinter")] = QStringLiteral("3");
        rig.backend.scriptStoreVenta({ok105(), ok105()});
        QVERIFY(rig.connectTerminal());
        CardPaymentFlow::Deps d = rig.deps();
        d.print = {}; // the kiosk's own printing
        Seen seen;
        seen.follow(rig.startFlow(d));
        QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
        QCOMPARE(seen.last(), PaymentFlow::View::Success);
        QCOMPARE(rig.successes.size(), 1);
        QCOMPARE(usb.sent.isEmpty(), !printer);
        if (printer)
            QVERIFY(usb.sent.first().contains("0000105"));
    }
}

void TstPagoPage::groupOrderMarkDuringThePayment()
{
    Rig rig;
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    rig.terminal.setSaleReplyDelay(300);
    QVERIFY(rig.connectTerminal());
    HybridSessionService *group = HybridSessionService::instance();
    bool markedDuringSale = false;
    QObject::connect(&rig.terminal, &FakeTerminal::frameReceived, &rig.terminal, [&](const QString &text) {
        if (text.startsWith(QLatin1String("0200|")))
            markedDuringSale = group->paymentInProgress();
    });
    Seen seen;
    seen.follow(rig.startFlow(rig.deps()));
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    QVERIFY(markedDuringSale);
    QVERIFY(!group->paymentInProgress());
}

// ---- the screen -------------------------------------------------------------------

void TstPagoPage::screenViewsFit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1280x720") << QSize(1280, 720);
    QTest::newRow("1080x1920") << QSize(1080, 1920);
}

void TstPagoPage::screenViewsFit()
{
    QFETCH(QSize, size);
    const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    const auto checkFits = [](QWidget *page) {
        for (QWidget *w : page->findChildren<QWidget *>()) {
            if (!w->isVisible())
                continue;
            const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
            QVERIFY2(page->rect().contains(r), qPrintable(Tap::describe(w)));
        }
    };

    // Processing: a terminal that stays silent.
    {
        Rig rig(size);
        rig.backend.scriptStoreVenta({ok105()});
        rig.terminal.setSaleReply(FakeTerminal::SaleReply::Silent);
        QVERIFY(rig.connectTerminal());
        CardPaymentFlow::setDefaultDeps(rig.deps(fast(800ms)));
        auto *page
            = qobject_cast<PagoPage *>(PaymentPages::pagoPage(rig.cart, 115200, QStringLiteral("transbank_pos")));
        rig.nav->push(page);
        QTRY_COMPARE_WITH_TIMEOUT(rig.terminal.framesWith(QStringLiteral("0200|")), 1, 10000);
        auto *amount = page->findChild<QLabel *>(QStringLiteral("pagoAmount"));
        QVERIFY(amount && amount->isVisible());
        QCOMPARE(amount->text(), QStringLiteral("$ 19.448"));
        QVERIFY(amount->width() >= amount->fontMetrics().horizontalAdvance(amount->text()));
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("procesandoPagoText"))->isVisible());
        checkFits(page);
        ScreenTest::shot(&rig.window, QStringLiteral("PagoPage_processing_") + tag);

        // Error: the limit.
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<QWidget *>(QStringLiteral("pagoErrorView"))->isVisible(), 10000);
        auto *msg = page->findChild<QLabel *>(QStringLiteral("pagoErrorMessage"));
        QCOMPARE(msg->text(), CardPaymentFlow::kLimitMessage);
        for (const char *name : {"volverAlCarritoButton", "anularCompraButton"}) {
            auto *b = page->findChild<QPushButton *>(QLatin1String(name));
            QVERIFY(Tap::reaches(b));
            QVERIFY(b->width() >= b->fontMetrics().horizontalAdvance(b->text()));
        }
        checkFits(page);
        ScreenTest::shot(&rig.window, QStringLiteral("PagoPage_error_") + tag);
    }
    // Success, then the success screen.
    {
        Rig rig(size);
        rig.backend.scriptStoreVenta({ok105(), ok105()});
        QVERIFY(rig.connectTerminal());
        CardPaymentFlow::Durations d = fast();
        d.successView = 1500ms;
        CardPaymentFlow::setDefaultDeps(rig.deps(d));
        QPointer<QWidget> page = PaymentPages::pagoPage(rig.cart, 0, QStringLiteral("transbank_pos"));
        rig.nav->push(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<QWidget *>(QStringLiteral("pagoSuccessView"))->isVisible(), 10000);
        checkFits(page);
        ScreenTest::shot(&rig.window, QStringLiteral("PagoPage_success_") + tag);
        QTRY_COMPARE_WITH_TIMEOUT(rig.nav->top()->objectName(), QStringLiteral("OrderSuccessStub"), 10000);
        QCOMPARE(rig.nav->depth(), 1);
        QCOMPARE(rig.successes.first().orderNumber, QStringLiteral("0000105"));
    }
}

namespace {
// Opens the real page over the cart stand-in with a declining terminal and
// waits for its error view.
PagoPage *openDeclined(Rig &rig)
{
    rig.backend.scriptStoreVenta({ok105()});
    rig.terminal.setSaleReply(FakeTerminal::SaleReply::Decline);
    if (!rig.connectTerminal())
        return nullptr;
    CardPaymentFlow::setDefaultDeps(rig.deps());
    auto *page = new PagoPage(rig.cart, 115200, QStringLiteral("transbank_pos"));
    rig.nav->push(page);
    if (!QTest::qWaitFor(
            [page] { return page->findChild<QWidget *>(QStringLiteral("pagoErrorView"))->isVisible(); }, TestWaits::kFloorMs))
        return nullptr;
    return page;
}

// Two taps in a row at the button's spot, as a hurried finger does.
void doubleTap(QWidget *button)
{
    QWidget *window = button->window();
    const QPoint pos = button->mapTo(window, button->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, pos);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, pos);
}
} // namespace

void TstPagoPage::volverAlCarritoDoubleTap()
{
    Rig rig;
    PagoPage *page = openDeclined(rig);
    QVERIFY(page);
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("pagoErrorMessage"))->text(),
        QStringLiteral("Pago no aprobado: Rechazado"));
    rig.store.values[QStringLiteral("venta_id")] = QStringLiteral("105");
    auto *back = page->findChild<QPushButton *>(QStringLiteral("volverAlCarritoButton"));
    QVERIFY(Tap::reaches(back));
    doubleTap(back);
    QTRY_COMPARE(rig.nav->depth(), 1);
    QTest::qWait(50);
    QCOMPARE(rig.nav->depth(), 1);
    QCOMPARE(rig.nav->top()->objectName(), QStringLiteral("HomeStub"));
    QCOMPARE(rig.store.values.value(QStringLiteral("venta_id")), QStringLiteral("105")); // kept for the next attempt
}

void TstPagoPage::anularCompraDoubleTap()
{
    Rig rig;
    PagoPage *page = openDeclined(rig);
    QVERIFY(page);
    rig.store.values[QStringLiteral("venta_id")] = QStringLiteral("105");
    const quint64 epoch = PaymentFlowService::instance().orderEpoch();
    auto *cancel = page->findChild<QPushButton *>(QStringLiteral("anularCompraButton"));
    QVERIFY(Tap::reaches(cancel));
    doubleTap(cancel);
    QTRY_VERIFY(qobject_cast<HomePage *>(rig.nav->top()));
    QTest::qWait(50);
    auto *home = qobject_cast<HomePage *>(rig.nav->top());
    QCOMPARE(rig.nav->depth(), 3); // only the payment screen was replaced
    QCOMPARE(home->categoriaNombre(), std::optional<QString>(QStringLiteral("Hamburguesas")));
    QVERIFY(home->refresh());
    QVERIFY(home->cart() != rig.cart);
    QVERIFY(!rig.store.values.contains(QStringLiteral("venta_id")));
    QCOMPARE(PaymentFlowService::instance().orderEpoch(), epoch + 1);
    QCOMPARE(rig.cart->items.size(), 2); // the abandoned order's cart is left as it was
}

void TstPagoPage::backIsRefused()
{
    Rig rig;
    rig.backend.scriptStoreVenta({ok105()});
    rig.terminal.setSaleReply(FakeTerminal::SaleReply::Silent);
    QVERIFY(rig.connectTerminal());
    CardPaymentFlow::setDefaultDeps(rig.deps(fast(700ms)));
    auto *page = new PagoPage(rig.cart, 115200, QStringLiteral("transbank_pos"));
    rig.nav->push(page);
    page->setFocus();
    const auto pressBack = [&] {
        QTest::keyClick(page, Qt::Key_Escape);
        QTest::keyClick(page, Qt::Key_Back);
        QCOMPARE(rig.nav->top(), page);
        QCOMPARE(rig.nav->depth(), 3);
    };
    pressBack(); // processing
    QTRY_VERIFY_WITH_TIMEOUT(page->findChild<QWidget *>(QStringLiteral("pagoErrorView"))->isVisible(), 10000);
    pressBack(); // error
}

void TstPagoPage::idleSupervisorIsHeld()
{
    Rig rig;
    rig.backend.scriptStoreVenta({ok105()});
    rig.terminal.setSaleReply(FakeTerminal::SaleReply::Silent);
    QVERIFY(rig.connectTerminal());
    CardPaymentFlow::setDefaultDeps(rig.deps(fast(700ms)));
    InactivityTimerProvider *idle = InactivityTimerProvider::instance();
    idle->startInactivityTimer(rig.nav->top()); // armed by the cart screen
    QVERIFY(idle->isArmed());
    auto *page = new PagoPage(rig.cart, 115200, QStringLiteral("transbank_pos"));
    rig.nav->push(page);
    QVERIFY(!idle->isArmed()); // stopped as the payment screen opens
    // A later arming (a stray timer) ends with the first touch on the screen.
    idle->startInactivityTimer(page);
    QVERIFY(Tap::tap(page->findChild<QWidget *>(QStringLiteral("procesandoPagoText"))));
    QVERIFY(!idle->isArmed());
}

// A card payment behind a sale the terminal may still be running says why
// it waits and offers another way to pay; the tap goes back to where the
// way was chosen and drops the waiting payment, which writes nothing.
void TstPagoPage::waitingForTheTerminalScreen()
{
    Rig rig;
    rig.backend.scriptStoreVenta({FakeBackend::storeVentaAccepted(201)});
    QVERIFY(rig.connectTerminal());
    QPointer<CardPaymentFlow> first = rig.listeningFlow(500ms);
    QVERIFY(first);
    rig.nav->pop(); // the first customer left; the next one pays
    PaymentFlowService::instance().beginNewOrder();

    CardPaymentFlow::setDefaultDeps(rig.deps());
    auto *page = new PagoPage(rig.cart, 115200, QStringLiteral("transbank_pos"));
    rig.nav->push(page);
    auto *notice = page->findChild<QLabel *>(QStringLiteral("pagoWaitNotice"));
    auto *back = page->findChild<QPushButton *>(QStringLiteral("pagoWaitBackButton"));
    QVERIFY(notice && back);
    QTRY_VERIFY(notice->isVisible() && back->isVisible());
    QCOMPARE(notice->text(), PaymentFlow::kTerminalFinishing);
    QVERIFY(page->findChild<QWidget *>(QStringLiteral("pagoProcessingView"))->isVisible());
    QVERIFY(Tap::reaches(back));
    // Laid out once shown: the button holds its whole text.
    QTRY_VERIFY(back->width() >= back->fontMetrics().horizontalAdvance(back->text()));
    ScreenTest::shot(&rig.window, QStringLiteral("PagoPage_waitingForTerminal_1280x720"));

    QVERIFY(Tap::tap(back));
    QTRY_COMPARE(rig.nav->top()->objectName(), QStringLiteral("CartStub"));
    QTRY_COMPARE(PaymentFlowService::instance().flows().size(), 1); // only the first, still listening
    QVERIFY(first && first->isListeningLate());
    QCOMPARE(rig.terminal.framesWith(QStringLiteral("0200|")), 1);
    QCOMPARE(rig.bodiesWith(9).size(), 1);
}

QTEST_MAIN(TstPagoPage)
#include "tst_pago_page.moc"
