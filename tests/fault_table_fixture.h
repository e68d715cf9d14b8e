#pragma once
// The whole order under faults, as a table: a row names a payment route (the
// serial card terminal, the counter, the cloud card service, the cash
// machine), the step of the order at which a fault strikes, the fault, and
// what must come of it. The runner takes an order the way a customer does
// (the payment method screen, a tap on the route's button, the route's real
// payment screen and flow against the fake peers, the kiosk's own printing
// over the USB layer's seam and the kitchen printers' sockets), injects the
// fault at its step, starts the
// kiosk again where the row needs it (its services and screens destroyed and
// made anew over the same store, as a process started again finds them),
// runs the sale queue, and then judges from the backend's books and the
// stored queue:
//  - every approved charge is registered as paid exactly once, with the
//    order's total and lines (at once, or from the queue after a restart);
//  - nothing is registered as paid that was not charged; a counter order is
//    registered once, never as paid;
//  - the queue is empty at the end;
//  - the receipt carries the registered order number and total, and every
//    live kitchen station got a ticket with its own lines.
//
// The backend's books follow the real backend's rule: a registration that
// carries a sale id updates that sale; one without an id makes a new sale.
// So a resend of a paid card sale (its id from the registration before the
// charge) is harmless, and a copy of a registration without an id is a
// second sale.
//
// A kill of the kiosk process is no row here: those run the order in a
// process of its own that is killed for real (kill_table.h).
#include "app_config.h"
#include "cart.h"
#include "cash.h"
#include "como_paga.h"
#include "escpos_decoder.h"
#include "fake_backend.h"
#include "fake_cash_middleware.h"
#include "fake_cloud_payments.h"
#include "fake_kitchen_printer.h"
#include "fake_terminal.h"
#include "fake_usb_layer.h"
#include "offline_sync_service.h"
#include "pago_cash.h"
#include "pago_cash_machine.h"
#include "pago_cloud_page.h"
#include "pago_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/serial_link.h"
#include "screen_test_util.h"
#include "services/cash_machine_middleware.h"
#include "services/payment_flow.h"
#include "services/payment_pages.h"
#include "services/payment_service.h"
#include "services/pos_service.h"
#include "services/ticket_printer_service.h"
#include "success_stub.h"
#include "tap.h"

#include <QCoroTask>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace FaultTable {

using namespace std::chrono_literals;

enum class PayRoute { SerialCard, Counter, CloudCard, CashMachine };
enum class Step {
    Registration, // the card's registration before charging; the counter's only one
    Charge,       // the card terminal's sale; the cloud charge's start; the cash machine's sale
    StatusPoll,   // the cloud charge's state, read until it ends
    Result,       // the card's paid registration
    Printing,     // receipt and kitchen tickets
    QueueRun,     // the queue run after a restart
};
enum class Fault {
    None,
    BackendDown,
    Http500,
    Http401,
    NoReply,     // the backend never answers (and keeps nothing)
    ReplyLost,   // the backend keeps the sale, its answer never arrives
    Malformed,   // status 200, a body cut short
    StoreWriteFails,
    TerminalUnplugged,
    TerminalSilent,
    TerminalDeclines,
    ReceiptPrinterAbsent,
    KitchenStationDead,
    ReplyDropped, // the backend keeps the sale and drops the connection before answering
    LateStart,    // the cloud charge's start answers after its limit (the charge is made)
    // The first registration fails; once the backend is back the customer
    // taps "Reintentar", and the paid registration's reply is lost.
    FirstFailsPaidReplyLost,
    // The terminal's approval, without ETX, is completed by the quiet time in
    // the same turn of the event loop as the limit (the UI thread busy
    // across both).
    ApprovalAtTheLimit,
};

inline const char *name(PayRoute r)
{
    switch (r) {
    case PayRoute::SerialCard: return "serial card";
    case PayRoute::Counter: return "counter";
    case PayRoute::CloudCard: return "cloud card";
    case PayRoute::CashMachine: return "cash machine";
    }
    return "?";
}
inline const char *name(Step s)
{
    switch (s) {
    case Step::Registration: return "registration";
    case Step::Charge: return "charge";
    case Step::StatusPoll: return "status poll";
    case Step::Result: return "result";
    case Step::Printing: return "printing";
    case Step::QueueRun: return "queue run";
    }
    return "?";
}
inline const char *name(Fault f)
{
    switch (f) {
    case Fault::None: return "none";
    case Fault::BackendDown: return "backend down";
    case Fault::Http500: return "500";
    case Fault::Http401: return "401";
    case Fault::NoReply: return "no reply";
    case Fault::ReplyLost: return "reply lost";
    case Fault::Malformed: return "malformed reply";
    case Fault::StoreWriteFails: return "store write fails";
    case Fault::TerminalUnplugged: return "terminal unplugged";
    case Fault::TerminalSilent: return "terminal silent";
    case Fault::TerminalDeclines: return "terminal declines";
    case Fault::ReceiptPrinterAbsent: return "receipt printer absent";
    case Fault::KitchenStationDead: return "kitchen station dead";
    case Fault::ReplyDropped: return "reply dropped";
    case Fault::LateStart: return "late start";
    case Fault::FirstFailsPaidReplyLost: return "first fails, paid reply lost";
    case Fault::ApprovalAtTheLimit: return "approval at the limit";
    }
    return "?";
}

