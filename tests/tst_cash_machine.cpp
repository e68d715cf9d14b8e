// Cash payment into the cash recycler: the middleware client's wire forms
// and readers, the flow's fault table against the fake middleware over real
// TLS and the fake backend, the certificate checks, and the screen (its
// cards tapped through the window, back refused, the idle supervisor held).
#include "app_config.h"
#include "cart.h"
#include "fake_backend.h"
#include "fake_cash_middleware.h"
#include "inactivity_timer_provider.h"
#include "pago_cash_machine.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "screen_test_util.h"
#include "services/payment_pages.h"
#include "success_stub.h"
#include "tap.h"
#include "task_wait.h"
#include "widgets/payment_views.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Path of the confirmation sent after a paid registration. The tests count the calls to it: one
// for a sale that was paid, none for one that was not.
const QString kConfirmPath = QStringLiteral("/api/v1/pagos/prosegur/confirmar");

// Stands in for the printer. A QCoro task runs at once up to its first suspension, so the receipt
// is in the list before the caller gets the task back. The arguments are parameters and not lambda
// captures because a coroutine's frame keeps its parameters, while captures die with the lambda
// object.
QCoro::Task<> recordReceipt(QList<CashReceipt> *out, CashReceipt r)
{
    out->append(std::move(r));
    co_return;
}

// The state a registration body carries, as a number. A body with no readable "estado" gives -1,
// which matches neither 0 (paid) nor 9 (the first registration), so it drops out of the counts
// made below.
int estado(const Json &body)
{
    return int(JsonUtil::readInt(JsonUtil::member(body, "estado")).value_or(-1));
}

// Rig takes a Seen by pointer and Seen is defined after it, so this declaration is enough here;
// what needs the whole type is defined further down.
struct Seen;

// A kiosk with its store (the middleware settings included), the fake
// backend, the fake middleware over TLS, a navigator and an order of 10000
// with a tip of 500.
struct Rig
{
    // Storage is given this object's address. Being the first member it is destroyed last, and the
    // destructor takes it out of Storage before that.
    MemoryStore store;
    FakeBackend backend;
    FakeCashMiddleware machine;
    // Flows get a pointer to this through deps(), so no flow may outlive the rig; the destructor
    // waits for them.
    OfflineSyncService sync;
    QList<CashReceipt> receipts;
    QList<OrderSuccessArgs> successes;
    // Shared with the flows and pages built from it, so a test reads the result here: emptied
    // after a paid sale, untouched after an error or a cancel.
    std::shared_ptr<Cart> cart = std::make_shared<Cart>();
    QWidget window;
    Navigator *nav = nullptr;
    // A QPointer, so that it turns null when the navigator deletes the screen. The test that
    // closes the screen while the last registration is under way waits for exactly that.
    QPointer<QWidget> screen; // stands for the payment screen in flow tests
    QElapsedTimer elapsed;
    // Added to the clock the flow sees. A test moves past a deadline by raising it, for instance
    // by 301000 for 301 seconds, and does not have to wait.
    qint64 clockOffsetMs = 0;
    // Leaves the elapsed time out of now(), so that requests made one after another all fall
    // within the same second.
    bool frozenClock = false;
    // Operation ids are built from this moment: 16 December 2026 at 10:20:30 gives 261216102030.
    const QDateTime base {QDate(2026, 12, 16), QTime(10, 20, 30)};

