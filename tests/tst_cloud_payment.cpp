// Cloud card payment: the payments client's requests and readers, the flow's
// fault table against the fake backend's cloud payments (each approval one
// paid registration and one receipt, no approval none), the poll that never
// overlaps, late answers dropped or cancelled, and the screen tapped through
// the window at both kiosk sizes.
#include "app_config.h"
#include "cart.h"
#include "como_paga.h"
#include "fake_backend.h"
#include "fake_cloud_payments.h"
#include "inactivity_timer_provider.h"
#include "pago_cash.h"
#include "pago_cloud_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "screen_test_util.h"
#include "services/payment_pages.h"
#include "services/payment_service.h"
#include "success_stub.h"
#include "tap.h"
#include "task_wait.h"
#include "tst_payment_screens_fixture.h"
#include "welcome_page.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Reads the sale state a registration or queue entry carries. A body without a readable "estado"
// gives -1, which equals neither 0 (the paid registration) nor 9 (the one sent before the charge),
// so a malformed body is counted in neither group and the size checks built on registrations()
// show it.
int estado(const Json &body)
{
    return int(JsonUtil::readInt(JsonUtil::member(body, "estado")).value_or(-1));
}

// Holds the receipt's printing while closed, so a test can look at the
// success view while the receipt prints.
class PrintGate : public QObject
{
    Q_OBJECT
public:
    // Open by default, so a receipt prints at once unless a test closes the gate before the
    // approval comes.
    bool open = true;
    // Sets the flag before it emits. A receipt that arrives after the release then sees an open
    // gate and goes straight on; with the gate still marked closed it would wait for a signal that
    // has already passed. Calling it on an open gate does no harm, which lets the Rig destructor
    // call it every time.
    void release()
    {
        open = true;
        emit opened();
    }
signals:
    void opened();
};

// Stands in for the printer. The receipt comes by value because it has to live in the coroutine's
// frame while the gate is closed, and it joins the list only after the wait. So receipts.size()
// counts prints that finished, not prints that began, and tests use that to tell "printing" from
// "printed".
QCoro::Task<> recordReceipt(QList<CardReceipt> *out, PrintGate *gate, CardReceipt r)
{
    QPointer<PrintGate> g(gate);
    if (g && !g->open)
        co_await qCoro(g.data(), &PrintGate::opened);
    out->append(std::move(r));
}

// A failure with an answer: the exchange ends normally and carries a readable JSON body.
// FakeReply::dropped() is the other kind used below, where the connection is lost and the kiosk
// cannot know what the backend did.
FakeReply e500()
{
    return FakeReply::json(500, Json {{"message", "Server Error"}});
}

// A kiosk with its store, the fake backend and its cloud payments, and the
// navigator with the ordering and cart screens below the payment page. The
// clock is driven by the tests (tick(), pollTick()); a cart of 12500 pesos
// with a tip of 1250.
struct Rig
{
    MemoryStore store;
    FakeBackend backend;
    // Built on the backend above it. Members are initialised in the order they are declared and
    // destroyed in reverse, so the backend must stay declared before the cloud payments for the
    // reference to be valid at both ends.
    FakeCloudPayments cloud {backend};
    OfflineSyncService sync;
    QList<CardReceipt> receipts;
    PrintGate printGate;
    QList<OrderSuccessArgs> successes;
    std::shared_ptr<Cart> cart = std::make_shared<Cart>();
    QWidget window;
    Navigator *nav = nullptr;
    // A QPointer because the page is deleted by the navigator, not by the Rig: after an approval,
    // a "Volver" or a pop, it turns null by itself. Tests wait on rig.page.isNull() to know that
    // the screen has really gone.
    QPointer<PagoCloudPage> page;
    // The sale id answered to registrations that are not the paid one. It differs from 8605, the
    // answer to the paid one, so a test can tell which of the two answers a number came from.
    long long nextVentaId = 57;

    // Sets the kiosk up in an order that matters. The store is in place before the kept charges
    // are reloaded, the backend runs before its URL is handed out, and the flow's default
    // dependencies are set before a page is made, since a page is given none of its own. The two
    // labels pushed last are what a closed payment page falls back to.
    explicit Rig(QSize size = QSize(1280, 720))
    {
        ScreenTest::loadFonts();
        Storage::setStore(&store);
        OpenPayments::instance().reload(); // a fresh store keeps no charge
        store.values[QStringLiteral("auth_token")] = QStringLiteral("tok");
        store.values[QStringLiteral("configuraciones")] = QStringLiteral(R"([{"modulo_dte":1,"cash":"0"}])");
        store.values[QStringLiteral("categoriasProductos")]
            = QStringLiteral(R"([{"categoria_nombre":"Hamburguesas"}])");
        store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("7");
        store.values[QStringLiteral("comprador")] = QStringLiteral("Ana");
        store.values[QStringLiteral("servir_llevar")] = QStringLiteral("para_llevar");
        store.values[QStringLiteral("device_uuid")] = QStringLiteral("uuid-1");
        store.values[QStringLiteral("device_id")] = QStringLiteral("17");
        // A failed QVERIFY leaves the function it stands in. Inside this lambda it leaves only the
        // lambda, so the failure is recorded and the rest of the set-up still runs, and the
        // destructor finds a navigator and a store to take down.
        [this] { QVERIFY(backend.start()); }();
        // Every registration accepted: the first gets 57, the paid one 8605.
        backend.on("POST", FakeBackend::kStoreVentaPath, [this](const RecordedRequest &r) {
            // Paid registrations (estado 0) get 8605, others get 57 unless a test changes
            // nextVentaId. The order number on the success screen is checked as "0008605", so it
            // must come from the answer to the paid registration and not from the earlier one.
            return FakeBackend::storeVentaAccepted(estado(r.json()) == 0 ? 8605 : nextVentaId);
        });
        AppConfig::setBaseUrl(backend.baseUrl());
        // The provider keeps its own copy of the URL, so it does not reach into the Rig when the
        // sync service asks for it.
        const QString url = backend.baseUrl();
        OfflineSyncService::setBaseUrlProvider([url] { return url; });
        OfflineSyncService::setUnauthorizedHandler([] {});
        OfflineSyncService::Timing t;
        // With an hour between runs the queue does not empty itself during a test. A paid sale
        // that lands in it stays there to be counted by queuedPaid() until a test calls
        // processPendingQueue().
        t.queueInterval = 1h;
        t.exchangeTimeout = 2s;
        // One registration is tried up to three times: the first try and one after each of these
        // two delays. At 5 ms each, a backend that refuses everything is given up in a moment. The
        // fault table relies on that count of three.
        t.firstRetryDelay = 5ms;
        t.secondRetryDelay = 5ms;
        sync.setTiming(t);
        PayTest::shortChargeTiming(5s, 20s);
        // These dependencies capture this Rig, yet they are kept statically by the flow class. The
        // destructor has to clear them before the members they point to are destroyed.
        CloudPaymentFlow::setDefaultDeps(deps());
        PayTest::recordSuccessesInStead(&successes);

        fillCart(); // 12500 + 1250 = 13750

        window.resize(size);
        nav = new Navigator(&window);
        nav->resize(size);
        // Two plain labels stand in for the screens under the payment page. Their object names are
        // what top() returns, so "the page closed" is checked as top() being "CartStub".
        nav->pushAndRemoveAll(named(new QLabel(QStringLiteral("ordering")), "HomeStub"));
        nav->push(named(new QLabel(QStringLiteral("cart")), "CartStub"));
        window.show();
        [this] { QVERIFY(QTest::qWaitForWindowExposed(&window)); }();
    }
    // The order here keeps flows from touching destroyed fakes. Deleting the navigator closes the
    // screens; then held replies and the print gate are let go, because a flow may be suspended on
    // either; then the test waits for the list of flows to empty. Waiting before the releases
    // would only run into the time limit.
    ~Rig()
    {
        // The screens go first: a flow left waiting settles its charge and
        // ends before the fakes it talks to go.
        delete nav;
        // top() and the window may still be used while the remaining flows end. A null pointer
        // makes top() return an empty string, where the old address would be a dangling one.
        nav = nullptr;
        backend.releaseHeld();
        printGate.release();
        QTRY_VERIFY_WITH_TIMEOUT(PaymentFlowService::instance().flows().isEmpty(), 20000);
        // Objects given to deleteLater() are destroyed here, while the store, the backend and the
        // lists still exist. Left in the event queue, they would be destroyed in some later event
        // loop, after the Rig is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PaymentPages::resetFactory();
        // From here on the process-wide settings go back to their defaults. They outlive the Rig
        // and several hold lambdas over its members, so one left behind would be called by the
        // next test with a dead pointer. The store goes last, since the steps before it may still
        // read or write it.
        CloudPaymentFlow::setDefaultDeps({});
        PaymentService::instance().setChargeTiming({});
        OfflineSyncService::setBaseUrlProvider({});
        OfflineSyncService::setUnauthorizedHandler({});
        Storage::setStore(nullptr);
    }
    static QWidget *named(QWidget *w, const char *name)
    {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }
    // Dependencies for a flow under test. The manual clock means no second passes by itself: 120
    // calls of tick() bring a charge to its limit in no real time, and a status read is sent only
    // on pollTick(). The other durations are a few milliseconds, far below the limits the tests
    // wait with.
    CloudPaymentFlow::Deps deps()
    {
        CloudPaymentFlow::Deps d;
        d.sync = &sync;
        d.print = [this](CardReceipt r) { return recordReceipt(&receipts, &printGate, std::move(r)); };
        d.durations.manualClock = true;
        d.durations.settleReads = 3;
        d.durations.settleRead = 5ms;
        d.durations.successView = 10ms;
        d.durations.notKeptRetry = 20ms;
        return d;
    }

