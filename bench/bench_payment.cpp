// The card sale's own work, with every peer answering at once: from the
// last byte of the terminal's approval to the paid sale's registration
// reaching the backend, and from the backend's answer to the receipt's bytes
// reaching the USB layer; and the memory (PSS) over 200 card sales in a row,
// which must stay flat within the kiosk's budget.
//
// The peers are the project's fakes over real sockets: the terminal on a
// pseudo-terminal, the backend on 127.0.0.1, the receipt printer behind the
// USB layer's seam. The store is the kiosk's own encrypted store in a
// temporary folder, its writes synced as on a kiosk.
#include "cart.h"
#include "fake_backend.h"
#include "fake_terminal.h"
#include "pago_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/serial_link.h"
#include "platform/usb_layer.h"
#include "services/payment_flow.h"
#include "services/pos_service.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace std::chrono_literals;

namespace {

QElapsedTimer g_clock;
qint64 nowNs()
{
    return g_clock.nsecsElapsed();
}
// The CPU time this (the UI) thread has used: the kiosk's own work, without
// the waits on sockets, the disk and timers.
qint64 cpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
struct Stamp
{
    qint64 wall = -1;
    qint64 cpu = -1;
    void take()
    {
        wall = nowNs();
        cpu = cpuNs();
    }
    bool set() const { return wall >= 0; }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double pssMb()
{
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

void row(const char *what, const QString &figure, const char *aim)
{
    std::printf("| %s | %s | %s |\n", what, qPrintable(figure), aim);
}

// A receipt printer that notes when the first job of a sale arrives.
class TimedUsb final : public UsbLayer
{
public:
    TimedUsb() { UsbLayer::setInstance(this); }
    ~TimedUsb() override { UsbLayer::setInstance(nullptr); }
    QCoro::Task<QList<UsbDeviceEntry>> getDevicesWithDescription() override
    {
        QList<UsbDeviceEntry> d {
            {QStringLiteral("3"), 0x04b8, 0x0e15, QStringLiteral("EPSON"), QStringLiteral("TM-T20")}};
        co_return d;
    }
    QCoro::Task<bool> connect(const UsbDeviceEntry &) override { co_return true; }
    QCoro::Task<bool> send(const QByteArray &bytes) override
    {
        if (!firstSend.set())
            firstSend.take();
        bytesSent += bytes.size();
        co_return true;
    }
    Stamp firstSend;
    qint64 bytesSent = 0;
};

void addLines(Cart &cart)
{
    for (int i = 0; i < 6; ++i)
        cart.addUniqueItemWithAdicionales(QStringLiteral("l%1").arg(i), 100 + i, QStringLiteral("Producto %1").arg(i),
            {}, {}, 1990 + 100 * i, QStringLiteral("sin sal"), Json {{"Salsa", "Pebre"}}, Json::object(), 1 + i % 2,
            QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
    cart.propina = 1000;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type >= QtCriticalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
    g_clock.start();
    const int sales = argc > 1 ? std::max(1, atoi(argv[1])) : 200;

    QTemporaryDir dir;
    SecureStorage store(dir.path());
    Storage::setStore(&store);
    store.write(QStringLiteral("auth_token"), QStringLiteral("tok"));
    store.write(QStringLiteral("configuraciones"), QStringLiteral(R"([{"modulo_dte":1}])"));
    store.write(QStringLiteral("categoriasProductos"), QStringLiteral(R"([{"categoria_nombre":"Hamburguesas"}])"));
    store.write(QStringLiteral("selectedSucursal"), QStringLiteral("7"));
    store.write(QStringLiteral("connectedPrinter"), QStringLiteral("3"));

    FakeBackend backend;
    if (!backend.start()) {
        std::fprintf(stderr, "bench_payment: the fake backend cannot listen\n");
        return 1;
    }
    long long nextId = 1000;
    Stamp finalArrived;
    backend.on("POST", FakeBackend::kStoreVentaPath, [&](const RecordedRequest &r) {
        const Json body = r.json();
        if (JsonUtil::readInt(JsonUtil::member(body, "estado")) == 0)
            finalArrived.take();
        return FakeBackend::storeVentaAccepted(++nextId);
    });
    const QString url = backend.baseUrl();
    OfflineSyncService::setBaseUrlProvider([url] { return url; });
    OfflineSyncService sync;

    FakeTerminal terminal;
    SerialLink link;
    link.setLister([&terminal] { return QList<SerialDeviceInfo> {terminal.deviceInfo()}; });
    PosService::Durations pd;
    pd.watchdog = 1h;
    pd.keepAlive = 1h;
    pd.handshake = 10ms;
    pd.settleAfterConnected = 5ms;
    pd.settleAfterIdle = 5ms;
    PosService pos(&link, pd);
    pos.init();
    if (!QCoro::waitFor(pos.connect(terminal.deviceInfo(), 115200))) {
        std::fprintf(stderr, "bench_payment: the terminal cannot be opened\n");
        return 1;
    }
    // The last byte of the approval as the kiosk reads it.
    Stamp approvalRead;
    QObject::connect(&link, &SerialLink::bytesReceived, &link, [&](const QByteArray &chunk) {
        if (chunk.contains(TerminalBytes::ETX) && chunk.contains("0210|00"))
            approvalRead.take();
    });

    TimedUsb usb;
    QWidget window;
    window.resize(1280, 720);
    auto *nav = new Navigator(&window);
    nav->resize(1280, 720);
    window.show();

    CardPaymentFlow::Deps deps;
    deps.pos = &pos;
    deps.sync = &sync;
    deps.durations.successView = 0ms;

    std::vector<double> toRegistration, toReceipt, toRegistrationNoSync, toReceiptNoSync, cpuToRegistration,
        cpuToReceipt;
    double pssFirst = 0, pssAt50 = 0, pssLast = 0;
    // The sales in a row with the store's writes synced as on a kiosk, then
    // a few more without the sync: what is left is the kiosk's own work.
    const int unsynced = 40;
    for (int i = 0; i < sales + unsynced; ++i) {
        const bool synced = i < sales;
        SecureStorage::setSyncWrites(synced);
        auto cart = std::make_shared<Cart>();
        addLines(*cart);
        auto *screen = new QWidget;
        nav->pushAndRemoveAll(screen);
        approvalRead = finalArrived = usb.firstSend = Stamp {};
        auto *flow = new CardPaymentFlow(cart, 115200, QStringLiteral("transbank_pos"), deps);
        QPointer<CardPaymentFlow> watched(flow);
        bool done = false;
        QObject::connect(flow, &PaymentFlow::finished, flow, [&done] { done = true; });
        flow->attachScreen(screen);
        PaymentFlowService::instance().start(flow);
        if (!QTest::qWaitFor([&] { return done; }, 30000) || flow->view() != PaymentFlow::View::Success) {
            std::fprintf(stderr, "bench_payment: sale %d did not complete\n", i + 1);
            return 1;
        }
        (void)QTest::qWaitFor([&] { return watched.isNull(); }, 5000);
        if (approvalRead.set() && finalArrived.set() && usb.firstSend.set()) {
            (synced ? toRegistration : toRegistrationNoSync)
                .push_back(double(finalArrived.wall - approvalRead.wall) / 1e6);
            (synced ? toReceipt : toReceiptNoSync).push_back(double(usb.firstSend.wall - finalArrived.wall) / 1e6);
            cpuToRegistration.push_back(double(finalArrived.cpu - approvalRead.cpu) / 1e6);
            cpuToReceipt.push_back(double(usb.firstSend.cpu - finalArrived.cpu) / 1e6);
        }
        // The fakes keep no history from sale to sale.
        backend.clearRequests();
        terminal.clearReceived();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (i == 0)
            pssFirst = pssMb();
        if (i == 49)
            pssAt50 = pssMb();
        if (synced)
            pssLast = pssMb();
    }
    SecureStorage::setSyncWrites(true);

    row("card sale: approval's last byte read -> paid registration at the backend, kiosk's CPU work (ms, median)",
        QString::number(median(cpuToRegistration), 'f', 2), "< 16");
    row("card sale: backend's answer -> receipt bytes at the USB layer, kiosk's CPU work (ms, median)",
        QString::number(median(cpuToReceipt), 'f', 2), "< 16");
    row("card sale: approval's last byte read -> paid registration at the backend, wall clock (ms, median)",
        QString::number(median(toRegistration), 'f', 2), "(sockets, disk sync)");
    row("card sale: backend's answer -> receipt bytes at the USB layer, wall clock (ms, median)",
        QString::number(median(toReceipt), 'f', 2), "(sockets, disk sync)");
    row("card sale: approval's last byte read -> paid registration at the backend, store writes not synced, wall clock "
        "(ms, median)",
        QString::number(median(toRegistrationNoSync), 'f', 2), "(loopback sockets)");
    row("card sale: backend's answer -> receipt bytes at the USB layer, store writes not synced, wall clock (ms, "
        "median)",
        QString::number(median(toReceiptNoSync), 'f', 2), "(loopback sockets)");
    row("card sales: PSS after the first sale (MiB)", QString::number(pssFirst, 'f', 1), "<= 90");
    row("card sales: PSS after 50 sales (MiB)", QString::number(pssAt50, 'f', 1), "flat");
    row(qPrintable(QStringLiteral("card sales: PSS after %1 sales (MiB)").arg(sales)), QString::number(pssLast, 'f', 1),
        "<= 90, flat");
    std::fflush(stdout);
    delete nav;
    Storage::setStore(nullptr);
    return 0;
}
