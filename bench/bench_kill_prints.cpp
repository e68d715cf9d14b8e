// Figures of paid orders whose kiosk process is killed for real: for each
// route and each moment (the approval read, the paid sale queued, the
// receipt's first job), kills at steps after that moment, each followed by a
// new process on the same store. Counts the paid orders left without their
// receipt or kitchen ticket after the next start (aim 0) and the tickets
// printed twice, with where. Exits 1 when an order is left without them.
//
// Options: --step MS (the step between kills, 25 by default; also
// BENCH_KILL_STEP_MS), --until MS (the last kill's delay, 150), --route NAME
// (counter, cash, cloud or card; every route when not given).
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
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    if (KillRun::isChild())
        return KillRun::childMain(argc, argv);
    QCoreApplication app(argc, argv);
    int step = qEnvironmentVariableIsSet("BENCH_KILL_STEP_MS") ? qEnvironmentVariableIntValue("BENCH_KILL_STEP_MS") : 25;
    int until = 150;
    QList<KRoute> routes {KRoute::Counter, KRoute::CashMachine, KRoute::Cloud, KRoute::Card};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString &option = args.at(i);
        const QString &value = args.at(i + 1);
        if (option == u"--step")
            step = value.toInt();
        else if (option == u"--until")
            until = value.toInt();
        else if (option == u"--route") {
            const QMap<QString, KRoute> byName {{QStringLiteral("counter"), KRoute::Counter},
                {QStringLiteral("cash"), KRoute::CashMachine}, {QStringLiteral("cloud"), KRoute::Cloud},
                {QStringLiteral("card"), KRoute::Card}};
            if (!byName.contains(value)) {
                std::fprintf(stderr, "unknown route %s (counter, cash, cloud, card)\n", qPrintable(value));
                return 2;
            }
            routes = {byName.value(value)};
        } else {
            std::fprintf(stderr, "unknown option %s (--step MS, --until MS, --route NAME)\n", qPrintable(option));
            return 2;
        }
    }
    if (step <= 0 || until < 0) {
        std::fprintf(stderr, "the step must be above 0 ms and the end at 0 ms or more\n");
        return 2;
    }
    std::printf("kills every %d ms from 0 to %d ms after each moment\n", step, until);
    bool sound = true;
    for (const KRoute route : routes) {
        int runs = 0, killed = 0, counterCopies = 0, unpaid = 0, missing = 0, twiceReceipt = 0, twiceKitchen = 0, errors = 0;
        QStringList where;
        for (const Moment moment : {Moment::ApprovalRead, Moment::PaidQueued, Moment::FirstPrintJob}) {
            if (route == KRoute::Counter && moment == Moment::ApprovalRead)
                continue; // nothing is charged at the counter
            for (int after = 0; after <= until; after += step) {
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
                // Each kitchen station gets its own ticket.
                const bool noKitchen = route != KRoute::Counter && o.kitchenMissing();
                if (o.receipts == 0 || noKitchen)
                    ++missing;
                const QString at = QStringLiteral("%1 +%2 ms").arg(QString::fromLatin1(KillRun::name(moment))).arg(after);
                if (o.receipts > 1) {
                    ++twiceReceipt;
                    where << QStringLiteral("receipt at ") + at;
                }
                if (o.kitchenTwice()) {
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