    // A start answered only after its 200 ms limit (and, given a window,
    // after a late window that short as well).
    void startsLate(std::chrono::milliseconds lateWindow = {})
    {
        cloud.setStart(FakeCloudPayments::Start::Late);
        // Changes a copy of the timing in force, so the other limits set by the constructor stay
        // as they are. Must be called before open(), because the start goes out as soon as the
        // page is pushed.
        PaymentService::ChargeTiming ct = PaymentService::instance().chargeTiming();
        ct.start = 200ms;
        // The default of zero means "leave the window alone". Called with 200 ms, the kiosk gives
        // the start up after about 400 ms in all: 200 ms for its limit and 200 ms more for a late
        // answer.
        if (lateWindow.count() > 0)
            ct.lateStartWindow = lateWindow;
        PaymentService::instance().setChargeTiming(ct);
    }
    // Opens the page (as the card route does) and waits for its charge to wait for the card.
    CloudPaymentFlow *open(const QString &gateway = QStringLiteral("mercadopago"),
        const QString &name = QStringLiteral("Mercado Pago"), bool expectOpen = true)
    {
        // Pass expectOpen as false whenever the start is set to fail, come late or be skipped for
        // an earlier charge. The charge then never reaches Open and the wait below would spend its
        // ten seconds and fail the test.
        page = new PagoCloudPage(cart, gateway, name, QStringLiteral("MP-001"));
        nav->push(page);
        CloudPaymentFlow *f = page->flow();
        // The macro leaves its function with a bare return on failure, which would not compile in
        // a function that returns a pointer. In the lambda the failure is recorded and the caller
        // still receives the flow.
        if (expectOpen)
            [f] { QTRY_VERIFY_WITH_TIMEOUT(f->charge() == CloudPaymentFlow::Charge::Open, 10000); }();
        return f;
    }
    // Polls once and waits for its answer. An approving answer ends the
    // charge, and the success screen that replaces the page may delete the
    // flow with it before the wait looks again.
    void pollOnce(CloudPaymentFlow *f)
    {
        // The count is taken before the tick, so the first wait ends only with the request this
        // tick sent. That shows the backend has heard it; the second wait, on queryInFlight(),
        // shows that the flow has dealt with the answer. Call it only while no query is out:
        // pollTick() sends nothing then and the first wait would fail.
        const int before = cloud.statusReads();
        QPointer<CloudPaymentFlow> flow(f);
        f->pollTick();
        QTRY_VERIFY_WITH_TIMEOUT(cloud.statusReads() > before, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!flow || !flow->queryInFlight(), 10000);
    }
    // A new order's cart: 12500 pesos and a tip of 1250.
    void fillCart()
    {
        // Makes a new Cart instead of emptying the old one, because a page or flow of the previous
        // order may still share that one. The sum is 2 x 6000 + 1 x 500 = 12500, and with the tip
        // of 1250 the charge is 13750.
        cart = std::make_shared<Cart>();
        cart->addUniqueItemWithAdicionales(QStringLiteral("a"), 101, QStringLiteral("Hamburguesa"), {}, {}, 6000, {},
            Json::object(), Json::object(), 2, QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
        cart->addUniqueItemWithAdicionales(QStringLiteral("b"), 201, QStringLiteral("Papas"), {}, {}, 500, {},
            Json::object(), Json::object(), 1, QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
        cart->propina = 1250;
    }
    // Registrations the backend received with this estado, oldest first. Refused and unanswered
    // tries are in the list as well, so its size counts requests, not sales: one paid sale whose
    // registration gets a 500 three times appears here three times.
    QList<Json> registrations(int e) const
    {
        QList<Json> out;
        for (const Json &b : backend.storeVentaBodies())
            if (estado(b) == e)
                out << b;
        return out;
    }
    // Looks at the queue kept on the kiosk, not at the backend. A paid sale should be found in one
    // place or the other: registered there, or waiting here with estado 0.
    int queuedPaid() const
    {
        int n = 0;
        for (const Json &e : sync.getPendingQueue())
            n += estado(e) == 0 ? 1 : 0;
        return n;
    }
    // Gives an empty string when there is no navigator or no screen, so a comparison with a screen
    // name fails with a readable message instead of a crash.
    QString top() const { return nav && nav->top() ? nav->top()->objectName() : QString(); }
    // Every read of the charge lost (the connection dropped) and its cancel
    // refused `refusals` times: past its limit the charge ends unknown, and
    // "Volver" goes back to the cart with the flow gone.
    void leaveUnknown(CloudPaymentFlow *f, int refusals)
    {
        // The dropped reads stay in force until clearStatusFault(), so a caller must clear them
        // before anything can learn how the charge ended. The refused cancels are used up one by
        // one. One is spent by the flow at its limit, and a caller that expects a second settling
        // to fail as well has to ask for two.
        cloud.setStatusFault(FakeReply::dropped());
        cloud.queueCancelReplies(QList<FakeReply>(refusals, e500()));
        // 120 seconds is the whole limit of a charge. The last tick makes the flow cancel and read
        // the charge; with both failing it cannot tell whether the customer paid, and so ends in
        // Unknown rather than Over.
        for (int s = 0; s < 120; ++s)
            f->tick();
        // A failed check here returns only from this helper. The tests that call it look at
        // QTest::currentTestFailed() afterwards, so as not to go on with a page in the wrong
        // state.
        QTRY_VERIFY_WITH_TIMEOUT(f->hasError() && f->charge() == CloudPaymentFlow::Charge::Unknown, 10000);
        QVERIFY(Tap::tap(page->findChild<QPushButton *>(QStringLiteral("cloudBackButton"))));
        QTRY_COMPARE_WITH_TIMEOUT(top(), QStringLiteral("CartStub"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(PaymentFlowService::instance().flows().isEmpty(), 10000);
    }
};

// The idle supervisor with a short idle period for one test; the prompt's
// own count-down is long, so the test answers the prompt as a customer would.
struct ShortIdle
{
    // The supervisor is a single object for the process, so a changed duration would reach the
    // next test. In tests this struct is declared after the Rig and is therefore destroyed before
    // it, while the window and its prompt still exist.
    InactivityTimerProvider *idle = InactivityTimerProvider::instance();
    explicit ShortIdle(std::chrono::milliseconds period = 60ms) { idle->setDurations(period, 1h); }
    // Prompts are dismissed and their events handled before the timer is stopped and the normal
    // durations return. The other way round, a prompt still open could act on the supervisor after
    // it was put back.
    ~ShortIdle()
    {
        for (ModalOverlay *o : ModalOverlay::openOverlays())
            o->dismiss();
        QCoreApplication::processEvents();
        idle->stopInactivityTimer();
        idle->setDurations(InactivityTimerProvider::kIdleTimeout, InactivityTimerProvider::kCountdownTick);
    }
    bool prompting() const { return idle->isDialogShowing(); }
    // "Volver al inicio" on the prompt.
    bool goHome() const
    {
        // Taps the button in the last overlay opened, and returns false if there is none. So a
        // test has to wait for prompting() first.
        const auto open = ModalOverlay::openOverlays();
        return !open.isEmpty() && Tap::tap(open.last()->findChild<QPushButton *>(QStringLiteral("idleHome")));
    }
};

} // namespace

// Qt Test runs the private slots in this order, once for each row of the slot with the same name
// and "_data" if there is one. There is no init() or cleanup(): a test that needs the kiosk builds
// its own Rig, and leaving the test, also by a failed check, takes it down again.
class TstCloudPayment : public QObject
{
    Q_OBJECT
private slots:
    void startRequest_data();
    void startRequest();
    void readers_data();
    void readers();
    void cancelReader_data();
    void cancelReader();
    void traceIdIsOneSegment();
    void startFailuresSayWhatHappened_data();
    void startFailuresSayWhatHappened();
    void chargesTheRegisteredWholePesos_data();
    void chargesTheRegisteredWholePesos();
    void faultTable_data();
    void faultTable();
    void paidButNotKeptIsNoSuccess();
    void lateStartSettlesBeforeRetry();
    void volverKeepsUnknownCharge_data();
    void volverKeepsUnknownCharge();
    void otherRouteWaitsForUnknownCharge();
    void keptChargeSettledOnce_data();
    void keptChargeSettledOnce();
    void lateAnswerAfterStaffSettledStart();
    void startUpSettlesKeptCharge_data();
    void startUpSettlesKeptCharge();
    void noChargeWithoutSaleId();
    void declinedCancelledRejected_data();
    void declinedCancelledRejected();
    void slowQueryHoldsBackTicks();
    void answerAfterRetryDropped();
    void retryGetsAFullLimit();
    void gatewayNames_data();
    void gatewayNames();
    void brandColours_data();
    void brandColours();
    void screens_data();
    void screens();
    void doubleTapsSendOne();
    void backAndCloseAfterApproval();
    void idleSupervisorStops();
    void errorViewsLetGoWhenLeft_data();
    void errorViewsLetGoWhenLeft();
    void choiceScreenAsksAfterFailedStart_data();
    void choiceScreenAsksAfterFailedStart();
};

// ---- the payments client --------------------------------------------------------

void TstCloudPayment::startRequest_data()
{
    // In the terminal column "-" and the empty text are two different cases: no terminal passed at
    // all, and a terminal passed that is empty. Both must lead to the stored terminal if there is
    // one.
    QTest::addColumn<QString>("deviceId"); // "-" none stored
    QTest::addColumn<QString>("terminalId"); // "-" none given
    QTest::addColumn<QString>("posTerminal"); // "-" none stored
    QTest::addColumn<bool>("withVenta");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QByteArray>("body");
    // The bodies are compared byte for byte, so the order of the keys and the way numbers are
    // written belong to the check. The amount 1500 goes out as 1500.0 and the stored device id
    // "17" as the number 17. The terminal given with the call, MP-001, wins over the stored T-9.
    QTest::newRow("all keys") << "17"
                              << "MP-001"
                              << "T-9" << true << "mercadopago"
                              << QByteArray(R"({"sucursal_id":7,"monto":1500.0,"canal":"totem","device_id":17,)"
                                            R"("device_uuid":"uuid-1","venta_id":57,"terminal_id":"MP-001",)"
                                            R"("gateway":"mercadopago"})");
    // The device id cannot be read as a number and so stays a quoted text. The empty terminal
    // gives way to the stored T-9, and the empty gateway and the missing sale id leave their keys
    // out.
    QTest::newRow("device id as text, stored terminal, no gateway")
        << "kiosk-3"
        << ""
        << "T-9" << false << ""
        << QByteArray(R"({"sucursal_id":7,"monto":1500.0,"canal":"totem","device_id":"kiosk-3",)"
                      R"("device_uuid":"uuid-1","terminal_id":"T-9"})");
    // Values that exist nowhere are left out of the body, not sent as null or as an empty text.
    QTest::newRow("no terminal anywhere") << "-"
                                          << "-"
                                          << "-" << false << "cloud"
                                          << QByteArray(R"({"sucursal_id":7,"monto":1500.0,"canal":"totem",)"
                                                        R"("device_uuid":"uuid-1","gateway":"cloud"})");
}

void TstCloudPayment::startRequest()
{
    QFETCH(QString, deviceId);
    QFETCH(QString, terminalId);
    QFETCH(QString, posTerminal);
    QFETCH(bool, withVenta);
    QFETCH(QString, gateway);
    QFETCH(QByteArray, body);
    Rig rig;
    // The Rig stores "17" as device id. It is removed first so that the "-" row really runs
    // without one, and the other rows put their own in.
    rig.store.values.remove(QStringLiteral("device_id"));
    if (deviceId != QLatin1String("-"))
        rig.store.values[QStringLiteral("device_id")] = deviceId;
    if (posTerminal != QLatin1String("-"))
        rig.store.values[QStringLiteral("pos_terminal_id")] = posTerminal;
    const std::optional<QString> terminal
        = terminalId == QLatin1String("-") ? std::nullopt : std::optional<QString>(terminalId);
    const auto r = TaskWait::result(PaymentService::instance().iniciarCobro(
        gateway, 7, terminal, withVenta ? std::optional<long long>(57) : std::nullopt, 1500));
    QVERIFY(r);
    QVERIFY(r->success);
    QCOMPARE(r->traceId, std::optional<QString>(QStringLiteral("TRX-1")));
    // value(0) gives an empty request if none was sent, so the body comparison below fails and
    // shows both sides, where an index out of range would end the whole run.
    const RecordedRequest req = rig.cloud.startRequests().value(0);
    QCOMPARE(req.body, body);
    QCOMPARE(req.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(req.header("Accept"), QByteArray("application/json"));
    // The session and the device go with the charge calls.
    QCOMPARE(req.header("Authorization"), QByteArray("Bearer tok"));
    QCOMPARE(req.header("X-Device-UUID"), QByteArray("uuid-1"));
    // The header carries the device id as stored, also when it is a text such as "kiosk-3".
    // Without a stored id the expected value is empty, matching the body, which then has no
    // device_id.
    QCOMPARE(req.header("X-Device-Id"), deviceId == QLatin1String("-") ? QByteArray() : deviceId.toUtf8());
}

void TstCloudPayment::readers_data()
{
    QTest::addColumn<bool>("start"); // the start's reader, else the status reader
    // Both readers take their answers strictly. What these rows pin down is the line between
    // "refused with a reason", "not readable" and "approved", since the flow decides from it
    // whether a charge may exist and whether a sale is paid.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("value"); // trace id or estado; "-" absent
    QTest::addColumn<bool>("approved");
    QTest::addColumn<QString>("message"); // a prefix; "-" none
    const QString conn = QStringLiteral("Error de conexión con el servidor: ");
    const QString stat = QStringLiteral("Error consultando estado: ");
    QTest::newRow("start ok") << true << 200 << QByteArray(R"({"success":true,"trace_id":"T1","monto":1500.0})") << true
                              << "T1" << false << "-";
    // A trace id sent as a number is accepted and turned into text, so the charge it names can
    // still be polled and cancelled.
    QTest::newRow("start numeric trace id")
        << true << 200 << QByteArray(R"({"success":true,"trace_id":991})") << true << "991" << false << "-";
    // The text "true" is not the boolean true: the start counts as failed and the trace id is not
    // taken over. As the body is readable but has no message, the fixed text for a failed start is
    // shown.
    QTest::newRow("start success as text")
        << true << 200 << QByteArray(R"({"success":"true","trace_id":"T1"})") << false << "-" << false
        << "No se pudo iniciar el cobro con la pasarela seleccionada.";
    // The amount is unreadable, so the start fails, but the trace id is kept. Without it the flow
    // could not cancel a charge that may already be waiting on the terminal.
    QTest::newRow("start monto as text") << true << 200
                                         << QByteArray(R"({"success":true,"trace_id":"T1","monto":"1500"})") << false
                                         << "T1" << false << conn; // the charge it names is settled
    QTest::newRow("start refused with message")
        << true << 422 << QByteArray(R"({"success":false,"message":"Terminal ocupado"})") << false << "-" << false
        << "Terminal ocupado";
    // The body is valid JSON, but a message that is a number makes the reply unreadable as a
    // whole. It gets the connection text, not the fixed refusal text.
    QTest::newRow("start message not text")
        << true << 500 << QByteArray(R"({"message":42})") << false << "-" << false << conn;
    QTest::newRow("start html") << true << 502 << QByteArray("<html>Bad Gateway</html>") << false << "-" << false
                                << conn;
    QTest::newRow("start list") << true << 200 << QByteArray("[1]") << false << "-" << false << conn;
    QTest::newRow("status approved") << false << 200
                                     << QByteArray(R"({"success":true,"estado":"COMPLETADO","is_approved":true})")
                                     << true << "COMPLETADO" << true << "-";
    // An approval must be the boolean true. Neither the text "true" here nor the number 1 in the
    // next row makes a payment, even with an estado that sounds finished; a looser reading would
    // register a sale as paid that nobody confirmed.
    QTest::newRow("status approved as text")
        << false << 200 << QByteArray(R"({"success":true,"estado":"COMPLETADO","is_approved":"true"})") << true
        << "COMPLETADO" << false << "-";
    QTest::newRow("status approved as 1")
        << false << 200 << QByteArray(R"({"success":true,"estado":"PROCESADO","is_approved":1})") << true << "PROCESADO"
        << false << "-";
    // A readable body without a message gives the fixed text, while the empty body in the next row
    // gives the text with the "Error consultando estado" prefix. The HTTP status alone does not
    // decide between the two.
    QTest::newRow("status 500 without message") << false << 500 << QByteArray(R"({"error":"x"})") << false << "-"
                                                << false << "Error al consultar estado del cobro.";
    QTest::newRow("status empty body") << false << 503 << QByteArray() << false << "-" << false << stat;
}

void TstCloudPayment::readers()
{
    QFETCH(bool, start);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(QString, value);
    QFETCH(bool, approved);
    QFETCH(QString, message);
    // The readers are called directly with a made-up result, so no Rig and no network is needed
    // and a row tests just the reading.
    HttpResult r;
    r.status = status;
    r.body = body;
    const std::optional<QString> want = value == QLatin1String("-") ? std::nullopt : std::optional<QString>(value);
    std::optional<QString> got;
    if (start) {
        const PaymentInitResult p = PaymentService::readIniciarReply(r);
        QCOMPARE(p.success, success);
        QCOMPARE(p.traceId, want);
        got = p.message;
    } else {
        const PaymentStatusResult p = PaymentService::readEstadoReply(r);
        QCOMPARE(p.success, success);
        QCOMPARE(p.estado, want);
        QCOMPARE(p.isApproved, approved);
        got = p.message;
    }
    // Only the beginning of a message is compared, because what follows the prefix depends on the
    // error behind it. An absent message has to be truly absent: an empty text would not equal
    // std::nullopt.
    if (message == QLatin1String("-"))
        QCOMPARE(got, std::nullopt);
    else
        QVERIFY2(got && got->startsWith(message), qPrintable(got.value_or(QStringLiteral("(none)"))));
}

void TstCloudPayment::cancelReader_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("result");
    // A cancel counts as accepted only with a good HTTP status and the boolean true together. A
    // 409 whose body says true is a refusal, and a 200 that is not JSON is one too, so the flow
    // does not take a charge as cancelled on half an answer.
    QTest::newRow("accepted") << 200 << QByteArray(R"({"success":true})") << true;
    QTest::newRow("success as text") << 200 << QByteArray(R"({"success":"true"})") << false;
    QTest::newRow("refused") << 409 << QByteArray(R"({"success":true})") << false;
    QTest::newRow("not json") << 200 << QByteArray("ok") << false;
}

void TstCloudPayment::cancelReader()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, result);
    Rig rig;
    rig.cloud.queueCancelReplies({FakeReply::raw(status, body)});
    // The task's result is an optional around the bool. Comparing it with std::optional(false)
    // therefore also tells a cancel that was answered "no" from a call that gave no result at all.
    QCOMPARE(TaskWait::result(PaymentService::instance().cancelarCobro(QStringLiteral("T1"))), std::optional(result));
}

// The trace id comes from the gateway and goes into the path of two requests, so it must be
// escaped as one segment. In "a/b?c#d e" the slash would add a segment, the question mark would
// begin a query and the hash would cut the rest off. Escaped it reads a%2Fb%3Fc%23d%20e.
void TstCloudPayment::traceIdIsOneSegment()
{
    Rig rig;
    const QString trace = QStringLiteral("a/b?c#d e");
    rig.cloud.setNextTraceId(trace);
    QVERIFY(TaskWait::result(
        PaymentService::instance().iniciarCobro(QStringLiteral("mercadopago"), 7, std::nullopt, std::nullopt, 1000)));
    const auto st = TaskWait::result(PaymentService::instance().consultarEstado(trace));
    QVERIFY(st && st->success);
    // The fake knows the charge under its plain id, so this state can only be found if the escaped
    // path decodes to exactly the same text.
    QCOMPARE(st->estado, std::optional<QString>(QStringLiteral("AT_TERMINAL")));
    QCOMPARE(TaskWait::result(PaymentService::instance().cancelarCobro(trace)), std::optional(true));
    const RecordedRequest q = rig.cloud.statusRequests().value(0);
    const RecordedRequest c = rig.cloud.cancelRequests().value(0);
    QCOMPARE(q.path, QStringLiteral("/api/v1/pagos/estado/a%2Fb%3Fc%23d%20e"));
    QCOMPARE(c.path, QStringLiteral("/api/v1/pagos/cancelar/a%2Fb%3Fc%23d%20e"));
    // An unescaped question mark would show up here as a query, even if the path looked right.
    QVERIFY(q.query.isEmpty());
    for (const RecordedRequest &r : {q, c}) {
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(r.header("X-Device-Id"), QByteArray("17"));
        QCOMPARE(r.header("X-Device-UUID"), QByteArray("uuid-1"));
    }
    QVERIFY(c.body.isEmpty());
}

// ---- the flow ---------------------------------------------------------------------

enum class Peer { Refuses, NeverAnswers, DropsMidRequest };
// Lets the enum travel in a QVariant, which is how QTest passes values from a data column to
// QFETCH. The same holds for the other enums declared this way below.
Q_DECLARE_METATYPE(Peer)

void TstCloudPayment::startFailuresSayWhatHappened_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<QString>("message"); // what the error view shows
    const QString conn = QStringLiteral("Error de conexión con el servidor: ");
    QTest::newRow("refuses") << Peer::Refuses << conn + QStringLiteral("rechazó la conexión.");
    QTest::newRow("never answers") << Peer::NeverAnswers << conn + QStringLiteral("no respondió a tiempo.");
    // Qt's text for this one is "Unknown error" (a request it may not send again).
    QTest::newRow("drops mid-request")
        << Peer::DropsMidRequest << conn + QStringLiteral("la conexión se cortó antes de la respuesta.");
}

