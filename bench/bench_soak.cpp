// A soak run of a configured kiosk in this process: the kiosk's own start
// (MainApp::start, stored setup, the receipt printer on the USB fake) with
// its periods shortened (heartbeat 10 ms, sale queue run 100 ms, the card
// terminal's watchdog and keep-alive polls 50 / 100 ms) against the test
// fakes on loopback (backend, kitchen printer), for a few thousand
// heartbeats and several hundred orders paid at the counter. Each order goes
// the way a sale goes: the counter payment flow registers it with the
// backend (every fifth finds the backend failing and is queued, then sent
// by a queue run) and prints the receipt to the USB printer; the success
// screen's countdown returns to the welcome screen; the backend orders the
// sale's kitchen ticket with a heartbeat reply, printed to the kitchen
// printer.
//
// At the start (after a warm-up), the middle and the end it reads the
// process's PSS, its open file descriptors and a census of every live
// QObject (all, timers, sockets): memory and descriptors should stay flat
// and nothing pile up. Bounded: stops by itself after its counts or its
// time limit, whichever comes first (the limit is a failure).
//
// Prints its figures as table rows: | what | figure | aim |
#include "app_config.h"
#include "cart.h"
#include "demo_backend.h"
#include "demo_setup.h"
#include "fake_backend.h"
#include "fake_kitchen_printer.h"
#include "fake_usb_layer.h"
#include "main_app.h"
#include "order_success_screen.h"
#include "offline_sync_service.h"
#include "pago_cash.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/serial_link.h"
#include "services/device_service.h"
#include "services/pos_service.h"
#include "services/ticket_printer_service.h"
#include "welcome_page.h"

#include <QAbstractSocket>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

// Qt's hooks for tools that follow every QObject (as debuggers do): called
// on each QObject's construction and destruction.
extern quintptr Q_CORE_EXPORT qtHookData[];

using namespace std::chrono_literals;