    // The order matters: the store is installed before anything reads a setting, both fakes are
    // running before their port and address are written down, and the default dependencies are set
    // before a test opens a screen that builds its own flow.
    explicit Rig(QSize size = QSize(1280, 720), const QHostAddress &listen = QHostAddress::LocalHost)
    {
        ScreenTest::loadFonts();
        Storage::setStore(&store);
        elapsed.start();
        store.values[QStringLiteral("auth_token")] = QStringLiteral("tok");
        store.values[QStringLiteral("configuraciones")] = QStringLiteral(R"([{"modulo_dte":1,"cash":"0"}])");
        store.values[QStringLiteral("categoriasProductos")] = QStringLiteral(R"([{"categoria_nombre":"Hamburguesas"}])");
        store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("7");
        store.values[QStringLiteral("comprador")] = QStringLiteral("Ana");
        store.values[QStringLiteral("servir_llevar")] = QStringLiteral("para_llevar");
        // QVERIFY leaves the enclosing function when it fails. Inside a lambda it leaves only the
        // lambda: the test is marked as failed, but the constructor runs to its end and the
        // destructor finds the navigator and the services it has to undo.
        [&] {
            QVERIFY(backend.start());
            QVERIFY(machine.start(listen));
        }();
        store.values[QStringLiteral("middlewareIp")] = QStringLiteral("127.0.0.1");
        store.values[QStringLiteral("middlewarePort")] = QString::number(machine.port());
        store.values[QStringLiteral("middlewareUser")] = QStringLiteral("kiosko");
        store.values[QStringLiteral("middlewarePassword")] = QStringLiteral("clave-1");
        // This value and the next hold a blank, a plus and an ampersand on purpose. They must be
        // percent-encoded in the status query and stay as they are in the JSON bodies; wireForms
        // checks both.
        store.values[QStringLiteral("middlewarePosId")] = QStringLiteral("POS 7+1");
        store.values[QStringLiteral("middlewareDeviceId")] = QStringLiteral("Cash&Recycler");
        // Makes the client accept the fake's certificate. With this key removed the login is
        // refused during the handshake, as untrustedCertificateRefused shows.
        store.values[CashMachineSettings::kCaFileKey] = FakeCashMiddleware::caFile();
        // What a registration gets when a test has scripted nothing for it: a failure, so a
        // forgotten script cannot pass for an accepted sale.
        backend.set("POST", FakeBackend::kStoreVentaPath, FakeReply::json(500, Json {{"error", "no scripted"}}));
        backend.set("POST", kConfirmPath, FakeReply::json(200, Json {{"success", true}}));
        AppConfig::setBaseUrl(backend.baseUrl());
        const QString url = backend.baseUrl();
        // The address is captured by value because the provider is kept after the constructor
        // returns, when a reference to the local would dangle.
        OfflineSyncService::setBaseUrlProvider([url] { return url; });
        OfflineSyncService::setUnauthorizedHandler([] {});
        OfflineSyncService::Timing t;
        // An hour keeps the periodic pass over the queue out of the tests, so a sale that was
        // queued is still there when queuedPaid() counts it. The two 5 ms delays let a
        // registration that fails three times reach its end quickly.
        t.queueInterval = 1h;
        t.exchangeTimeout = 2s;
        t.firstRetryDelay = 5ms;
        t.secondRetryDelay = 5ms;
        sync.setTiming(t);
        // For the flows that PagoCashMachine creates by itself; startFlow hands deps() over
        // directly.
        CashMachineFlow::setDefaultDeps(deps());
        // Successes end up in the list instead of opening the real success page. The destructor
        // resets the page factory to undo this.
        PayTest::recordSuccessesInStead(&successes);

        // Two at 4000 here and one at 2000 below make the 10000 of the order. With the tip of 500
        // the machine is asked for 10500, the amount most scripts use.
        cart->addUniqueItemWithAdicionales(QStringLiteral("a"), 101, QStringLiteral("Hamburguesa"), {}, {}, 4000, {},
            Json::object(), Json::object(), 2, QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
        cart->addUniqueItemWithAdicionales(QStringLiteral("b"), 201, QStringLiteral("Papas"), {}, {}, 2000, {},
            Json::object(), Json::object(), 1, QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
        cart->propina = 500; // 10000 + 500

        window.resize(size);
        nav = new Navigator(&window);
        nav->resize(size);
        // The stack under the payment: a home page, then the screen where the customer chooses how
        // to pay. A cancelled payment must come back to the second one, and the tests recognise it
        // by its object name.
        nav->pushAndRemoveAll(named(new QLabel(QStringLiteral("ordering")), "HomeStub"));
        nav->push(named(new QLabel(QStringLiteral("como paga")), "ComoPagaStub"));
        window.show();
        // Taps are sent through the window's handle, so the window has to be exposed before a test
        // uses it.
        [this] { QVERIFY(QTest::qWaitForWindowExposed(&window)); }();
    }
    // Takes the set-up down in dependency order. Held replies are released first, since a flow
    // waiting for one would not end; then the flows must finish, because their dependencies point
    // at this rig's sync service, clock and receipts; only after that are the global hooks and the
    // store removed.
    ~Rig()
    {
        machine.releaseHeld();
        backend.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(PaymentFlowService::instance().flows().isEmpty(), 30000);
        // Objects passed to deleteLater are destroyed here, while the store and the services they
        // may use still exist, and not at some later turn of the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PaymentPages::resetFactory();
        CashMachineFlow::setDefaultDeps({});
        OfflineSyncService::setBaseUrlProvider({});
        OfflineSyncService::setUnauthorizedHandler({});
        // The window owns the navigator and would delete it, but only after this destructor's
        // body, when the store is gone. Deleting it here also takes it off the window's list of
        // children, so it is not deleted twice.
        delete nav;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Storage::setStore(nullptr);
    }
    // Returns the widget it was given, so a stub can be created, named and pushed in a single
    // expression.
    static QWidget *named(QWidget *w, const char *name)
    {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }
    // The flow's idea of the time: the base, plus the real time since the rig was built unless the
    // clock is frozen, plus the offset. Frozen and without an offset it stays at 10:20:30.
    QDateTime now() const { return base.addMSecs((frozenClock ? 0 : elapsed.elapsed()) + clockOffsetMs); }

    // Builds a new set on each call, so a test may change its copy before installing it. The
    // lambdas hold this rig's address, and whatever keeps the set must be finished before the rig
    // goes.
    CashMachineFlow::Deps deps()
    {
        CashMachineFlow::Deps d;
        d.sync = &sync;
        d.print = [this](CashReceipt r) { return recordReceipt(&receipts, std::move(r)); };
        // Status is read every 20 ms so that a scripted sale is over quickly. The limits of 1500
        // ms below decide how long a silent machine is waited for, which keeps the time-out rows
        // short.
        d.timing.pollInterval = 20ms;
        d.timing.sale = 1500ms;
        d.timing.login = 1500ms;
        d.timing.cancel = 1500ms;
        d.timing.status = 1500ms;
        // Deadlines and operation ids follow the rig's clock, which is what lets a test freeze
        // time or jump ahead.
        d.clock = [this] { return now(); };
        d.successView = 20ms;
        return d;
    }

    CashMachineFlow *startFlow(Seen *seen = nullptr);
    CashMachineFlow *startFlowImpl(Seen *seen)
    {
        auto *s = named(new QLabel(QStringLiteral("pago")), "PagoStub");
        nav->push(s);
        screen = s;
        auto *flow = new CashMachineFlow(cart, deps());
        flow->attach(s);
        // Connected before the start, so that the first change of view is recorded too.
        follow(seen, flow);
        PaymentFlowService::instance().start(flow);
        return flow;
    }
    static void follow(Seen *seen, PaymentFlow *flow);

    // The registrations the backend received in one state: 9 picks the first registration of a
    // sale and 0 the paid one. Attempts that were answered with an error are bodies too, so a
    // retried sale can appear more than once.
    QList<Json> bodiesWith(int e) const
    {
        QList<Json> out;
        for (const Json &b : backend.storeVentaBodies())
            if (estado(b) == e)
                out << b;
        return out;
    }
    // Paid sales waiting in the offline queue. The fault table prefers this count to the bodies
    // received when it is above zero, because three failed attempts at one sale are still one
    // sale.
    int queuedPaid() const
    {
        int n = 0;
        for (const Json &e : sync.getPendingQueue())
            n += estado(e) == 0 ? 1 : 0;
        return n;
    }
};

// What a flow showed, copied out as it happens, so the checks can be made after the flow itself is
// gone. It has to stay alive as long as the flow sends signals, which is why the tests wait for
// finished before they leave.
struct Seen
{
    QList<PaymentFlow::View> views;
    std::optional<QString> message;
    bool staff = false; // the last view waits for staff
    bool finished = false;

    // The flow is the context object of both connections, so they end with it. The message and the
    // staff flag are overwritten at each change: after the end they describe the last view, while
    // the list keeps the whole sequence.
    void follow(PaymentFlow *flow)
    {
        QObject::connect(flow, &PaymentFlow::changed, flow, [this, flow] {
            views << flow->view();
            message = flow->errorMessage();
            // needsStaff() belongs to the cash flow and the argument is the general type; for
            // another kind of flow the flag stays false.
            if (auto *cash = qobject_cast<CashMachineFlow *>(flow))
                staff = cash->needsStaff();
        });
        QObject::connect(flow, &PaymentFlow::finished, flow, [this] { finished = true; });
    }
    // Before the first change has been reported the answer is Processing, so this can be asked at
    // any time.
    PaymentFlow::View last() const { return views.isEmpty() ? PaymentFlow::View::Processing : views.last(); }
};

// Defined here because calling into Seen needs its full definition. A null pointer means the test
// does not want the record.
void Rig::follow(Seen *seen, PaymentFlow *flow)
{
    if (seen)
        seen->follow(flow);
}
CashMachineFlow *Rig::startFlow(Seen *seen)
{
    return startFlowImpl(seen);
}

// The usual accepted registration. Its sale id, 105, is the one looked for later in the stored
// open sale, in "venta_id" and as the confirmation's "transaccion_id".
FakeReply ok105()
{
    return FakeBackend::storeVentaAccepted(105, 4242, QStringLiteral("https://dte.example/105.pdf"));
}

// What the fake middleware does during one payment; script() turns each value into replies. A new
// value needs a case there, otherwise the fake keeps its default replies.
enum class Machine {
    Pays, // 5000 then 6000 of 10500: finished "OK", change 500
    Login401,
    LoginInvalid, // 200 without "OK"
    LoginPaddedOk, // " OK " is not "OK"
    LoginSilent,
    Sale201,
    Sale202Padded, // 202 with " OK "
    SaleSilent,
    SaleRefused,
    OpenOnce,
    OpenTwice,
    OpenFails500, // OpenCashRegister answered 500: only logged
    FinishedRefused, // "ok" in lower case
    FinishedNoOutcome,
    StatusFaults, // 500, a body that is not an object, then finished "OK"
    NeverFinishes, // 3000 in, then nothing more
    CancelFails500,
    CancelSilent,
    ZeroInCancelFails500, // nothing shown in yet, and the refund unconfirmed
    StatusAlwaysFails, // every read fails; the refund unconfirmed
    FinishesAtCancelRefunded, // "FINISHED" "OK" read in flight at the cancel; the refund confirmed
    FinishesAtCancelNotRefunded, // the same; the middleware says it did not refund
    FinishesAtCancelUnanswered, // the same; the cancel never answered
};
// What the customer, the clock or the store does while the payment runs. faultTable() acts on it
// in two places: replies to be held are marked before the start, and the rest happens in its
// switch once the flow has reached the right point.
enum class During {
    Nothing,
    CancelInRegistration,
    CancelInLogin,
    CancelTwiceInPolling,
    DeadlineWithMoneyIn,
    CloseInFinalRegistration,
    BreakStoredLists,
    CancelAfterFirstRead,
    DeadlineWithoutReads,
    CancelWhileFinishing,
};

// Loads the replies for one behaviour. A queued reply serves a single request, ahead of the
// standing one that set() leaves, so a case can begin with a fault and then recover. Requests a
// case does not mention get the fake's own replies.
void script(FakeCashMiddleware &m, Machine what)
{
    using R = CashReply;
    switch (what) {
    case Machine::Pays: m.scriptDeposits({5000, 6000}, 10500); break;
    case Machine::CancelFails500:
    case Machine::CancelSilent:
        // Both cases report 5000 already in, so a cancel that is not confirmed leaves money
        // unaccounted for and must end at a card for staff. They differ in the failure: an error
        // reply or no reply at all.
        m.set(FakeCashMiddleware::kStatus, R::ok(CashReply::sale("IN_PROGRESS", 5000)));
        if (what == Machine::CancelFails500)
            m.set(FakeCashMiddleware::kCancel, R::status(500, Json {{"error", "jam"}}));
        if (what == Machine::CancelSilent)
            m.set(FakeCashMiddleware::kCancel, R::silence());
        break;
    case Machine::Login401: m.set(FakeCashMiddleware::kLogin, R::status(401)); break;
    case Machine::LoginInvalid: m.set(FakeCashMiddleware::kLogin, R::ok(Json {{"result", "DENIED"}})); break;
    case Machine::LoginPaddedOk: m.set(FakeCashMiddleware::kLogin, R::ok(Json {{"result", " OK "}, {"token", "t"}})); break;
    case Machine::LoginSilent: m.set(FakeCashMiddleware::kLogin, R::silence()); break;
    case Machine::Sale201: m.set(FakeCashMiddleware::kSale, R::status(201, Json {{"result", "OK"}})); break;
    case Machine::Sale202Padded:
        // The Sale's result is trimmed before it is compared, so " OK " in a 202 is accepted,
        // while the login above is refused for the same padding. The table holds a row for each.
        m.set(FakeCashMiddleware::kSale, R::status(202, Json {{"result", " OK "}}));
        m.scriptDeposits({10500}, 10500);
        break;
    case Machine::SaleSilent: m.set(FakeCashMiddleware::kSale, R::silence()); break;
    case Machine::SaleRefused: m.set(FakeCashMiddleware::kSale, R::ok(Json {{"result", "BUSY"}})); break;
    case Machine::OpenOnce:
    case Machine::OpenFails500:
        // Queued, so only the first Sale is told to open the register. The client opens it and
        // sends a second Sale, which is why these rows expect two Sales and one opening, even when
        // the opening itself is answered with 500.
        m.queue(FakeCashMiddleware::kSale, R::ok(Json {{"result", "CASH_REGISTER_OPEN_REQUIRED"}}));
        if (what == Machine::OpenFails500)
            m.set(FakeCashMiddleware::kOpen, R::status(500));
        m.scriptDeposits({10500}, 10500);
        break;
    case Machine::OpenTwice:
        // A standing reply this time: the Sale sent after the opening gets the same answer. The
        // client must take that as a refusal and not open the register again, so the row expects
        // two Sales and one opening.
        m.set(FakeCashMiddleware::kSale, R::ok(Json {{"result", "CASH_REGISTER_OPEN_REQUIRED"}}));
        break;
    case Machine::FinishedRefused: m.scriptDeposits({2000}, 10500, "ok"); break;
    case Machine::FinishedNoOutcome:
        // One read in progress, then a finished one with no result. The state is recognised
        // despite its blanks and lower case, and the missing outcome is shown as "sin respuesta".
        m.queue(FakeCashMiddleware::kStatus, R::ok(CashReply::sale("IN_PROGRESS", 1000)));
        m.set(FakeCashMiddleware::kStatus, R::ok(Json {{"statusSale", " finished "}, {"totalDeposited", 1000}}));
        break;
    case Machine::StatusFaults: {
        // Three reads in a row that give no status: an error code, JSON that is a list, and text
        // that is not JSON. Polling must go on through all of them and still take the payment that
        // follows.
        m.queue(FakeCashMiddleware::kStatus, R::status(500, Json {{"error", "x"}}));
        CashReply notObject = R::ok(Json::array({1, 2}));
        m.queue(FakeCashMiddleware::kStatus, notObject);
        CashReply garbage;
        garbage.raw = "<html>";
        m.queue(FakeCashMiddleware::kStatus, garbage);
        m.scriptDeposits({10500}, 10500);
        break;
    }
    case Machine::NeverFinishes: m.set(FakeCashMiddleware::kStatus, R::ok(CashReply::sale("IN_PROGRESS", 3000))); break;
    case Machine::ZeroInCancelFails500:
        // The last read says 0 and the cancel fails. The card must still ask for staff, because a
        // note could have gone in after that read.
        m.set(FakeCashMiddleware::kStatus, R::ok(CashReply::sale("IN_PROGRESS", 0)));
        m.set(FakeCashMiddleware::kCancel, R::status(500, Json {{"error", "jam"}}));
        break;
    case Machine::StatusAlwaysFails:
        // No read ever gives an amount, so the card is expected to be built from "unknown"
        // (std::nullopt) and not from 0.
        m.set(FakeCashMiddleware::kStatus, R::status(500, Json {{"error", "x"}}));
        m.set(FakeCashMiddleware::kCancel, R::status(500, Json {{"error", "jam"}}));
        break;
    case Machine::FinishesAtCancelRefunded:
    case Machine::FinishesAtCancelNotRefunded:
    case Machine::FinishesAtCancelUnanswered:
        // Only the first half of these cases: 5000 in, and the answer the cancel will get. The
        // finished status is put in place by faultTable() later, once a read can be held. The
        // refunded case keeps the fake's own answer to the cancel.
        m.set(FakeCashMiddleware::kStatus, R::ok(CashReply::sale("IN_PROGRESS", 5000)));
        if (what == Machine::FinishesAtCancelNotRefunded)
            m.set(FakeCashMiddleware::kCancel, R::status(409, Json {{"result", "SALE_FINISHED"}}));
        if (what == Machine::FinishesAtCancelUnanswered)
            m.set(FakeCashMiddleware::kCancel, R::silence());
        break;
    }
}

// Two taps in a row at the target's spot, as a hurried finger gives them:
// the second lands on whatever is there by then (and reaches the button
// itself while it still exists, as one already on its way would).
[[nodiscard]] bool doubleTap(QWidget *target)
{
    // The first tap may delete the target. The guard notices it, and the spot is worked out
    // beforehand because the widget cannot be asked for its position afterwards.
    QPointer<QWidget> guard(target);
    QWidget *window = target->window();
    const QPoint at = target->mapTo(window, target->rect().center());
    if (!Tap::tap(target))
        return false;
    // Goes to the window, not to the widget, so Qt decides what is under the finger at this
    // moment, perhaps the screen below.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    if (guard)
        QTest::mouseClick(guard.data(), Qt::LeftButton);
    return true;
}

} // namespace

// Lets a list of replies be a column of the fault table, since QtTest keeps column values as
// QVariant. It stays outside the unnamed namespace because the macro specialises a template of the
// global namespace.
Q_DECLARE_METATYPE(QList<FakeReply>)

class TstCashMachine : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs the private slots as tests, and a slot whose name ends in _data supplies the
    // rows for the test of the same name.
    void parseInt_data();
    void parseInt();
    void insertedAmount_data();
    void insertedAmount();
    void voucherAndPercent();
    void settingsAndAddresses();
    void wireForms();
    void operationIdsNeverRepeat();
    void openSaleWrittenBeforeSale();
    void settleOpenSale_data();
    void settleOpenSale();