struct Row
{
    PayRoute route;
    Step step;
    Fault fault;
    bool charged;  // the terminal approves a charge (the counter charges nothing)
    bool restart;  // the kiosk is started again before the queue is judged
    // The cloud start may have reached the service and never named its
    // charge: nothing is charged, and the order stays held for staff.
    bool held = false;
};

// The backend's books of sales, kept the real backend's way.
struct Ledger
{
    struct Sale
    {
        long long id = 0;
        int estado = -1;
        Json body;
        int copies = 0;
    };
    QMap<long long, Sale> sales;
    long long nextId = 500;

    static std::optional<long long> idOf(const Json &body)
    {
        const QString t = JsonUtil::textForm(JsonUtil::member(body, "id"));
        bool ok = false;
        const long long v = t.toLongLong(&ok);
        return ok ? std::optional<long long>(v) : std::nullopt;
    }
    static int estadoOf(const Json &body)
    {
        return int(JsonUtil::readInt(JsonUtil::member(body, "estado")).value_or(-1));
    }
    // A cloud sale without an id is told apart by its charge's trace id.
    std::optional<long long> byTraceId(const Json &body) const
    {
        const Json &t = JsonUtil::member(body, "trace_id");
        if (!t.is_string() || t.get<std::string>().empty())
            return std::nullopt;
        for (const Sale &s : sales)
            if (JsonUtil::member(s.body, "trace_id") == t)
                return s.id;
        return std::nullopt;
    }
    long long keep(const Json &body)
    {
        std::optional<long long> id = idOf(body);
        if (!id)
            id = byTraceId(body);
        if (!id || !sales.contains(*id))
            id = id.value_or(nextId++);
        Sale &s = sales[*id];
        s.id = *id;
        s.estado = estadoOf(body);
        s.body = body;
        ++s.copies;
        return *id;
    }
    QList<Sale> withEstado(int estado) const
    {
        QList<Sale> out;
        for (const Sale &s : sales)
            if (s.estado == estado)
                out << s;
        return out;
    }
};

// One run of the kiosk process: its services, window and screens over the
// kiosk's store.
struct Session
{
    SerialLink link;
    PosService pos;
    OfflineSyncService sync;
    QWidget window;
    Navigator *nav = nullptr;
    QList<OrderSuccessArgs> successes;

    static PosService::Durations posDurations()
    {
        PosService::Durations d;
        d.watchdog = 1h; // the runner connects the link itself
        d.keepAlive = 1h;
        d.handshake = 20ms;
        d.settleAfterConnected = 10ms;
        d.settleAfterIdle = 10ms;
        return d;
    }

