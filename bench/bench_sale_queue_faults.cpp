// Figures of the sale queue under faults: a few hundred paid sales, failures
// injected at random (500, a web page with status 200, dropped connections,
// replies that never come, a full store for short spells) and the kiosk
// process killed at random moments and started again. Prints table rows;
// exits 1 when a kept sale never reached the backend.
#include "offline_sync_service.h"
#include "sale_queue_fault_run.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

namespace {
void row(const QString &what, const QString &figure, const QString &aim = {})
{
    std::printf("| %s | %s | %s |\n", qPrintable(what), qPrintable(figure), qPrintable(aim));
}
} // namespace

int main(int argc, char **argv)
{
    if (SaleQueueFaultRun::isChild())
        return SaleQueueFaultRun::childMain(argc, argv);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const SaleQueueFaultRun::Figures f = SaleQueueFaultRun::run(300, 20260305u, dir.path());
    if (!f.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(f.error));
        return 1;
    }
    QStringList kinds;
    for (auto it = f.faults.constBegin(); it != f.faults.constEnd(); ++it)
        kinds << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    const QString what = QStringLiteral("sale queue under faults: ");
    row(what + QStringLiteral("sales (with a result before a kill; registered or queued)"),
        QStringLiteral("%1 (%2; %3)").arg(f.sales).arg(f.withResult).arg(f.kept));
    row(what + QStringLiteral("injected failures"), QStringLiteral("%1 (%2)").arg(f.faultCount()).arg(kinds.join(QStringLiteral(", "))));
    row(what + QStringLiteral("store-full spells"), QString::number(f.storeFullSpells));
    row(what + QStringLiteral("kills (SIGKILL) in starts"), QStringLiteral("%1 in %2").arg(f.kills).arg(f.starts));
    row(what + QStringLiteral("sales in flight at a kill that arrived (killed before their first attempt)"),
        QStringLiteral("%1 of %2 (%3)").arg(f.inFlightArrived).arg(f.inFlightAtKill).arg(f.inFlightBeforeFirstAttempt),
        QStringLiteral("all that were queued"));
    row(what + QStringLiteral("kept sales that never arrived"), QString::number(f.lostKept.size() + f.lostInFlight.size()),
        QStringLiteral("0"));
    row(what + QStringLiteral("copies of one sale at most"), QString::number(f.mostCopies));
    row(what + QStringLiteral("run time"), QStringLiteral("%1 s").arg(double(f.elapsedMs) / 1000.0, 0, 'f', 1));

    // A crash loop against a backend that keeps every sale and never
    // answers: the waits between attempts bound how often it sees one sale.
    QTemporaryDir lostDir;
    if (!lostDir.isValid())
        return 1;
    SaleQueueFaultRun::Options lost;
    lost.lostReplies = true;
    lost.minKills = 400;
    const SaleQueueFaultRun::Figures l = SaleQueueFaultRun::run(300, 20260306u, lostDir.path(), lost);
    if (!l.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(l.error));
        return 1;
    }
    const QString crash = QStringLiteral("sale queue, replies always lost: ");
    row(crash + QStringLiteral("sales; kills (SIGKILL) in starts"),
        QStringLiteral("%1; %2 in %3").arg(l.sales).arg(l.kills).arg(l.starts));
    // What the waits allow one sale in the run's time: its registration's
    // three attempts, one queue attempt after each wait, the final drain.
    // The kiosk's timing is shortened 375 times here (a 120 ms period), so
    // the run stands for many hours of a kiosk; the copies follow the time,
    // not the number of kills.
    const auto period = SaleQueueFaultRun::kChildQueueInterval;
    const auto ceiling = SaleQueueFaultRun::kChildCeilingPeriods * period;
    int allowed = 3 + 1;
    for (qint64 t = 0, n = 1; t <= l.elapsedMs; ++n, ++allowed)
        t += OfflineSyncService::retryWait(n, period, ceiling).count();
    row(crash + QStringLiteral("copies of one sale at most (what the waits allow in the run's %1 s)")
                    .arg(double(l.elapsedMs) / 1000.0, 0, 'f', 0),
        QStringLiteral("%1 (%2)").arg(l.mostCopies).arg(allowed));
    row(crash + QStringLiteral("kept sales that never arrived"), QString::number(l.lostKept.size() + l.lostInFlight.size()),
        QStringLiteral("0"));
    row(crash + QStringLiteral("run time"), QStringLiteral("%1 s").arg(double(l.elapsedMs) / 1000.0, 0, 'f', 1));
    return f.sound() && l.sound() ? 0 : 1;
}