    void faultTable_data();
    void faultTable();
    void untrustedCertificateRefused();
    void wrongHostNameRefused();

    void screenCards_data();
    void screenCards();
    void cancelDoubleTapOnTheScreen();
    void errorCardButtonsAndIdle();
};

// ---- readers ---------------------------------------------------------------------

void TstCashMachine::parseInt_data()
{
    // The rules the rows fix: a fraction is cut towards zero and not rounded (-2.9 gives -2), text
    // is trimmed and then read as a number, and whatever is not a number or is too large for the
    // type gives 0.
    QTest::addColumn<QString>("json");
    QTest::addColumn<qlonglong>("expected");
    QTest::newRow("integer") << "1500" << 1500LL;
    QTest::newRow("real cut") << "1500.7" << 1500LL;
    QTest::newRow("negative real towards zero") << "-2.9" << -2LL;
    QTest::newRow("text real") << R"(" 1500.7 ")" << 1500LL;
    QTest::newRow("text integer") << R"("42")" << 42LL;
    QTest::newRow("text not a number") << R"("12abc")" << 0LL;
    QTest::newRow("null") << "null" << 0LL;
    QTest::newRow("bool") << "true" << 0LL;
    QTest::newRow("object") << "{}" << 0LL;
    QTest::newRow("huge real") << "1e300" << 0LL;
}

void TstCashMachine::parseInt()
{
    QFETCH(QString, json);
    QFETCH(qlonglong, expected);
    // The parse result is dereferenced unchecked, so each row has to be valid JSON. "12abc" is
    // therefore a JSON string in quotes, and it is the reader that turns it down.
    QCOMPARE(CashMachineMiddleware::parseInt(*JsonUtil::parse(json)), expected);
}

void TstCashMachine::insertedAmount_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<qlonglong>("expected");
    QTest::newRow("deposited text") << R"({"totalDeposited":"1500.7"})" << 1500LL;
    // A total of 0 sends the reader to the details: 1000, plus 500 given as text under the other
    // key, plus an entry that is not an object and is passed over, make 1500.
    QTest::newRow("details when deposited is 0")
        << R"({"totalDeposited":0,"amountStatusDetails":[{"amount":1000},{"totalCurrency":"500"},"x"]})" << 1500LL;
    // The second key counts only where the first has no value. The first entry gives 700; the
    // second gives 300 and its 9 is ignored, so the sum is 1000 and not 1009.
    QTest::newRow("amount null takes totalCurrency")
        << R"({"amountStatusDetails":[{"amount":null,"totalCurrency":700},{"amount":300,"totalCurrency":9}]})" << 1000LL;
    QTest::newRow("deposited wins over details")
        << R"({"totalDeposited":2000,"amountStatusDetails":[{"amount":1000}]})" << 2000LL;
    QTest::newRow("details not a list") << R"({"totalDeposited":0,"amountStatusDetails":{"amount":5}})" << 0LL;
    // Figures past any sale are held to the largest one believed, negative ones count as none.
    QString many;
    // 1200 times 8000000000000000 is 9.6e18, above the 9.22e18 a long long can hold. The sum must
    // therefore be limited while it is being added up; limiting the final result would come too
    // late.
    for (int i = 0; i < 1200; ++i) // 1200 x 8e15 is past the range of a long long
        many += QStringLiteral(R"(%1{"amount":8000000000000000})").arg(i ? QStringLiteral(",") : QString());
    QTest::newRow("many huge details do not overflow")
        << R"({"totalDeposited":0,"amountStatusDetails":[)" + many + "]}" << CashMachineReplies::kMaxFigure;
    QTest::newRow("huge deposited") << R"({"totalDeposited":"8000000000000000"})" << CashMachineReplies::kMaxFigure;
    QTest::newRow("negative deposited") << R"({"totalDeposited":-9223372036854775808})" << 0LL;
    // The negative entry counts as 0 and is not subtracted: the answer is 800, not 300.
    QTest::newRow("negative detail") << R"({"amountStatusDetails":[{"amount":-500},{"amount":800}]})" << 800LL;
}

// Uses the static reader by itself, without a client or a connection; the flow's progress figures
// and the amounts on its error cards are about this same money.
void TstCashMachine::insertedAmount()
{
    QFETCH(QString, json);
    QFETCH(qlonglong, expected);
    QCOMPARE(MiddlewareSaleStatus::inserted(*JsonUtil::parse(json)), expected);
}

void TstCashMachine::voucherAndPercent()
{
    // The arguments are the money received, the change given and the change that could not be
    // given. 20000 - 7010 leaves 12990, and in the next check 20000 - 6810 - 200 leaves the same.
    // The last part of the text appears only when that third figure is not 0.
    QCOMPARE(CashMachineFlow::voucherText(20000, 7010, 0),
        QStringLiteral("0210|00|PAGO EN EFECTIVO  Recibido: $20000  Vuelto: $7010"));
    QCOMPARE(CashMachineFlow::voucherText(20000, 6810, 200),
        QStringLiteral("0210|00|PAGO EN EFECTIVO  Recibido: $20000  Vuelto: $6810  No entregado: $200"));
    // Percentages are rounded with halves going up and kept between 0 and 100. 5000 of 12990 is
    // 38.49, so 38; 15000 of 12990 would be 115 and is held to 100; a negative amount or nothing
    // due gives 0 and no division by zero.
    const struct
    {
        long long in, due;
        int pct;
    } rows[] = {{5000, 12990, 38}, {15000, 12990, 100}, {1, 200, 1} /* 0.5 up */, {199, 400, 50} /* 49.75 */,
        {0, 100, 0}, {-5, 100, 0}, {10, 0, 0}, {57, 200, 29} /* 28.5 up */, {3, 8, 38} /* 37.5 up */,
        {1, 3, 33}, {2, 3, 67}};
    for (const auto &r : rows)
        QVERIFY2(CashMachineFlow::percent(r.in, r.due) == r.pct,
            qPrintable(QStringLiteral("%1/%2 gave %3").arg(r.in).arg(r.due).arg(CashMachineFlow::percent(r.in, r.due))));
    // The second argument is what is still missing: with 12990 due and 5000 in, 7990.
    QCOMPARE(CashMachineFlow::progressSubtitle(5000, 7990), QStringLiteral("Ingresado: $5000  |  Falta: $7990"));
    QVERIFY(MiddlewareSaleStatus::isFinished(Json {{"statusSale", " finished "}}));
    // A null "resultSale" counts as absent, so "result" is read in its place, and its blanks are
    // cut.
    QCOMPARE(MiddlewareSaleStatus::outcome(Json {{"resultSale", nullptr}, {"result", " OK "}}), QStringLiteral("OK"));
}

// Loads the settings straight from a small store, without a rig, to see which ones have a default.
// Port, position and device do; the user and the password have none, and complete() stays false
// until both are stored.
void TstCashMachine::settingsAndAddresses()
{
    MemoryStore store;
    Storage::setStore(&store);
    store.values[QStringLiteral("middlewareIp")] = QStringLiteral("10.0.0.5");
    store.values[QStringLiteral("middlewarePort")] = QStringLiteral("abc");
    store.values[QStringLiteral("middlewarePosId")] = QString();
    CashMachineSettings s = CashMachineSettings::load();
    // Text that is not a number falls back to the default port. An empty position, and a device
    // that was never stored, fall back to their own defaults.
    QCOMPARE(s.port, 15601);
    QCOMPARE(s.posId, QStringLiteral("POS001"));
    QCOMPARE(s.deviceId, QStringLiteral("CashRecycler"));
    QVERIFY(!s.complete()); // no user, no password: never a built-in one
    store.values[QStringLiteral("middlewareUser")] = QStringLiteral("u");
    store.values[QStringLiteral("middlewarePassword")] = QString(); // stored empty still counts
    store.values[QStringLiteral("middlewarePort")] = QStringLiteral("8443");
    store.values[QStringLiteral("middlewareDeviceId")] = QStringLiteral("Caja 1+2&x=y");
    s = CashMachineSettings::load();
    QVERIFY(s.complete());
    CashMachineMiddleware mw(s);
    QCOMPARE(mw.middlewareUri(QStringLiteral("/api/Authentication/login")).toString(),
        QStringLiteral("https://10.0.0.5:8443/api/Authentication/login"));
    // Blank, plus, ampersand and equals sign become %20, %2B, %26 and %3D. Left as they are, the
    // last two would cut the device id into further parameters, and a server may read a plus as a
    // blank.
    QCOMPARE(mw.statusSaleUri().toString(QUrl::FullyEncoded),
        QStringLiteral("https://10.0.0.5:8443/api/MiddlewareCommand/StatusSale?DeviceId=Caja%201%2B2%26x%3Dy&posId=POS001"));
    // The store is a local of this test, so Storage must let go of it before the function returns.
    Storage::setStore(nullptr);
}

