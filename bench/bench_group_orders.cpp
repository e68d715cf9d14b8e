// Figures of a running group order:
// - applying one snapshot of 20 members, 100 items and 50 badges to a 30-line
//   cart: decoding it from its text, the cart's guest lines, the change
//   notice and the repaint of the open QR dialog and the header bar (median
//   of 40 runs, UI-thread CPU and wall time);
// - the CPU that one "unchanged" poll costs, over 500 ticks against the fake
//   backend in the same process (so the figure includes the fake's side);
// - the proportional set size (PSS) when the group order has started, after
//   1,000 unchanged ticks and after 1,000 socket events.
//
// Prints its figures as table rows: | what | figure | aim |
#include "app_config.h"
#include "cart.h"
#include "fake_backend.h"
#include "fake_group_orders.h"
#include "fake_realtime_socket.h"
#include "main_app.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "services/hybrid_session_service.h"
#include "task_wait.h"
#include "widgets/hybrid_qr_dialog.h"
#include "widgets/hybrid_session_widgets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace std::chrono_literals;

namespace {

double median(std::vector<double> v)
{
    // The vector comes in by value, so the caller's runs keep their order. An even count takes the
    // upper of the two middle values: 40 runs give index 20, the 21st smallest. No runs at all
    // give 0.
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The clock id decides whose time is read: CLOCK_THREAD_CPUTIME_ID gives the calling thread's,
// CLOCK_PROCESS_CPUTIME_ID that of all threads together. A single reading means little; callers
// subtract two readings of the same clock.
double cpuMs(clockid_t clock)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Returns -1 when the kernel's summary can't be opened or has no such line, and the memory row
// then prints that -1. The colon in the prefix keeps out sibling entries such as "Pss_Anon:". A
// line "Pss:   51200 kB" becomes "51200 kB" once cut and trimmed, then 51200 / 1024 = 50.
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

// Delivers the pending layout and repaint events at once instead of waiting for the event loop, so
// that the paint falls inside the timed stretch. Layout goes first, for all receivers, because it
// can move widgets and so change what the window has to paint.
void nextFrame(QWidget *window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
}

void row(const char *what, const QString &figure, const char *aim)
{
    std::printf("| %s | %s | %s |\n", what, qPrintable(figure), aim);
    std::fflush(stdout);
}

// The content is the same on each call except for the version, so that runs can be compared.
Json bigSnapshot(long long version)
{
    Json s = Json::object();
    s["version"] = version;
    s["token"] = "bench-token";
    s["short_code"] = "B123";
    s["qr_url"] = "https://pedir.example/g/B123";
    s["totem_label"] = "Tótem 1";
    s["totem_color"] = "#2563EB";
    s["status"] = "active";
    s["last_activity_event"] = "Invitado 7 agregó Producto 1042";
    Json members = Json::array();
    members.push_back({{"id", 1}, {"alias", "Tú (Tótem)"}, {"color_hex", "#F97316"}, {"is_host", true}});
    for (int i = 2; i <= 20; ++i)
        members.push_back(
            {{"id", i}, {"alias", "Invitado " + std::to_string(i)}, {"color_hex", "#0EA5E9"}, {"is_host", false}});
    s["participants"] = members;
    Json items = Json::array();
    for (int i = 0; i < 100; ++i) {
        // Items 0 to 29 belong to the host and carry the product ids 1000, 1011 and so on, the
        // same ids main gives its 30 cart lines; keep the two formulas in step. The other 70 are
        // spread over members 2 to 20: item 30 gives 2 + 30 % 19 = 13.
        const bool host = i < 30;
        const int member = host ? 1 : 2 + i % 19;
        items.push_back({{"id", 500 + i}, {"is_host", host}, {"producto_id", host ? 1000 + i * 11 : 2000 + i},
            {"producto_nombre", "Producto " + std::to_string(2000 + i)}, {"producto_imagen", "p.png"},
            {"quantity", 1 + i % 3}, {"unit_price", 1490}, {"notes", ""}, {"cambios_json", {{"Salsa", "BBQ"}}},
            {"participant_id", member},
            {"participant_alias", host ? "Tú (Tótem)" : "Invitado " + std::to_string(member)},
            {"participant_color", "#0EA5E9"}});
    }
    s["items"] = items;
    Json badges = Json::object();
    // The badges cover products 2000 to 2049. Guest items start at 2030, so 20 of the 50 badges
    // belong to products that are also in the item list.
    for (int i = 0; i < 50; ++i)
        badges[std::to_string(2000 + i)]
            = Json::array({{{"alias", "Invitado 3"}, {"color_hex", "#0EA5E9"}, {"quantity", 2}}});
    s["product_badges"] = badges;
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);
    MainApp::loadFonts();
    // Storage gets the address of this local, which lives until main ends. The entries are written
    // before the service's instance is first asked for.
    MemoryStore store;
    Storage::setStore(&store);
    store.write(QStringLiteral("auth_token"), QStringLiteral("bench"));
    store.write(QStringLiteral("selectedSucursal"), QStringLiteral("1"));
    store.write(QStringLiteral("device_uuid"), QStringLiteral("bench-uuid"));
    HybridSessionService *svc = HybridSessionService::instance();

    // ---- one big snapshot onto a 30-line cart, with the dialog and the bar shown
    {
        QWidget window;
        window.resize(1280, 720);
        auto *nav = new Navigator(&window);
        nav->resize(window.size());
        auto *screen = new QWidget;
        auto *bar = new HybridSessionHeaderBar(svc, nullptr, screen);
        bar->setGeometry(12, 100, 1256, 96);
        nav->push(screen);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        auto cart = std::make_shared<Cart>();
        for (int i = 0; i < 30; ++i)
            cart->addUniqueItemWithAdicionales(QStringLiteral("%1-1").arg(i), 1000 + i * 11,
                QStringLiteral("Producto %1").arg(i), QStringLiteral("p.png"), QString(), 1500, QString(),
                Json::object(), Json::object(), 1 + i % 3, QStringLiteral("1"), std::nullopt, std::nullopt,
                std::nullopt);
        // The cart is bound before the session is activated, and version 1 stays below the
        // versions of the timed runs, which go from 2 to 41.
        svc->bindCart(cart, nullptr); // bound first: no poll starts
        svc->activate(bigSnapshot(1));
        showHybridQrModal(screen);
        // The first paint of the dialog and the bar is got out of the way here; otherwise the
        // first run would carry it.
        QCoreApplication::processEvents();
        nextFrame(&window);

        std::vector<double> cpu, wall;
        for (int run = 0; run < 40; ++run) {
            // Building the snapshot and its text stays outside both clocks; only decoding,
            // applying and painting are timed.
            const QByteArray text = JsonUtil::dumpBytes(bigSnapshot(2 + run));
            QElapsedTimer t;
            const double c0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
            t.start();
            const std::optional<Json> decoded = JsonUtil::parse(text);
            svc->_applySnapshot(*decoded, /*remote=*/true);
            nextFrame(&window);
            wall.push_back(t.nsecsElapsed() / 1e6);
            cpu.push_back(cpuMs(CLOCK_THREAD_CPUTIME_ID) - c0);
        }
        // The cart's line count is printed so that a reader can tell whether the guest lines
        // really arrived.
        row("group order: snapshot (20 members, 100 items, 50 badges) onto a 30-line cart, dialog and bar repainted",
            QStringLiteral("%1 ms CPU, %2 ms wall (median of 40; cart now %3 lines)")
                .arg(median(cpu), 0, 'f', 2)
                .arg(median(wall), 0, 'f', 2)
                .arg(cart->items.size()),
            "well under 16 ms");
        // The service is a single shared instance and is used again below, so this session has to
        // end before the next one starts.
        svc->endSessionLocal();
        QCoreApplication::processEvents();
    }

    // ---- idle cost and memory against the fake backend and socket
    FakeBackend backend;
    backend.start();
    AppConfig::setBaseUrl(backend.baseUrl());
    auto *orders = new FakeGroupOrders(backend);
    FakeRealtimeSocket socket;
    socket.start();
    // The socket's block has to be in the fake before the session starts, and the socket must be
    // listening before it is asked for its block.
    orders->setReverb(socket.reverbBlock());
    HybridSessionService::Timings timings;
    // At 5 ms between polls, 500 ticks take a few seconds; at 1.5 s they would take 12.5 minutes.
    timings.pollInterval = 5ms;
    svc->setTimings(timings);
    // A start that yields no result counts as not started.
    const bool started
        = TaskWait::result(svc->startSession(std::make_shared<Cart>(), nullptr, QStringLiteral("servir")))
              .value_or(false);
    (void)QTest::qWaitFor([&] { return socket.subscriptions().size() == 1; }, 10000);
    if (!started) {
        std::fprintf(stderr, "bench_group_orders: the group order did not start\n");
        return 1;
    }
    // The path holds the session's token, so it is built only after the start.
    const QString sync = QStringLiteral("/api/hybrid-sessions/%1/sync").arg(orders->token());
    auto ticksSoFar = [&] { return backend.countTo(sync); };
    // Warm-up, then the start's memory.
    (void)QTest::qWaitFor([&] { return ticksSoFar() >= 50; }, 30000);
    // Clearing restarts the tick count and drops the recorded requests, which would otherwise
    // count as memory in the reading below.
    backend.clearRequests();
    const double pssStart = pssMb();

    const double p0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer wallTicks;
    wallTicks.start();
    (void)QTest::qWaitFor([&] { return ticksSoFar() >= 500; }, 120000);
    // Read once, as polls may go on past 500. The divisor is at least 1, so a wait that ran out
    // without a tick doesn't divide by zero. At 0.3 ms a tick, the last figure is 0.3 / 1500 * 100
    // = 0.02 %.
    const int ticks = ticksSoFar();
    const double perTick = (cpuMs(CLOCK_PROCESS_CPUTIME_ID) - p0) / qMax(1, ticks);
    row("group order: CPU of one \"unchanged\" poll (kiosk and fake backend together)",
        QStringLiteral("%1 ms per tick (%2 ticks); at 1.5 s a tick: %3 % of one core")
            .arg(perTick, 0, 'f', 3)
            .arg(ticks)
            .arg(perTick / 1500.0 * 100.0, 0, 'f', 3),
        "small");
    (void)QTest::qWaitFor([&] { return ticksSoFar() >= 1000; }, 120000);
    // The request list is emptied again before the reading, so that it compares with the one at
    // the start.
    backend.clearRequests();
    const double pssTicks = pssMb();

    // 1,000 socket events, each a new version of a small group order.
    timings.pollInterval = 60000ms;
    // With a minute between polls, the versions that follow reach the service through the socket.
    svc->setTimings(timings);
    svc->_startRealtime(Json()); // the poll slowed down; the socket closes with it
    svc->_connectReverb(socket.reverbBlock()); // not waited for
    (void)QTest::qWaitFor([&] { return socket.subscriptions().size() == 2; }, 10000);
    // The join comes before the snapshot and the version are taken, so that the pushed versions
    // count up from the fake's latest.
    orders->join(QStringLiteral("Ana"));
    Json snapshot = orders->snapshot();
    long long version = orders->version();
    for (int i = 0; i < 1000; ++i) {
        snapshot["version"] = ++version; // the same group order, a new version each time
        socket.pushSnapshot(snapshot);
        // Running the loop at every tenth push lets the service keep up, instead of meeting 1,000
        // queued events at the end.
        if (i % 10 == 0)
            QCoreApplication::processEvents();
    }
    (void)QTest::qWaitFor([&] { return svc->version == version; }, 60000);
    // Objects waiting in deleteLater are freed now; processEvents alone may leave them, and they
    // would look like growth.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double pssEvents = pssMb();
    row("group order: PSS at the start, after 1,000 unchanged ticks, after 1,000 socket events",
        QStringLiteral("%1 MB, %2 MB, %3 MB")
            .arg(pssStart, 0, 'f', 1)
            .arg(pssTicks, 0, 'f', 1)
            .arg(pssEvents, 0, 'f', 1),
        "flat");
    // The figures are reported, not judged: a large one still exits with 0.
    return 0;
}
