// The cash payment's own work with every peer answering at once: per status
// reply of the machine (reading it, the progress card drawn), and from the
// reply that reports the sale finished to the paid sale's registration
// reaching the backend; the TLS handshakes one payment costs and a status
// poll's round trip on loopback; and the memory (PSS) over 200 cash payments
// in a row, which must stay flat within the kiosk's budget.
//
// The peers are the project's fakes over real sockets: the middleware over
// TLS with the test authority, the backend on 127.0.0.1. The store is the
// kiosk's own encrypted store in a temporary folder.
#include "app_config.h"
#include "cart.h"
#include "fake_backend.h"
#include "fake_cash_middleware.h"
#include "pago_cash_machine.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "services/payment_flow.h"
#include "services/payment_pages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Started once in main and never restarted, so wall times stamped in different callbacks can be
// subtracted from one another.
QElapsedTimer g_clock;

// CPU time of the calling thread in nanoseconds; time spent asleep in the event loop does not
// count. The value has no meaning alone, only as a difference between two calls on the same
// thread. The seconds are widened before the multiplication to keep it in 64 bits.
qint64 cpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Takes the kernel's total for the process: a line "Pss:   51200 kB" loses its first four
// characters and its padding, and 51200 / 1024 gives 50.0. The colon in the prefix keeps out
// longer names such as "Pss_Anon:". Returns -1 if the file cannot be opened or has no such line.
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

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: {1, 2, 3, 4} gives 3. No samples give -1, which no real measurement can
// be.
double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double maxOf(const std::vector<double> &v)
{
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

// The co_return is what makes this a coroutine that ends at once; the flow gets a task to await
// and no printing enters the figures.
QCoro::Task<> noPrint(CashReceipt)
{
    co_return;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt reads the platform when QApplication is constructed, so this has to come first. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qSetMessagePattern(QStringLiteral("%{if-critical}%{message}%{endif}"));
    g_clock.start();
    // Declared before the store, so it is destroyed after it: the folder outlives the store that
    // writes there.
    QTemporaryDir dir;
    SecureStorage store(dir.path());
    Storage::setStore(&store);

    FakeBackend backend;
    FakeCashMiddleware machine;
    if (!backend.start() || !machine.start()) {
        std::fprintf(stderr, "fakes did not start\n");
        return 1;
    }
    // The address is asked for only after start(), when the fake is listening.
    AppConfig::setBaseUrl(backend.baseUrl());
    const QString url = backend.baseUrl();
    OfflineSyncService::setBaseUrlProvider([url] { return url; });
    // Each accepted sale gets its own id, the first being 1001. The handler holds this by
    // reference, so it must live as long as the backend does.
    long long nextId = 1000;
    backend.on("POST", FakeBackend::kStoreVentaPath,
        [&nextId](const RecordedRequest &) { return FakeBackend::storeVentaAccepted(++nextId); });
    backend.set("POST", QStringLiteral("/api/v1/pagos/prosegur/confirmar"), FakeReply::json(200, Json {{"success", true}}));
    // The page and CashMachineSettings::load() depend on these values, so they are stored before
    // the first payment. The port comes from the running fake.
    for (const auto &[k, v] : std::initializer_list<std::pair<const char *, QString>> {{"auth_token", "tok"},
             {"configuraciones", R"([{"modulo_dte":1,"cash":"0"}])"},
             {"categoriasProductos", R"([{"categoria_nombre":"Hamburguesas"}])"}, {"selectedSucursal", "7"},
             {"middlewareIp", "127.0.0.1"}, {"middlewarePort", QString::number(machine.port())},
             {"middlewareUser", "kiosko"}, {"middlewarePassword", "clave"},
             {"middlewareCaFile", FakeCashMiddleware::caFile()}})
        Storage::write(QString::fromLatin1(k), v);

    OfflineSyncService sync;
    CashMachineFlow::Deps deps;
    deps.sync = &sync;
    deps.print = noPrint;
    // Polls follow each other almost without pause, and the success view below adds no wait, so
    // 200 payments finish quickly; the CPU taken per reply does not depend on the interval.
    deps.timing.pollInterval = 1ms;
    deps.successView = 0ms;
    CashMachineFlow::setDefaultDeps(deps);
    PaymentPages::Factory f;
    // A bare label in place of the success page keeps that page's cost out of the time and memory
    // figures.
    f.orderSuccess = [](OrderSuccessArgs) { return new QLabel(QStringLiteral("ok")); };
    PaymentPages::setFactory(f);

    QWidget window;
    window.resize(1280, 720);
    auto *nav = new Navigator(&window);
    nav->resize(window.size());
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);

    // The first vector gets a sample per progress signal, the next two at most one per payment,
    // and handshakes exactly one per payment.
    std::vector<double> perPollCpuUs, finishedToRegistrationMs, finishedToRegistrationCpuMs, handshakes;
    double pssAfter10 = -1, pssAfter100 = -1;
    const int payments = 200;
    for (int i = 0; i < payments; ++i) {
        auto cart = std::make_shared<Cart>();
        cart->addUniqueItemWithAdicionales(QStringLiteral("a"), 101, QStringLiteral("Hamburguesa"), {}, {}, 4990, {},
            Json::object(), Json::object(), 2, QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
        // The sale is 2 x 4990 = 9980, the amount given here; the five deposits add up to 10000.
        machine.scriptDeposits({2000, 2000, 2000, 2000, 2000}, 9980);
        machine.clearRequests();
        backend.clearRequests(); // the fakes' own records are not the kiosk's memory
        // The fake's counter runs on over all payments, so one payment's share is the difference
        // taken at its end. Each new TLS connection costs a handshake.
        const int before = machine.connections();
        nav->pushAndRemoveAll(new QLabel(QStringLiteral("como paga")));
        auto *page = new PagoCashMachine(cart);
        nav->push(page);
        // The page's flow starts after its first frame; hook its client then.
        if (!QTest::qWaitFor([&] { return page->flow() && page->flow()->hasStarted(); }, 10000)) {
            std::fprintf(stderr, "payment %d did not start\n", i);
            return 1;
        }
        CashMachineFlow *flow = page->flow();
        // Turns null when the flow is destroyed, which is how the loop below learns that the
        // payment has ended. The raw pointer must not be used after that.
        QPointer<CashMachineFlow> guard(flow);
        // -1 means "not stamped yet"; fresh variables for each payment keep one payment's stamps
        // out of the next.
        qint64 replyCpu = -1, replyWall = -1, finishedWall = -1, registeredWall = -1, finishedCpu = -1, registeredCpu = -1;
        // Every StatusSale reply overwrites the stamps, so they belong to the latest reply when a
        // signal of the middleware fires. With the flow as context, the connection ends with it
        // and the captured locals are not touched later.
        QObject::connect(flow->middleware().client(), &QNetworkAccessManager::finished, flow, [&](QNetworkReply *r) {
            if (r->url().path().endsWith(QLatin1String("/StatusSale"))) {
                replyCpu = cpuNs();
                replyWall = g_clock.nsecsElapsed();
            }
        });
        QObject::connect(&flow->middleware(), &CashMachineMiddleware::progress, flow, [&] {
            // The progress card is drawn by the screen's slot, connected before this one.
            if (replyCpu >= 0)
                perPollCpuUs.push_back(double(cpuNs() - replyCpu) / 1000.0);
        });
        // Copies the stamps of the reply that brought the news instead of taking new ones, so
        // reading that reply is part of the figure. The copy also protects them from a later
        // reply.
        QObject::connect(&flow->middleware(), &CashMachineMiddleware::saleFinished, flow,
            [&] {
                finishedWall = replyWall;
                finishedCpu = replyCpu;
            });
        // Only the first sale sent with "estado":0 is stamped; registrations with another estado
        // pass by. The test compares text, so it relies on JSON written without a space after the
        // colon.
        auto conn = QObject::connect(&backend, &FakeBackend::requestReceived, &backend, [&](const RecordedRequest &r) {
            if (r.path == FakeBackend::kStoreVentaPath && r.body.contains("\"estado\":0") && registeredWall < 0) {
                registeredWall = g_clock.nsecsElapsed();
                registeredCpu = cpuNs();
            }
        });
        if (!QTest::qWaitFor([&] { return guard.isNull(); }, 20000)) {
            std::fprintf(stderr, "payment %d did not end\n", i);
            return 1;
        }
        // The backend outlives the payment, so this connection would not end by itself: the next
        // payment would call a lambda holding references to this one's dead locals.
        QObject::disconnect(conn);
        // A payment that lacks either stamp adds no sample, rather than a difference computed from
        // -1.
        if (finishedWall >= 0 && registeredWall >= 0)
        {
            finishedToRegistrationMs.push_back(double(registeredWall - finishedWall) / 1e6);
            finishedToRegistrationCpuMs.push_back(double(registeredCpu - finishedCpu) / 1e6);
        }
        handshakes.push_back(machine.connections() - before);
        // Carries out the deletions still queued by deleteLater(), so the memory readings below do
        // not count pages that are already finished with.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The index starts at 0, so 9 is the tenth payment and 99 the hundredth.
        if (i == 9)
            pssAfter10 = pssMb();
        if (i == 99)
            pssAfter100 = pssMb();
    }
    // Takes the last payment's pages off the navigator before the final reading.
    nav->pushAndRemoveAll(new QLabel(QStringLiteral("end")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double pssEnd = pssMb();

    // A poll's round trip on loopback, on a kept connection.
    CashMachineMiddleware mw(CashMachineSettings::load());
    std::vector<double> pollMs;
    // Without a token no poll is sent, pollMs stays empty and its row shows -1 / -1.
    if (QCoro::waitFor(mw.login()).token) {
        // Each poll is awaited before the next is sent, so every sample is one whole round trip
        // with no overlap.
        for (int i = 0; i < 200; ++i) {
            const qint64 t0 = g_clock.nsecsElapsed();
            (void)QCoro::waitFor(mw.checkSaleStatus());
            pollMs.push_back(double(g_clock.nsecsElapsed() - t0) / 1e6);
        }
    }

    row("cash: kiosk's CPU per status reply, reply read to progress card drawn (median / max, us)",
        QStringLiteral("%1 / %2").arg(median(perPollCpuUs), 0, 'f', 0).arg(maxOf(perPollCpuUs), 0, 'f', 0), "< 16000");
    row("cash: kiosk's CPU from the \"FINISHED\" reply to the paid registration at the backend (median / max, ms)",
        QStringLiteral("%1 / %2").arg(median(finishedToRegistrationCpuMs), 0, 'f', 2).arg(maxOf(finishedToRegistrationCpuMs), 0, 'f', 2),
        "< 16");
    row("cash: wall time for the same, the queue's synced write to disk included (median / max, ms)",
        QStringLiteral("%1 / %2").arg(median(finishedToRegistrationMs), 0, 'f', 2).arg(maxOf(finishedToRegistrationMs), 0, 'f', 2),
        "");
    row("cash: TLS handshakes per payment (max over 200)", QString::number(maxOf(handshakes), 'f', 0), "1");
    row("cash: StatusSale round trip on loopback, kept connection (median / max, ms)",
        QStringLiteral("%1 / %2").arg(median(pollMs), 0, 'f', 2).arg(maxOf(pollMs), 0, 'f', 2), "");
    row("cash: PSS after 10 / 100 / 200 payments (MiB)",
        QStringLiteral("%1 / %2 / %3").arg(pssAfter10, 0, 'f', 1).arg(pssAfter100, 0, 'f', 1).arg(pssEnd, 0, 'f', 1),
        "flat, <= 90");
    // The navigator goes while the store is still set, as its pages may use it. Deleting it also
    // takes it out of the window's children, so the window does not delete it again. The store is
    // a local, so the global pointer to it is cleared before it is destroyed.
    PaymentPages::resetFactory();
    delete nav;
    Storage::setStore(nullptr);
    return 0;
}