// Drives the client by itself, with no flow, and compares what arrived at the fake byte by byte.
// The order of the JSON keys is therefore part of what is fixed here. Login has to come first,
// since the later requests carry its token.
void TstCashMachine::wireForms()
{
    Rig rig;
    // Gives the status reads an end: sale() goes on polling after the Sale is accepted and returns
    // only with the finished status.
    rig.machine.scriptDeposits({10500}, 10500);
    CashMachineMiddleware mw(CashMachineSettings::load());
    mw.setTiming(rig.deps().timing);
    const auto login = TaskWait::result(mw.login());
    QVERIFY(login && login->token);
    QCOMPARE(*login->token, QString::fromLatin1(FakeCashMiddleware::kToken));
    const auto sale = TaskWait::result(mw.sale(10500));
    QVERIFY(sale && sale->status);

    // value(0) gives an empty request when none arrived, so the comparisons below fail with a
    // message where an index would go out of range.
    const CashRequest l = rig.machine.requestsTo(FakeCashMiddleware::kLogin).value(0);
    const QByteArray loginBody("{\"userName\":\"kiosko\",\"password\":\"clave-1\"}");
    QCOMPARE(l.body, loginBody);
    QCOMPARE(l.header("content-type"), QByteArray("application/json; charset=utf-8"));
    QVERIFY(l.header("authorization").isEmpty());
    const CashRequest s = rig.machine.requestsTo(FakeCashMiddleware::kSale).value(0);
    QCOMPARE(s.query, QStringLiteral("IsAsync=true"));
    QCOMPARE(s.header("authorization"), QByteArray(FakeCashMiddleware::kToken)); // the bare token
    // The id the client made for its Sale. The same one must appear in the cancel further down,
    // since it tells the machine which sale to undo.
    const QByteArray op = mw.operationId()->toLatin1();
    const QByteArray saleBody = "{\"deviceId\":\"Cash&Recycler\",\"operationId\":\"" + op
        + "\",\"posId\":\"POS 7+1\",\"amount\":10500,\"currency\":\"CLP\"}";
    QCOMPARE(s.body, saleBody);
    const CashRequest st = rig.machine.requestsTo(FakeCashMiddleware::kStatus).value(0);
    QCOMPARE(st.method, QByteArray("GET"));
    QCOMPARE(st.query, QStringLiteral("DeviceId=Cash%26Recycler&posId=POS%207%2B1"));
    QCOMPARE(st.header("authorization"), QByteArray(FakeCashMiddleware::kToken));
    QVERIFY(st.header("content-type").isEmpty());
    const auto cancel = TaskWait::result(mw.cancelSale());
    QVERIFY(cancel && cancel->sent && cancel->accepted);
    const QByteArray cancelBody
        = "{\"deviceId\":\"Cash&Recycler\",\"operationId\":\"" + op + "\",\"posId\":\"POS 7+1\",\"refund\":true}";
    QCOMPARE(rig.machine.requestsTo(FakeCashMiddleware::kCancel).value(0).body, cancelBody);
    // Login, Sale, the polls and the cancel rode on one connection: one handshake.
    QCOMPARE(rig.machine.connections(), 1);
    for (const CashRequest &r : rig.machine.requests())
        QCOMPARE(r.connection, 1);

    // Before a login nothing is cancelled.
    CashMachineMiddleware fresh(CashMachineSettings::load());
    // This client has neither a token nor a sale, so it reports that nothing was sent. The fake's
    // count stays at the one cancel made above.
    const auto none = TaskWait::result(fresh.cancelSale());
    QVERIFY(none && !none->sent);
    QCOMPARE(rig.machine.countTo(FakeCashMiddleware::kCancel), 1);
}

// An id is the clock to the second, moved on whenever that second has already been used. The test
// forces the collisions: several requests within one second, several clients, a forgotten process
// memory and a stored id that lies ahead of the clock.
void TstCashMachine::operationIdsNeverRepeat()
{
    // The last id is remembered for the whole process. Without this, ids used by earlier tests
    // would push the first one here away from 261216102030.
    CashMachineMiddleware::forgetProcessOperationId(); // a process of its own
    Rig rig;
    rig.frozenClock = true; // every request within the same second
    script(rig.machine, Machine::OpenOnce);
    Seen seen;
    rig.startFlow(&seen);
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    const QList<CashRequest> sales = rig.machine.requestsTo(FakeCashMiddleware::kSale);
    QCOMPARE(sales.size(), 2);
    const QString first = QString::fromStdString(sales[0].json()["operationId"].get<std::string>());
    const QString open = QString::fromStdString(
        rig.machine.requestsTo(FakeCashMiddleware::kOpen).value(0).json()["operationId"].get<std::string>());
    const QString second = QString::fromStdString(sales[1].json()["operationId"].get<std::string>());
    // The first Sale takes the clock's own second. The opening of the register and the second Sale
    // find it used and take the following ones, 31 and 32, although the clock has not moved.
    QCOMPARE(first, QStringLiteral("261216102030"));
    QCOMPARE(open, QStringLiteral("261216102031"));
    QCOMPARE(second, QStringLiteral("261216102032"));
    QCOMPARE(int(seen.last()), int(PaymentFlow::View::Success));

    // Two payments in the same second, each with its client: distinct ids.
    const auto client = [&rig] {
        // Each call makes a separate client on the same frozen clock, so only what the process or
        // the store remembers can keep their ids apart.
        auto mw = std::make_unique<CashMachineMiddleware>(CashMachineSettings::load());
        mw->setClock([&rig] { return rig.now(); });
        return mw;
    };
    QStringList ids {first, open, second};
    ids << client()->generateOperationId() << client()->generateOperationId();
    // A restart within the same second: the process forgets, the store does not.
    CashMachineMiddleware::forgetProcessOperationId();
    ids << client()->generateOperationId();
    // The stored id is the last one given out. That is what carries the sequence over a restart,
    // where the process memory starts empty.
    QCOMPARE(rig.store.values.value(CashMachineMiddleware::kLastOperationIdKey), ids.last());
    QCOMPARE(ids, QStringList({"261216102030", "261216102031", "261216102032", "261216102033", "261216102034",
                      "261216102035"}));
    // A later clock takes its own second; an unreadable stored id is passed over.
    rig.frozenClock = false;
    // The clock now reads 10:21:30 or a little later. Only the ten digits down to the minute are
    // compared, because the seconds run on again.
    rig.clockOffsetMs = 60000;
    CashMachineMiddleware::forgetProcessOperationId();
    rig.store.values[CashMachineMiddleware::kLastOperationIdKey] = QStringLiteral("99x");
    QCOMPARE(client()->generateOperationId().left(10), QStringLiteral("2612161021"));
    // The second after the last one of a day.
    CashMachineMiddleware::forgetProcessOperationId();
    // This id is later than the clock, so the next one is built from it. It moves on as a date and
    // time: the second after 23:59:59 on 31 December 2027 is 280101000000, where adding one to the
    // number would give 271231235960.
    rig.store.values[CashMachineMiddleware::kLastOperationIdKey] = QStringLiteral("271231235959");
    QCOMPARE(client()->generateOperationId(), QStringLiteral("280101000000"));
}

// The sale is in the store before its Sale leaves, each Sale with its own id,
// and leaves the store once registered as paid; a store that will not take
// it sends nothing to the machine.
void TstCashMachine::openSaleWrittenBeforeSale()
{
    Rig rig;
    script(rig.machine, Machine::OpenOnce);
    QStringList recorded;
    // Looks into the store at the moment a request reaches the fake, before the client has its
    // answer. A record written only after the reply would show up as "none".
    QObject::connect(&rig.machine, &FakeCashMiddleware::requestReceived, &rig.machine, [&](const CashRequest &r) {
        if (r.path != FakeCashMiddleware::kSale)
            return;
        const auto open = OpenCashSale::fromJson(*JsonUtil::parse(rig.store.values.value(CashSaleJournal::kKey)));
        recorded << (open ? open->operationId + u'/' + QString::number(open->amount) + u'/' + open->ventaId.value_or("-")
                          : QStringLiteral("none"));
    });
    Seen seen;
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    rig.startFlow(&seen);
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    const QStringList ops = rig.machine.operationIdsTo(FakeCashMiddleware::kSale);
    QCOMPARE(ops.size(), 2);
    // Each entry is the operation id, the amount and the sale id. The second Sale has an id of its
    // own, so the record must have been written again between the two.
    QCOMPARE(recorded, QStringList({ops[0] + "/10500/105", ops[1] + "/10500/105"}));
    QVERIFY(!rig.store.values.contains(CashSaleJournal::kKey));
    QCOMPARE(int(seen.last()), int(PaymentFlow::View::Success));

    // The store refuses the open sale: no Sale, an error card without staff.
    rig.machine.clearRequests();
    rig.machine.set(FakeCashMiddleware::kSale, CashReply::ok(Json {{"result", "OK"}}));
    // From here on writes to the store fail, so the open sale cannot be recorded and the payment
    // must stop before any Sale goes out. With no Sale sent there is nothing to cancel either.
    rig.store.failWrites = true;
    Seen refused;
    rig.backend.scriptStoreVenta({ok105()});
    QPointer<CashMachineFlow> flow = rig.startFlow(&refused);
    QTRY_VERIFY_WITH_TIMEOUT(refused.finished, 20000);
    QCOMPARE(rig.machine.countTo(FakeCashMiddleware::kSale), 0);
    QCOMPARE(rig.machine.countTo(FakeCashMiddleware::kCancel), 0);
    QCOMPARE(*refused.message, "Exception: " + CashMachineMiddleware::kNotRecordedMessage);
    rig.store.failWrites = false;
}

