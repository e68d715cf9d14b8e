// The cloud card payment's own work, with every peer answering at once: one
// status poll (query out, answer read and acted on), and from the approving
// answer to the paid sale's registration reaching the backend; and the
// memory (PSS) over 200 cloud payments in a row, which must stay flat within
// the kiosk's budget.
//
// The backend and its cloud payments are the project's fakes on 127.0.0.1,
// served from this same thread: the CPU figures hold their side of each
// exchange too, so they are an upper bound of the kiosk's own work. The
// store is the kiosk's own encrypted store in a temporary folder, its writes
// synced as on a kiosk. The receipt goes to a recorder (the printing has its
// own benchmark).
#include "app_config.h"
#include "cart.h"
#include "fake_backend.h"
#include "fake_cloud_payments.h"
#include "pago_cloud_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "services/payment_flow.h"

#include <QApplication>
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

// Has to be started before the first Stamp is taken, since Stamp::take() reads it.
QElapsedTimer g_clock;
// Counts the calling thread only, which here runs both the kiosk's code and the fakes. Time spent
// waiting for a socket or the disk is left out, so this can be far below the wall time of the same
// stretch.
qint64 cpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
// One moment on both clocks, so that a stretch between two stamps yields its wall time and its CPU
// time together. A new Stamp holds -1 for "not taken"; set() can test the wall time alone because
// a started clock never gives a negative value.
struct Stamp
{
    qint64 wall = -1;
    qint64 cpu = -1;
    void take()
    {
        wall = g_clock.nsecsElapsed();
        cpu = cpuNs();
    }
    bool set() const { return wall >= 0; }
};

// Works on a copy and takes the upper middle value of an even count. No samples give 0, so a row
// of 0.00 can also mean that nothing was measured.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The kernel gives the figure in kB, hence the division: 92160 becomes 90.0 MiB. -1 stands for a
// file that cannot be read or lacks the line.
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

// Leaves the text in stdout's buffer; main flushes after the last row.
void row(const char *what, const QString &figure, const char *aim)
{
    std::printf("| %s | %s | %s |\n", what, qPrintable(figure), aim);
}

QCoro::Task<> noPrint(CardReceipt)
{
    co_return;
}