// Calls the payment service directly, with no page and no flow, to look at the message alone. The
// three peers fail at different points: before a connection, during the wait, and after the
// request went out. The customer reads a different sentence for each.
void TstCloudPayment::startFailuresSayWhatHappened()
{
    QFETCH(Peer, peer);
    QFETCH(QString, message);
    Rig rig;
    switch (peer) {
    case Peer::Refuses: {
        // Listening on a port picked by the system and closing it again gives a port number that
        // was free a moment ago, so the connection is refused at once instead of timing out.
        QTcpServer gone; // a port nobody listens on any more
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        const quint16 port = gone.serverPort();
        gone.close();
        AppConfig::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        break;
    }
    case Peer::NeverAnswers: {
        // The silent reply is queued for one request. The short limits are needed for the start
        // and also for the time the kiosk goes on listening afterwards, or the late part of the
        // exchange would keep the test waiting.
        rig.backend.queue("POST", FakeCloudPayments::kIniciarPath, FakeReply::silence());
        PaymentService::ChargeTiming ct = PaymentService::instance().chargeTiming();
        ct.start = 100ms;
        ct.lateStartWindow = 100ms;
        PaymentService::instance().setChargeTiming(ct);
        break;
    }
    case Peer::DropsMidRequest:
        rig.backend.queue("POST", FakeCloudPayments::kIniciarPath, FakeReply::dropped());
        break;
    }
    const auto r = TaskWait::result(PaymentService::instance().iniciarCobro(
        QStringLiteral("mercadopago"), 7, QStringLiteral("MP-001"), 57, 1500));
    QVERIFY(r);
    QVERIFY(!r->success);
    QCOMPARE(r->message, std::optional<QString>(message));
    if (r->late)
        QTRY_VERIFY_WITH_TIMEOUT(r->late->isDone(), 10000); // the exchange behind it ends too
}

void TstCloudPayment::chargesTheRegisteredWholePesos_data()
{
    QTest::addColumn<double>("price");
    QTest::addColumn<double>("tip");
    QTest::addColumn<QByteArray>("monto");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("shown");
    QTest::newRow("with tip") << 12500.0 << 1250.0 << QByteArray(R"("monto":13750.0)") << 13750 << "$13750 CLP";
    // The amount is cut, not rounded: 9870.6 becomes 9870, where rounding would give 9871. The
    // label, the charge and both registrations must show the same whole number, otherwise the card
    // would be charged something other than the registered total.
    QTest::newRow("cents dropped") << 9870.6 << 0.0 << QByteArray(R"("monto":9870.0)") << 9870 << "$9870 CLP";
}

void TstCloudPayment::chargesTheRegisteredWholePesos()
{
    QFETCH(double, price);
    QFETCH(double, tip);
    QFETCH(QByteArray, monto);
    QFETCH(int, total);
    QFETCH(QString, shown);
    Rig rig;
    // Empties the Rig's own cart and refills it, since open() hands that same object to the page.
    rig.cart->clearCart();
    rig.cart->addUniqueItemWithAdicionales(QStringLiteral("x"), 5, QStringLiteral("Menú"), {}, {}, price, {},
        Json::object(), Json::object(), 1, QStringLiteral("1"), std::nullopt, std::nullopt, std::nullopt);
    rig.cart->propina = tip;
    CloudPaymentFlow *f = rig.open();
    // The amount is compared as the customer sees it, before the charge is approved; the request
    // body is checked next. A difference between the two would mean the screen promises one price
    // and the terminal asks for another.
    QCOMPARE(rig.page->findChild<QLabel *>(QStringLiteral("cloudAmount"))->text(), shown);
    QVERIFY2(rig.cloud.startRequests().value(0).body.contains(monto), rig.cloud.startRequests().value(0).body);
    rig.cloud.approve();
    rig.pollOnce(f);
    QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 10000);
    // Estado 9 is the registration made before the charge and estado 0 the one made after the
    // approval. Both are taken from what the backend received, so a total computed twice in
    // different ways would show up here.
    const Json first = rig.registrations(9).value(0);
    const Json paid = rig.registrations(0).value(0);
    QCOMPARE(JsonUtil::readInt(first, "total", -1), total);
    QCOMPARE(JsonUtil::readInt(paid, "total", -1), total);
    // The tip has its own key in the paid registration only if there is one; without a tip the key
    // is missing, not zero. The total already includes it: 12500 + 1250 = 13750.
    QCOMPARE(paid.contains("propina"), tip > 0);
    QCOMPARE(JsonUtil::stringOr(paid, "trace_id"), QStringLiteral("TRX-1"));
    QCOMPARE(int(JsonUtil::readInt(paid, "medio", -1)), 2);
    // The first registration of this route sends neither of these.
    QVERIFY(!first.contains("tipo_dte") && !first.contains("propina") && !first.contains("trace_id"));
    QCOMPARE(rig.receipts.value(0).total, total);
    QCOMPARE(rig.receipts.value(0).medioPago, QStringLiteral("Mercado Pago"));
    QCOMPARE(rig.receipts.value(0).pago.authCode, std::optional<QString>(QStringLiteral("A1B2C3")));
    // 8605 padded to seven digits. With the sale id 57 from the first registration it would read
    // 0000057.
    QCOMPARE(rig.successes.value(0).orderNumber, QStringLiteral("0008605"));
    // The sale id of the first registration went with the charge.
    QCOMPARE(JsonUtil::readInt(rig.cloud.charges().value(0).startBody, "venta_id", -1), 57);
}

// Each value names one way a payment can go wrong. The test looks at it twice: before the page
// opens, for faults in the start itself, and afterwards, for faults that need a charge already
// waiting for the card.
enum class Fault {
    StartRefused,
    StartNotJson,
    StartTextMonto,
    StartLate,
    StartLateApproved,
    StatusFailsThenApprovedAt119,
    TimeoutLastReadApproved,
    CancelRacesApproval,
    RetryWhileUnknown,
    ClosedMidWaitThenApproved,
    FinalRegistrationDown,
};
Q_DECLARE_METATYPE(Fault)