// An open sale left in the store (a kill, an unconfirmed refund) settled
// with the machine: by its status, then by the refund's answer.
void TstCashMachine::settleOpenSale_data()
{
    // "finished" ("OK"), "failed" (finished "ERROR" showing $5000), "open",
    // "other" (another operation's), "fails"
    QTest::addColumn<QString>("status");
    // True when the stored sale says that a refund had already been asked for before the program
    // stopped.
    QTest::addColumn<bool>("refundAsked");
    // 200 {"result":"OK"}, 409 {"result":"SALE_FINISHED"}, 500 {}, 404 {},
    // 1404: 200 {"result":"NOT_FOUND"}
    QTest::addColumn<int>("cancelCode");
    // Whether the earlier sale is cleared up. If so it leaves the store; if not it stays there and
    // blocks the next payment.
    QTest::addColumn<bool>("settled");
    QTest::addColumn<int>("cancels");
    QTest::addColumn<int>("paid");
    // Finished with "OK" means the money was kept, so the sale still has to be registered, printed
    // and confirmed. No cancel is sent.
    QTest::newRow("finished OK: paid") << "finished" << false << 200 << true << 0 << 1;
    QTest::newRow("still open: refunded") << "open" << false << 200 << true << 1 << 0;
    QTest::newRow("another operation's status: refunded") << "other" << false << 200 << true << 1 << 0;
    // Finished is over at the machine: no more cancels, settled from its state.
    QTest::newRow("finished OK, refund asked and never confirmed: paid") << "finished" << true << 409 << true << 0 << 1;
    QTest::newRow("finished OK, refund asked, cancel would answer 500: paid") << "finished" << true << 500 << true << 0 << 1;
    QTest::newRow("finished with an error: ended, nothing asked back") << "failed" << false << 409 << true << 0 << 0;
    QTest::newRow("finished with an error, refund asked: ended") << "failed" << true << 409 << true << 0 << 0;
    // Never taken: the status names another operation and the cancel knows no such sale.
    QTest::newRow("never taken, NOT_FOUND: cleared") << "other" << false << 1404 << true << 1 << 0;
    QTest::newRow("never taken, 404: cleared") << "other" << false << 404 << true << 1 << 0;
    // Here the answers contradict each other: the status shows this very sale in progress while
    // the cancel says it does not exist. The sale is kept, because money may be inside.
    QTest::newRow("its own, NOT_FOUND: kept for staff") << "open" << false << 1404 << false << 1 << 0;
    QTest::newRow("still open, refund unconfirmed") << "open" << false << 500 << false << 1 << 0;
    QTest::newRow("still open, cancel refused") << "open" << false << 409 << false << 1 << 0;
    // Without a status nothing is known about the sale, so no refund is asked for and the record
    // stays.
    QTest::newRow("status unreadable") << "fails" << false << 200 << false << 0 << 0;
}

// Puts an open sale into the store as if an earlier run had left it, lets the flow settle it, and
// checks machine, backend, receipts and store. For the rows that stay unsettled it then tries a
// new payment, which must be turned away.
void TstCashMachine::settleOpenSale()
{
    QFETCH(QString, status);
    QFETCH(bool, refundAsked);
    QFETCH(int, cancelCode);
    QFETCH(bool, settled);
    QFETCH(int, cancels);
    QFETCH(int, paid);

    Rig rig;
    OpenCashSale open;
    // 10:15:00 on the day of the rig's clock, about five minutes before its present time.
    open.operationId = QStringLiteral("261216101500");
    open.amount = 10500;
    open.ventaId = QStringLiteral("77");
    // The record holds all that is needed to finish the sale without a cart: the body to register
    // as paid, and below it the order from which the receipt is made.
    open.paid = Json {{"id", "77"}, {"total", 10500}, {"estado", 0}, {"medio", 1}, {"detalle", Json::array()}};
    open.order = Json {{"items", rig.cart->items.toJson()}, {"tipo_dte", 39}, {"propina", 500}};
    open.refundAsked = refundAsked;
    QVERIFY(CashSaleJournal::write(open));
    // For "other" the machine reports an operation of 10:10:00, so its status says nothing about
    // the stored sale.
    const QByteArray op = status == u"other" ? QByteArray("261216101000") : open.operationId.toLatin1();
    // 11000 went in and 500 came back as change, which leaves the 10500 of the stored sale.
    if (status == u"finished")
        rig.machine.set(FakeCashMiddleware::kStatus, CashReply::ok(CashReply::sale("FINISHED", 11000, "OK", 500, 0, op)));
    else if (status == u"failed")
        rig.machine.set(FakeCashMiddleware::kStatus, CashReply::ok(CashReply::sale("FINISHED", 5000, "ERROR", 0, 0, op)));
    else if (status == u"fails")
        rig.machine.set(FakeCashMiddleware::kStatus, CashReply::status(503));
    else
        rig.machine.set(FakeCashMiddleware::kStatus, CashReply::ok(CashReply::sale("IN_PROGRESS", 4000, nullptr, 0, 0, op)));
    rig.machine.set(FakeCashMiddleware::kCancel,
        cancelCode == 200    ? CashReply::ok(Json {{"result", "OK"}})
            : cancelCode == 409  ? CashReply::status(409, Json {{"result", "SALE_FINISHED"}})
            : cancelCode == 404  ? CashReply::status(404, Json::object())
            : cancelCode == 1404 ? CashReply::ok(Json {{"result", "NOT_FOUND"}})
                                 : CashReply::status(500, Json::object()));
    rig.backend.scriptStoreVenta({FakeBackend::storeVentaAccepted(77)});

    const auto result = TaskWait::result(CashMachineFlow::settleOpenSale(rig.deps()));
    QVERIFY(result);
    QCOMPARE(*result, settled);
    QCOMPARE(rig.machine.countTo(FakeCashMiddleware::kCancel), cancels);
    // The cancel has to name the stored sale, also when the machine's status names another one.
    if (cancels)
        QCOMPARE(rig.machine.operationIdsTo(FakeCashMiddleware::kCancel), QStringList(open.operationId));
    // 0 or 1, and used as the expected number for three things that go together: a paid
    // registration, a receipt and a confirmation.
    QCOMPARE(int(rig.bodiesWith(0).size()), paid);
    QCOMPARE(rig.receipts.size(), paid);
    QCOMPARE(rig.backend.countTo(kConfirmPath), paid);
    QCOMPARE(rig.store.values.contains(CashSaleJournal::kKey), !settled);
    if (paid) {
        QCOMPARE(rig.bodiesWith(0).first()["id"].get<std::string>(), std::string("77"));
        // The sale id 77 filled up with zeros to seven digits. The two lines checked next come
        // from the items kept in the record.
        QCOMPARE(rig.receipts.first().ticketNumber, QStringLiteral("0000077"));
        QCOMPARE(rig.receipts.first().order.lines.size(), 2);
    }
    if (settled)
        return;
    // No new sale while the earlier one may hold money: the payment stops at
    // a card for staff before registering or selling anything.
    rig.machine.clearRequests();
    // Taken before the new payment, so that the check at the end shows this payment registered
    // nothing.
    const int registrations = rig.backend.countTo(FakeBackend::kStoreVentaPath);
    Seen seen;
    QPointer<CashMachineFlow> flow = rig.startFlow(&seen);
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 20000);
    QCOMPARE(int(seen.last()), int(PaymentFlow::View::Error));
    QVERIFY2(seen.message && seen.message->startsWith(QStringLiteral("Hay una venta anterior sin resolver")),
        qPrintable(seen.message.value_or("-")));
    // The id is on the card so that staff can tell which sale is meant.
    QVERIFY(seen.message->contains(open.operationId));
    QCOMPARE(rig.machine.countTo(FakeCashMiddleware::kSale), 0);
    QCOMPARE(rig.backend.countTo(FakeBackend::kStoreVentaPath), registrations);
}

// ---- the fault table ------------------------------------------------------------