// Six lines priced 1990 to 2490 in steps of 100, with quantities 1 and 2 in turn: 1990 + 4180 +
// 2190 + 4580 + 2390 + 4980 = 20310, before the propina of 1000.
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
    // The first argument sets the number of payments, 200 without one. atoi gives 0 for text that
    // is not a number, and max raises that, like any negative number, to 1.
    const int payments = argc > 1 ? std::max(1, atoi(argv[1])) : 200;

    // Must outlive the store below, so it is declared first and destroyed last.
    QTemporaryDir dir;
    SecureStorage store(dir.path());
    Storage::setStore(&store);
    store.write(QStringLiteral("auth_token"), QStringLiteral("tok"));
    store.write(QStringLiteral("configuraciones"), QStringLiteral(R"([{"modulo_dte":1}])"));
    store.write(QStringLiteral("categoriasProductos"), QStringLiteral(R"([{"categoria_nombre":"Hamburguesas"}])"));
    store.write(QStringLiteral("selectedSucursal"), QStringLiteral("7"));
    store.write(QStringLiteral("device_uuid"), QStringLiteral("uuid-1"));

    FakeBackend backend;
    if (!backend.start()) {
        std::fprintf(stderr, "bench_cloud_payment: the fake backend cannot listen\n");
        return 1;
    }
    FakeCloudPayments cloud(backend);
    long long nextId = 1000;
    // Lives outside the loop because the handler below is registered once and writes to it for
    // every payment.
    Stamp finalArrived;
    // Every sale is accepted under a new id, but only one with estado 0, the paid registration, is
    // stamped. Should a payment send several, the last stamp stands.
    backend.on("POST", FakeBackend::kStoreVentaPath, [&](const RecordedRequest &r) {
        if (JsonUtil::readInt(JsonUtil::member(r.json(), "estado")) == 0)
            finalArrived.take();
        return FakeBackend::storeVentaAccepted(++nextId);
    });
    AppConfig::setBaseUrl(backend.baseUrl());
    const QString url = backend.baseUrl();
    OfflineSyncService::setBaseUrlProvider([url] { return url; });
    OfflineSyncService sync;

    QWidget window;
    window.resize(1280, 720);
    auto *nav = new Navigator(&window);
    nav->resize(1280, 720);
    window.show();

    CloudPaymentFlow::Deps deps;
    deps.sync = &sync;
    deps.print = noPrint;
    deps.durations.manualClock = true; // the polls are sent by this loop, one at a time
    deps.durations.successView = 0ms;

    std::vector<double> pollCpu, pollWall, toRegistrationCpu, toRegistrationWall;
    double pssFirst = 0, pssAt50 = 0, pssLast = 0;
    for (int i = 0; i < payments; ++i) {
        auto cart = std::make_shared<Cart>();
        addLines(*cart);
        auto *screen = new QWidget;
        nav->pushAndRemoveAll(screen);
        // Clears the previous payment's stamp; otherwise a registration that never arrived would
        // be measured against an old one.
        finalArrived = Stamp {};
        auto *flow = new CloudPaymentFlow(
            cart, QStringLiteral("mercadopago"), QStringLiteral("Mercado Pago"), QStringLiteral("MP-001"), deps);
        // Becomes null once the flow is deleted, which can happen while the loop is still waiting
        // on it.
        QPointer<CloudPaymentFlow> watched(flow);
        bool done = false;
        Stamp approvalRead;
        // Connected before the flow is started, so an early signal is not missed. The flag keeps
        // the news even if the flow finishes during one of the waits below.
        QObject::connect(flow, &PaymentFlow::finished, flow, [&done] { done = true; });
        // The signal can come again after the approval; the set() test keeps the first moment at
        // which the flow counted the payment as approved.
        QObject::connect(flow, &PaymentFlow::changed, flow, [&approvalRead, flow] {
            if (flow->paymentApproved() && !approvalRead.set())
                approvalRead.take();
        });
        flow->attachScreen(screen);
        PaymentFlowService::instance().start(flow);
        // The wait runs the event loop, in which the fake answers too. Polling starts only when
        // the charge is open, so that each tick measures a status query.
        if (!QTest::qWaitFor([&] { return flow->charge() == CloudPaymentFlow::Charge::Open; }, 10000)) {
            std::fprintf(stderr, "bench_cloud_payment: payment %d never waited for the card\n", i + 1);
            return 1;
        }
        // Two polls on the terminal, then the approving one.
        for (int p = 0; p < 3; ++p) {
            // Approved just before the third poll, so that the answer to that very poll carries
            // the approval.
            if (p == 2)
                cloud.approve();
            Stamp before;
            before.take();
            // With the manual clock no timer sends the query, so this call alone starts the
            // exchange being measured.
            flow->pollTick();
            // The null test must come first: after the approval the flow may finish and be deleted
            // during this wait, and flow would then dangle.
            if (!QTest::qWaitFor([&] { return !watched || !flow->queryInFlight(); }, 10000)) {
                std::fprintf(stderr, "bench_cloud_payment: a poll of payment %d got no answer\n", i + 1);
                return 1;
            }
            // Only the two polls without an approval count, so 200 payments give 400 samples. The
            // third sets off the registration and is measured by the other pair of stamps.
            if (p < 2) {
                Stamp after;
                after.take();
                pollCpu.push_back(double(after.cpu - before.cpu) / 1e6);
                pollWall.push_back(double(after.wall - before.wall) / 1e6);
            }
        }
        if (!QTest::qWaitFor([&] { return done; }, 30000)) {
            std::fprintf(stderr, "bench_cloud_payment: payment %d did not complete\n", i + 1);
            return 1;
        }
        // Both ends are needed for a difference; a payment lacking one adds no sample.
        if (approvalRead.set() && finalArrived.set()) {
            toRegistrationCpu.push_back(double(finalArrived.cpu - approvalRead.cpu) / 1e6);
            toRegistrationWall.push_back(double(finalArrived.wall - approvalRead.wall) / 1e6);
        }
        (void)QTest::qWaitFor([&] { return watched.isNull(); }, 5000);
        // The fakes share this process, so their growing records would show up in the PSS as if
        // the kiosk used the memory.
        backend.clearRequests();
        cloud.clearRecords();
        // Runs the deletions still queued, so the readings below see the payment's objects gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (i == 0)
            pssFirst = pssMb();
        if (i == 49)
            pssAt50 = pssMb();
        // Overwritten after every payment, so it ends as the last one's reading whatever the
        // count. The 50-payment figure stays 0 in a shorter run.
        pssLast = pssMb();
    }

    row("cloud payment: one status poll, query out to answer acted on, UI thread CPU incl. the in-process fake "
        "(ms, median)",
        QString::number(median(pollCpu), 'f', 2), "< 16");
    row("cloud payment: one status poll on loopback, wall clock (ms, median)",
        QString::number(median(pollWall), 'f', 2), "(loopback sockets)");
    row("cloud payment: approving answer read -> paid registration at the backend, UI thread CPU incl. the fake "
        "(ms, median)",
        QString::number(median(toRegistrationCpu), 'f', 2), "< 16");
    row("cloud payment: approving answer read -> paid registration at the backend, wall clock, store synced (ms, "
        "median)",
        QString::number(median(toRegistrationWall), 'f', 2), "(sockets, disk sync)");
    row("cloud payments: PSS after the first payment (MiB)", QString::number(pssFirst, 'f', 1), "<= 90");
    row("cloud payments: PSS after 50 payments (MiB)", QString::number(pssAt50, 'f', 1), "flat");
    // The label is built at run time because the count may come from the command line. The
    // temporary string lives until row() returns, so the pointer from qPrintable stays valid.
    row(qPrintable(QStringLiteral("cloud payments: PSS after %1 payments (MiB)").arg(payments)),
        QString::number(pssLast, 'f', 1), "<= 90, flat");
    std::fflush(stdout);
    // Pages are destroyed while the store is still set; only then is the global pointer cleared,
    // before the local store goes out of scope.
    delete nav;
    Storage::setStore(nullptr);
    return 0;
}