void TstCloudPayment::faultTable_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("starts");
    // The trace ids for which a cancel was asked, whether or not the backend accepted it. That is
    // why a row can list a cancel although the charge turned out approved.
    QTest::addColumn<QStringList>("cancelled");
    // Across the rows, paid and queued add up to the number of receipts: each approved charge ends
    // as one sale, either at the backend or in the local queue, and an unapproved one as none.
    QTest::addColumn<int>("paid"); // paid registrations at the backend
    QTest::addColumn<int>("queued"); // paid sales in the local queue
    QTest::addColumn<int>("receipts");
    QTest::addColumn<QString>("end"); // the error title, or "success"
    const QStringList none;
    const QStringList first {QStringLiteral("TRX-1")};
    QTest::newRow("start refused") << Fault::StartRefused << 1 << none << 0 << 0 << 0 << "Error al iniciar el cobro";
    QTest::newRow("start not JSON") << Fault::StartNotJson << 1 << none << 0 << 0 << 0 << "Error al iniciar el cobro";
    // The reply named a charge: it is cancelled and its state read.
    QTest::newRow("start with text monto")
        << Fault::StartTextMonto << 1 << first << 0 << 0 << 0 << "Error al iniciar el cobro";
    QTest::newRow("start answers after its limit")
        << Fault::StartLate << 1 << first << 0 << 0 << 0 << "Error al iniciar el cobro";
    QTest::newRow("start answers after its limit, card taken meanwhile")
        << Fault::StartLateApproved << 1 << first << 1 << 0 << 1 << "success";
    QTest::newRow("status failures, approval at 119 s")
        << Fault::StatusFailsThenApprovedAt119 << 1 << none << 1 << 0 << 1 << "success";
    QTest::newRow("time-out, last read approved")
        << Fault::TimeoutLastReadApproved << 1 << first << 1 << 0 << 1 << "success";
    QTest::newRow("cancel races approval") << Fault::CancelRacesApproval << 1 << first << 1 << 0 << 1 << "success";
    // The same id twice: "Reintentar" on a charge of unknown end cancels and reads that charge
    // again instead of starting a second one. Starts stays at 1, so the customer cannot have two
    // charges open for one order.
    QTest::newRow("retry while unknown") << Fault::RetryWhileUnknown << 1 << (first + first) << 0 << 0 << 0
                                         << CloudPaymentFlow::kUnknownTitle;
    QTest::newRow("closed mid-wait, then approved")
        << Fault::ClosedMidWaitThenApproved << 1 << first << 1 << 0 << 1 << "success";
    // The backend refuses the paid registration each time, so the sale goes to the local queue.
    // The customer has paid and still gets the receipt and the success screen.
    QTest::newRow("final registration down") << Fault::FinalRegistrationDown << 1 << none << 0 << 1 << 1 << "success";
}

void TstCloudPayment::faultTable()
{
    QFETCH(Fault, fault);
    QFETCH(int, starts);
    QFETCH(QStringList, cancelled);
    QFETCH(int, paid);
    QFETCH(int, queued);
    QFETCH(int, receipts);
    QFETCH(QString, end);
    Rig rig;
    const bool lateStart = fault == Fault::StartLate || fault == Fault::StartLateApproved;
    // In these cases the charge never reaches Open, so open() is told not to wait for it.
    const bool startFault = fault == Fault::StartRefused || fault == Fault::StartNotJson
        || fault == Fault::StartTextMonto || lateStart;
    // Faults of the start must be set before open(), because pushing the page already sends the
    // start. The second switch handles those that need the flow.
    switch (fault) {
    case Fault::StartRefused:
        rig.cloud.setStart(FakeCloudPayments::Start::Refuse);
        break;
    case Fault::StartNotJson:
        rig.cloud.setStart(FakeCloudPayments::Start::NotJson);
        break;
    case Fault::StartTextMonto:
        rig.cloud.setStart(FakeCloudPayments::Start::TextMonto);
        break;
    case Fault::StartLate:
    case Fault::StartLateApproved:
        rig.startsLate();
        break;
    default:
        break;
    }
    CloudPaymentFlow *f = rig.open(QStringLiteral("mercadopago"), QStringLiteral("Mercado Pago"), !startFault);
    // The success screen may take the page and its flow away at any time after an approval, so the
    // checks at the end go through this guarded pointer and not through f.
    QPointer<CloudPaymentFlow> flow(f);
    switch (fault) {
    case Fault::StartLate:
    case Fault::StartLateApproved:
        // Past the limit the kiosk still listens: no error view (no retry)
        // while the start may create a charge.
        QTRY_COMPARE_WITH_TIMEOUT(f->charge(), CloudPaymentFlow::Charge::Settling, 10000);
        // The start has reached the fake and its answer is held there. Only now is it certain that
        // approve() or releaseHeld() finds a charge to work on.
        QTRY_COMPARE_WITH_TIMEOUT(rig.backend.heldCount(), 1, 10000);
        QVERIFY(!f->hasError());
        if (fault == Fault::StartLateApproved)
            rig.cloud.approve(); // taken at the terminal before the answer came
        // The charge it created after all is cancelled and its state read.
        rig.backend.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(rig.cloud.cancels(), 1, 10000);
        break;
    case Fault::StatusFailsThenApprovedAt119:
        rig.cloud.setStatusFault(e500());
        // Seconds 0, 2, 4 and so on up to 118 each send a read, 60 in all, and each one gets a
        // 500. Failed reads must neither end the charge nor move the limit: after 119 ticks, one
        // second of the 120 remains and the next read may still approve.
        for (int s = 0; s < 119; ++s) {
            f->tick();
            if (s % 2 == 0)
                rig.pollOnce(f);
        }
        QVERIFY(f->waitingCard());
        QCOMPARE(f->remainingSeconds(), 1);
        rig.cloud.clearStatusFault();
        rig.cloud.approve();
        rig.pollOnce(f);
        break;
    case Fault::TimeoutLastReadApproved:
        // No read is sent during these 119 seconds, so the flow does not know about the approval.
        // The 120th tick reaches the limit; the flow asks for a cancel, then reads the state once
        // more and finds the payment there.
        for (int s = 0; s < 119; ++s)
            f->tick();
        rig.cloud.approve(); // taken between the last read and the limit
        f->tick();
        break;
    case Fault::CancelRacesApproval:
        // The approval comes first and the customer's tap second. The cancel goes out all the
        // same, and the read that follows it turns the cancel into a sale.
        rig.cloud.approve();
        QVERIFY(Tap::tap(rig.page->findChild<QPushButton *>(QStringLiteral("cloudCancelButton"))));
        break;
    case Fault::RetryWhileUnknown:
        rig.cloud.setStatusFault(e500());
        // Two refusals are queued: one for the cancel at the time-out and one for the cancel that
        // "Reintentar" sends. Without the second, that cancel would be accepted and the charge
        // would end known, not unknown.
        rig.cloud.queueCancelReplies({e500(), e500()});
        for (int s = 0; s < 120; ++s)
            f->tick();
        QTRY_VERIFY_WITH_TIMEOUT(f->hasError(), 10000);
        QCOMPARE(f->charge(), CloudPaymentFlow::Charge::Unknown);
        QVERIFY(Tap::tap(rig.page->findChild<QPushButton *>(QStringLiteral("cloudRetryButton"))));
        // Waiting for the second cancel comes first, because the error view of the first round may
        // still be showing. Only then does the wait for hasError() speak of the second round.
        QTRY_COMPARE_WITH_TIMEOUT(rig.cloud.cancels(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(f->hasError(), 10000);
        break;
    case Fault::ClosedMidWaitThenApproved:
        // Taken at the terminal as the screen goes; the cancel gets no good answer.
        rig.cloud.approve();
        rig.cloud.queueCancelReplies({e500()});
        // Popping deletes the page but not the payment: the flow goes on without a screen, settles
        // the charge and still brings the success screen up.
        rig.nav->pop();
        QTRY_VERIFY_WITH_TIMEOUT(rig.page.isNull(), 10000);
        break;
    case Fault::FinalRegistrationDown:
        // Replaces the handler after the page is open, so the first registration was already
        // accepted and the charge carries a sale id. From here on only the paid registration is
        // refused.
        rig.backend.on("POST", FakeBackend::kStoreVentaPath, [](const RecordedRequest &r) {
            return estado(r.json()) == 0 ? e500() : FakeBackend::storeVentaAccepted(57);
        });
        rig.cloud.approve();
        rig.pollOnce(f);
        break;
    default:
        break;
    }
    // A success is checked by the recorded arguments and by the screen on top, not through the
    // flow, which may already be deleted by then. In the other rows the flow must still exist, as
    // its page is showing the error.
    if (end == QLatin1String("success")) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.top(), QStringLiteral("OrderSuccessStub"), 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(flow && flow->hasError(), 15000);
        QCOMPARE(flow->statusTitle(), end);
        if (fault == Fault::StartRefused)
            QCOMPARE(flow->errorMessage(), std::optional<QString>(QStringLiteral("Terminal ocupado")));
        if (fault == Fault::StartNotJson || fault == Fault::StartTextMonto || lateStart)
            QVERIFY(flow->errorMessage()->startsWith(QStringLiteral("Error de conexión con el servidor: ")));
    }
    // Waited for, not just compared, because the receipt may be finished a little after the
    // success screen or the error shows.
    QTRY_COMPARE_WITH_TIMEOUT(rig.receipts.size(), receipts, 10000);
    QCOMPARE(rig.cloud.starts(), starts);
    QCOMPARE(rig.cloud.cancelledTraceIds(), cancelled);
    // With the backend refusing, the paid registration is tried three times, once and after each
    // of the two retry delays. All three requests are in the list although none was accepted,
    // hence the 3 on top of the expected count of 0.
    QCOMPARE(rig.registrations(0).size(), paid + (fault == Fault::FinalRegistrationDown ? 3 : 0));
    QCOMPARE(rig.cloud.approvedCharges(), receipts);
    // Left open only when nothing told how it ended (and it stays kept).
    QCOMPARE(rig.cloud.openCharges(), end == CloudPaymentFlow::kUnknownTitle ? 1 : 0);
    QCOMPARE(rig.queuedPaid(), queued);
    // The receipt says whether the sale was registered. It is false only in the row where the sale
    // had to go to the queue.
    if (receipts)
        QCOMPARE(rig.receipts.value(0).venta.success, queued == 0);
    // Nothing more comes of it: the fakes hear nothing new.
    QCoreApplication::processEvents();
    QCOMPARE(rig.cloud.starts(), starts);
    QCOMPARE(rig.receipts.size(), receipts);
}

void TstCloudPayment::paidButNotKeptIsNoSuccess()
{
    Rig rig;
    CloudPaymentFlow *f = rig.open();
    // The backend is down and the local queue cannot be written either.
    rig.backend.on("POST", FakeBackend::kStoreVentaPath,
        [](const RecordedRequest &r) { return estado(r.json()) == 0 ? e500() : FakeBackend::storeVentaAccepted(57); });
    // Set only after open(), because the flow has to store its sale id and the record of the
    // charge before it can wait for the card.
    rig.store.failWrites = true;
    rig.cloud.approve();
    rig.pollOnce(f);
    QTRY_VERIFY_WITH_TIMEOUT(f->saleNotKept(), 15000);
    QVERIFY(f->hasError());
    QCOMPARE(f->statusTitle(), CloudPaymentFlow::kNotRecordedTitle);
    QVERIFY(f->errorMessage()->contains(QStringLiteral("llame al personal")));
    QCOMPARE(rig.receipts.size(), 1); // the customer has the receipt
    QVERIFY(rig.successes.isEmpty());
    QCoreApplication::processEvents();
    // No way out while the paid sale is kept nowhere.
    auto *page = rig.page.data();
    QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("cloudCloseButton"))->isEnabled());
    QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("cloudRetryButton"))->isVisible());
    QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("cloudBackButton"))->isVisible());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &esc);
    // The buttons are hidden or disabled, so the flow's methods are called directly. Each must
    // refuse by itself and not rely on the screen for it; a cancel now would hit a charge that is
    // already paid.
    f->volver(); // as stray presses would
    f->cancelarManual();
    f->retry();
    QCoreApplication::processEvents();
    QCOMPARE(rig.top(), QStringLiteral("PagoCloudPage"));
    QCOMPARE(rig.cloud.cancels(), 0);
    // It keeps trying the backend and the queue on its own.
    const int tries = int(rig.registrations(0).size());
    // Six more requests are two further rounds of three tries each. This shows that the flow
    // begins again by itself after a round has failed, with nobody touching the screen.
    QTRY_VERIFY_WITH_TIMEOUT(rig.registrations(0).size() >= tries + 6, 15000);
    QCOMPARE(rig.queuedPaid(), 0);
    // The store takes writes again: the queue holds the sale, and the page leaves.
    rig.store.failWrites = false;
    QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 15000);
    QCOMPARE(rig.queuedPaid(), 1);
    QCOMPARE(rig.cloud.starts(), 1);
    QCOMPARE(rig.receipts.size(), 1);
    // The record of the charge goes away only once the queue holds the sale. Had it gone earlier,
    // a restart during the failed writes would have lost a paid order.
    QVERIFY(!rig.store.values.contains(OpenPayments::kCloudKey));
}