void TstCashMachine::faultTable_data()
{
    // One row is one payment: how backend and machine answer, what happens meanwhile, how it ends,
    // and how many requests of each kind were made. The five numbers at the end of a row are
    // Sales, openings, cancels, paid registrations and confirmations, in that order.
    QTest::addColumn<bool>("settingsComplete");
    QTest::addColumn<QList<FakeReply>>("registrations"); // "/api/storeVenta2", call by call
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<int>("machine");
    QTest::addColumn<int>("during");
    QTest::addColumn<QString>("end"); // "success", "error" or "closed" (back to the cash-or-card screen)
    QTest::addColumn<QString>("detail"); // the error card's text, or its start when it ends in "…"
    QTest::addColumn<int>("sales");
    QTest::addColumn<int>("opens");
    QTest::addColumn<int>("cancels");
    QTest::addColumn<int>("paid"); // paid registrations sent or queued
    QTest::addColumn<int>("confirms");

    // The columns for these two are plain numbers, and a scoped enum does not convert to int by
    // itself. faultTable() casts them back.
    const auto M = [](Machine m) { return int(m); };
    const auto D = [](During d) { return int(d); };
    const QList<FakeReply> ok2 {ok105(), ok105()};
    // Three failures make up one failed registration, the first attempt and two retries, so a list
    // that starts with these uses all of them for a single registration.
    const QList<FakeReply> down(3, FakeReply::json(500, Json {{"error", "down"}}));
    const QString refused = QStringLiteral("Exception: Sale rechazada por la máquina: ");
    const QString timeout = QStringLiteral("Exception: Tiempo de espera agotado en la Máquina de Efectivo");

    QTest::newRow("paid") << true << ok2 << "" << M(Machine::Pays) << D(During::Nothing) << "success" << "" << 1 << 0
                          << 0 << 1 << 1;
    QTest::newRow("settings incomplete")
        << false << ok2 << "" << M(Machine::Pays) << D(During::Nothing) << "error"
        << "Exception: " + CashMachineFlow::kIncompleteMessage << 0 << 0 << 0 << 0 << 0;
    // With no sale id from the backend and none in the store there is nothing to sell under, so
    // the payment stops before the machine is contacted.
    QTest::newRow("first registration down, no id")
        << true << down << "" << M(Machine::Pays) << D(During::Nothing) << "error"
        << "Exception: No se pudo registrar la venta inicial en el backend (…" << 0 << 0 << 0 << 0 << 0;
    // The first registration uses up the three failures and the payment goes on under the stored
    // 98. The fourth reply then answers the final registration, and the confirmation must carry 98
    // as well.
    QTest::newRow("first registration down, stored id")
        << true << down + QList<FakeReply> {ok105()} << "98" << M(Machine::Pays) << D(During::Nothing) << "success"
        << "" << 1 << 0 << 0 << 1 << 1;
    QTest::newRow("login 401") << true << ok2 << "" << M(Machine::Login401) << D(During::Nothing) << "error"
                               << "Exception: Login Máquina de Efectivo falló: 401 Unauthorized" << 0 << 0 << 0 << 0
                               << 0;
    QTest::newRow("login without OK") << true << ok2 << "" << M(Machine::LoginInvalid) << D(During::Nothing) << "error"
                                      << "Exception: Login Máquina de Efectivo: respuesta inválida" << 0 << 0 << 0 << 0
                                      << 0;
    QTest::newRow("login OK with blanks") << true << ok2 << "" << M(Machine::LoginPaddedOk) << D(During::Nothing)
                                          << "error" << "Exception: Login Máquina de Efectivo: respuesta inválida" << 0
                                          << 0 << 0 << 0 << 0;
    QTest::newRow("login time-out") << true << ok2 << "" << M(Machine::LoginSilent) << D(During::Nothing) << "error"
                                    << "Error de conexión con la Máquina de Efectivo: no respondió a tiempo." << 0 << 0 << 0 << 0 << 0;
    // 200 and 202 are the codes accepted for a Sale. The request did reach the machine, which may
    // have opened the sale, so a refusal is followed by a cancel. The login rows send no Sale and
    // therefore no cancel.
    QTest::newRow("sale 201") << true << ok2 << "" << M(Machine::Sale201) << D(During::Nothing) << "error"
                              << "Exception: Sale Máquina de Efectivo falló: 201 Created" << 1 << 0 << 1 << 0 << 0;
    QTest::newRow("sale 202 with blanks around OK")
        << true << ok2 << "" << M(Machine::Sale202Padded) << D(During::Nothing) << "success" << "" << 1 << 0 << 0 << 1
        << 1;
    QTest::newRow("sale time-out") << true << ok2 << "" << M(Machine::SaleSilent) << D(During::Nothing) << "error"
                                   << timeout << 1 << 0 << 1 << 0 << 0;
    QTest::newRow("sale refused") << true << ok2 << "" << M(Machine::SaleRefused) << D(During::Nothing) << "error"
                                  << refused + "BUSY" << 1 << 0 << 1 << 0 << 0;
    QTest::newRow("open register once") << true << ok2 << "" << M(Machine::OpenOnce) << D(During::Nothing) << "success"
                                        << "" << 2 << 1 << 0 << 1 << 1;
    QTest::newRow("open register answered 500") << true << ok2 << "" << M(Machine::OpenFails500) << D(During::Nothing)
                                                << "success" << "" << 2 << 1 << 0 << 1 << 1;
    QTest::newRow("open register required twice")
        << true << ok2 << "" << M(Machine::OpenTwice) << D(During::Nothing) << "error"
        << refused + "CASH_REGISTER_OPEN_REQUIRED" << 2 << 1 << 1 << 0 << 0;
    // Finished by the machine itself: over there, nothing asked back.
    QTest::newRow("finished \"ok\" in lower case")
        << true << ok2 << "" << M(Machine::FinishedRefused) << D(During::Nothing) << "error"
        << refused + "ok\n" + CashMachineFlow::finishedShowing(2000) << 1 << 0 << 0 << 0 << 0;
    QTest::newRow("finished without outcome")
        << true << ok2 << "" << M(Machine::FinishedNoOutcome) << D(During::Nothing) << "error"
        << refused + "sin respuesta\n" + CashMachineFlow::finishedShowing(1000) << 1 << 0 << 0 << 0 << 0;
    QTest::newRow("status 500 and garbage ignored") << true << ok2 << "" << M(Machine::StatusFaults)
                                                    << D(During::Nothing) << "success" << "" << 1 << 0 << 0 << 1 << 1;
    QTest::newRow("deadline with money in") << true << ok2 << "" << M(Machine::NeverFinishes)
                                            << D(During::DeadlineWithMoneyIn) << "error" << timeout << 1 << 0 << 1 << 0
                                            << 0;
    // The words "refund refused" in this name are looked up in faultTable(), which then makes the
    // cancel fail. Renaming the row changes what it tests.
    QTest::newRow("deadline, refund refused")
        << true << ok2 << "" << M(Machine::NeverFinishes) << D(During::DeadlineWithMoneyIn) << "error"
        << timeout + "\n" + CashMachineFlow::refundNotConfirmed(3000) << 1 << 0 << 1 << 0 << 0;
    // The money is in the machine, so a backend that is down must not undo the sale: it goes into
    // the queue, is still confirmed, and the customer sees the success.
    QTest::newRow("final registration down: queued")
        << true << QList<FakeReply> {ok105()} + down << "" << M(Machine::Pays) << D(During::Nothing) << "success" << ""
        << 1 << 0 << 0 << 1 << 1;
    QTest::newRow("stored lists broken while paying")
        << true << ok2 << "" << M(Machine::Pays) << D(During::BreakStoredLists) << "success" << "" << 1 << 0 << 0 << 1
        << 1;
    // Once the machine has finished, the payment no longer depends on the screen. Registration,
    // receipt and confirmation are expected as in the plain row.
    QTest::newRow("screen closed after the machine finished")
        << true << ok2 << "" << M(Machine::Pays) << D(During::CloseInFinalRegistration) << "success" << "" << 1 << 0
        << 0 << 1 << 1;
    QTest::newRow("cancel during registration")
        << true << ok2 << "" << M(Machine::Pays) << D(During::CancelInRegistration) << "closed" << "" << 0 << 0 << 0
        << 0 << 0;
    QTest::newRow("cancel during login") << true << ok2 << "" << M(Machine::Pays) << D(During::CancelInLogin)
                                         << "closed" << "" << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("cancel twice while polling") << true << ok2 << "" << M(Machine::NeverFinishes)
                                                << D(During::CancelTwiceInPolling) << "closed" << "" << 1 << 0 << 1
                                                << 0 << 0;
    // After a cancel by the customer the card starts with the reason the cancel failed; after a
    // deadline it starts with the time-out text. Both then add the sentence on the money that was
    // in.
    QTest::newRow("cancel refused with money in")
        << true << ok2 << "" << M(Machine::CancelFails500) << D(During::CancelTwiceInPolling) << "error"
        << "CancelSale: 500 Internal Server Error\n" + CashMachineFlow::refundNotConfirmed(5000) << 1 << 0 << 1 << 0
        << 0;
    // Nothing shown in, but the sale is open: money may have gone in since
    // the last read, so an unconfirmed refund needs staff.
    QTest::newRow("cancel refused, last read $0")
        << true << ok2 << "" << M(Machine::ZeroInCancelFails500) << D(During::CancelAfterFirstRead) << "error"
        << "CancelSale: 500 Internal Server Error\n" + CashMachineFlow::refundNotConfirmed(0) << 1 << 0 << 1 << 0 << 0;
    QTest::newRow("every read failed to the deadline, refund unconfirmed")
        << true << ok2 << "" << M(Machine::StatusAlwaysFails) << D(During::DeadlineWithoutReads) << "error"
        << timeout + "\n" + CashMachineFlow::refundNotConfirmed(std::nullopt) << 1 << 0 << 1 << 0 << 0;
    // "FINISHED" "OK" in flight as the customer cancels: paid only when the
    // middleware says the refund did not happen.
    QTest::newRow("finished at the cancel, refunded")
        << true << ok2 << "" << M(Machine::FinishesAtCancelRefunded) << D(During::CancelWhileFinishing) << "closed" << ""
        << 1 << 0 << 1 << 0 << 0;
    QTest::newRow("finished at the cancel, not refunded: paid")
        << true << ok2 << "" << M(Machine::FinishesAtCancelNotRefunded) << D(During::CancelWhileFinishing) << "success"
        << "" << 1 << 0 << 1 << 1 << 1;
    QTest::newRow("finished at the cancel, refund unanswered")
        << true << ok2 << "" << M(Machine::FinishesAtCancelUnanswered) << D(During::CancelWhileFinishing) << "error"
        << "CancelSale: …" << 1 << 0 << 1 << 0 << 0;
    QTest::newRow("cancel unanswered with money in")
        << true << ok2 << "" << M(Machine::CancelSilent) << D(During::CancelTwiceInPolling) << "error"
        << "CancelSale: …" << 1 << 0 << 1 << 0 << 0;
}

