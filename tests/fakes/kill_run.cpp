#include "kill_run.h"

#include "app_config.h"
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
#include "services/prints_owed.h"
#include "services/ticket_printer_service.h"
#include "success_stub.h"

#include <QApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdio>

using namespace std::chrono_literals;

namespace KillRun {

namespace {

const char *kModeEnv = "ORVANTA_KILLRUN_MODE"; // "sale" or "start"
const QString kConfirmPath = QStringLiteral("/api/v1/pagos/prosegur/confirmar");
constexpr long long kFirstSaleId = 500;

const QString kKitchenAddress = QStringLiteral("10.0.0.21");

int envInt(const char *name) { return qEnvironmentVariableIntValue(name); }

} // namespace

const char *name(Route r)
{
    switch (r) {
    case Route::Counter: return "counter";
    case Route::CashMachine: return "cash machine";
    case Route::Cloud: return "cloud card";
    }
    return "?";
}

const char *name(Moment m)
{
    switch (m) {
    case Moment::ApprovalRead: return "approval read";
    case Moment::PaidQueued: return "paid sale queued";
    case Moment::FirstPrintJob: return "first print job";
    case Moment::SaleSent: return "cash Sale sent";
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

Outcome run(Route route, Moment moment, std::chrono::milliseconds after, const QString &workDir, bool holdPaidReply)
{
    Outcome out;
    FakeBackend backend;
    FakeCloudPayments cloud(backend);
    FakeCashMiddleware machine;
    FakeKitchenPrinter kitchen;
    FakeKitchenPrinter receiptPrinter;
    if (!backend.start() || !machine.start()) {
        out.error = QStringLiteral("the peers could not listen");
        return out;
    }
    // The backend's books: a registration with a sale id updates that sale,
    // one without makes a new one.
    QMap<long long, Json> sales;
    long long nextId = kFirstSaleId;
    backend.on("POST", FakeBackend::kStoreVentaPath, [&](const RecordedRequest &r) {
        const Json body = r.json();
        bool ok = false;
        long long id = JsonUtil::textForm(JsonUtil::member(body, "id")).toLongLong(&ok);
        if (!ok)
            id = nextId++;
        sales[id] = body;
        FakeReply reply = FakeReply::json(200, Json {{"venta_id", id}});
        if (isPaid(body, route)) {
            reply.held = holdPaidReply && out.paidCopies == 0 && moment == Moment::PaidQueued;
            ++out.paidCopies;
        }
        return reply;
    });
    backend.set("POST", kConfirmPath, FakeReply::json(200, Json {{"success", true}}));
    backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"),
        FakeReply::json(200, Json {{"pasarelas", Json::array({Json {{"gateway", "mercadopago"}, {"nombre", "Mercado Pago"}}})}}));
    cloud.setOutcome(FakeCloudPayments::Outcome::Approve);
    const long long amount = 5990 * 2 + 2500;
    machine.scriptDeposits({amount}, amount);

    const auto startChild = [&](const char *mode, const QString &log) {
        auto *p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kModeEnv, mode);
        env.insert("ORVANTA_STORE_DIR", workDir);
        env.insert("ORVANTA_SIM_USB_PRINTER", QStringLiteral("127.0.0.1:%1").arg(receiptPrinter.port()));
        env.insert("ORVANTA_KILLRUN_BACKEND", backend.baseUrl());
        env.insert("ORVANTA_KILLRUN_KITCHEN", QString::number(kitchen.port()));
        env.insert("ORVANTA_KILLRUN_MACHINE", QString::number(machine.port()));
        env.insert("ORVANTA_KILLRUN_ROUTE", QString::number(int(route)));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setStandardOutputFile(workDir + u'/' + log);
        p->start(QCoreApplication::applicationFilePath(), {});
        return p;
    };

    // The sale, killed at its moment.
    std::unique_ptr<QProcess> sale(startChild("sale", QStringLiteral("sale.log")));
    if (!sale->waitForStarted(30000)) {
        out.error = QStringLiteral("the sale process did not start");
        return out;
    }
    std::function<bool()> reached;
    switch (moment) {
    case Moment::ApprovalRead:
        if (route == Route::Cloud)
            reached = [&] { return cloud.latest() && cloud.latest()->statusReads > 0; };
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
        reached = [&] { return machine.countTo(FakeCashMiddleware::kSale) > 0; };
        break;
    }
    if (waitFor(reached, sale.get(), 120000)) {
        if (after.count() > 0) {
            QEventLoop loop;
            QTimer::singleShot(after, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (sale->state() != QProcess::NotRunning) {
            ::kill(pid_t(sale->processId()), SIGKILL);
            out.killed = true;
        }
    }
    // The peers answer while the sale process ends (by the kill or by itself).
    waitFor([&] { return sale->state() == QProcess::NotRunning; }, nullptr, 120000);
    if (sale->state() != QProcess::NotRunning) {
        out.error = QStringLiteral("the sale process did not end");
        sale->kill();
        sale->waitForFinished();
        return out;
    }
    if (!out.killed && sale->exitCode() != 0)
        out.error = QStringLiteral("the sale process failed (exit %1)").arg(sale->exitCode());

    // A new process on the same store does the start-up's settling.
    std::unique_ptr<QProcess> start(startChild("start", QStringLiteral("start.log")));
    if (!start->waitForStarted(30000) || !waitFor([&] { return start->state() == QProcess::NotRunning; }, nullptr, 180000)) {
        out.error = QStringLiteral("the start-up process did not end");
        start->kill();
        start->waitForFinished();
        return out;
    }
    if (start->exitCode() != 0)
        out.error = QStringLiteral("the start-up process failed (exit %1)").arg(start->exitCode());

    for (const Json &body : std::as_const(sales))
        out.paidSales += isPaid(body, route) ? 1 : 0;
    for (const QByteArray &job : std::as_const(receiptPrinter.tickets))
        out.receipts += job.contains("MEDIO DE PAGO") ? 1 : 0;
    out.kitchenTickets = int(kitchen.tickets.size());
    out.confirmations = backend.countTo(kConfirmPath);
    QFile log(workDir + QStringLiteral("/start.log"));
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray &line : log.readAll().split('\n'))
            if (line.contains("PERSONAL:"))
                out.staffLines << QString::fromUtf8(line);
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
    put("impresoras", JsonUtil::dump(Json::array({{{"direccion_ip", kKitchenAddress.toStdString()}, {"id_cocina", 1},
        {"id_sucursal", 7}, {"cocina", {{"nombre", "Cocina"}, {"sucursal_id", 7}}}}})));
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
    TicketPrinterService &printer = TicketPrinterService::instance();
    printer.setKitchenEndpointResolver([kitchenPort](const QString &address, quint16 port) {
        if (address == kKitchenAddress)
            return std::pair<QString, quint16> {QStringLiteral("127.0.0.1"), kitchenPort};
        return std::pair<QString, quint16> {address, port};
    });
    printer.setKitchenConnectTimeout(1000ms);
    printer.setKitchenRetryGap(50ms);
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

QCoro::Task<> sell(Route route)
{
    auto cart = std::make_shared<Cart>();
    cart->addUniqueItemWithAdicionales(QStringLiteral("a"), 101, QStringLiteral("Hamburguesa Doble"), {}, {}, 5990, {},
        Json::object(), Json::object(), 2, QStringLiteral("1"), std::nullopt, std::nullopt, std::nullopt);
    cart->addUniqueItemWithAdicionales(QStringLiteral("b"), 201, QStringLiteral("Limonada Menta"), {}, {}, 2500, {},
        Json::object(), Json::object(), 1, QStringLiteral("1"), std::nullopt, std::nullopt, std::nullopt);
    UsbLayer::instance().init();
    PaymentFlow *flow = nullptr;
    switch (route) {
    case Route::Counter: flow = new CounterPaymentFlow(cart); break;
    case Route::CashMachine: flow = new CashMachineFlow(cart); break;
    case Route::Cloud:
        flow = new CloudPaymentFlow(cart, QStringLiteral("mercadopago"), QStringLiteral("Mercado Pago"), QStringLiteral("MP-1"));
        break;
    }
    // A payment runs while its screen is there: a bare widget stands for it.
    auto *screen = new QWidget;
    flow->attachScreen(screen);
    PaymentFlowService::instance().start(flow);
    co_await QCoro::sleepFor(20ms);
    co_await untilQuiet();
    say("SOLD");
    QCoreApplication::exit(0);
}

// What the kiosk's start-up settles, in its order, awaited to the end.
QCoro::Task<> startUp()
{
    UsbLayer::instance().init();
    QCoro::Task<int> owed = PrintsOwed::settleStored();
    QCoro::Task<> charges = OpenPayments::instance().settleStored();
    CardPaymentFlow::reportUnresolvedSale();
    QCoro::Task<bool> cash = CashMachineFlow::settleOpenSale();
    co_await owed;
    co_await charges;
    co_await cash;
    co_await OfflineSyncService::instance().processPendingQueue();
    co_await untilQuiet();
    say("STARTED");
    QCoreApplication::exit(0);
}

} // namespace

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