void TstCloudPayment::lateStartSettlesBeforeRetry()
{
    Rig rig;
    rig.startsLate();
    CloudPaymentFlow *f = rig.open(QStringLiteral("mercadopago"), QStringLiteral("Mercado Pago"), false);
    QTRY_COMPARE_WITH_TIMEOUT(f->charge(), CloudPaymentFlow::Charge::Settling, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.backend.heldCount(), 1, 10000);
    // The first start may still create a charge: nothing else starts.
    f->retry();
    QCoreApplication::processEvents();
    QCOMPARE(rig.cloud.starts(), 1);
    // Applies to starts that come later. The first one is already held and is let go by the next
    // line, so from then on "Reintentar" gets an ordinary answer.
    rig.cloud.setStart(FakeCloudPayments::Start::Accept);
    rig.backend.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(f->hasError(), 10000);
    QCOMPARE(f->statusTitle(), CloudPaymentFlow::kStartFailedTitle);
    QCOMPARE(f->charge(), CloudPaymentFlow::Charge::Over);
    // The late answer named TRX-1, and the flow cancelled it before it showed the error. If the
    // button appeared any earlier, a customer could open a second charge beside this one.
    QCOMPARE(rig.cloud.charge(QStringLiteral("TRX-1"))->estado, QStringLiteral("CANCELADO"));
    QVERIFY(rig.cloud.statusReads() >= 1);
    QCOMPARE(rig.cloud.openCharges(), 0);
    // Known cancelled: "Reintentar" starts the next charge, the only one open.
    QVERIFY(Tap::tap(rig.page->findChild<QPushButton *>(QStringLiteral("cloudRetryButton"))));
    QTRY_COMPARE_WITH_TIMEOUT(f->charge(), CloudPaymentFlow::Charge::Open, 10000);
    QCOMPARE(rig.cloud.starts(), 2);
    QCOMPARE(rig.cloud.openCharges(), 1);
}

void TstCloudPayment::volverKeepsUnknownCharge_data()
{
    // The two rows share everything up to the customer leaving. They differ in what the next
    // payment finds: a charge that was paid after all, or one that is over and makes room for a
    // new one.
    QTest::addColumn<bool>("approvedLater");
    QTest::newRow("approved after the customer went back") << true;
    QTest::newRow("cancelled after the customer went back") << false;
}

void TstCloudPayment::volverKeepsUnknownCharge()
{
    QFETCH(bool, approvedLater);
    Rig rig;
    rig.leaveUnknown(rig.open(), 1);
    if (QTest::currentTestFailed())
        return;
    // The charge is not forgotten.
    QVERIFY(rig.store.values.value(OpenPayments::kCloudKey).contains(QStringLiteral("TRX-1")));
    // leaveUnknown() left the reads failing. They must work again before the next page opens,
    // because that page begins by asking how the kept charge ended.
    rig.cloud.clearStatusFault();
    if (approvedLater)
        rig.cloud.approve(QStringLiteral("TRX-1"));
    else
        rig.cloud.setState(QStringLiteral("CANCELADO"), false, QStringLiteral("TRX-1"));

    // The next payment of the same order settles it first.
    CloudPaymentFlow *g = rig.open(QStringLiteral("mercadopago"), QStringLiteral("Mercado Pago"), !approvedLater);
    if (approvedLater) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 15000);
        QCOMPARE(rig.cloud.starts(), 1); // no second charge
        QCOMPARE(rig.registrations(0).size(), 1);
        QCOMPARE(JsonUtil::stringOr(rig.registrations(0).value(0), "trace_id"), QStringLiteral("TRX-1"));
        // The sale keeps the id 57 it got at its first registration, so the paid registration
        // completes that same sale although another page sends it.
        QCOMPARE(JsonUtil::stringOr(rig.registrations(0).value(0), "id"), QStringLiteral("57"));
        QCOMPARE(rig.receipts.size(), 1);
        QVERIFY(!rig.store.values.contains(OpenPayments::kCloudKey));
    } else {
        QCOMPARE(g->traceId(), std::optional<QString>(QStringLiteral("TRX-2")));
        QCOMPARE(rig.cloud.starts(), 2);
        QCOMPARE(rig.cloud.openCharges(), 1);
        QCOMPARE(rig.registrations(0).size(), 0);
        // One record is replaced by the other: the settled charge is removed and the new one is
        // kept from its start on, ready for the same treatment should it end unknown too.
        const QString kept = rig.store.values.value(OpenPayments::kCloudKey);
        QVERIFY(!kept.contains(QStringLiteral("TRX-1")) && kept.contains(QStringLiteral("TRX-2")));
    }
    QCOMPARE(rig.cloud.approvedCharges(), approvedLater ? 1 : 0);
}

// A cloud charge left unknown ("Volver") keeps the order from being paid
// at the counter until it is known over; approved later, it is the order's
// sale and the counter registers nothing.
void TstCloudPayment::otherRouteWaitsForUnknownCharge()
{
    Rig rig;
    QList<CashReceipt> counterReceipts;
    CounterPaymentFlow::Deps cd;
    cd.sync = &rig.sync;
    // The printing of the counter route, recorded in its own list so that a counter receipt cannot
    // be mistaken for a card receipt. It has no wait inside and is finished when the call returns,
    // so the reference to the list is not used later.
    cd.print = [&counterReceipts](CashReceipt r) -> QCoro::Task<> {
        counterReceipts << std::move(r);
        co_return;
    };
    cd.counterView = 10ms;
    CounterPaymentFlow::setDefaultDeps(cd);
    // Declared after the list and the Rig and so run before either is destroyed. The default
    // dependencies hold references to both.
    const auto restore = qScopeGuard([] { CounterPaymentFlow::setDefaultDeps({}); });

    // Two refusals are needed: the first leaves the charge unknown, and the second keeps it
    // unknown when the counter page tries to settle it. With just one, the counter's cancel would
    // be accepted.
    rig.leaveUnknown(rig.open(), 2); // the flow's cancel, then the counter's settling
    if (QTest::currentTestFailed())
        return;

    // Still unknown: the counter payment registers nothing and says why.
    auto *counter = new PagoCash(rig.cart);
    rig.nav->push(counter);
    // The counter flow ends by itself but its page stays to show the reason, so both are checked:
    // no flow is running, and the page holds none.
    QTRY_VERIFY_WITH_TIMEOUT(PaymentFlowService::instance().flows().isEmpty() && !counter->flow(), 10000);
    QCOMPARE(rig.registrations(VentaEstado::PagoEnCaja).size(), 0);
    QCOMPARE(rig.registrations(0).size(), 0);
    QVERIFY(counterReceipts.isEmpty());
    bool told = false;
    for (const QLabel *l : counter->findChildren<QLabel *>())
        told = told || (l->isVisible() && l->text() == PaymentFlow::kEarlierChargeUnknown);
    QVERIFY2(told, "the error view does not say an earlier charge is unconfirmed");
    QVERIFY(rig.store.values.value(OpenPayments::kCloudKey).contains(QStringLiteral("TRX-1")));

    // Approved meanwhile: the next counter payment finds it and ends in its
    // sale, registered paid once, without a counter registration.
    rig.nav->pop();
    rig.cloud.clearStatusFault();
    rig.cloud.approve(QStringLiteral("TRX-1"));
    // Uses a new page, as a customer choosing the counter again would. Its flow settles the
    // earlier charge first, finds it paid and ends there, with no counter registration of its own.
    rig.nav->push(new PagoCash(rig.cart));
    QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 15000);
    QCOMPARE(rig.registrations(VentaEstado::PagoEnCaja).size(), 0);
    QCOMPARE(rig.registrations(0).size(), 1);
    QCOMPARE(JsonUtil::stringOr(rig.registrations(0).value(0), "trace_id"), QStringLiteral("TRX-1"));
    QCOMPARE(rig.receipts.size(), 1); // the cloud sale's receipt
    QVERIFY(counterReceipts.isEmpty());
    QCOMPARE(rig.cloud.starts(), 1);
    QCOMPARE(rig.cloud.approvedCharges(), 1);
    QVERIFY(!rig.store.values.contains(OpenPayments::kCloudKey));
}

void TstCloudPayment::keptChargeSettledOnce_data()
{
    // The rows combine two questions: which route asks for the order again, and whether it asks
    // during the periodic pass or after it. The result must be the same in all four.
    QTest::addColumn<bool>("cloudRoute"); // the order paid again by the cloud card, else at the counter
    QTest::addColumn<bool>("overlap"); // the route asks while the pass reads the charge, else after it ended
    QTest::newRow("counter while the pass reads") << false << true;
    QTest::newRow("counter after the pass paid the order") << false << false;
    QTest::newRow("cloud card while the pass reads") << true << true;
    QTest::newRow("cloud card after the pass paid the order") << true << false;
}

// An approved charge kept for the order, found by the periodic pass and by
// the next route the customer picks for the same order: one cancel and one
// read settle it, its sale is registered paid once and printed once, and
// the route charges nothing and ends in that sale.
void TstCloudPayment::keptChargeSettledOnce()
{
    QFETCH(bool, cloudRoute);
    QFETCH(bool, overlap);
    Rig rig;
    QList<CashReceipt> counterReceipts;
    CounterPaymentFlow::Deps cd;
    cd.sync = &rig.sync;
    cd.print = [&counterReceipts](CashReceipt r) -> QCoro::Task<> {
        counterReceipts << std::move(r);
        co_return;
    };
    cd.counterView = 10ms;
    CounterPaymentFlow::setDefaultDeps(cd);
    OpenPayments &keeper = OpenPayments::instance();
    // The keeper is one object for the whole process, so its period is shortened for this test and
    // set back by the guard. At 50 ms a pass comes round during the test without anybody asking
    // for it.
    keeper.setPeriod(50ms);
    const auto restore = qScopeGuard([&keeper] {
        CounterPaymentFlow::setDefaultDeps({});
        keeper.setPeriod(45s);
    });

    // Starts the charge through the service alone, so that a charge exists which no page or flow
    // knows. The amount has to be the cart's total, 13750, and 57 is the sale id that the record
    // below carries too.
    const PaymentInitResult started = QCoro::waitFor(
        PaymentService::instance().iniciarCobro(QStringLiteral("mercadopago"), 7, QStringLiteral("MP-001"), 57, 13750.0));
    QVERIFY(started.success && started.traceId);
    const std::optional<PaymentOrder> order = PaymentOrder::take(*rig.cart);
    QVERIFY(order);
    OpenPayments::CloudCharge rec;
    rec.traceId = *started.traceId;
    rec.ventaId = QStringLiteral("57");
    rec.gateway = QStringLiteral("mercadopago");
    rec.gatewayName = QStringLiteral("Mercado Pago");
    rec.order = OpenPayments::orderToJson(*order);
    // Marks the record as belonging to the order now at the kiosk, the one the route picks up
    // afterwards.
    rec.epoch = PaymentFlowService::instance().orderEpoch();
    rig.cloud.approve();
    // Must be set before keep(), because the pass may read the charge as soon as the record is
    // there. Set afterwards, the first read could slip through and the two would no longer
    // overlap.
    rig.cloud.holdStatus(overlap);
    QVERIFY(keeper.keep(rec)); // the pass runs from now on
    if (overlap) {
        // In the overlapping rows the pass is now stopped in the middle of its read. In the other
        // rows the pass is allowed to finish, receipt included, before the route is opened.
        QTRY_COMPARE_WITH_TIMEOUT(rig.backend.heldCount(), 1, 10000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(rig.receipts.size(), 1, 10000);
        QVERIFY(!rig.store.values.contains(OpenPayments::kCloudKey));
    }

    if (cloudRoute)
        rig.nav->push(new PagoCloudPage(rig.cart, QStringLiteral("mercadopago"), QStringLiteral("Mercado Pago"),
            QStringLiteral("MP-001")));
    else
        rig.nav->push(new PagoCash(rig.cart));
    // While the pass is held the route's flow waits for it; once the pass
    // has paid the order the flow may end before a poll could see it.
    if (overlap)
        QTRY_VERIFY_WITH_TIMEOUT(!PaymentFlowService::instance().flows().isEmpty(), 10000);
    // Holding is switched off before the held answer is let go. The other way round, a read sent
    // in between would be held again and nothing would release it.
    rig.cloud.holdStatus(false);
    rig.backend.releaseHeld();

    QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(PaymentFlowService::instance().flows().isEmpty(), 15000);
    // One cancel for both askers: the route waits for the settling that is already under way, or
    // finds it done, and does not begin a second. A second settling could register and print the
    // same sale twice.
    QCOMPARE(rig.cloud.cancels(), 1);
    QCOMPARE(rig.registrations(0).size(), 1);
    QCOMPARE(JsonUtil::stringOr(rig.registrations(0).value(0), "trace_id"), QStringLiteral("TRX-1"));
    QCOMPARE(rig.registrations(VentaEstado::PagoEnCaja).size(), 0);
    QCOMPARE(rig.receipts.size(), 1);
    QVERIFY(counterReceipts.isEmpty());
    QCOMPARE(rig.cloud.starts(), 1);
    QCOMPARE(rig.cloud.approvedCharges(), 1);
    QCOMPARE(rig.successes.value(0).orderNumber, QStringLiteral("0008605"));
    QVERIFY(!rig.store.values.contains(OpenPayments::kCloudKey));
}

// A start held for staff (no answer within its window) that staff mark
// settled, and whose answer comes after all, naming a charge the customer
// paid: the charge is still cancelled and read, its sale registered paid
// and printed once, and staff are told.
void TstCloudPayment::lateAnswerAfterStaffSettledStart()
{
    Rig rig;
    // With the window as short as the limit, the flow gives the start up while its answer is still
    // held at the backend. That leaves a start without a trace id, which staff then have to
    // settle.
    rig.startsLate(200ms);
    CloudPaymentFlow *f = rig.open(QStringLiteral("mercadopago"), QStringLiteral("Mercado Pago"), false);
    QTRY_VERIFY_WITH_TIMEOUT(f->hasError(), 10000);
    QCOMPARE(f->statusTitle(), CloudPaymentFlow::kHeldTitle);
    QCOMPARE(rig.backend.heldCount(), 1);

    OpenPayments &keeper = OpenPayments::instance();
    const QList<OpenPayments::Entry> open = keeper.entries();
    // Exactly one entry stands open, the start that got no answer. Marking it settled removes the
    // record from the store, so what follows cannot depend on finding it there.
    QCOMPARE(open.size(), 1);
    QVERIFY(keeper.markSettled(open.first().route, open.first().id));
    QVERIFY(!rig.store.values.contains(OpenPayments::kCloudKey));

    rig.cloud.approve(); // taken at the terminal all the same
    // Has to be announced before the answer is released. It silences the message and also demands
    // it: the test fails if the critical line with trace id, sale id and amount does not appear.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("TRX-1 apareció después de que el inicio se "
                                                                          "marcara resuelto a mano: pedido 57, monto \\$13750")));
    rig.backend.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(rig.registrations(0).size(), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.receipts.size(), 1, 15000);
    QCOMPARE(rig.cloud.cancelledTraceIds(), QStringList {QStringLiteral("TRX-1")});
    // The cancel alone is not enough to know the end. The charge has to be read as well, and it is
    // this read that finds the payment.
    QVERIFY(rig.cloud.charge(QStringLiteral("TRX-1"))->statusReads >= 1);
    QCOMPARE(JsonUtil::stringOr(rig.registrations(0).value(0), "trace_id"), QStringLiteral("TRX-1"));
    QCOMPARE(JsonUtil::readInt(rig.registrations(0).value(0), "total", -1), 13750);
    // The record may come back while the late charge is being settled, so the test waits for it to
    // go instead of checking once.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.store.values.contains(OpenPayments::kCloudKey), 10000);
    QCOMPARE(rig.cloud.starts(), 1);
}