// Runs one row in three stages: prepare the replies, start the flow and step in at the right
// moment, then compare the outcome. The checks at the end apply to each row, so a rule such as "in
// the store exactly while staff are needed" is tested against the whole table.
void TstCashMachine::faultTable()
{
    QFETCH(bool, settingsComplete);
    QFETCH(QList<FakeReply>, registrations);
    QFETCH(QString, storedId);
    QFETCH(int, machine);
    QFETCH(int, during);
    QFETCH(QString, end);
    QFETCH(QString, detail);
    QFETCH(int, sales);
    QFETCH(int, opens);
    QFETCH(int, cancels);
    QFETCH(int, paid);
    QFETCH(int, confirms);

    Rig rig;
    // The password has no default, so without it the settings are incomplete.
    if (!settingsComplete)
        rig.store.values.remove(QStringLiteral("middlewarePassword"));
    if (!storedId.isEmpty())
        rig.store.values[QStringLiteral("venta_id")] = storedId;
    if (QString::fromLatin1(QTest::currentDataTag()).contains(QLatin1String("refund refused")))
        rig.machine.set(FakeCashMiddleware::kCancel, CashReply::status(503));
    script(rig.machine, Machine(machine));
    const auto d = During(during);
    // Marked before the list goes to the backend below. Entry 0 answers the first registration and
    // entry 1 the final one.
    if (d == During::CancelInRegistration)
        registrations[0].held = true;
    if (d == During::CloseInFinalRegistration)
        registrations[1].held = true;
    if (d == During::CancelInLogin)
        rig.machine.setHeld(FakeCashMiddleware::kLogin, true);
    rig.backend.scriptStoreVenta(registrations);

    Seen seen;
    QPointer<CashMachineFlow> flow = rig.startFlow(&seen);
    switch (d) {
    case During::Nothing: break;
    case During::CancelInRegistration:
        // One held reply means the request has arrived and the flow is waiting for it, which is
        // the moment the row is about.
        QTRY_COMPARE_WITH_TIMEOUT(rig.backend.heldCount(), 1, 10000);
        flow->cancel();
        // The reply is still being held here, so the screen must close without waiting for it.
        // Once released it comes too late and must not lead to a Sale.
        QTRY_COMPARE_WITH_TIMEOUT(rig.nav->top()->objectName(), QStringLiteral("ComoPagaStub"), 10000);
        rig.backend.releaseHeld();
        break;
    case During::CancelInLogin:
        QTRY_COMPARE_WITH_TIMEOUT(rig.machine.heldCount(), 1, 10000);
        flow->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(rig.nav->top()->objectName(), QStringLiteral("ComoPagaStub"), 10000);
        rig.machine.releaseHeld();
        break;
    case During::CancelTwiceInPolling:
        QTRY_VERIFY_WITH_TIMEOUT(flow && flow->totalDeposited() > 0, 10000);
        flow->cancel();
        // The second call finds a cancel under way and must add nothing; the row expects one
        // request.
        flow->cancel();
        break;
    case During::CancelAfterFirstRead:
        QTRY_VERIFY_WITH_TIMEOUT(rig.machine.countTo(FakeCashMiddleware::kStatus) >= 1, 10000);
        // A request counted at the fake may still be unanswered. Waiting for the amount makes sure
        // the 0 has been read before the cancel.
        QTRY_VERIFY_WITH_TIMEOUT(flow && flow->middleware().lastDeposited() == 0, 10000);
        flow->cancel();
        break;
    case During::DeadlineWithoutReads:
        // The second read begins after the first has failed, so at least one failure has been
        // dealt with when the clock jumps.
        QTRY_VERIFY_WITH_TIMEOUT(rig.machine.countTo(FakeCashMiddleware::kStatus) >= 2, 10000);
        rig.clockOffsetMs += 301000;
        break;
    case During::CancelWhileFinishing: {
        QTRY_VERIFY_WITH_TIMEOUT(flow && flow->totalDeposited() == 5000, 10000);
        // The next read reports the sale finished "OK"; it is held until the
        // customer's cancel has gone out.
        rig.machine.setHeld(FakeCashMiddleware::kStatus, true);
        rig.machine.set(FakeCashMiddleware::kStatus, CashReply::ok(CashReply::sale("FINISHED", 10500, "OK")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.machine.heldCount(), 1, 10000);
        flow->cancel();
        // The cancel must have reached the fake before the read is let go. In the other order this
        // would be an ordinary finished sale.
        QTRY_COMPARE_WITH_TIMEOUT(rig.machine.countTo(FakeCashMiddleware::kCancel), 1, 10000);
        rig.machine.setHeld(FakeCashMiddleware::kStatus, false);
        rig.machine.releaseHeld();
        break;
    }
    case During::DeadlineWithMoneyIn:
        QTRY_VERIFY_WITH_TIMEOUT(flow && flow->totalDeposited() == 3000, 10000);
        // Moves the flow's clock by 301 seconds, past the time a payment is allowed, while its
        // polls carry on in real time.
        rig.clockOffsetMs += 301000;
        break;
    case During::CloseInFinalRegistration:
        QTRY_COMPARE_WITH_TIMEOUT(rig.backend.heldCount(), 1, 10000);
        // The machine has finished and the final registration is pending: from here the flow
        // offers no cancel, and closing the screen does not stop it.
        QVERIFY(flow->saleFinished());
        QVERIFY(!flow->cancelEnabled());
        rig.nav->pop();
        QTRY_VERIFY_WITH_TIMEOUT(rig.screen.isNull(), 5000);
        rig.backend.releaseHeld();
        break;
    case During::BreakStoredLists:
        QTRY_VERIFY_WITH_TIMEOUT(flow && flow->totalDeposited() > 0, 10000);
        // Both lists were readable when the payment began. Replacing them with text that cannot be
        // parsed shows that the money already going in is still registered and confirmed.
        rig.store.values[QStringLiteral("configuraciones")] = QStringLiteral("[{broken");
        rig.store.values[QStringLiteral("categoriasProductos")] = QStringLiteral("{broken");
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(seen.finished, 30000);

    if (end == QLatin1String("success")) {
        QCOMPARE(int(seen.last()), int(PaymentFlow::View::Success));
        QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 10000);
        QVERIFY(rig.cart->items.isEmpty());
        QCOMPARE(rig.receipts.size(), 1);
        const CashReceipt &r = rig.receipts.first();
        QCOMPARE(r.medioPago, MedioPagoLabel::EfectivoMaquina);
        QCOMPARE(r.total, 10500);
        QVERIFY(r.pago.voucherResponse);
        const Json raw = rig.backend.requestsTo(kConfirmPath).value(0).json()["raw"];
        // Rebuilt from the status the confirmation carried, so receipt and confirmation must show
        // the same three amounts whatever the script put in.
        QCOMPARE(*r.pago.voucherResponse,
            CashMachineFlow::voucherText(raw["totalDeposited"].get<long long>(), raw["totalDispensed"].get<long long>(),
                raw["totalNotDispensed"].get<long long>()));
    } else {
        QCOMPARE(rig.receipts.size(), 0);
        QCOMPARE(rig.successes.size(), 0);
        QVERIFY(!rig.cart->items.isEmpty());
    }
    if (end == QLatin1String("error")) {
        QCOMPARE(int(seen.last()), int(PaymentFlow::View::Error));
        QVERIFY(seen.message);
        // Some texts end in words that are not fixed by the table; for those the row gives the
        // beginning and an ellipsis, which is cut off before comparing.
        if (detail.endsWith(u'…'))
            QVERIFY2(seen.message->startsWith(detail.chopped(1)), qPrintable(*seen.message));
        else
            QCOMPARE(*seen.message, detail);
    }
    if (end == QLatin1String("closed")) {
        // Looks at the whole sequence of views, so an error card that flashed up before the screen
        // closed would be noticed too.
        QVERIFY(!seen.views.contains(PaymentFlow::View::Error));
        QCOMPARE(rig.nav->top()->objectName(), QStringLiteral("ComoPagaStub"));
    }
    // A card that waits for staff is the one whose refund is unconfirmed.
    const bool staff = detail.contains(QStringLiteral("llame al personal")) || detail.startsWith(QStringLiteral("CancelSale"));
    QCOMPARE(seen.staff, staff);
    // The sale stays in the store exactly while it may hold money.
    QCOMPARE(rig.store.values.contains(CashSaleJournal::kKey), staff);
    // Refunds asked vs sales registered paid: a paid sale was asked back
    // only when the middleware said it did not refund.
    if (paid > 0 && cancels > 0)
        QCOMPARE(QString::fromLatin1(QTest::currentDataTag()), QStringLiteral("finished at the cancel, not refunded: paid"));
    QCOMPARE(rig.machine.countTo(FakeCashMiddleware::kSale), sales);
    QCOMPARE(rig.machine.countTo(FakeCashMiddleware::kOpen), opens);
    QCOMPARE(rig.machine.countTo(FakeCashMiddleware::kCancel), cancels);
    // A queued sale is one sale, however many attempts reached the backend.
    QCOMPARE(rig.queuedPaid() > 0 ? rig.queuedPaid() : int(rig.bodiesWith(0).size()), paid);
    QCOMPARE(rig.backend.countTo(kConfirmPath), confirms);
    if (during == int(During::CancelInRegistration) || during == int(During::CancelInLogin))
        QCOMPARE(rig.machine.countTo(FakeCashMiddleware::kSale), 0);
    // Picks out the row where the first registration fails with no stored id. There the machine
    // must not have received a single request, not even a login.
    if (settingsComplete && sales == 0 && during == int(During::Nothing) && detail.startsWith(QLatin1String("Exception: No")))
        QCOMPARE(rig.machine.requests().size(), 0);

    // What went to the backend.
    const QList<Json> first = rig.bodiesWith(9);
    if (settingsComplete && !first.isEmpty()) {
        const Json &f = first.first();
        QCOMPARE(JsonUtil::dump(f["total"]), QStringLiteral("10500"));
        // The first registration holds the total but not yet the tip, the means of payment or the
        // document type; the final one brings them.
        QVERIFY(!f.contains("propina") && !f.contains("medio") && !f.contains("tipo_dte"));
    }
    if (confirms == 1) {
        // If no paid body reached the backend the queued sale is examined instead, since it has to
        // hold the same fields.
        const Json final = rig.bodiesWith(0).value(0, rig.queuedPaid() ? rig.sync.getPendingQueue().front() : Json());
        // The tip travels as a real number, so it is written with its decimal.
        QCOMPARE(JsonUtil::dump(final["propina"]), QStringLiteral("500.0"));
        QCOMPARE(final["medio"].get<int>(), 1);
        QCOMPARE(final["tipo_dte"].get<int>(), 39);
        const Json c = rig.backend.requestsTo(kConfirmPath).first().json();
        // The id the final registration sent.
        QCOMPARE(JsonUtil::dump(c["transaccion_id"]), storedId.isEmpty() ? QStringLiteral("105") : storedId);
        // The operation the machine reports: the one the last Sale opened.
        const QStringList sales = rig.machine.operationIdsTo(FakeCashMiddleware::kSale);
        QVERIFY(!sales.isEmpty());
        QCOMPARE(JsonUtil::dump(c["operation_id"]), JsonUtil::dump(Json(sales.last().toStdString())));
        QCOMPARE(c["message"].get<std::string>(), std::string("Pago Prosegur completado en Tótem"));
        QVERIFY(c["raw"].is_object());
        // The totals beside the raw status must repeat its figures exactly. They are compared as
        // written text, so 500 and 500.0 would count as different.
        QCOMPARE(JsonUtil::dump(c["total_deposited"]), JsonUtil::dump(c["raw"]["totalDeposited"]));
        QCOMPARE(JsonUtil::dump(c["total_dispensed"]), JsonUtil::dump(c["raw"]["totalDispensed"]));
        QCOMPARE(rig.backend.requestsTo(kConfirmPath).first().header("authorization"), QByteArray("Bearer tok"));
    }
}

// ---- the certificate -------------------------------------------------------------

void TstCashMachine::untrustedCertificateRefused()
{
    // The client is used directly, without a flow, so the failed login can be examined by itself.
    Rig rig;
    rig.store.values.remove(CashMachineSettings::kCaFileKey); // only the system's authorities
    CashMachineMiddleware mw(CashMachineSettings::load());
    // The handshake's refusal ends the login, not the time limit (a busy
    // machine under the sanitizers takes its time over the handshake).
    auto timing = rig.deps().timing;
    timing.login = 30s;
    mw.setTiming(timing);
    // The wait is longer than the login's own limit of 30 seconds, so the login gets to end by
    // itself and its result can be examined.
    const auto login = TaskWait::result(mw.login(), 60000);
    QVERIFY(login && !login->token);
    QVERIFY2(!login->failure.raised, qPrintable(login->failure.message));
    QCOMPARE(rig.machine.requests().size(), 0); // the password never left the kiosk
}

void TstCashMachine::wrongHostNameRefused()
{
    // Listens on all addresses, so that the name "localhost" reaches the fake whichever loopback
    // address it resolves to. The connection has to come about, or the name in the certificate
    // would not be tested.
    Rig rig(QSize(1280, 720), QHostAddress::Any);
    rig.store.values[QStringLiteral("middlewareIp")] = QStringLiteral("localhost"); // the certificate names 127.0.0.1
    CashMachineMiddleware mw(CashMachineSettings::load());
    // The handshake's refusal ends the login, not the time limit (a busy
    // machine under the sanitizers takes its time over the handshake).
    auto timing = rig.deps().timing;
    timing.login = 30s;
    mw.setTiming(timing);
    const auto login = TaskWait::result(mw.login(), 60000);
    QVERIFY(login && !login->token);
    // The error card says what happened in Spanish; Qt's words stay in the log.
    QCOMPARE(login->failure.message,
        QStringLiteral("Error de conexión con la Máquina de Efectivo: no se pudo establecer una conexión segura."));
    // The authority is known in this test and only the name differs. That must be enough to stop
    // before the user and password are sent.
    QCOMPARE(rig.machine.requests().size(), 0);
}

// ---- the screen ------------------------------------------------------------------

void TstCashMachine::screenCards_data()
{
    // One wide and one tall layout. The buttons have to be visible and within reach in both.
    QTest::addColumn<QSize>("size");
    QTest::newRow("1280x720") << QSize(1280, 720);
    QTest::newRow("1080x1920") << QSize(1080, 1920);
}

void TstCashMachine::screenCards()
{
    QFETCH(QSize, size);
    // Added to the picture names, so that the two sizes do not overwrite each other.
    const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    Rig rig(size);
    // The cards must show what the machine last read, so no read may run out
    // of time on a starved machine: limits only a failed test reaches.
    CashMachineFlow::Deps patient = rig.deps();
    // Replaces the 1500 ms limits set by the rig. The page takes these values when it creates its
    // flow, so they are installed before it is built.
    patient.timing.sale = patient.timing.login = patient.timing.cancel = patient.timing.status = 60s;
    CashMachineFlow::setDefaultDeps(patient);
    // 10000 + 2990 = 12990. With 5000 in, the screen must show 38% and 7990 missing.
    rig.cart->propina = 2990; // 12990
    rig.machine.queue(FakeCashMiddleware::kStatus, CashReply::ok(CashReply::sale("IN_PROGRESS", 5000)));
    rig.machine.set(FakeCashMiddleware::kStatus, CashReply::ok(CashReply::sale("IN_PROGRESS", 5000)));
    // The cancel stays unanswered until it is released, which gives the test time to look at the
    // "cancelling" view.
    rig.machine.setHeld(FakeCashMiddleware::kCancel, true);
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    auto *page = new PagoCashMachine(rig.cart);
    rig.nav->push(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->flow() && page->flow()->totalDeposited() == 5000, 10000);
    auto *title = page->findChild<QLabel *>(QStringLiteral("cashStatusTitle"));
    auto *subtitle = page->findChild<QLabel *>(QStringLiteral("cashStatusSubtitle"));
    auto *percent = page->findChild<QLabel *>(QStringLiteral("cashProgressPercent"));
    auto *cancel = page->findChild<QPushButton *>(QStringLiteral("cancelarPagoButton"));
    QTRY_COMPARE_WITH_TIMEOUT(percent->text(), QStringLiteral("38% ingresado"), 5000);
    QCOMPARE(title->text(), QStringLiteral("Inserte el dinero en la máquina"));
    QCOMPARE(subtitle->text(), QStringLiteral("Ingresado: $5000  |  Falta: $7990"));
    QString why;
    QVERIFY2(Tap::reaches(cancel, &why), qPrintable(why));
    QVERIFY(cancel->isEnabled());
    ScreenTest::shot(&rig.window, QStringLiteral("cash_machine_progress_38_") + tag);
    // Back is refused.
    QTest::keyClick(page, Qt::Key_Escape);
    QCOMPARE(rig.nav->top(), page);

    // Cancel whose refund is not confirmed, with money in: the error card says so.
    rig.machine.set(FakeCashMiddleware::kCancel, CashReply::status(500));
    QVERIFY(Tap::tap(cancel));
    QTRY_COMPARE_WITH_TIMEOUT(title->text(), QStringLiteral("Cancelando en terminal..."), 5000);
    QVERIFY(!cancel->isEnabled());
    QVERIFY(!percent->isVisible());
    // The screen says "cancelling" before the request reaches the machine:
    // it is answered once the machine holds it, not before.
    QTRY_COMPARE(rig.machine.heldCount(), 1);
    rig.machine.releaseHeld();
    auto *detail = page->findChild<QLabel *>(QStringLiteral("pagoErrorDetail"));
    QTRY_VERIFY_WITH_TIMEOUT(detail->isVisible(), 10000);
    QVERIFY(detail->text().contains(QStringLiteral("$5000")));
    auto *back = page->findChild<QPushButton *>(QStringLiteral("volverAlCarritoButton"));
    auto *anular = page->findChild<QPushButton *>(QStringLiteral("anularCompraButton"));
    QVERIFY2(Tap::reaches(back, &why), qPrintable(why));
    QVERIFY2(Tap::reaches(anular, &why), qPrintable(why));
    // The lower edge of the button in window coordinates: it must not lie below the visible area,
    // which is the risk with a long error text.
    QVERIFY(back->mapTo(&rig.window, QPoint(0, back->height())).y() <= size.height());
    ScreenTest::shot(&rig.window, QStringLiteral("cash_machine_error_detail_") + tag);
    QTest::keyClick(page, Qt::Key_Escape);
    QCOMPARE(rig.nav->top(), page);
    // The back key pressed on the error card neither left it nor sent another cancel.
    QCOMPARE(rig.machine.countTo(FakeCashMiddleware::kCancel), 1);

    // A payment that completes shows the success card, once the earlier
    // sale's money is confirmed given back (no new sale opens before).
    rig.machine.setHeld(FakeCashMiddleware::kCancel, false);
    rig.machine.clearRequests();
    rig.machine.scriptDeposits({12990}, 12990);
    rig.machine.set(FakeCashMiddleware::kCancel, CashReply::ok(Json::object()));
    CashMachineFlow::Deps slow = rig.deps();
    // The rig's 20 ms would end the card before the test could see it.
    slow.successView = 3s; // on the success card long enough for the picture
    slow.timing = patient.timing;
    CashMachineFlow::setDefaultDeps(slow);
    rig.backend.scriptStoreVenta({ok105(), ok105()});
    auto *paid = new PagoCashMachine(rig.cart);
    rig.nav->push(paid);
    auto *successView = paid->findChild<QWidget *>(QStringLiteral("pagoSuccessView"));
    QTRY_VERIFY_WITH_TIMEOUT(successView->isVisible(), 15000);
    ScreenTest::shot(&rig.window, QStringLiteral("cash_machine_success_") + tag);
    QTest::keyClick(paid, Qt::Key_Escape);
    QCOMPARE(rig.nav->top(), paid);
    // One receipt from two payments: the first one ended in an error and printed nothing.
    QCOMPARE(rig.receipts.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 15000);
}

// The second tap comes while the first is being carried out. It must neither ask for a second
// refund nor close the screen underneath, and the order and its sale id must still be there for
// another attempt.
void TstCashMachine::cancelDoubleTapOnTheScreen()
{
    Rig rig;
    rig.machine.set(FakeCashMiddleware::kStatus, CashReply::ok(CashReply::sale("IN_PROGRESS", 2000)));
    // One reply is enough, since a cancelled sale does not get to the final registration.
    rig.backend.scriptStoreVenta({ok105()});
    auto *page = new PagoCashMachine(rig.cart);
    rig.nav->push(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->flow() && page->flow()->totalDeposited() == 2000, 10000);
    auto *cancel = page->findChild<QPushButton *>(QStringLiteral("cancelarPagoButton"));
    QVERIFY(doubleTap(cancel));
    QTRY_COMPARE_WITH_TIMEOUT(rig.nav->top()->objectName(), QStringLiteral("ComoPagaStub"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(PaymentFlowService::instance().flows().isEmpty(), 10000);
    QCOMPARE(rig.machine.countTo(FakeCashMiddleware::kCancel), 1);
    QCOMPARE(rig.machine.countTo(FakeCashMiddleware::kSale), 1);
    QCOMPARE(rig.store.values.value(QStringLiteral("venta_id")), QStringLiteral("105")); // kept for the next attempt
    QVERIFY(!rig.cart->items.isEmpty());
}

void TstCashMachine::errorCardButtonsAndIdle()
{
    Rig rig;
    InactivityTimerProvider &idle = *InactivityTimerProvider::instance();
    // Without an address the settings are incomplete, so the error card comes up with no request
    // to the machine or the backend.
    rig.store.values.remove(QStringLiteral("middlewareIp"));
    // Armed on the screen below first; otherwise the check after the page is built would hold
    // without the page doing anything.
    idle.startInactivityTimer(rig.nav->top());
    auto *page = new PagoCashMachine(rig.cart);
    QVERIFY(!idle.isArmed()); // off from the opening
    rig.nav->push(page);
    auto *detail = page->findChild<QLabel *>(QStringLiteral("pagoErrorDetail"));
    QTRY_VERIFY_WITH_TIMEOUT(detail->isVisible(), 10000);
    QCOMPARE(detail->text(), "Exception: " + CashMachineFlow::kIncompleteMessage);
    QCOMPARE(rig.machine.requests().size(), 0);
    QCOMPARE(rig.backend.countTo(FakeBackend::kStoreVentaPath), 0);
    // No money went in and no sale was ordered: the error card takes the
    // idle supervisor at once, as every customer screen does, and a touch
    // on it arms it again.
    QTRY_VERIFY(idle.isArmed());
    QCOMPARE(idle.armedScreen(), page);
    // Switched off by hand, so that finding it armed afterwards can only come from the tap.
    idle.stopInactivityTimer();
    QVERIFY(Tap::tap(detail));
    QVERIFY(idle.isArmed());
    QCOMPARE(idle.armedScreen(), page);
    idle.stopInactivityTimer();
    // "Volver al pedido" tapped twice closes this screen and the one below, once.
    rig.nav->pushAndRemoveAll(Rig::named(new QLabel(QStringLiteral("a")), "A"));
    // From the bottom the stack is A, the cart, the payment choice and then the page. Going back
    // once ends at the cart; if the second tap counted as well, A would be on top.
    rig.nav->push(Rig::named(new QLabel(QStringLiteral("cart")), "CartStub"));
    rig.nav->push(Rig::named(new QLabel(QStringLiteral("como paga")), "ComoPagaStub"));
    auto *again = new PagoCashMachine(rig.cart);
    rig.nav->push(again);
    auto *back = again->findChild<QPushButton *>(QStringLiteral("volverAlCarritoButton"));
    QTRY_VERIFY_WITH_TIMEOUT(back->isVisible(), 10000);
    QVERIFY(doubleTap(back));
    QTRY_COMPARE_WITH_TIMEOUT(rig.nav->top()->objectName(), QStringLiteral("CartStub"), 5000);
    // A second close that had only been posted would run here, so the repeated check notices it.
    QCoreApplication::processEvents();
    QCOMPARE(rig.nav->top()->objectName(), QStringLiteral("CartStub"));
}

// Creates the application and runs the test slots. The class is declared in a .cpp file, so its
// moc output has to be included after it for the signals and slots to link.
QTEST_MAIN(TstCashMachine)
#include "tst_cash_machine.moc"