namespace {

constexpr int kHeartbeats = 3000;
constexpr int kSales = 300;
constexpr int kWarmUpSales = 20;
constexpr int kTimeLimitMs = 240000;
constexpr int kAddQObject = 3;
constexpr int kRemoveQObject = 4;

QMutex g_liveLock;
QSet<QObject *> *g_live = nullptr;
void (*g_nextAdd)(QObject *) = nullptr;
void (*g_nextRemove)(QObject *) = nullptr;

void onAdd(QObject *o)
{
    {
        QMutexLocker lock(&g_liveLock);
        g_live->insert(o);
    }
    if (g_nextAdd)
        g_nextAdd(o);
}
void onRemove(QObject *o)
{
    {
        QMutexLocker lock(&g_liveLock);
        g_live->remove(o);
    }
    if (g_nextRemove)
        g_nextRemove(o);
}
void followQObjects()
{
    g_live = new QSet<QObject *>;
    g_nextAdd = reinterpret_cast<void (*)(QObject *)>(qtHookData[kAddQObject]);
    g_nextRemove = reinterpret_cast<void (*)(QObject *)>(qtHookData[kRemoveQObject]);
    qtHookData[kAddQObject] = reinterpret_cast<quintptr>(&onAdd);
    qtHookData[kRemoveQObject] = reinterpret_cast<quintptr>(&onRemove);
}

struct Sample
{
    double pssMb = -1;
    double anonMb = -1; // the process's own memory, whatever other processes share
    int fds = -1;
    int objects = 0;
    int timers = 0; // QTimer and the single-shot timers of QTimer::singleShot
    int sockets = 0;
};

// A field of /proc/self/smaps_rollup ("Pss", "Anonymous") in MiB.
double rollupMb(const QByteArray &field)
{
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

Sample sample()
{
    // Objects deleted later go first, as the event loop would soon.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Sample s;
    // The least of five readings over half a second: what the process
    // keeps, not a passing peak (a screen being built, a buffer not yet
    // returned to the system).
    // The shared libraries' part of PSS also moves with how many other
    // processes map them; the anonymous memory is the process's own.
    s.pssMb = rollupMb("Pss");
    s.anonMb = rollupMb("Anonymous");
    for (int i = 0; i < 4; ++i) {
        QTest::qWait(125);
        s.pssMb = std::min(s.pssMb, rollupMb("Pss"));
        s.anonMb = std::min(s.anonMb, rollupMb("Anonymous"));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    s.fds = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    QMutexLocker lock(&g_liveLock);
    for (QObject *o : std::as_const(*g_live)) {
        // Objects of the UI thread only: one being built or torn down on
        // another thread has no settled class yet.
        if (o->thread() != qApp->thread())
            continue;
        ++s.objects;
        const QMetaObject *meta = o->metaObject();
        if (o->inherits("QTimer") || qstrcmp(meta->className(), "QSingleShotTimer") == 0)
            ++s.timers;
        else if (o->inherits("QAbstractSocket"))
            ++s.sockets;
    }
    return s;
}

void row(const QString &what, const QString &figure, const QString &aim = {})
{
    std::printf("| %s | %s | %s |\n", qPrintable(what), qPrintable(figure), qPrintable(aim));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    followQObjects();
    QTemporaryDir storeDir;
    qputenv("ORVANTA_STORE_DIR", storeDir.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        // BENCH_SOAK_LOG=1: the kiosk's whole log, with milliseconds.
        static const bool verbose = qEnvironmentVariableIsSet("BENCH_SOAK_LOG");
        static QElapsedTimer since;
        if (!since.isValid())
            since.start();
        if (type >= QtCriticalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
        else if (verbose)
            std::fprintf(stderr, "%7lld %s\n", since.elapsed(), qPrintable(msg));
    });
    QElapsedTimer clock;
    clock.start();

    // The backend: the shell's routes (heartbeat among them), the setup
    // routes, and the sale registration counting what it accepts.
    FakeBackend backend;
    FakeKitchenPrinter kitchen;
    if (!backend.start())
        return 1;
    DemoBackend::installShell(backend);
    DemoSetup::install(backend);
    // Each accepted sale's kitchen ticket comes back with the next
    // heartbeat's reply, as when the counter validates the payment.
    long long nextId = 1000;
    int registrations = 0;
    Json kitchenJobs = Json::array();
    backend.on("POST", FakeBackend::kStoreVentaPath, [&](const RecordedRequest &) {
        ++registrations;
        const long long id = ++nextId;
        kitchenJobs.push_back(Json{{"id", id}, {"venta_id", id}, {"servir_llevar", "0"},
            {"items", Json::array({Json{{"cocina_id", 1}, {"nombre", "Hamburguesa Clásica"}, {"cantidad", 2}},
                          Json{{"cocina_id", 1}, {"nombre", "Papas Fritas"}, {"cantidad", 1}}})}});
        return FakeBackend::storeVentaAccepted(id, id + 4000);
    });
    backend.on("POST", QStringLiteral("/api/dispositivos/heartbeat"), [&](const RecordedRequest &) {
        Json body{{"ok", true}, {"impresoras", DemoBackend::impresoras()}, {"kitchen_prints", kitchenJobs}};
        kitchenJobs = Json::array();
        return FakeReply::json(200, body);
    });
    int kitchenTickets = 0;
    QObject::connect(&kitchen, &FakeKitchenPrinter::ticketReceived, &app, [&] { ++kitchenTickets; });
    int heartbeats = 0;
    QObject::connect(&DeviceService::instance(), &DeviceService::heartbeatFinished, &app, [&] { ++heartbeats; });

    // The stored setup; the welcome screen shows its standby card (its video
    // address, on the fake backend, is not there).
    const Json reply = DemoSetup::listaProductos(backend.baseUrl());
    Json configs = reply["Configuraciones"];
    configs[0]["WelcomePage"] = (backend.baseUrl() + QStringLiteral("/videos/none.mp4")).toStdString();
    const QList<std::pair<QString, QString>> stored{{"auth_token", "bench-token"}, {"selectedSucursal", "1"},
        {"connectedPrinter", "3"}, {"device_nombre", "Tótem 1"}, {"device_id", "7"},
        {"sucursales", JsonUtil::dump(DemoSetup::sucursales())}, {"impresoras", JsonUtil::dump(reply["impresoras"])},
        {"configuraciones", JsonUtil::dump(configs)}, {"categoriasProductos", JsonUtil::dump(reply["categorias"])},
        {"dataSucursal", JsonUtil::dump(reply["user"])}};
    for (const auto &[key, value] : stored)
        if (!Storage::write(key, value))
            return 1;
    if (!AppConfig::setBaseUrl(backend.baseUrl()))
        return 1;
    FakeUsbLayer usb;
    usb.devices = {FakeUsbLayer::printer()};
    int receipts = 0;

    // The shortened periods.
    DeviceService::instance().setHeartbeatInterval(10ms);
    OfflineSyncService::Timing timing;
    timing.queueInterval = 100ms;
    timing.firstRetryDelay = 5ms;
    timing.secondRetryDelay = 5ms;
    timing.exchangeTimeout = 5s;
    timing.retryCeiling = 400ms;
    OfflineSyncService::instance().setTiming(timing);
    OfflineSyncService::setBaseUrlProvider([] { return AppConfig::baseUrl(); });
    PosService::Durations pd;
    pd.watchdog = 50ms;
    pd.keepAlive = 100ms;
    PosService::instance().setDurations(pd);
    PosService::instance().link()->setLister([] { return QList<SerialDeviceInfo>(); });
    TicketPrinterService &printer = TicketPrinterService::instance();
    printer.setKitchenEndpointResolver([&kitchen](const QString &, quint16) {
        return std::pair<QString, quint16>(QStringLiteral("127.0.0.1"), kitchen.port());
    });
    printer.setUnitTicketPause(0ms);
    printer.setLogoTimeout(2s);
    CounterPaymentFlow::Deps deps;
    deps.sync = &OfflineSyncService::instance();
    deps.counterView = 0ms;
    CounterPaymentFlow::setDefaultDeps(deps);
    OrderSuccessScreen::setTickInterval(2ms);

    QWidget area;
    area.resize(1280, 720);
    area.show();
    (void)QTest::qWaitForWindowExposed(&area);
    MainApp::start(&area);
    const auto welcomeOnTop
        = [] { return Navigator::instance() && qobject_cast<WelcomePage *>(Navigator::instance()->top()); };
    if (!QTest::qWaitFor(welcomeOnTop, 20000)) {
        std::fprintf(stderr, "bench_soak: the kiosk did not reach the welcome screen\n");
        return 1;
    }

    int sales = 0, queuedAtSale = 0;
    std::vector<Sample> samples;
    std::vector<int> sampledAtBeats, sampledAtSales;
    auto takeSample = [&] {
        samples.push_back(sample());
        sampledAtBeats.push_back(heartbeats);
        sampledAtSales.push_back(sales);
    };
    bool timedOut = false;
    while (sales < kSales || heartbeats < kHeartbeats) {
        if (clock.elapsed() > kTimeLimitMs) {
            timedOut = true;
            break;
        }
        if (sales == kWarmUpSales && samples.empty())
            takeSample();
        if (sales == kSales / 2 && samples.size() == 1)
            takeSample();
        if (sales >= kSales) {
            QTest::qWait(50);
            continue;
        }
        // Every fifth order finds the backend failing all three attempts.
        if (sales % 5 == 4)
            for (int i = 0; i < 3; ++i)
                backend.queue("POST", FakeBackend::kStoreVentaPath, FakeReply::json(500, Json{{"message", "Server Error"}}));
        auto cart = std::make_shared<Cart>();
        for (int i = 0; i < 3; ++i)
            cart->addUniqueItemWithAdicionales(QStringLiteral("l%1").arg(i), 101 + i, QStringLiteral("Producto %1").arg(i),
                {}, {}, 1990 + 100 * i, QString(), Json::object(), Json::object(), 1 + i % 2, QStringLiteral("1"),
                std::nullopt, std::nullopt, std::nullopt);
        // The counter payment's screen over the welcome screen, as the cart
        // screen opens it; its flow registers, prints and shows the success
        // screen, whose countdown returns to the welcome screen.
        auto *screen = new PagoCash(cart);
        QPointer<CounterPaymentFlow> watched(screen->flow());
        bool done = false;
        QObject::connect(screen->flow(), &PaymentFlow::finished, &app, [&done, &queuedAtSale, watched] {
            done = true;
            if (watched && watched->ventaResult() && watched->ventaResult()->queued())
                ++queuedAtSale;
        });
        const int sentBefore = int(usb.sent.size());
        Navigator::instance()->push(screen);
        if (!QTest::qWaitFor([&] { return done; }, 30000)) {
            std::fprintf(stderr, "bench_soak: order %d did not finish\n", sales + 1);
            return 1;
        }
        if (usb.sent.size() > sentBefore)
            ++receipts;
        if (!QTest::qWaitFor(welcomeOnTop, 20000)) {
            std::fprintf(stderr, "bench_soak: order %d did not return to the welcome screen\n", sales + 1);
            return 1;
        }
        ++sales;
        // The fakes keep no history from order to order.
        backend.clearRequests();
        usb.sent.clear();
        kitchen.tickets.clear();
        QTest::qWait(5);
    }
    // The queue drains, the last kitchen tickets go out.
    (void)QTest::qWaitFor([] { return OfflineSyncService::instance().getPendingQueue().empty(); }, 20000);
    const int pending = int(OfflineSyncService::instance().getPendingQueue().size());
    QTest::qWait(200);
    takeSample();
    DeviceService::instance().setHeartbeatInterval(1h);
    if (timedOut) {
        std::fprintf(stderr, "bench_soak: time limit reached at %d heartbeats and %d orders\n", heartbeats, sales);
        return 1;
    }

    const Sample &a = samples[0], &m = samples[1], &e = samples[2];
    const QString when = QStringLiteral("%1 / %2 / %3")
                             .arg(sampledAtBeats[0])
                             .arg(sampledAtBeats[1])
                             .arg(sampledAtBeats[2]);
    row(QStringLiteral("soak: heartbeats; orders (queued at the sale, then sent by a queue run); run time"),
        QStringLiteral("%1; %2 (%3); %4 s")
            .arg(heartbeats)
            .arg(sales)
            .arg(queuedAtSale)
            .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1));
    row(QStringLiteral("soak: registrations the backend accepted; left queued; receipts printed; kitchen tickets"),
        QStringLiteral("%1; %2; %3; %4").arg(registrations).arg(pending).arg(receipts).arg(kitchenTickets),
        QStringLiteral("every order; 0 left"));
    row(QStringLiteral("soak: PSS at start / middle / end (MiB; %1 orders / %2 / %3)")
            .arg(sampledAtSales[0])
            .arg(sampledAtSales[1])
            .arg(sampledAtSales[2]),
        QStringLiteral("%1 / %2 / %3").arg(a.pssMb, 0, 'f', 1).arg(m.pssMb, 0, 'f', 1).arg(e.pssMb, 0, 'f', 1),
        QStringLiteral("flat"));
    row(QStringLiteral("soak: anonymous memory at start / middle / end (MiB)"),
        QStringLiteral("%1 / %2 / %3").arg(a.anonMb, 0, 'f', 1).arg(m.anonMb, 0, 'f', 1).arg(e.anonMb, 0, 'f', 1),
        QStringLiteral("flat"));
    row(QStringLiteral("soak: open file descriptors, start / middle / end"),
        QStringLiteral("%1 / %2 / %3").arg(a.fds).arg(m.fds).arg(e.fds), QStringLiteral("flat"));
    row(QStringLiteral("soak: heartbeats done at the start / middle / end samples"), when);
    row(QStringLiteral("soak: live QObjects of the UI thread, start / middle / end"),
        QStringLiteral("%1 / %2 / %3").arg(a.objects).arg(m.objects).arg(e.objects), QStringLiteral("flat"));
    row(QStringLiteral("soak: live timers (QTimer and single-shot), start / middle / end"),
        QStringLiteral("%1 / %2 / %3").arg(a.timers).arg(m.timers).arg(e.timers), QStringLiteral("no pile-up"));
    row(QStringLiteral("soak: live sockets (QAbstractSocket), start / middle / end"),
        QStringLiteral("%1 / %2 / %3").arg(a.sockets).arg(m.sockets).arg(e.sockets), QStringLiteral("no pile-up"));
    const bool sound = pending == 0 && registrations >= kSales && receipts == kSales && kitchenTickets >= kSales;
    std::fflush(stdout);
    return sound ? 0 : 1;
}