void TstCloudPayment::startUpSettlesKeptCharge_data()
{
    // Only a known end lets go of the record: approved makes one paid sale, cancelled makes none,
    // and a charge nobody can tell about stays kept for the next start.
    QTest::addColumn<QString>("state"); // the charge's state when the kiosk starts
    QTest::addColumn<int>("paid");
    QTest::addColumn<bool>("stillKept");
    QTest::newRow("approved") << "approved" << 1 << false;
    QTest::newRow("cancelled") << "cancelled" << 0 << false;
    QTest::newRow("unanswered") << "unanswered" << 0 << true;
}

void TstCloudPayment::startUpSettlesKeptCharge()
{
    QFETCH(QString, state);
    QFETCH(int, paid);
    QFETCH(bool, stillKept);
    Rig rig;
    // What a crash left: a charge on the terminal and its record in the store.
    const PaymentInitResult started = QCoro::waitFor(
        PaymentService::instance().iniciarCobro(QStringLiteral("mercadopago"), 7, QStringLiteral("MP-001"), 57, 13750.0));
    QVERIFY(started.success && started.traceId);
    const std::optional<PaymentOrder> order = PaymentOrder::take(*rig.cart);
    QVERIFY(order);
    OpenPayments::CloudCharge rec;
    rec.traceId = *started.traceId;
    rec.ventaId = QStringLiteral("57");
    rec.gateway = QStringLiteral("mercadopago");
    rec.gatewayName = QStringLiteral("Mercado Pago");
    rec.order = OpenPayments::orderToJson(*order);
    // Nothing is opened on the screen. From here on the kept record is the only thing that ties
    // the charge to its order.
    QVERIFY(OpenPayments::instance().keep(rec));
    if (state == QLatin1String("approved"))
        rig.cloud.approve();
    else if (state == QLatin1String("cancelled"))
        rig.cloud.setState(QStringLiteral("CANCELADO"), false);
    else {
        // Both ways to learn the end have to fail, the read and the cancel. The cancel fails just
        // once, so the later pass gets an ordinary answer.
        rig.cloud.setStatusFault(FakeReply::dropped());
        rig.cloud.queueCancelReplies({e500()});
    }
    // The next start: the kept charge settled by its state.
    QCoro::waitFor(OpenPayments::instance().settleStored());
    QCOMPARE(rig.registrations(0).size(), paid);
    QCOMPARE(rig.receipts.size(), paid);
    QCOMPARE(rig.store.values.contains(OpenPayments::kCloudKey), stillKept);
    if (paid) {
        const Json body = rig.registrations(0).value(0);
        QCOMPARE(JsonUtil::stringOr(body, "id"), QStringLiteral("57"));
        QCOMPARE(JsonUtil::stringOr(body, "trace_id"), QStringLiteral("TRX-1"));
        QCOMPARE(JsonUtil::readInt(body, "total", -1), 13750);
        // Compares the items in the registration with those built from the cart. The flow was
        // given no cart here, so they must have come through the stored record unchanged.
        QCOMPARE(JsonUtil::dump(JsonUtil::member(body, "detalle")),
            JsonUtil::dump(OfflineSyncService::buildDetalle(rig.cart->items)));
        QCOMPARE(rig.receipts.value(0).ticketNumber, QStringLiteral("0008605"));
        QCOMPARE(rig.receipts.value(0).total, 13750);
    }
    if (stillKept) {
        // The start after that, with the service answering again: approved
        // then, registered once.
        rig.cloud.clearStatusFault();
        rig.cloud.approve();
        // Run twice on purpose: the first pass registers the sale and drops the record, the second
        // must find nothing left to do. A record that survived would give a second registration.
        QCoro::waitFor(OpenPayments::instance().settleStored());
        QCoro::waitFor(OpenPayments::instance().settleStored());
        QCOMPARE(rig.registrations(0).size(), 1);
        QVERIFY(!rig.store.values.contains(OpenPayments::kCloudKey));
    }
}

// A charge is not started until the backend has given the order a sale id. Otherwise a paid
// registration whose answer is lost and that is sent again would have no id to show that the
// copies belong to one sale.
void TstCloudPayment::noChargeWithoutSaleId()
{
    Rig rig;
    bool down = true;
    QList<Json> paidCopies;
    // The backend takes no registration; later it keeps the paid one but
    // every answer to it is lost (the connection dropped) until the queue runs.
    bool paidAnswered = false;
    rig.backend.on("POST", FakeBackend::kStoreVentaPath, [&](const RecordedRequest &r) {
        if (down)
            return e500();
        if (estado(r.json()) != 0)
            return FakeBackend::storeVentaAccepted(57);
        // The body is noted before the connection is dropped: the backend has the sale, while the
        // kiosk only sees a failure and must send it again.
        paidCopies << r.json();
        return paidAnswered ? FakeBackend::storeVentaAccepted(57) : FakeReply::dropped();
    });
    CloudPaymentFlow *f = rig.open(QStringLiteral("mercadopago"), QStringLiteral("Mercado Pago"), false);
    QTRY_VERIFY_WITH_TIMEOUT(f->hasError(), 15000);
    QCOMPARE(f->statusTitle(), CloudPaymentFlow::kStartFailedTitle);
    QCOMPARE(f->errorMessage(), std::optional<QString>(CloudPaymentFlow::kNotRegisteredMessage));
    QCOMPARE(rig.cloud.starts(), 0);
    // The backend is back: one charge, with the sale id.
    down = false;
    QVERIFY(Tap::tap(rig.page->findChild<QPushButton *>(QStringLiteral("cloudRetryButton"))));
    QTRY_COMPARE_WITH_TIMEOUT(f->charge(), CloudPaymentFlow::Charge::Open, 10000);
    QCOMPARE(JsonUtil::readInt(rig.cloud.charges().value(0).startBody, "venta_id", -1), 57);
    rig.cloud.approve();
    rig.pollOnce(f);
    QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 15000);
    // The direct tries all lost their answers, so the sale also waits in the queue although the
    // backend already has it. That makes a further copy certain, which is the case the shared id
    // is for.
    QCOMPARE(rig.queuedPaid(), 1);
    paidAnswered = true;
    // Runs the queue by hand, since its own interval is an hour. This time the answer arrives and
    // the entry leaves the queue.
    QCoro::waitFor(rig.sync.processPendingQueue());
    QCOMPARE(rig.queuedPaid(), 0);
    // Every copy names the sale: the backend files them as one.
    QVERIFY(paidCopies.size() >= 2);
    for (const Json &b : paidCopies)
        QCOMPARE(JsonUtil::stringOr(b, "id"), QStringLiteral("57"));
    QCOMPARE(rig.cloud.starts(), 1);
    QCOMPARE(rig.cloud.approvedCharges(), 1);
}

void TstCloudPayment::declinedCancelledRejected_data()
{
    QTest::addColumn<QString>("estado");
    QTest::addColumn<bool>("approved");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    // "COMPLETADO" means here that the terminal has finished, not that the card was accepted: with
    // is_approved false it is a declined payment. Reading the estado alone would give the order
    // away.
    QTest::newRow("declined") << "COMPLETADO" << false << "Pago no completado. Vuelva a intentarlo."
                              << "La tarjeta fue rechazada por el emisor";
    QTest::newRow("cancelled at the terminal") << "CANCELADO" << false << "Transacción cancelada"
                                               << "El pago fue cancelado desde el terminal";
    QTest::newRow("rejected") << "ERROR" << false << "Transacción rechazada"
                              << "La tarjeta fue rechazada por el emisor";
}

