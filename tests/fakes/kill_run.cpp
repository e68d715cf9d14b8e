#include "kill_run.h"

#include "app_config.h"
#include "main_app.h"
#include "escpos_decoder.h"
#include "fake_terminal.h"
#include "cart.h"
#include "fake_backend.h"
#include "fake_cash_middleware.h"
#include "fake_cloud_payments.h"
#include "fake_kitchen_printer.h"
#include "offline_sync_service.h"
#include "pago_cash.h"
#include "pago_cash_machine.h"
#include "pago_cloud_page.h"
#include "pago_page.h"
#include "platform/secure_storage.h"
#include "services/cash_machine_middleware.h"
#include "services/open_payments.h"
#include "services/payment_flow.h"
#include "services/payment_service.h"
#include "services/pos_service.h"
#include "services/prints_owed.h"
#include "services/ticket_printer_service.h"
#include "success_stub.h"

#include <QApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdio>

using namespace std::chrono_literals;

namespace KillRun {

namespace {

const char *kModeEnv = "ORVANTA_KILLRUN_MODE"; // "sale" or "start"
// The sale's log line once a payment is over (its print call has returned).
const char *kPaymentOver = "PAYMENT OVER";
const QString kConfirmPath = QStringLiteral("/api/v1/pagos/prosegur/confirmar");
constexpr long long kFirstSaleId = 500;

const QString kKitchenAddress = QStringLiteral("10.0.0.21");
const QString kBarAddress = QStringLiteral("10.0.0.22");

int envInt(const char *name) { return qEnvironmentVariableIntValue(name); }

} // namespace

const char *name(Route r)
{
    switch (r) {
    case Route::Counter: return "counter";
    case Route::CashMachine: return "cash machine";
    case Route::Cloud: return "cloud card";
    case Route::Card: return "serial card";
    }
    return "?";
}

const char *name(Moment m)
{
    switch (m) {
    case Moment::ApprovalRead: return "approval read";
    case Moment::PaidQueued: return "paid sale queued";
    case Moment::FirstPrintJob: return "first print job";
    case Moment::SaleSent: return "charge sent";
    case Moment::Registration: return "registration before the charge";
    case Moment::StatusRead: return "charge's state read";
    case Moment::FirstKitchenTicket: return "first kitchen ticket";
    case Moment::KitchenRetry: return "kitchen ticket waiting for its retry";
    }
    return "?";
}

bool isChild() { return qEnvironmentVariableIsSet(kModeEnv); }

// ---- the parent: the peers and the kills ---------------------------------------

namespace {

bool isPaid(const Json &body, Route route)
{
    const auto estado = JsonUtil::readInt(JsonUtil::member(body, "estado"));
    return estado == (route == Route::Counter ? VentaEstado::PagoEnCaja : VentaEstado::Pagada);
}

bool waitFor(const std::function<bool()> &condition, QProcess *alive, int limitMs)
{
    // Polled between events: the peers answer on this thread meanwhile.
    QElapsedTimer spent;
    spent.start();
    while (!condition()) {
        if (alive && alive->state() == QProcess::NotRunning)
            return false;
        if (spent.elapsed() > limitMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace

QList<Sale> Outcome::withEstado(int estado) const
{
    QList<Sale> out;
    for (const Sale &s : sales)
        if (s.estado == estado)
            out << s;
    return out;
}

Outcome run(Route route, Moment moment, std::chrono::milliseconds after, const QString &workDir, bool holdPaidReply)
{
    Plan plan;
    plan.route = route;
    plan.moment = moment;
    plan.after = after;
    plan.holdReply = holdPaidReply && moment == Moment::PaidQueued;
    return run(plan, workDir);
}

Outcome run(const Plan &plan, const QString &workDir)
{
    const Route route = plan.route;
    const Moment moment = plan.moment;
    Outcome out;
    FakeBackend backend;
    FakeCloudPayments cloud(backend);
    FakeCashMiddleware machine;
    FakeTerminal terminal;
    FakeKitchenPrinter kitchen;
    FakeKitchenPrinter bar;
    FakeKitchenPrinter receiptPrinter;
    if (!backend.start() || !machine.start()) {
        out.error = QStringLiteral("the peers could not listen");
        return out;
    }
    if (route == Route::Card && !terminal.isOpen()) {
        out.error = QStringLiteral("no pseudo-terminal for the card terminal");
        return out;
    }
    // A late bar: nothing listens at its port until after the kill.
    const quint16 barPort = plan.barLate ? closedLocalPort() : bar.port();
    if (barPort == 0) {
        out.error = QStringLiteral("no closed port for the late bar");
        return out;
    }
    auto releaseBar = qScopeGuard([&plan, barPort] {
        if (plan.barLate)
            releaseClosedLocalPort(barPort); // nothing when the bar listens there now
    });
    // Which process the peers answer now: 0 the sale, then 1, 2, ... each
    // start, then the next order's.
    int phase = 0;
    const bool killsQueueRun = plan.queued || plan.ordersBefore > 0;
    // The backend's books: a registration with a sale id updates that sale,
    // one without makes a new one.
    QMap<long long, Sale> sales;
    long long nextId = kFirstSaleId;
    int firstRegistrations = 0;
    int paidInPhase = 0;
    backend.on("POST", FakeBackend::kStoreVentaPath, [&](const RecordedRequest &r) {
        const Json body = r.json();
        const bool paid = isPaid(body, route);
        if (paid && (plan.queued || plan.ordersBefore > 0) && phase == 0)
            return FakeReply::json(500, Json {{"message", "Server Error"}});
        bool ok = false;
        long long id = JsonUtil::textForm(JsonUtil::member(body, "id")).toLongLong(&ok);
        if (!ok)
            id = nextId++;
        else if (paid && route != Route::Counter)
            out.paidNamesSale = out.paidNamesSale && sales.contains(id);
        if (!ok && paid && route != Route::Counter)
            out.paidNamesSale = false;
        Sale &s = sales[id];
        s.id = id;
        s.estado = int(JsonUtil::readInt(JsonUtil::member(body, "estado")).value_or(-1));
        s.body = body;
        ++s.copies;
        FakeReply reply = FakeReply::json(200, Json {{"venta_id", id}});
        if (paid) {
            const bool killedHere = killsQueueRun ? phase == 1 : (phase == 0 && plan.holdReply && moment == Moment::PaidQueued);
            reply.held = killedHere && paidInPhase == 0;
            ++paidInPhase;
            ++out.paidCopies;
        } else if (s.estado == VentaEstado::AntesDeCobrar) {
            reply.held = plan.holdReply && moment == Moment::Registration && firstRegistrations == 0;
            ++firstRegistrations;
        }
        return reply;
    });
    backend.set("POST", kConfirmPath, FakeReply::json(200, Json {{"success", true}}));
    backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"),
        FakeReply::json(200, Json {{"pasarelas", Json::array({Json {{"gateway", "mercadopago"}, {"nombre", "Mercado Pago"}}})}}));
    // The cloud start's answer never comes (the kill lands while it is out).
    if (route == Route::Cloud && moment == Moment::SaleSent && plan.holdReply)
        backend.queue("POST", FakeCloudPayments::kIniciarPath, FakeReply::silence());
    // Killed while the cloud charge waits for the card: the card is taken after the kill.
    const bool approveAfterKill = route == Route::Cloud && moment == Moment::StatusRead;
    cloud.setOutcome(approveAfterKill ? FakeCloudPayments::Outcome::Pending : FakeCloudPayments::Outcome::Approve);
    machine.scriptDeposits({kAmount}, kAmount);
    // The terminal approves; killed during the charge, the plan's own order
    // is never answered (the orders before it are).
    const bool terminalSilent = route == Route::Card && moment == Moment::SaleSent;
    terminal.setSaleReply(terminalSilent && plan.ordersBefore == 0 ? FakeTerminal::SaleReply::Silent
                                                                   : FakeTerminal::SaleReply::Approve);
    QObject::connect(&terminal, &FakeTerminal::frameReceived, &terminal, [&](const QString &text) {
        if (terminalSilent && phase == 0 && text.startsWith(QLatin1String("0200|"))
            && terminal.framesWith(QStringLiteral("0200|")) == plan.ordersBefore + 1)
            terminal.setSaleReply(FakeTerminal::SaleReply::Silent);
    });

    const auto startChild = [&](const char *mode, const QString &log) {
        auto *p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kModeEnv, mode);
        env.insert("ORVANTA_STORE_DIR", workDir);
        env.insert("ORVANTA_SIM_USB_PRINTER", QStringLiteral("127.0.0.1:%1").arg(receiptPrinter.port()));
        // The card terminal's port, beside whatever ports the system has.
        env.insert("ORVANTA_EXTRA_SERIAL_PORTS", terminal.path() + QStringLiteral("|PAX iM30|2fb8|0001"));
        env.insert("ORVANTA_KILLRUN_BACKEND", backend.baseUrl());
        env.insert("ORVANTA_KILLRUN_KITCHEN", QString::number(kitchen.port()));
        env.insert("ORVANTA_KILLRUN_BAR", QString::number(barPort));
        if (plan.barLate && phase == 0)
            env.insert("ORVANTA_KILLRUN_RETRY_GAP_MS", QStringLiteral("60000"));
        env.insert("ORVANTA_KILLRUN_MACHINE", QString::number(machine.port()));
        env.insert("ORVANTA_KILLRUN_ROUTE", QString::number(int(route)));
        env.insert("ORVANTA_KILLRUN_ORDERS", QString::number(phase == 0 ? plan.ordersBefore + 1 : 1));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setStandardOutputFile(workDir + u'/' + log);
        p->start(QCoreApplication::applicationFilePath(), {});
        return p;
    };
    // Runs one process to its end, killed once `reached` holds (when given).
    const auto runProcess = [&](const char *mode, const QString &log, const std::function<bool()> &reached,
                                const std::function<void()> &afterKill) -> bool {
        std::unique_ptr<QProcess> p(startChild(mode, log));
        if (!p->waitForStarted(30000)) {
            out.error = QStringLiteral("the %1 process did not start").arg(QString::fromLatin1(mode));
            return false;
        }
        bool killed = false;
        if (reached && waitFor(reached, p.get(), 120000)) {
            if (plan.after.count() > 0) {
                QEventLoop loop;
                QTimer::singleShot(plan.after, &loop, &QEventLoop::quit);
                loop.exec();
            }
            if (p->state() != QProcess::NotRunning) {
                ::kill(pid_t(p->processId()), SIGKILL);
                killed = true;
                out.killed = true;
                if (afterKill)
                    afterKill();
            }
        }
        // The peers answer while the process ends (by the kill or by itself).
        waitFor([&] { return p->state() == QProcess::NotRunning; }, nullptr, 180000);
        if (p->state() != QProcess::NotRunning) {
            out.error = QStringLiteral("the %1 process did not end").arg(QString::fromLatin1(mode));
            p->kill();
            p->waitForFinished();
            return false;
        }
        if (!killed && (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)) {
            out.error = QStringLiteral("the %1 process failed (exit %2)").arg(QString::fromLatin1(mode)).arg(p->exitCode());
            return false;
        }
        return true;
    };

    // The sale, killed at its moment.
    std::function<bool()> reached;
    std::function<void()> afterKill;
    switch (moment) {
    case Moment::ApprovalRead:
        if (route == Route::Cloud)
            reached = [&] { return cloud.latest() && cloud.latest()->statusReads > 0; };
        else if (route == Route::Card)
            reached = [&] { return terminal.framesWith(QStringLiteral("0200|")) > 0 && terminal.acksReceived() > 0; };
        else
            reached = [&] { return machine.countTo(FakeCashMiddleware::kStatus) >= 2; };
        break;
    case Moment::PaidQueued:
        reached = [&] { return out.paidCopies > 0; };
        break;
    case Moment::FirstPrintJob:
        reached = [&] { return receiptPrinter.connections > 0; };
        break;
    case Moment::SaleSent:
        if (route == Route::Card)
            reached = [&] { return terminal.framesWith(QStringLiteral("0200|")) > plan.ordersBefore; };
        else if (route == Route::Cloud)
            reached = [&] { return backend.countTo(FakeCloudPayments::kIniciarPath) > 0; };
        else
            reached = [&] { return machine.countTo(FakeCashMiddleware::kSale) > 0; };
        break;
    case Moment::Registration:
        reached = [&] { return firstRegistrations > 0 || out.paidCopies > 0; };
        break;
    case Moment::StatusRead:
        if (route == Route::Cloud)
            reached = [&] { return cloud.latest() && cloud.latest()->statusReads > 0; };
        else
            reached = [&] { return machine.countTo(FakeCashMiddleware::kStatus) >= 1; };
        break;
    case Moment::FirstKitchenTicket:
        reached = [&] { return !kitchen.tickets.isEmpty() || !bar.tickets.isEmpty(); };
        break;
    case Moment::KitchenRetry:
        reached = [&] {
            QFile log(workDir + QStringLiteral("/sale.log"));
            if (!log.open(QIODevice::ReadOnly))
                return false;
            const QByteArray text = log.readAll();
            return text.contains(kPaymentOver) && text.contains("se reintentará en segundo plano");
        };
        break;
    }
    if (approveAfterKill)
        afterKill = [&] {
            if (cloud.latest())
                cloud.approve(cloud.latest()->traceId);
        };
    if (plan.barLate)
        afterKill = [&] {
            releaseClosedLocalPort(barPort);
            if (!bar.listenOn(barPort))
                out.error = QStringLiteral("the late bar could not listen on its port");
        };
    if (!runProcess("sale", QStringLiteral("sale.log"), plan.queued ? std::function<bool()> {} : reached, afterKill))
        return out;

    // New processes on the same store do the start-up's settling; a queued
    // plan's first one is killed as its queue run reaches the backend.
    const int starts = killsQueueRun ? std::max(plan.starts, 2) : std::max(plan.starts, 1);
    for (int i = 1; i <= starts; ++i) {
        phase = i;
        paidInPhase = 0;
        const QString log = i == 1 ? QStringLiteral("start.log") : QStringLiteral("start%1.log").arg(i);
        std::function<bool()> killAt;
        if (killsQueueRun && i == 1)
            killAt = [&] { return paidInPhase > 0; };
        if (!runProcess("start", log, killAt, {}))
            return out;
        out.storeByStart << SecureStorage(workDir).readAll();
        QStringList told;
        QFile file(workDir + u'/' + log);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (line.contains("PERSONAL:") || line.contains("al cerrarse el kiosco"))
                    told << QString::fromUtf8(line);
        out.staffByStart << told;
        out.staffLines << told;
    }

    if (plan.nextOrder) {
        phase = starts + 1;
        terminal.setSaleReply(FakeTerminal::SaleReply::Approve);
        if (!runProcess("sale", QStringLiteral("next.log"), {}, {}))
            return out;
    }

    for (const Sale &s : std::as_const(sales)) {
        out.sales << s;
        out.paidSales += isPaid(s.body, route) ? 1 : 0;
    }
    for (const QByteArray &job : std::as_const(receiptPrinter.tickets))
        if (job.contains("MEDIO DE PAGO")) {
            ++out.receipts;
            out.receiptTexts << EscPosDecoder::decode(job).texts().join(u'\n');
        }
    for (const QByteArray &t : std::as_const(kitchen.tickets))
        out.kitchenTexts << EscPosDecoder::decode(t).texts().join(u'\n');
    for (const QByteArray &t : std::as_const(bar.tickets))
        out.barTexts << EscPosDecoder::decode(t).texts().join(u'\n');
    out.kitchenTickets = int(out.kitchenTexts.size() + out.barTexts.size());
    out.confirmations = backend.countTo(kConfirmPath);
    out.saleRequests = terminal.framesWith(QStringLiteral("0200|"));
    out.terminalAcks = terminal.acksReceived();
    out.cloudStarts = cloud.starts();
    out.approvedCharges = cloud.approvedCharges();
    out.openCharges = cloud.openCharges();
    out.cashSales = machine.operationIdsTo(FakeCashMiddleware::kSale);
    out.cashRefunds = machine.operationIdsTo(FakeCashMiddleware::kCancel);
    SecureStorage disk(workDir);
    out.store = disk.readAll();
    return out;
}

// ---- the kiosk processes ----------------------------------------------------------

namespace {

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void seedStore()
{
    const auto put = [](const char *key, const QString &value) { Storage::write(QString::fromLatin1(key), value); };
    put("auth_token", QStringLiteral("tok"));
    put("configuraciones", QStringLiteral(R"([{"Logo":"","modulo_dte":0,"cash":"1","IdSucursal":7}])"));
    put("categoriasProductos", QStringLiteral(R"([{"categoria_nombre":"Hamburguesas"}])"));
    put("selectedSucursal", QStringLiteral("7"));
    put("comprador", QStringLiteral("Ana"));
    put("servir_llevar", QStringLiteral("para_llevar"));
    put("device_uuid", QStringLiteral("uuid-1"));
    put("connectedPrinter", SimulatedUsbPrinter::device().identifier);
    put("impresoras", JsonUtil::dump(Json::array({
        {{"direccion_ip", kKitchenAddress.toStdString()}, {"id_cocina", 1}, {"id_sucursal", 7},
            {"cocina", {{"nombre", "Cocina"}, {"sucursal_id", 7}}}},
        {{"direccion_ip", kBarAddress.toStdString()}, {"id_cocina", 2}, {"id_sucursal", 7},
            {"cocina", {{"nombre", "Barra"}, {"sucursal_id", 7}}}},
    })));
    put("middlewareIp", QStringLiteral("127.0.0.1"));
    put("middlewarePort", QString::number(envInt("ORVANTA_KILLRUN_MACHINE")));
    put("middlewareUser", QStringLiteral("kiosko"));
    put("middlewarePassword", QStringLiteral("clave-1"));
    put("middlewarePosId", QStringLiteral("POS 7"));
    put("middlewareDeviceId", QStringLiteral("Cash1"));
    Storage::write(CashMachineSettings::kCaFileKey, FakeCashMiddleware::caFile());
}

// The kiosk's services pointed at the peers, with short waits.
void wireServices()
{
    const QString base = qEnvironmentVariable("ORVANTA_KILLRUN_BACKEND");
    AppConfig::setBaseUrl(base);
    OfflineSyncService::setBaseUrlProvider([base] { return base; });
    OfflineSyncService::setUnauthorizedHandler([] {});
    const quint16 kitchenPort = quint16(envInt("ORVANTA_KILLRUN_KITCHEN"));
    const quint16 barPort = quint16(envInt("ORVANTA_KILLRUN_BAR"));
    TicketPrinterService &printer = TicketPrinterService::instance();
    printer.setKitchenEndpointResolver([kitchenPort, barPort](const QString &address, quint16 port) {
        if (address == kKitchenAddress)
            return std::pair<QString, quint16> {QStringLiteral("127.0.0.1"), kitchenPort};
        if (address == kBarAddress)
            return std::pair<QString, quint16> {QStringLiteral("127.0.0.1"), barPort};
        return std::pair<QString, quint16> {address, port};
    });
    printer.setUnitTicketPause(0ms);
    OfflineSyncService::Timing sync;
    sync.firstRetryDelay = 5ms;
    sync.secondRetryDelay = 5ms;
    sync.retryCeiling = 0ms; // every queue run sends every entry
    OfflineSyncService::instance().setTiming(sync);
    // The terminal link connects when a card payment asks, never by itself.
    PosService::Durations link;
    link.watchdog = 1h;
    link.keepAlive = 1h;
    link.handshake = 20ms;
    link.settleAfterConnected = 10ms;
    link.settleAfterIdle = 10ms;
    PosService::instance().setDurations(link);
    CardPaymentFlow::Deps card;
    card.durations.responseLimit = 20s;
    card.durations.debounce = 60ms;
    card.durations.successView = 20ms;
    card.durations.lateReplyWindow = 2s;
    CardPaymentFlow::setDefaultDeps(card);
    printer.setKitchenConnectTimeout(1000ms);
    const int retryGap = envInt("ORVANTA_KILLRUN_RETRY_GAP_MS");
    printer.setKitchenRetryGap(retryGap > 0 ? std::chrono::milliseconds(retryGap) : 50ms);
    PayTest::shortChargeTiming(1500ms, 3s);
    CounterPaymentFlow::Deps counter;
    counter.counterView = 20ms;
    CounterPaymentFlow::setDefaultDeps(counter);
    CloudPaymentFlow::Deps cloud;
    cloud.durations.tick = 20ms;
    cloud.durations.poll = 40ms;
    cloud.durations.settleRead = 10ms;
    cloud.durations.settleReads = 3;
    cloud.durations.successView = 20ms;
    cloud.durations.notKeptRetry = 50ms;
    CloudPaymentFlow::setDefaultDeps(cloud);
    CashMachineFlow::Deps cash;
    cash.timing.pollInterval = 20ms;
    cash.timing.sale = 1500ms;
    cash.timing.login = 1500ms;
    cash.timing.cancel = 1500ms;
    cash.timing.status = 1500ms;
    cash.timing.deadline = 4s;
    cash.successView = 20ms;
    CashMachineFlow::setDefaultDeps(cash);
    // The start-up settles a cash sale left open with the same short waits.
    OpenPayments::instance().setCashDeps(cash.sync, cash.print, cash.timing, cash.clock);
}

bool quiet()
{
    return PaymentFlowService::instance().flows().isEmpty() && TicketPrinterService::instance().kitchenRetriesPending() == 0
        && OfflineSyncService::instance().registrationsInFlight() == 0 && !OfflineSyncService::instance().isProcessing();
}

QCoro::Task<> untilQuiet()
{
    while (!quiet())
        co_await QCoro::sleepFor(10ms);
}

std::shared_ptr<Cart> orderCart()
{
    auto cart = std::make_shared<Cart>();
    cart->addUniqueItemWithAdicionales(QStringLiteral("a"), 101, QStringLiteral("Hamburguesa Doble"), {}, {}, 5990, {},
        Json::object(), Json::object(), 2, QStringLiteral("1"), std::nullopt, std::nullopt, std::nullopt);
    cart->addUniqueItemWithAdicionales(QStringLiteral("b"), 201, QStringLiteral("Limonada Menta"), {}, {}, 2500, {},
        Json::object(), Json::object(), 1, QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
    return cart;
}

QCoro::Task<> sell(Route route)
{
    UsbLayer::instance().init();
    if (route == Route::Card) {
        // The link is up before the customer pays, as the kiosk's watchdog
        // keeps it (a payment's own connection would race the one it starts
        // at opening).
        PosService::instance().init();
        if (!co_await PosService::instance().connect()) {
            say("NO TERMINAL");
            QCoreApplication::exit(3);
            co_return;
        }
    }
    const int orders = std::max(1, envInt("ORVANTA_KILLRUN_ORDERS"));
    for (int n = 0; n < orders; ++n) {
        // The customer's details, as each order stores them (a paid order deletes them).
        Storage::write(QStringLiteral("comprador"), QStringLiteral("Ana"));
        Storage::write(QStringLiteral("servir_llevar"), QStringLiteral("para_llevar"));
        std::shared_ptr<Cart> cart = orderCart();
        PaymentFlow *flow = nullptr;
        switch (route) {
        case Route::Counter: flow = new CounterPaymentFlow(cart); break;
        case Route::CashMachine: flow = new CashMachineFlow(cart); break;
        case Route::Cloud:
            flow = new CloudPaymentFlow(cart, QStringLiteral("mercadopago"), QStringLiteral("Mercado Pago"), QStringLiteral("MP-1"));
            break;
        case Route::Card:
            flow = new CardPaymentFlow(cart, CardPaymentFlow::kDefaultBaudRate, QStringLiteral("transbank_pos"));
            break;
        }
        // A payment runs while its screen is there: a bare widget stands for it.
        auto *screen = new QWidget;
        flow->attachScreen(screen);
        PaymentFlowService::instance().start(flow);
        co_await QCoro::sleepFor(20ms);
        while (!PaymentFlowService::instance().flows().isEmpty())
            co_await QCoro::sleepFor(10ms);
        say(kPaymentOver);
        // The kitchen's retries and the sale queue's work go on after it.
        co_await untilQuiet();
        PaymentFlowService::instance().beginNewOrder();
    }
    say("SOLD");
    QCoreApplication::exit(0);
}

// The kiosk's own start-up settling, awaited to the end, and the sale
// queue's first run brought forward.
QCoro::Task<> startUp()
{
    co_await MainApp::settleEarlierRuns();
    co_await OfflineSyncService::instance().processPendingQueue();
    co_await untilQuiet();
    say("STARTED");
    QCoreApplication::exit(0);
}

} // namespace

Json orderDetalle() { return OfflineSyncService::buildDetalle(orderCart()->items); }

int childMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    SecureStorage disk(SecureStorage::defaultFolder());
    Storage::setStore(&disk);
    const bool selling = qEnvironmentVariable(kModeEnv) == u"sale";
    if (selling)
        seedStore();
    wireServices();
    const Route route = Route(envInt("ORVANTA_KILLRUN_ROUTE"));
    QTimer::singleShot(0, &app, [selling, route] {
        if (selling)
            sell(route);
        else
            startUp();
    });
    const int code = app.exec();
    Storage::setStore(nullptr);
    return code;
}

} // namespace KillRun