    Session(FakeTerminal &terminal, const bool &terminalListed) : pos(&link, posDurations())
    {
        OfflineSyncService::Timing t;
        t.queueInterval = 1h; // the runner runs the queue itself
        t.exchangeTimeout = 1s; // a busy machine's good answer still comes in time
        t.firstRetryDelay = 5ms;
        t.secondRetryDelay = 5ms;
        t.retryCeiling = 0ms; // every run sends every entry
        sync.setTiming(t);
        link.setLister([&terminal, &terminalListed] {
            return terminalListed ? QList<SerialDeviceInfo> {terminal.deviceInfo()} : QList<SerialDeviceInfo> {};
        });
        pos.init();

        CardPaymentFlow::Deps card;
        card.pos = &pos;
        card.sync = &sync;
        card.durations.responseLimit = 3s;
        card.durations.debounce = 60ms;
        card.durations.silentAckWait = 300ms;
        card.durations.unblockPollDelay = 100ms;
        card.durations.unblockResendDelay = 150ms;
        card.durations.successView = 20ms;
        card.durations.lateReplyWindow = 2s; // past the limit, a late reply is listened for this long
        CardPaymentFlow::setDefaultDeps(card); // the kiosk's own printing
        CounterPaymentFlow::Deps counter;
        counter.sync = &sync;
        counter.counterView = 20ms;
        CounterPaymentFlow::setDefaultDeps(counter);
        CloudPaymentFlow::Deps cloud;
        cloud.sync = &sync;
        cloud.durations.tick = 20ms; // a 2.4 s limit for the card
        cloud.durations.poll = 40ms;
        cloud.durations.settleRead = 10ms;
        cloud.durations.settleReads = 3;
        cloud.durations.successView = 20ms;
        cloud.durations.notKeptRetry = 50ms;
        CloudPaymentFlow::setDefaultDeps(cloud);
        // What a start finds: what an earlier run left open with a peer.
        QCoro::waitFor(OpenPayments::instance().startUp());
        CashMachineFlow::Deps cash;
        cash.sync = &sync;
        cash.timing.pollInterval = 20ms;
        cash.timing.sale = 1500ms;
        cash.timing.login = 1500ms;
        cash.timing.cancel = 1500ms;
        cash.timing.status = 1500ms;
        cash.timing.deadline = 4s; // a machine gone silent ends the sale soon
        cash.successView = 20ms;
        CashMachineFlow::setDefaultDeps(cash);
        PayTest::recordSuccessesInStead(&successes);
        PaymentService::instance().clearCache();

        window.resize(1280, 720);
        nav = new Navigator(&window);
        nav->resize(window.size());
        auto *cartStub = new QLabel(QStringLiteral("cart"));
        cartStub->setObjectName(QStringLiteral("CartStub"));
        nav->pushAndRemoveAll(cartStub);
        window.show();
        [this] { QVERIFY(QTest::qWaitForWindowExposed(&window)); }();
    }
    ~Session()
    {
        // The screens go first (a cloud flow left on its error view ends
        // with its screen); a flow still waiting for a late terminal reply
        // lets it go; none outlives the services it talks to.
        delete nav;
        nav = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto released = [] {
            PaymentFlowService::instance().claimTerminal(nullptr);
            return PaymentFlowService::instance().flows().isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(released(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(TicketPrinterService::instance().kitchenRetriesPending(), 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(sync.registrationsInFlight(), 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!sync.isProcessing(), 30000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PaymentPages::resetFactory();
        CardPaymentFlow::setDefaultDeps({});
        CounterPaymentFlow::setDefaultDeps({});
        CloudPaymentFlow::setDefaultDeps({});
        CashMachineFlow::setDefaultDeps({});
    }
};

// The kiosk's lasting parts (its store, the peers) and the runner.
class Kiosk
{
public:
    MemoryStore store;
    FakeBackend backend;
    FakeCloudPayments cloud {backend};
    FakeCashMiddleware machine;
    FakeTerminal terminal;
    FakeUsbLayer usb;
    FakeKitchenPrinter cocina; // station "1"
    FakeKitchenPrinter barra;  // station "2"
    // Station "2" switched off: an address of ours that never takes a
    // connection (a closed port could be taken by another program meanwhile).
    UnresponsivePrinter deadStation;
    Ledger ledger;
    std::unique_ptr<Session> session;
    bool terminalListed = true;
    bool stationTwoDead = false;
    int unauthorized = 0;
    std::shared_ptr<Cart> cart = std::make_shared<Cart>();
    Json expectedDetalle;
    long long expectedTotal = 0;

    // The fault that strikes the backend's sale registrations now: which
    // registrations (by "estado"), and what they meet.
    struct BackendFault
    {
        int estado = -2; // -2: none armed
        Fault fault = Fault::None;
    } armed;

    Kiosk()
    {
        ScreenTest::loadFonts();
        Storage::setStore(&store);
        [this] { QVERIFY(backend.start()); }();
        AppConfig::setBaseUrl(backend.baseUrl());
        OfflineSyncService::setBaseUrlProvider([this] { return backend.baseUrl(); });
        OfflineSyncService::setUnauthorizedHandler([this] { ++unauthorized; });
        backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"),
            FakeReply::json(200, Json {{"pasarelas", Json::array({Json {{"gateway", "transbank_pos"}, {"es_default", true}},
                                                         Json {{"gateway", "mercadopago"}, {"nombre", "Mercado Pago"}, {"terminal_id", "MP-1"}},
                                                         Json {{"gateway", "efectivo"}}})}}));
        cloud.setOutcome(FakeCloudPayments::Outcome::Approve);
        [this] { QVERIFY(machine.start()); }();
        store.values[QStringLiteral("middlewareIp")] = QStringLiteral("127.0.0.1");
        store.values[QStringLiteral("middlewarePort")] = QString::number(machine.port());
        store.values[QStringLiteral("middlewareUser")] = QStringLiteral("kiosko");
        store.values[QStringLiteral("middlewarePassword")] = QStringLiteral("clave-1");
        store.values[QStringLiteral("middlewarePosId")] = QStringLiteral("POS 7");
        store.values[QStringLiteral("middlewareDeviceId")] = QStringLiteral("Cash1");
        store.values[CashMachineSettings::kCaFileKey] = FakeCashMiddleware::caFile();
        backend.set("POST", QStringLiteral("/api/v1/pagos/prosegur/confirmar"), FakeReply::json(200, Json {{"success", true}}));
        PayTest::shortChargeTiming(1500ms, 3s);
        backend.on("POST", FakeBackend::kStoreVentaPath, [this](const RecordedRequest &r) { return _storeVenta(r); });

        store.values[QStringLiteral("auth_token")] = QStringLiteral("tok");
        store.values[QStringLiteral("configuraciones")]
            = QStringLiteral(R"([{"Logo":"","modulo_dte":0,"cash":"1","IdSucursal":7}])");
        store.values[QStringLiteral("categoriasProductos")] = QStringLiteral(R"([{"categoria_nombre":"Hamburguesas"}])");
        store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("7");
        store.values[QStringLiteral("comprador")] = QStringLiteral("Ana");
        store.values[QStringLiteral("servir_llevar")] = QStringLiteral("para_llevar");
        store.values[QStringLiteral("device_uuid")] = QStringLiteral("uuid-1");
        store.values[QStringLiteral("connectedPrinter")] = QStringLiteral("3");
        store.values[QStringLiteral("impresoras")] = JsonUtil::dump(Json::array({
            {{"direccion_ip", "10.0.0.21"}, {"id_cocina", 1}, {"id_sucursal", 7}, {"cocina", {{"nombre", "Cocina"}, {"sucursal_id", 7}}}},
            {{"direccion_ip", "10.0.0.22"}, {"id_cocina", 2}, {"id_sucursal", 7}, {"cocina", {{"nombre", "Barra"}, {"sucursal_id", 7}}}},
        }));
        usb.devices = {FakeUsbLayer::printer(QStringLiteral("3"))};

        TicketPrinterService &printer = TicketPrinterService::instance();
        [this] { QVERIFY(deadStation.isValid()); }();
        const quint16 deadPort = deadStation.port();
        printer.setKitchenEndpointResolver([this, deadPort](const QString &address, quint16 port) {
            if (address == u"10.0.0.21")
                return std::pair<QString, quint16> {QStringLiteral("127.0.0.1"), cocina.port()};
            if (address == u"10.0.0.22")
                return std::pair<QString, quint16> {QStringLiteral("127.0.0.1"), stationTwoDead ? deadPort : barra.port()};
            return std::pair<QString, quint16> {address, port};
        });
        printer.setKitchenConnectTimeout(1000ms);
        printer.setKitchenRetryGap(50ms);
        printer.setUnitTicketPause(0ms);

        fillCart();
        expectedDetalle = OfflineSyncService::buildDetalle(cart->items);
        expectedTotal = cart->wholeTotalWithPropina(); // 14480
    }
    // The order: two lines, one for each kitchen station (a paid order empties it).
    void fillCart()
    {
        cart->clearCart();
        cart->addUniqueItemWithAdicionales(QStringLiteral("a"), 101, QStringLiteral("Hamburguesa Doble"), {}, {}, 5990, {},
            Json::object(), Json::object(), 2, QStringLiteral("1"), std::nullopt, std::nullopt, std::nullopt);
        cart->addUniqueItemWithAdicionales(QStringLiteral("b"), 201, QStringLiteral("Limonada Menta"), {}, {}, 2500, {},
            Json::object(), Json::object(), 1, QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
    }
    // The customer's order details, stored again for the next order.
    void storeOrderKeys()
    {
        store.values[QStringLiteral("comprador")] = QStringLiteral("Ana");
        store.values[QStringLiteral("servir_llevar")] = QStringLiteral("para_llevar");
    }
    ~Kiosk()
    {
        session.reset();
        TicketPrinterService &printer = TicketPrinterService::instance();
        printer.setKitchenEndpointResolver({});
        printer.setKitchenRetryGap(TicketPrinterService::kKitchenRetryGap);
        printer.setKitchenConnectTimeout(3000ms);
        PaymentService::instance().setChargeTiming({});
        OfflineSyncService::setBaseUrlProvider({});
        OfflineSyncService::setUnauthorizedHandler({});
        Storage::setStore(nullptr);
    }

    void startSession()
    {
        session = std::make_unique<Session>(terminal, terminalListed);
    }
    // The kiosk started again over its store.
    void restart()
    {
        session.reset();
        store.failWrites = false;
        // Back at its address; on a busy machine another program may have
        // taken the port meanwhile, and then the kiosk is pointed at a new one.
        if (!backend.isListening() && !backend.start(backend.port()))
            [this] { QVERIFY(backend.start()); }();
        AppConfig::setBaseUrl(backend.baseUrl());
        startSession();
        // As the kiosk's start does: a cash sale a kill left open is settled
        // before a new order is taken.
        QCoro::waitFor(CashMachineFlow::settleOpenSale());
        QTRY_COMPARE_WITH_TIMEOUT(TicketPrinterService::instance().kitchenRetriesPending(), 0, 30000);
    }

    // The queue run, again and again until the queue is empty.
    bool drainQueue(int runs = 5)
    {
        for (int i = 0; i < runs && !session->sync.getPendingQueue().empty(); ++i)
            QCoro::waitFor(session->sync.processPendingQueue());
        return session->sync.getPendingQueue().empty();
    }

    std::vector<Json> queue() const { return session->sync.getPendingQueue(); }

    void takeOrder(const Row &row)
    {
        if (row.route == PayRoute::CashMachine) {
            // The customer pays the whole total, in two notes' worth.
            machine.scriptDeposits({10000, 4480}, 14480);
            auto *como = new ComoPagaPage(cart);
            session->nav->push(como);
            QTRY_VERIFY_WITH_TIMEOUT(como->isChecked(), 10000);
            _arm(row);
            QVERIFY(Tap::tap(como->findChild<QWidget *>(QStringLiteral("comoPagaEfectivo"))));
            _follow(row);
            return;
        }
        auto *page = new CashPage(cart, false);
        session->nav->push(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 10000);
        if (row.route == PayRoute::SerialCard)
            QVERIFY(QCoro::waitFor(session->pos.connect(terminal.deviceInfo(), 115200)));
        const QString button = row.route == PayRoute::SerialCard ? QStringLiteral("cashSerial")
            : row.route == PayRoute::Counter                    ? QStringLiteral("cashEfectivo")
                                                                : QStringLiteral("cashMercadoPago");
        auto *target = page->findChild<QWidget *>(button);
        QVERIFY2(target, qPrintable(button));
        _arm(row);
        QVERIFY(Tap::tap(target));
        _follow(row);
        if (row.fault == Fault::FirstFailsPaidReplyLost) {
            // No charge without a sale id: the customer tries again once the
            // backend is back, and the paid registration's answer is lost.
            auto *cloudPage = qobject_cast<PagoCloudPage *>(session->nav->top());
            QVERIFY(cloudPage);
            QVERIFY(cloudPage->flow() && cloudPage->flow()->hasError());
            QCOMPARE(cloud.starts(), 0);
            armed = {VentaEstado::Pagada, Fault::ReplyDropped};
            QVERIFY(Tap::tap(cloudPage->findChild<QWidget *>(QStringLiteral("cloudRetryButton"))));
            QTRY_VERIFY_WITH_TIMEOUT(cloud.starts() == 1, 10000);
            _follow(row);
        }
    }

    // Follows the payment screen the tap opened to the end of its flow.
    void _follow(const Row &row)
    {
        QWidget *top = session->nav->top();
        QVERIFY(top);
        QPointer<PaymentFlow> flow;
        QPointer<CloudPaymentFlow> cloudFlow;
        switch (row.route) {
        case PayRoute::SerialCard:
            QCOMPARE(top->objectName(), QStringLiteral("PagoPage"));
            flow = static_cast<PagoPage *>(top)->flow();
            break;
        case PayRoute::Counter:
            QCOMPARE(top->objectName(), QStringLiteral("PagoCash"));
            flow = static_cast<PagoCash *>(top)->flow();
            break;
        case PayRoute::CloudCard:
            QCOMPARE(top->objectName(), QStringLiteral("PagoCloudPage"));
            cloudFlow = static_cast<PagoCloudPage *>(top)->flow();
            flow = cloudFlow.data();
            break;
        case PayRoute::CashMachine:
            QCOMPARE(top->objectName(), QStringLiteral("PagoCashMachine"));
            flow = static_cast<PagoCashMachine *>(top)->flow();
            break;
        }
        QVERIFY(flow);
        ScreenTest::shot(&session->window, QStringLiteral("fault_table_%1_%2_%3_paying")
                                                .arg(QString::fromLatin1(name(row.route)), QString::fromLatin1(name(row.step)),
                                                    QString::fromLatin1(name(row.fault)))
                                                .replace(u' ', u'_'));
        // Done once the flow has nothing left to do, or shows its error (a
        // card flow past its limit lingers for a late reply, a cloud one
        // waits for the customer's choice).
        QTRY_VERIFY_WITH_TIMEOUT(!flow || flow->isFinished() || (flow->isSettled() && flow->view() == PaymentFlow::View::Error)
                || (cloudFlow && cloudFlow->hasError() && !cloudFlow->queryInFlight()),
            30000);
        QTRY_COMPARE_WITH_TIMEOUT(TicketPrinterService::instance().kitchenRetriesPending(), 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(session->sync.registrationsInFlight(), 0, 30000);
        armed = {};
        store.failWrites = false;
    }

    // The sale receipts sent to the USB printer (not the vouchers), decoded.
    QList<DecodedTicket> receipts() const
    {
        QList<DecodedTicket> out;
        for (const QByteArray &b : usb.sent) {
            DecodedTicket t = EscPosDecoder::decode(b);
            // The card or cash voucher follows as a job of its own.
            if (!t.texts().filter(QStringLiteral("TOTAL VENTA")).isEmpty())
                out << t;
        }
        return out;
    }

private:
    FakeReply _storeVenta(const RecordedRequest &r)
    {
        const Json body = r.json();
        const int estado = Ledger::estadoOf(body);
        if (armed.estado == estado) {
            switch (armed.fault) {
            case Fault::Http500:
                return FakeReply::json(500, Json {{"message", "Server Error"}});
            case Fault::Http401:
                return FakeReply::json(401, Json {{"message", "Unauthenticated."}});
            case Fault::NoReply:
                return FakeReply::silence();
            case Fault::ReplyLost:
                ledger.keep(body);
                return FakeReply::silence();
            case Fault::ReplyDropped:
                ledger.keep(body);
                return FakeReply::dropped();
            case Fault::Malformed:
                return FakeReply::raw(200, R"({"success":true,"venta_id":)");
            case Fault::BackendDown:
                QTimer::singleShot(0, &backend, [this] { backend.stop(); });
                return FakeReply::dropped();
            default:
                break;
            }
        }
        return FakeBackend::storeVentaAccepted(ledger.keep(body));
    }

    // Sets the row's fault to strike at its step.
    void _arm(const Row &row)
    {
        const int paidEstado = row.route == PayRoute::Counter ? VentaEstado::PagoEnCaja : VentaEstado::Pagada;
        const bool backendFault = row.fault == Fault::Http500 || row.fault == Fault::Http401 || row.fault == Fault::NoReply
            || row.fault == Fault::ReplyLost || row.fault == Fault::ReplyDropped || row.fault == Fault::Malformed;
        switch (row.step) {
        case Step::Registration: {
            const int estado = row.route == PayRoute::Counter ? VentaEstado::PagoEnCaja : VentaEstado::AntesDeCobrar;
            if (row.fault == Fault::FirstFailsPaidReplyLost)
                armed = {estado, Fault::Http500};
            else if (backendFault)
                armed = {estado, row.fault};
            else if (row.fault == Fault::BackendDown)
                backend.stop();
            else if (row.fault == Fault::StoreWriteFails)
                store.failWrites = true;
            break;
        }
        case Step::Charge:
            if (row.route == PayRoute::CloudCard) {
                _armCloudStart(row.fault);
                break;
            }
            if (row.route == PayRoute::CashMachine) {
                _armCashMachine(row.fault);
                break;
            }
            if (row.fault == Fault::ApprovalAtTheLimit) {
                _armApprovalAtTheLimit();
                break;
            }
            if (row.fault == Fault::TerminalUnplugged)
                terminal.setSaleReply(FakeTerminal::SaleReply::UnplugMidSale);
            else if (row.fault == Fault::TerminalSilent)
                terminal.setSaleReply(FakeTerminal::SaleReply::Silent);
            else if (row.fault == Fault::TerminalDeclines)
                terminal.setSaleReply(FakeTerminal::SaleReply::Decline);
            break;
        case Step::StatusPoll:
            // The first reads of the charge's state fail; the card is taken meanwhile.
            if (row.fault == Fault::Http500)
                cloud.queueStatusReplies(QList<FakeReply>(3, FakeReply::json(500, Json {{"message", "Server Error"}})));
            else if (row.fault == Fault::NoReply)
                cloud.queueStatusReplies(QList<FakeReply>(2, FakeReply::silence()));
            else if (row.fault == Fault::Malformed)
                cloud.queueStatusReplies(QList<FakeReply>(3, FakeReply::raw(200, R"({"success":true,"data":{"estado":)")));
            else if (row.fault == Fault::Http401)
                cloud.queueStatusReplies({FakeReply::json(401, Json {{"message", "Unauthenticated."}})});
            else if (row.fault == Fault::ReplyDropped)
                cloud.queueStatusReplies(QList<FakeReply>(2, FakeReply::dropped()));
            break;
        case Step::Result:
            // Struck once the charge is under way (the registration before it went through).
            _onChargeStart(row.route, [this, row, backendFault] {
                if (backendFault)
                    armed = {VentaEstado::Pagada, row.fault};
                else if (row.fault == Fault::BackendDown && row.route == PayRoute::CloudCard)
                    // The cloud charge needs the backend: it goes away as the paid registration comes.
                    armed = {VentaEstado::Pagada, row.fault};
                else if (row.fault == Fault::BackendDown)
                    backend.stop();
                else if (row.fault == Fault::StoreWriteFails)
                    store.failWrites = true;
            });
            break;
        case Step::Printing:
            if (row.fault == Fault::ReceiptPrinterAbsent)
                usb.devices.clear();
            else if (row.fault == Fault::KitchenStationDead)
                stationTwoDead = true;
            break;
        case Step::QueueRun:
            // The order's own registration fails (it waits in the queue);
            // the fault meets the queue run after the restart.
            armed = {paidEstado, Fault::Http500};
            break;
        }
    }

    // The cloud charge's start meets the fault (a one-shot answer, before
    // the cloud payments' own): no charge is made.
    void _armCloudStart(Fault fault)
    {
        const QString path = FakeCloudPayments::kIniciarPath;
        switch (fault) {
        case Fault::Http500:
            backend.queue("POST", path, FakeReply::json(500, Json {{"message", "Server Error"}}));
            break;
        case Fault::Http401:
            backend.queue("POST", path, FakeReply::json(401, Json {{"message", "Unauthenticated."}}));
            break;
        case Fault::NoReply:
            backend.queue("POST", path, FakeReply::silence());
            break;
        case Fault::ReplyDropped:
            // The start reaches the service, the connection drops before its answer.
            backend.queue("POST", path, FakeReply::dropped());
            break;
        case Fault::Malformed:
            backend.queue("POST", path, FakeReply::raw(200, R"({"success":true,"data":{"trace_id":)"));
            break;
        case Fault::BackendDown: {
            // Gone as the start arrives.
            backend.queue("POST", path, FakeReply::dropped());
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(&backend, &FakeBackend::requestReceived, &backend,
                [this, once, path](const RecordedRequest &r) {
                    if (r.path != path)
                        return;
                    QObject::disconnect(*once);
                    QTimer::singleShot(0, &backend, [this] { backend.stop(); });
                });
            break;
        }
        case Fault::TerminalDeclines:
            cloud.setOutcome(FakeCloudPayments::Outcome::Decline);
            break;
        case Fault::TerminalSilent:
            cloud.setOutcome(FakeCloudPayments::Outcome::Pending); // to the limit
            break;
        case Fault::LateStart:
            // The answer comes after the start's limit (within the window the
            // kiosk still listens); the card is taken meanwhile.
            cloud.setStartDelay(int(PaymentService::instance().chargeTiming().start.count()) + 500);
            break;
        default:
            break;
        }
    }

    // The limit falls inside the quiet time of an approval without ETX; once
    // the whole approval is read, the UI thread is busy past both, so the
    // two are due in one turn, the limit first. The limit is far off until
    // then, however long a busy machine takes to bring the approval, and is
    // then brought due at once (the card flow's own timer, moved to now).
    void _armApprovalAtTheLimit()
    {
        terminal.setSaleReply(FakeTerminal::SaleReply::Approve);
        terminal.setReplyWithoutEtx(true);
        CardPaymentFlow::Deps deps = CardPaymentFlow::defaultDeps();
        const std::chrono::milliseconds limit = std::chrono::minutes(10);
        deps.durations.responseLimit = limit;
        deps.durations.debounce = 500ms;
        CardPaymentFlow::setDefaultDeps(deps);
        auto heard = std::make_shared<QByteArray>();
        auto once = std::make_shared<QMetaObject::Connection>();
        const QString approval = FakeTerminal::approvalText(expectedTotal);
        *once = QObject::connect(&session->pos, &PosService::onMessage, &session->pos,
            [heard, once, approval, limit](const QByteArray &chunk) {
                *heard += chunk;
                if (!QString::fromLatin1(*heard).contains(approval))
                    return;
                QObject::disconnect(*once);
                int due = 0;
                for (PaymentFlow *flow : PaymentFlowService::instance().flows())
                    due += TestWaits::bringDue(flow, limit) ? 1 : 0;
                QVERIFY2(due == 1, "the card flow's limit is running once the approval is read");
                QThread::msleep(700);
            });
    }

    // The cash machine's side of the sale meets the fault.
    void _armCashMachine(Fault fault)
    {
        using M = FakeCashMiddleware;
        switch (fault) {
        case Fault::Http401:
            machine.set(M::kLogin, CashReply::status(401, Json {{"message", "Unauthorized"}}));
            break;
        case Fault::Http500:
            machine.set(M::kSale, CashReply::status(500, Json {{"error", "jam"}}));
            break;
        case Fault::NoReply:
        case Fault::TerminalSilent:
            machine.set(M::kSale, CashReply::silence());
            break;
        case Fault::Malformed:
            machine.set(M::kLogin, CashReply {200, Json::object(), 0, false, QByteArray("<html>proxy</html>")});
            break;
        case Fault::TerminalDeclines:
            machine.scriptDeposits({}, 14480, "REFUSED");
            break;
        default:
            break;
        }
    }

    // Once the charge is under way: the terminal's sale request, the cloud
    // charge's start, or the cash machine's sale.
    void _onChargeStart(PayRoute route, std::function<void()> then)
    {
        if (route == PayRoute::CashMachine) {
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(&machine, &FakeCashMiddleware::requestReceived, &machine, [once, then](const CashRequest &r) {
                if (r.path != FakeCashMiddleware::kSale)
                    return;
                QObject::disconnect(*once);
                then();
            });
            return;
        }
        if (route == PayRoute::CloudCard) {
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(&backend, &FakeBackend::requestReceived, &backend, [once, then](const RecordedRequest &r) {
                if (r.path != FakeCloudPayments::kIniciarPath)
                    return;
                QObject::disconnect(*once);
                then();
            });
            return;
        }
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(&terminal, &FakeTerminal::frameReceived, &terminal, [once, then](const QString &text) {
            if (!text.startsWith(QLatin1String("0200|")))
                return;
            QObject::disconnect(*once);
            then();
        });
    }

};

// One row of a table (the test's _data() function).
inline void row(PayRoute route, Step step, Fault fault, bool charged, bool restart)
{
    const QString title = QStringLiteral("%1 / %2 / %3")
                              .arg(QString::fromLatin1(name(route)), QString::fromLatin1(name(step)),
                                  QString::fromLatin1(name(fault)));
    QTest::newRow(qPrintable(title)) << Row {route, step, fault, charged, restart};
}

// A row whose cloud start is held for staff.
inline void heldRow(Step step, Fault fault, bool restart)
{
    const QString title = QStringLiteral("cloud card / %1 / %2 (held)")
                              .arg(QString::fromLatin1(name(step)), QString::fromLatin1(name(fault)));
    QTest::newRow(qPrintable(title)) << Row {PayRoute::CloudCard, step, fault, false, restart, true};
}

// The fault set on the queue run after the restart, for one run.
inline void armQueueRun(Kiosk &k, const Row &r)
{
    const int estado = r.route == PayRoute::Counter ? VentaEstado::PagoEnCaja : VentaEstado::Pagada;
    switch (r.fault) {
    case Fault::BackendDown:
        k.backend.stop();
        break;
    case Fault::StoreWriteFails:
        k.store.failWrites = true;
        break;
    default:
        k.armed = {estado, r.fault};
        break;
    }
}


// Takes the row's order, strikes its fault, and judges what came of it.
inline void runAndJudge(const Row &row)
{
    Kiosk k;
    k.startSession();
    k.takeOrder(row);
    if (QTest::currentTestFailed())
        return;

    if (row.restart) {
        // The fault struck: the sale waits in the queue (for the queue
        // run's fault to meet).
        QVERIFY2(!k.queue().empty(), "nothing waits in the queue");
        k.restart();
        // A charged card sale is the queue's (or registered) by the restart:
        // it is never left to staff as a sale without outcome.
        if (row.route == PayRoute::SerialCard && row.charged)
            QVERIFY2(!k.store.values.contains(CardPaymentFlow::kSaleRecordKey),
                "a paid card sale is still recorded as under way");
        if (row.step == Step::QueueRun) {
            // The first run after the start meets the fault; the kiosk goes on.
            armQueueRun(k, row);
            QCoro::waitFor(k.session->sync.processPendingQueue());
            k.armed = {};
            k.store.failWrites = false;
            if (row.fault == Fault::BackendDown)
                k.restart();
        }
        QVERIFY2(k.drainQueue(), "the queue did not empty");
    }

    // ---- the backend's books ----
    const QList<Ledger::Sale> paid = k.ledger.withEstado(VentaEstado::Pagada);
    const QList<Ledger::Sale> atCounter = k.ledger.withEstado(VentaEstado::PagoEnCaja);
    QCOMPARE(paid.size(), row.charged ? 1 : 0); // never paid without a charge, once with one
    // A counter order carries no sale id: a copy resent after its reply was
    // lost on the way is a second sale
    // for the backend. (One the store refused to take out of the queue after
    // its delivery is not sent again in the same run.)
    const bool knownDuplicate
        = row.route == PayRoute::Counter && row.fault == Fault::ReplyLost;
    if (knownDuplicate)
        QEXPECT_FAIL("", "a counter registration carries no id that tells its copies apart", Continue);
    QCOMPARE(atCounter.size(), row.route == PayRoute::Counter ? 1 : 0);
    QList<Ledger::Sale> registered = paid + atCounter;
    for (const Ledger::Sale &s : registered) {
        QCOMPARE(JsonUtil::readInt(JsonUtil::member(s.body, "total")), k.expectedTotal);
        QCOMPARE(JsonUtil::dump(JsonUtil::member(s.body, "detalle")), JsonUtil::dump(k.expectedDetalle));
    }
    QVERIFY2(k.queue().empty(), "sales left in the queue");
    if (row.route == PayRoute::SerialCard && row.charged) {
        // The terminal's own books: one sale request, its approval
        // acknowledged once.
        QCOMPARE(k.terminal.framesWith(QStringLiteral("0200|")), 1);
        QCOMPARE(k.terminal.acksReceived(), 1);
    }
    if (row.route == PayRoute::CloudCard) {
        // The cloud service's own books: an approved charge is one paid
        // sale, never two charges approved for one order.
        QCOMPARE(k.cloud.approvedCharges(), row.charged ? 1 : 0);
        QCOMPARE(k.cloud.openCharges(), 0);
        // Every paid registration (and resend) names its sale.
        for (const Json &b : k.backend.storeVentaBodies())
            if (Ledger::estadoOf(b) == VentaEstado::Pagada)
                QVERIFY2(Ledger::idOf(b), JsonUtil::dump(b).toUtf8().constData());
        if (row.held) {
            // One start held for staff: no trace id to ask about, listed on
            // the administrator screen.
            const auto kept = JsonUtil::parse(k.store.values.value(OpenPayments::kCloudKey));
            QVERIFY2(kept && kept->is_array() && kept->size() == 1, "the held start is not kept");
            QCOMPARE(JsonUtil::member((*kept)[0], "held"), Json(true));
            QCOMPARE(JsonUtil::member((*kept)[0], "trace_id"), Json(""));
            QCOMPARE(JsonUtil::readInt(JsonUtil::member((*kept)[0], "monto")), k.expectedTotal);
            int listed = 0;
            for (const OpenPayments::Entry &e : OpenPayments::instance().entries())
                listed += e.route == OpenPayments::Entry::Route::Cloud ? 1 : 0;
            QCOMPARE(listed, 1);
        } else {
            QVERIFY2(k.store.values.value(OpenPayments::kCloudKey).isEmpty(), "a cloud charge is still kept");
        }
    }
    if (row.route == PayRoute::CashMachine) {
        // The machine's own books: no operation id serves two sales, a paid
        // sale was never asked back, and a sale that may have taken money
        // and was not paid was asked back.
        const QStringList ops = k.machine.operationIdsTo(FakeCashMiddleware::kSale);
        QCOMPARE(QSet<QString>(ops.begin(), ops.end()).size(), ops.size());
        const int refunds = k.machine.countTo(FakeCashMiddleware::kCancel);
        // A sale the machine itself ended (declined) is over there: nothing
        // is asked back for it.
        const bool endedByMachine = row.step == Step::Charge && row.fault == Fault::TerminalDeclines;
        if (row.charged || endedByMachine)
            QCOMPARE(refunds, 0);
        else if (!ops.isEmpty())
            QVERIFY2(refunds >= 1, "a sale that may have taken money was never asked back");
        for (const QString &op : k.machine.operationIdsTo(FakeCashMiddleware::kCancel))
            QVERIFY2(ops.contains(op), qPrintable(QStringLiteral("a refund for an unknown sale ") + op));
        QVERIFY2(!k.store.values.contains(CashSaleJournal::kKey), "a cash sale left open");
    }
    if (row.fault == Fault::Http401 && (row.step == Step::Registration || row.step == Step::Result))
        QVERIFY2(k.unauthorized > 0, "a 401 from the backend did not sign the kiosk out");

    // ---- what was printed ----
    const QList<DecodedTicket> receipts = k.receipts();
    const bool printed = (row.charged || row.route == PayRoute::Counter) && row.fault != Fault::ReceiptPrinterAbsent;
    QCOMPARE(receipts.size(), printed ? 1 : 0);
    if (printed && !registered.isEmpty()) {
        const QString text = receipts.first().texts().join(u'\n');
        QVERIFY2(text.contains(QStringLiteral("Hamburguesa Doble")) && text.contains(QStringLiteral("Limonada Menta")),
            qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("TOTAL VENTA:")) && text.contains(QStringLiteral("$14480")), qPrintable(text));
        // A counter order's receipt never reads as paid.
        QCOMPARE(text.contains(QStringLiteral("PENDIENTE DE COBRO EN CAJA")), row.route == PayRoute::Counter);
        // The number printed is the registered sale's, unless the counter's
        // registration waited in the queue (it had no number to print then).
        const QString number = QString::number(registered.first().id).rightJustified(7, u'0');
        if (row.route == PayRoute::SerialCard || !row.restart)
            QVERIFY2(text.contains(number), qPrintable(number + QStringLiteral(" not on\n") + text));
    }
    const auto ticketsWith = [](const FakeKitchenPrinter &p, const QString &what) {
        int n = 0;
        for (const QByteArray &t : p.tickets)
            n += EscPosDecoder::decode(t).texts().join(u'\n').contains(what) ? 1 : 0;
        return n;
    };
    if (row.charged) {
        QVERIFY(ticketsWith(k.cocina, QStringLiteral("Hamburguesa Doble")) >= 1);
        QCOMPARE(ticketsWith(k.cocina, QStringLiteral("Limonada Menta")), 0);
        QCOMPARE(ticketsWith(k.barra, QStringLiteral("Limonada Menta")) >= 1, row.fault != Fault::KitchenStationDead);
        QCOMPARE(ticketsWith(k.barra, QStringLiteral("Hamburguesa Doble")), 0);
    } else {
        QCOMPARE(k.cocina.tickets.size() + k.barra.tickets.size(), 0);
    }
}

} // namespace FaultTable

Q_DECLARE_METATYPE(FaultTable::Row)