void TstCloudPayment::declinedCancelledRejected()
{
    QFETCH(QString, estado);
    QFETCH(bool, approved);
    QFETCH(QString, title);
    QFETCH(QString, message);
    Rig rig;
    CloudPaymentFlow *f = rig.open(QStringLiteral("transbank_c2c"), QStringLiteral("Transbank"));
    // The first read finds the charge still waiting at the terminal, and the title names the
    // gateway. The state is changed only afterwards, so the change is seen by a poll as it would
    // be in use.
    rig.pollOnce(f);
    QCOMPARE(f->statusTitle(), QStringLiteral("Terminal Transbank listo. Inserte o acerque su tarjeta..."));
    rig.cloud.setState(estado, approved);
    rig.pollOnce(f);
    QTRY_VERIFY_WITH_TIMEOUT(f->hasError(), 10000);
    QCOMPARE(f->statusTitle(), title);
    QCOMPARE(f->errorMessage(), std::optional<QString>(message));
    QCOMPARE(f->charge(), CloudPaymentFlow::Charge::Over);
    // A declined charge is over: "Reintentar" starts the next one at once.
    QVERIFY(Tap::tap(rig.page->findChild<QPushButton *>(QStringLiteral("cloudRetryButton"))));
    QTRY_COMPARE_WITH_TIMEOUT(rig.cloud.starts(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(f->charge(), CloudPaymentFlow::Charge::Open, 10000);
    // The terminal has already ended the charge, so no cancel is sent for it, neither on the error
    // nor by the retry.
    QCOMPARE(rig.cloud.cancels(), 0);
    QCOMPARE(rig.registrations(0).size(), 0);
    // The retry registered the same sale again.
    QCOMPARE(JsonUtil::stringOr(rig.registrations(9).value(1), "id"), QStringLiteral("57"));
}

void TstCloudPayment::slowQueryHoldsBackTicks()
{
    Rig rig;
    CloudPaymentFlow *f = rig.open();
    rig.cloud.holdStatus(true);
    f->pollTick();
    QTRY_COMPARE_WITH_TIMEOUT(rig.cloud.statusReads(), 1, 10000);
    // Two ticks while the query is out (1.5 s and 3 s into a 4 s answer) send nothing.
    f->pollTick();
    f->pollTick();
    QTRY_COMPARE_WITH_TIMEOUT(rig.backend.heldCount(), 1, 10000);
    QCOMPARE(rig.cloud.statusReads(), 1);
    rig.cloud.holdStatus(false);
    rig.backend.releaseHeld();
    // This text shows that the held answer has been dealt with. Ticking earlier might still find
    // the query out and send nothing.
    QTRY_COMPARE_WITH_TIMEOUT(f->statusDetail(), QStringLiteral("Procesando lectura de tarjeta..."), 10000);
    f->pollTick();
    QTRY_COMPARE_WITH_TIMEOUT(rig.cloud.statusReads(), 2, 10000);
}

void TstCloudPayment::answerAfterRetryDropped()
{
    Rig rig;
    CloudPaymentFlow *f = rig.open();
    // The first attempt's query answers "approved" only after a retry began.
    FakeReply late = FakeReply::json(200, Json {{"success", true}, {"estado", "COMPLETADO"}, {"is_approved", true}});
    // Only this one answer is held. The cancel and the read at the limit get ordinary answers, so
    // the flow can finish the first charge while the old query is still out.
    late.held = true;
    rig.cloud.queueStatusReplies({late});
    f->pollTick();
    QTRY_COMPARE_WITH_TIMEOUT(rig.backend.heldCount(), 1, 10000);
    for (int s = 0; s < 120; ++s)
        f->tick();
    QTRY_VERIFY_WITH_TIMEOUT(f->hasError(), 10000);
    QCOMPARE(f->charge(), CloudPaymentFlow::Charge::Over); // cancelled at the backend
    QVERIFY(Tap::tap(rig.page->findChild<QPushButton *>(QStringLiteral("cloudRetryButton"))));
    QTRY_COMPARE_WITH_TIMEOUT(f->charge(), CloudPaymentFlow::Charge::Open, 10000);
    QCOMPARE(f->traceId(), std::optional<QString>(QStringLiteral("TRX-2")));
    // The number of reads before the old answer is let go. The wait below ends as soon as one more
    // is seen, which has to be a read for the new charge.
    const int reads = rig.cloud.statusReads();
    rig.backend.releaseHeld();
    // The old answer arrived and was dropped; the next tick asks about the new charge.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Ticks on every turn of the wait, since it is not known at which moment the flow is
            // free to send again. A single tick could fall before that and be dropped.
            f->pollTick();
            return rig.cloud.statusReads() > reads;
        }(),
        10000);
    // The read asks about TRX-2, and the checks after it show that the "approved" for TRX-1 had no
    // effect. Taken for the new charge, it would have registered a sale and printed a receipt
    // while the terminal still waited for the card.
    QCOMPARE(FakeCloudPayments::traceIdOf(rig.cloud.statusRequests().last(), FakeCloudPayments::kEstadoPrefix),
        QStringLiteral("TRX-2"));
    QVERIFY(!f->paymentApproved());
    QVERIFY(f->waitingCard());
    QCOMPARE(rig.registrations(0).size(), 0);
    QCOMPARE(rig.receipts.size(), 0);
}

void TstCloudPayment::retryGetsAFullLimit()
{
    Rig rig;
    CloudPaymentFlow *f = rig.open();
    for (int s = 0; s < 120; ++s)
        f->tick();
    QTRY_VERIFY_WITH_TIMEOUT(f->hasError(), 10000);
    QCOMPARE(f->statusTitle(), CloudPaymentFlow::kTimeoutTitle);
    QCOMPARE(f->errorMessage(), std::optional<QString>(CloudPaymentFlow::kTimeoutMessage));
    QCOMPARE(rig.cloud.cancelledTraceIds(), QStringList {QStringLiteral("TRX-1")});
    f->retry();
    QTRY_COMPARE_WITH_TIMEOUT(f->charge(), CloudPaymentFlow::Charge::Open, 10000);
    // The count starts again at zero and does not go on from the first attempt. So 119 further
    // ticks still leave the second charge waiting, and the one cancel counted is that of the
    // first.
    QCOMPARE(f->elapsedSeconds(), 0);
    QCOMPARE(f->remainingSeconds(), 120);
    for (int s = 0; s < 119; ++s)
        f->tick();
    QVERIFY(f->waitingCard());
    QCOMPARE(rig.cloud.cancels(), 1);
}

void TstCloudPayment::gatewayNames_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // Name and code are both searched, without regard to capitals, for known pieces of text. "Pago
    // TBK" is recognised by its last three letters although the code "cloud" says nothing.
    QTest::newRow("tbk in name") << "cloud"
                                 << "Pago TBK"
                                 << "Transbank";
    // The match is on any part of the code: "compra_cloud" contains "mp" in the middle of
    // "compra", and that is enough to win over the given name "Otro". Keep this in mind when
    // adding short patterns.
    QTest::newRow("mp in code") << "compra_cloud"
                                << "Otro"
                                << "Mercado Pago";
    QTest::newRow("getnet by name") << "cloud"
                                    << "Getnet Chile"
                                    << "Get Net";
    QTest::newRow("bci") << "bci_pagos"
                         << ""
                         << "BCI";
    QTest::newRow("bancoestado") << "cloud"
                                 << "BancoEstado Web"
                                 << "BancoEstado";
    // A name that only describes card payment in general is replaced by the plain word, as is the
    // blank name in the last row.
    QTest::newRow("medio de pago") << "cloud"
                                   << "Medio de pago tarjeta"
                                   << "Tarjeta";
    // A name with no known piece in it is shown as it is, apart from the spaces around it.
    QTest::newRow("own name") << "cloud"
                              << "  Pago Rapido Sur "
                              << "Pago Rapido Sur";
    QTest::newRow("nothing") << "cloud"
                             << " "
                             << "Tarjeta";
}

void TstCloudPayment::gatewayNames()
{
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(CloudPaymentFlow::cleanGatewayName(code, name), shown);
}

void TstCloudPayment::brandColours_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("colour");
    QTest::newRow("mercadopago") << "mercadopago"
                                 << "#009ee3";
    // The beginning "Mercado" is enough and capitals do not matter, so a code that is not in the
    // table by its full name still gets the colour. The last row shows the colour for codes that
    // match nothing.
    QTest::newRow("mercado anything") << "MercadoLibre"
                                      << "#009ee3";
    QTest::newRow("bci") << "bci_pagos"
                         << "#005691";
    QTest::newRow("transbank") << "transbank_c2c"
                               << "#d92b38";
    QTest::newRow("getnet") << "getnet"
                            << "#e60000";
    QTest::newRow("other") << "cloud"
                           << "#1e3a8a";
}

void TstCloudPayment::brandColours()
{
    QFETCH(QString, code);
    QFETCH(QString, colour);
    // QColor::name() writes the colour as "#rrggbb" in small letters, so the expected values have
    // to be written that way too.
    QCOMPARE(CloudPaymentFlow::brandColor(code).name(), colour);
}

// ---- the screen ---------------------------------------------------------------------

void TstCloudPayment::screens_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("name");
    // Four rows: each of the two gateways on a wide and on a tall screen. The size is part of the
    // row's name, so a failure tells which layout broke.
    for (const QSize s : {QSize(1280, 720), QSize(1080, 1920)}) {
        const QString dims = QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
        QTest::newRow(qPrintable(QStringLiteral("mercadopago %1").arg(dims)))
            << s << QStringLiteral("mercadopago") << QStringLiteral("Mercado Pago");
        QTest::newRow(qPrintable(QStringLiteral("transbank %1").arg(dims)))
            << s << QStringLiteral("transbank_c2c") << QStringLiteral("Transbank");
    }
}

void TstCloudPayment::screens()
{
    QFETCH(QSize, size);
    QFETCH(QString, gateway);
    QFETCH(QString, name);
    Rig rig(size);
    const QString tag = QStringLiteral("%1_%2x%3").arg(gateway).arg(size.width()).arg(size.height());
    // Built by hand instead of through open(), because the title has to be read before the page is
    // pushed and its flow has changed anything.
    auto *page = new PagoCloudPage(rig.cart, gateway, name, QStringLiteral("MP-001"));
    rig.page = page;
    // Before the first frame: the opening texts, no remaining time.
    auto *title = page->findChild<QLabel *>(QStringLiteral("cloudStatusTitle"));
    QCOMPARE(title->text(), QStringLiteral("Conectando con terminal de pago..."));
    rig.nav->push(page);
    CloudPaymentFlow *f = page->flow();
    QTRY_COMPARE_WITH_TIMEOUT(f->charge(), CloudPaymentFlow::Charge::Open, 10000);
    // 37 of the 120 seconds pass, so the label must say 120 - 37 = 83.
    for (int s = 0; s < 37; ++s)
        f->tick();
    QCoreApplication::processEvents();
    auto *remaining = page->findChild<QLabel *>(QStringLiteral("cloudRemainingText"));
    QCOMPARE(remaining->text(), QStringLiteral("Tiempo restante: 83s"));
    for (const char *n : {"cloudCancelButton", "cloudCloseButton", "cloudAmount", "cloudRemainingChip"}) {
        QString why;
        QVERIFY2(PayTest::onScreen(page->findChild<QWidget *>(QLatin1String(n)), &why), qPrintable(why));
    }
    QVERIFY(PayTest::wholeText(page->findChild<QLabel *>(QStringLiteral("cloudAmount"))));
    ScreenTest::shot(&rig.window, QStringLiteral("cloud_waiting_") + tag);

    // Cancelling: the cancel is held at the backend while the screen shows it.
    FakeReply held = FakeReply::json(200, Json {{"success", true}});
    // Holding the answer to the cancel keeps the page in its "cancelling" state for as long as the
    // checks and the picture need.
    held.held = true;
    rig.cloud.queueCancelReplies({held});
    QVERIFY(Tap::tap(page->findChild<QPushButton *>(QStringLiteral("cloudCancelButton"))));
    QTRY_COMPARE_WITH_TIMEOUT(rig.backend.heldCount(), 1, 10000);
    QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("cloudCancelButton"))->text(),
        QStringLiteral("Cancelando en terminal..."));
    QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("cloudCloseButton"))->isEnabled());
    ScreenTest::shot(&rig.window, QStringLiteral("cloud_cancelling_") + tag);
    // The charge was approved meanwhile: the cancel's read finds it, and
    // the receipt prints while the success view shows.
    rig.printGate.open = false;
    rig.cloud.approve();
    rig.backend.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(f->paymentApproved() && f->isPrinting(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(page->findChild<QWidget *>(QStringLiteral("cloudPrintingBox"))->isVisible(), 10000);
    ScreenTest::shot(&rig.window, QStringLiteral("cloud_success_") + tag);
    rig.printGate.release();
    QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.top(), QStringLiteral("OrderSuccessStub"), 10000);

    // The next order's payment, for the error view.
    rig.fillCart();
    CloudPaymentFlow *g = rig.open(gateway, name);
    rig.cloud.setState(QStringLiteral("RECHAZADO"), false);
    rig.pollOnce(g);
    QTRY_VERIFY_WITH_TIMEOUT(g->hasError(), 10000);
    QCoreApplication::processEvents();
    for (const char *n : {"cloudRetryButton", "cloudBackButton", "cloudCloseButton", "cloudErrorMessage"}) {
        QString why;
        QVERIFY2(PayTest::onScreen(rig.page->findChild<QWidget *>(QLatin1String(n)), &why), qPrintable(why));
    }
    ScreenTest::shot(&rig.window, QStringLiteral("cloud_error_") + tag);
    // "Volver" closes the page with no call to the backend.
    const int calls = rig.cloud.starts() + rig.cloud.cancels() + rig.cloud.statusReads();
    QVERIFY(Tap::tap(rig.page->findChild<QPushButton *>(QStringLiteral("cloudBackButton"))));
    QTRY_COMPARE_WITH_TIMEOUT(rig.top(), QStringLiteral("OrderSuccessStub"), 10000);
    QCOMPARE(rig.cloud.starts() + rig.cloud.cancels() + rig.cloud.statusReads(), calls);
}

