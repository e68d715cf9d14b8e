// Figures of the order's core: pricing and detail lines of a big cart and a
// queue run over many pending sales against the fake backend (the store's own
// figures are in bench_store). Prints a table; each figure is the median of
// several runs.
#include "bench_util.h"
#include "cart.h"
#include "demo_sales.h"
#include "fake_backend.h"
#include "offline_sync_service.h"
#include "platform/secure_storage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QCoroTask>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
using namespace BenchUtil;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Microseconds per call of fn, median of `runs` runs of `reps` calls.
double perCallMicros(int runs, int reps, const std::function<void()> &fn)
{
    std::vector<double> samples;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < reps; ++i)
            fn();
        samples.push_back(double(t.nsecsElapsed()) / 1000.0 / reps);
    }
    return median(samples);
}

Json j(const char *text) { return *JsonUtil::parse(QByteArray(text)); }

void fillCart(Cart &cart, int lines)
{
    for (int i = 0; i < lines; ++i) {
        const Json cambios = j(R"({"Salsa":["BBQ","Mayo"],"Pan":"Integral"})");
        const Json adicionales = j(R"({"Queso":500.0,"Tocino":800.0})");
        Json tiers = nullptr, promo = nullptr, flash = nullptr;
        switch (i % 4) {
        case 0: promo = j(R"({"id":3,"precio_final":4000})"); break;
        case 1: tiers = j(R"([{"desde":1,"hasta":5,"precio":4800},{"desde":6,"precio":4500}])"); break;
        case 2: flash = j(R"({"precio_final":3900,"lote_id":4,"regla_id":5})"); break;
        default: break;
        }
        cart.addUniqueItemWithAdicionales(QStringLiteral("%1-1-2-3").arg(i), i + 1, QStringLiteral("Producto %1").arg(i),
                                          QStringLiteral("p.png"), QStringLiteral("logo.png"), 6300, QStringLiteral("sin cebolla"),
                                          cambios, adicionales, 1 + i % 7, QStringLiteral("2"), 4200.0, 6.0, 5000.0,
                                          std::nullopt, std::nullopt, tiers, promo, flash);
    }
}

Json salePayload(int i, const Cart &cart)
{
    Json p = Json::object();
    p["id"] = std::to_string(100000 + i);
    p["total"] = 25990;
    p["estado"] = 0;
    p["comprador"] = "Cliente";
    p["servir_llevar"] = 0;
    p["medio"] = 2;
    p["tipo_dte"] = 39;
    p["IdSucursal"] = "12";
    p["detalle"] = OfflineSyncService::buildDetalle(cart.items);
    p["_enqueued_at"] = "2026-12-15T19:42:27.123";
    p["_sync_attempts"] = 0;
    return p;
}

void row(const char *what, const QString &figure)
{
    std::printf("| %s | %s | |\n", what, qPrintable(figure));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qSetMessagePattern(QString()); // keep the table readable
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    // Pricing and detail lines of a 200-line cart.
    Cart cart;
    fillCart(cart, 200);
    volatile double sink = 0;
    row("Cart::totalAmount, 200 lines", QStringLiteral("%1 us").arg(perCallMicros(7, 200, [&] { sink = sink + cart.totalAmount(); }), 0, 'f', 1));
    row("Cart::totalDescuentoMayoreo, 200 lines", QStringLiteral("%1 us").arg(perCallMicros(7, 200, [&] { sink = sink + cart.totalDescuentoMayoreo(); }), 0, 'f', 1));
    row("OfflineSyncService::buildDetalle, 200 lines", QStringLiteral("%1 us").arg(perCallMicros(7, 100, [&] {
        sink = sink + double(OfflineSyncService::buildDetalle(cart.items).size()); }), 0, 'f', 1));
    row("buildDetalle + compact JSON text, 200 lines", QStringLiteral("%1 us").arg(perCallMicros(7, 100, [&] {
        sink = sink + double(JsonUtil::dumpBytes(OfflineSyncService::buildDetalle(cart.items)).size()); }), 0, 'f', 1));

    // A queue run over 1,000 pending sales (5 lines each) against the fake
    // backend, on the real encrypted store.
    {
        Cart small;
        fillCart(small, 5);
        Json list = Json::array();
        for (int i = 0; i < 1000; ++i)
            list.push_back(salePayload(i, small));
        const QString queueText = JsonUtil::dump(list);

        FakeBackend backend;
        backend.start();
        DemoSales::install(backend);
        const QString base = backend.baseUrl();
        OfflineSyncService::setBaseUrlProvider([base] { return base; });

        std::vector<double> runMs, enqueueMs;
        long peakKb = -1, baseKb = -1;
        bool peakReset = false;
        for (int run = 0; run < 3; ++run) {
            QTemporaryDir dir;
            SecureStorage store(dir.path());
            Storage::setStore(&store);
            store.write(OfflineSyncService::kQueueKey, queueText);
            OfflineSyncService svc;

            // One more sale onto a queue of 1,000: a whole-list rewrite.
            QElapsedTimer t;
            t.start();
            svc.enqueuePendingVenta(salePayload(5000, small));
            enqueueMs.push_back(double(t.nsecsElapsed()) / 1e6);

            peakReset = resetPeak();
            baseKb = procStatusKb("VmRSS:");
            t.restart();
            QCoro::waitFor(svc.processPendingQueue());
            runMs.push_back(double(t.nsecsElapsed()) / 1e6);
            peakKb = std::max(peakKb, procStatusKb("VmHWM:"));
            if (!svc.getPendingQueue().empty())
                std::printf("warning: queue not empty after run\n");
            Storage::setStore(nullptr);
        }
        row("queue text, 1,000 sales of 5 lines", QStringLiteral("%1 KB").arg(queueText.toUtf8().size() / 1024));
        row("enqueue one sale onto 1,000 queued", QStringLiteral("%1 ms").arg(median(enqueueMs), 0, 'f', 1));
        row("queue run, 1,001 sales, fake backend on loopback", QStringLiteral("%1 ms").arg(median(runMs), 0, 'f', 0));
        row("  per sale", QStringLiteral("%1 ms").arg(median(runMs) / 1001, 0, 'f', 2));
        row(peakReset ? "  peak RSS during run (process, incl. fake backend)" : "  peak RSS of process (reset not allowed)",
            QStringLiteral("%1 MB").arg(double(peakKb) / 1024, 0, 'f', 1));
        row("  RSS before run", QStringLiteral("%1 MB").arg(double(baseKb) / 1024, 0, 'f', 1));
    }
    return sink < 0 ? 1 : 0;
}
