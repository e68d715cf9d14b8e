// Figures of paid orders whose kiosk process is killed for real: for each
// route and each moment (the approval read, the paid sale queued, the
// receipt's first job), kills at steps after that moment, each followed by a
// new process on the same store. Counts the paid orders left without their
// receipt or kitchen ticket after the next start (aim 0) and the tickets
// printed twice, with where. Exits 1 when an order is left without them.
#include "kill_run.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

using namespace std::chrono_literals;
using Moment = KillRun::Moment;
using KRoute = KillRun::Route;

namespace {
void row(const QString &what, const QString &figure, const QString &aim = {})
{
    std::printf("| %s | %s | %s |\n", qPrintable(what), qPrintable(figure), qPrintable(aim));
}
} // namespace

int main(int argc, char **argv)
{
    if (KillRun::isChild())
        return KillRun::childMain(argc, argv);
    QCoreApplication app(argc, argv);
    const int step = qEnvironmentVariableIsSet("BENCH_KILL_STEP_MS") ? qEnvironmentVariableIntValue("BENCH_KILL_STEP_MS") : 25;
    bool sound = true;
    for (const KRoute route : {KRoute::Counter, KRoute::CashMachine, KRoute::Cloud}) {
        int runs = 0, killed = 0, counterCopies = 0, unpaid = 0, missing = 0, twiceReceipt = 0, twiceKitchen = 0, errors = 0;
        QStringList where;
        for (const Moment moment : {Moment::ApprovalRead, Moment::PaidQueued, Moment::FirstPrintJob}) {
            if (route == KRoute::Counter && moment == Moment::ApprovalRead)
                continue; // nothing is charged at the counter
            for (int after = 0; after <= 150; after += step) {
                QTemporaryDir dir;
                const KillRun::Outcome o = KillRun::run(route, moment, std::chrono::milliseconds(after), dir.path());
                ++runs;
                if (!o.error.isEmpty()) {
                    ++errors;
                    std::fprintf(stderr, "%s, %s +%d ms: %s\n", KillRun::name(route), KillRun::name(moment), after,
                        qPrintable(o.error));
                    continue;
                }
                killed += o.killed ? 1 : 0;
                // A counter registration carries no sale id: a resend after
                // its reply was lost is a second sale (counted apart).
                if (route == KRoute::Counter && o.paidSales == 2)
                    ++counterCopies;
                else if (o.paidSales != 1) {
                    ++unpaid;
                    continue;
                }
                const bool noKitchen = route != KRoute::Counter && o.kitchenTickets == 0;
                if (o.receipts == 0 || noKitchen)
                    ++missing;
                const QString at = QStringLiteral("%1 +%2 ms").arg(QString::fromLatin1(KillRun::name(moment))).arg(after);
                if (o.receipts > 1) {
                    ++twiceReceipt;
                    where << QStringLiteral("receipt at ") + at;
                }
                if (o.kitchenTickets > 1) {
                    ++twiceKitchen;
                    where << QStringLiteral("kitchen at ") + at;
                }
            }
        }
        const QString what = QStringLiteral("kills of a paid order, %1: ").arg(QString::fromLatin1(KillRun::name(route)));
        row(what + QStringLiteral("runs (killed before it ended by itself)"), QStringLiteral("%1 (%2)").arg(runs).arg(killed));
        row(what + QStringLiteral("paid orders without receipt or kitchen ticket after the next start"),
            QString::number(missing), QStringLiteral("0"));
        row(what + QStringLiteral("orders not registered paid exactly once"), QString::number(unpaid), QStringLiteral("0"));
        row(what + QStringLiteral("printed twice: receipts, kitchen tickets"),
            QStringLiteral("%1, %2%3").arg(twiceReceipt).arg(twiceKitchen).arg(where.isEmpty() ? QString() : QStringLiteral(" (") + where.join(QStringLiteral("; ")) + u')'),
            QStringLiteral("as few as the kill's moment allows"));
        if (route == KRoute::Counter)
            row(what + QStringLiteral("counter sales registered twice (no sale id on the resend)"), QString::number(counterCopies),
                QStringLiteral("known limit of the sale queue"));
        if (errors)
            row(what + QStringLiteral("runs that went wrong"), QString::number(errors), QStringLiteral("0"));
        sound = sound && missing == 0 && unpaid == 0 && errors == 0;
    }
    return sound ? 0 : 1;
}