void TstCloudPayment::doubleTapsSendOne()
{
    Rig rig;
    CloudPaymentFlow *f = rig.open();
    rig.cloud.setState(QStringLiteral("CANCELADO"), false);
    rig.pollOnce(f);
    QTRY_VERIFY_WITH_TIMEOUT(f->hasError(), 10000);
    // "Reintentar" twice: one new charge.
    QVERIFY(PayTest::doubleTap(rig.page->findChild<QPushButton *>(QStringLiteral("cloudRetryButton"))));
    QTRY_COMPARE_WITH_TIMEOUT(f->charge(), CloudPaymentFlow::Charge::Open, 10000);
    QCOMPARE(rig.cloud.starts(), 2);
    // "Cancelar Pago" twice: one cancel, and the page closes.
    QVERIFY(PayTest::doubleTap(rig.page->findChild<QPushButton *>(QStringLiteral("cloudCancelButton"))));
    QTRY_COMPARE_WITH_TIMEOUT(rig.top(), QStringLiteral("CartStub"), 10000);
    // Only the second charge was cancelled from the kiosk. The first was ended at the terminal and
    // needed no cancel.
    QCOMPARE(rig.cloud.cancelledTraceIds(), QStringList {QStringLiteral("TRX-2")});
    QCOMPARE(rig.registrations(0).size(), 0);
    // The stored sale id stays for the next attempt; the cart is untouched.
    QCOMPARE(rig.store.values.value(QStringLiteral("venta_id")), QStringLiteral("57"));
    QCOMPARE(rig.cart->items.size(), 2);
}

void TstCloudPayment::backAndCloseAfterApproval()
{
    Rig rig;
    CloudPaymentFlow *f = rig.open();
    // Closed before the approval, so the flow stays in its printing state while the ways out are
    // tried.
    rig.printGate.open = false; // the receipt prints while the test looks
    rig.cloud.approve();
    rig.pollOnce(f);
    QTRY_VERIFY_WITH_TIMEOUT(f->paymentApproved() && f->isPrinting(), 10000);
    auto *close = rig.page->findChild<QPushButton *>(QStringLiteral("cloudCloseButton"));
    QVERIFY(!close->isEnabled());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(rig.page, &esc);
    // The disabled button and the ignored Escape key only guard the screen. This call checks that
    // the flow itself refuses to cancel a paid charge.
    f->cancelarManual(); // as a stray press would
    QCoreApplication::processEvents();
    QCOMPARE(rig.cloud.cancels(), 0);
    QCOMPARE(rig.top(), QStringLiteral("PagoCloudPage"));
    rig.printGate.release();
    QTRY_COMPARE_WITH_TIMEOUT(rig.top(), QStringLiteral("OrderSuccessStub"), 10000);
    QCOMPARE(rig.receipts.size(), 1);
    QCOMPARE(rig.registrations(0).size(), 1);
}

void TstCloudPayment::idleSupervisorStops()
{
    Rig rig;
    InactivityTimerProvider *idle = InactivityTimerProvider::instance();
    idle->startInactivityTimer(rig.nav->top()); // armed by the cart screen
    QVERIFY(idle->isArmed());
    CloudPaymentFlow *f = rig.open();
    QVERIFY(!idle->isArmed()); // stopped as the page opens
    // Armed by hand for the payment page, to see that a touch on the page stops the supervisor and
    // does not restart it as on other screens. A prompt there could send the customer home while
    // the terminal waits for the card.
    idle->startInactivityTimer(rig.page);
    QVERIFY(Tap::tap(rig.page->findChild<QWidget *>(QStringLiteral("cloudStatusTitle"))));
    QVERIFY(!idle->isArmed());
    // A back request cancels the waiting charge and closes the page.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(rig.page, &esc);
    QTRY_COMPARE_WITH_TIMEOUT(rig.top(), QStringLiteral("CartStub"), 10000);
    QCOMPARE(rig.cloud.cancelledTraceIds(), QStringList {QStringLiteral("TRX-1")});
    Q_UNUSED(f);
}

enum class LeftOn { Declined, TimeoutCancelled, StartRefused, TimeoutUnknown };
Q_DECLARE_METATYPE(LeftOn)

void TstCloudPayment::errorViewsLetGoWhenLeft_data()
{
    QTest::addColumn<LeftOn>("left");
    QTest::addColumn<QString>("title");
    // The title alone does not tell the cases apart: a time-out shows the same one whether the
    // cancel went through or not. What decides is whether the charge is known to be over.
    QTest::addColumn<bool>("letsGo"); // the charge is known over
    QTest::newRow("declined") << LeftOn::Declined << QStringLiteral("Pago no completado. Vuelva a intentarlo.") << true;
    QTest::newRow("time-out, cancel accepted") << LeftOn::TimeoutCancelled << CloudPaymentFlow::kTimeoutTitle << true;
    QTest::newRow("start refused") << LeftOn::StartRefused << CloudPaymentFlow::kStartFailedTitle << true;
    // Nothing told how it ended: the charge may still be approved.
    QTest::newRow("time-out, charge unknown") << LeftOn::TimeoutUnknown << CloudPaymentFlow::kTimeoutTitle << false;
}

void TstCloudPayment::errorViewsLetGoWhenLeft()
{
    QFETCH(LeftOn, left);
    QFETCH(QString, title);
    QFETCH(bool, letsGo);
    Rig rig;
    // Its 60 ms begin to count once something arms the supervisor, so a view that wrongly lets it
    // run would show the prompt almost at once.
    ShortIdle idle;
    if (left == LeftOn::StartRefused)
        rig.cloud.setStart(FakeCloudPayments::Start::Refuse);
    CloudPaymentFlow *f = rig.open(QStringLiteral("mercadopago"), QStringLiteral("Mercado Pago"),
        left != LeftOn::StartRefused);
    switch (left) {
    case LeftOn::Declined:
        rig.cloud.setState(QStringLiteral("COMPLETADO"), false);
        rig.pollOnce(f);
        break;
    // Only prepares the failing read and cancel, then falls through to the same 120 ticks as the
    // other time-out case.
    case LeftOn::TimeoutUnknown:
        rig.cloud.setStatusFault(FakeReply::dropped());
        rig.cloud.queueCancelReplies({e500()});
        [[fallthrough]];
    case LeftOn::TimeoutCancelled:
        for (int s = 0; s < 120; ++s)
            f->tick();
        break;
    case LeftOn::StartRefused:
        break;
    }
    // The error may show while the charge is still being settled. Waiting for the end of Settling
    // makes sure the state checked below is the final one.
    QTRY_VERIFY_WITH_TIMEOUT(f->hasError() && f->charge() != CloudPaymentFlow::Charge::Settling, 10000);
    QCOMPARE(f->statusTitle(), title);
    if (!letsGo) {
        // Nothing may close the screen of a charge that may still be
        // approved, neither now nor after a touch.
        QCOMPARE(f->charge(), CloudPaymentFlow::Charge::Unknown);
        QVERIFY(!f->isSettled());
        QVERIFY(!idle.idle->isArmed());
        QVERIFY(Tap::tap(rig.page->findChild<QWidget *>(QStringLiteral("cloudErrorMessage"))));
        QVERIFY(!idle.idle->isArmed());
        return;
    }
    // Known over: the view that shows it is a customer screen like any other.
    QVERIFY(f->isSettled());
    QTRY_VERIFY_WITH_TIMEOUT(idle.prompting(), 10000);
    QCOMPARE(rig.top(), QStringLiteral("PagoCloudPage"));
    if (left == LeftOn::Declined)
        ScreenTest::shot(&rig.window, QStringLiteral("cloud_error_idle_prompt"));
    // Status reads are left out of this sum; going home must start nothing and cancel nothing.
    const int calls = rig.cloud.starts() + rig.cloud.cancels();
    QVERIFY(idle.goHome());
    QTRY_COMPARE_WITH_TIMEOUT(rig.top(), QStringLiteral("WelcomePage"), 10000);
    QCOMPARE(rig.nav->depth(), 1); // the previous order's cart went with its screens
    QTRY_VERIFY_WITH_TIMEOUT(PaymentFlowService::instance().flows().isEmpty(), 10000);
    QCOMPARE(rig.cloud.starts() + rig.cloud.cancels(), calls);
    QCOMPARE(rig.cloud.openCharges(), 0);
}

void TstCloudPayment::choiceScreenAsksAfterFailedStart_data()
{
    QTest::addColumn<bool>("unknown");
    QTest::newRow("start refused") << false;
    // The start named a charge that no answer told the end of: the page is
    // held while it shows, and its flow ends only after the customer is back.
    QTest::newRow("start unreadable, charge unknown") << true;
}

void TstCloudPayment::choiceScreenAsksAfterFailedStart()
{
    QFETCH(bool, unknown);
    Rig rig;
    // A long period keeps the prompt away while the failing start is played through. It is
    // shortened further down, just before the customer goes back.
    ShortIdle idle(1h); // nothing fires before the customer has gone back
    // The payment service outlives the tests and may still hold the list of gateways from an
    // earlier one. Without this the list set below might not be asked for.
    PaymentService::instance().clearCache();
    rig.backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"),
        FakeReply::json(200,
            Json {{"pasarelas",
                Json::array({Json {{"gateway", "mercadopago"}, {"es_default", true}, {"terminal_id", "MP-001"}}})}}));
    if (unknown) {
        // This start is unreadable but names a charge, and neither the read nor the cancel tells
        // its end. In the other case the start is plainly refused and there is no charge to
        // settle.
        rig.cloud.setStart(FakeCloudPayments::Start::TextMonto);
        rig.cloud.setStatusFault(FakeReply::dropped());
        rig.cloud.queueCancelReplies({e500()});
    } else {
        rig.cloud.setStart(FakeCloudPayments::Start::Refuse);
    }
    auto *choice = new ComoPagaPage(rig.cart);
    rig.nav->push(choice);
    QVERIFY(Tap::tap(choice->findChild<QWidget *>(QStringLiteral("comoPagaTarjeta"))));
    QTRY_COMPARE_WITH_TIMEOUT(rig.top(), QStringLiteral("PagoCloudPage"), 10000);
    // Here the choice screen opens the page, not the Rig, so the page is taken from the top of the
    // navigator. The guarded pointer shows later when it has been deleted.
    QPointer<PagoCloudPage> page = qobject_cast<PagoCloudPage *>(rig.nav->top());
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->flow() && page->flow()->hasError()
            && page->flow()->charge() != CloudPaymentFlow::Charge::Settling, 10000);
    QCOMPARE(page->flow()->statusTitle(), CloudPaymentFlow::kStartFailedTitle);
    if (unknown) {
        QCOMPARE(page->flow()->charge(), CloudPaymentFlow::Charge::Unknown);
        QVERIFY(!idle.idle->isArmed());
    } else {
        QCOMPARE(page->flow()->errorMessage(), std::optional<QString>(QStringLiteral("Terminal ocupado")));
        // After a plain refusal the error view itself is watched for inactivity. With an unknown
        // charge nothing is armed, as the page must not be closed by a prompt.
        QCOMPARE(idle.idle->armedScreen(), page.data());
    }

    // Shortened before the tap, so that the period which begins when the choice screen is back is
    // the short one and the prompt can be waited for.
    idle.idle->setDurations(60ms, 1h);
    QVERIFY(Tap::tap(page->findChild<QPushButton *>(QStringLiteral("cloudBackButton"))));
    QTRY_COMPARE_WITH_TIMEOUT(rig.top(), QStringLiteral("ComoPagaPage"), 10000);
    // Once the closed page and its flow are gone, the screen the customer
    // came back to still holds the supervisor.
    QTRY_VERIFY_WITH_TIMEOUT(page.isNull() && PaymentFlowService::instance().flows().isEmpty(), 10000);
    // The closed page goes away after the choice screen is back on top. If its end stopped the
    // supervisor without looking at who holds it, the choice screen would be left with no time
    // limit; hence the check comes after both page and flow are gone.
    QCOMPARE(idle.idle->armedScreen(), choice);
    QTRY_VERIFY_WITH_TIMEOUT(idle.prompting(), 10000);
    QVERIFY(idle.goHome());
    QTRY_COMPARE_WITH_TIMEOUT(rig.top(), QStringLiteral("WelcomePage"), 10000);
    QCOMPARE(rig.nav->depth(), 1);
    // The welcome screen's start-up steps end before the fakes go.
    auto *welcome = qobject_cast<WelcomePage *>(rig.nav->top());
    QVERIFY(welcome);
    // The welcome screen begins loading as soon as it opens and uses the same backend and store.
    // Ending the test earlier would take both away in the middle of that work.
    QTRY_VERIFY_WITH_TIMEOUT(welcome->isDataLoaded(), 10000);
}

QTEST_MAIN(TstCloudPayment)
#include "tst_cloud_payment.moc"
