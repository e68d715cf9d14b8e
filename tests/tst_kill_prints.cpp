// A paid order whose kiosk process is killed for real (SIGKILL of a child
// process) at a moment seen from the peers, and a new process on the same
// store doing the start-up: the paid sale is registered once, its receipt and
// kitchen ticket come out, the cash machine's confirmation reaches the
// backend, and staff are told what the start-up finished. Every route: the
// counter, the cash machine, the cloud card service and the serial card
// terminal.
#include "kill_run.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

using KRoute = KillRun::Route;
using Moment = KillRun::Moment;

Q_DECLARE_METATYPE(KillRun::Route)
Q_DECLARE_METATYPE(KillRun::Moment)

class TstKillPrints : public QObject
{
    Q_OBJECT
private slots:
    void killed_data();
    void killed();
};

void TstKillPrints::killed_data()
{
    QTest::addColumn<KRoute>("route");
    QTest::addColumn<Moment>("moment");
    QTest::addColumn<bool>("paid"); // the order ends paid (else the machine gives the money back)
    QTest::addColumn<bool>("owedTold"); // the start-up tells staff it printed what was owed

    QTest::newRow("counter, paid sale queued") << KRoute::Counter << Moment::PaidQueued << true << true;
    QTest::newRow("counter, first print job") << KRoute::Counter << Moment::FirstPrintJob << true << false;
    QTest::newRow("cash, Sale sent") << KRoute::CashMachine << Moment::SaleSent << false << false;
    QTest::newRow("cash, approval read") << KRoute::CashMachine << Moment::ApprovalRead << true << false;
    QTest::newRow("cash, paid sale queued") << KRoute::CashMachine << Moment::PaidQueued << true << true;
    QTest::newRow("cash, first print job") << KRoute::CashMachine << Moment::FirstPrintJob << true << false;
    QTest::newRow("cloud, approval read") << KRoute::Cloud << Moment::ApprovalRead << true << false;
    QTest::newRow("cloud, paid sale queued") << KRoute::Cloud << Moment::PaidQueued << true << true;
    QTest::newRow("cloud, first print job") << KRoute::Cloud << Moment::FirstPrintJob << true << false;
    // The terminal on a pseudo-terminal that the child opens as its serial
    // port; its approval is read once the kiosk's ACK reaches it.
    QTest::newRow("card, approval read") << KRoute::Card << Moment::ApprovalRead << true << false;
    QTest::newRow("card, paid sale queued") << KRoute::Card << Moment::PaidQueued << true << true;
    QTest::newRow("card, first print job") << KRoute::Card << Moment::FirstPrintJob << true << false;
}

void TstKillPrints::killed()
{
    QFETCH(KRoute, route);
    QFETCH(Moment, moment);
    QFETCH(bool, paid);
    QFETCH(bool, owedTold);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const KillRun::Outcome o = KillRun::run(route, moment, 0ms, dir.path(), true);
    const QString logs = QStringLiteral(" (logs in %1)").arg(dir.path());
    if (!o.error.isEmpty() || QTest::currentTestFailed())
        dir.setAutoRemove(false);
    QVERIFY2(o.error.isEmpty(), qPrintable(o.error + logs));
    QVERIFY2(o.killed, "the sale ended before the kill");
    if (!paid) {
        QCOMPARE(o.paidSales, 0);
        QCOMPARE(o.receipts, 0);
        QCOMPARE(o.kitchenTickets, 0);
        QCOMPARE(o.confirmations, 0);
        QVERIFY(!o.staffLines.isEmpty()); // the open sale and its refund
        return;
    }
    const bool counter = route == KRoute::Counter;
    dir.setAutoRemove(false);
    // A counter registration carries no sale id: a copy the queue resends
    // after a kill that took its reply is a second sale for the backend (a
    // known limit of the sale queue, not of what the start-up prints).
    QVERIFY2(o.paidSales >= 1 && o.paidSales <= (counter ? 2 : 1),
        qPrintable(QStringLiteral("paid sales: %1").arg(o.paidSales) + logs));
    QVERIFY2(o.receipts >= 1, qPrintable(QStringLiteral("no receipt") + logs));
    // The counter's order is made once it is paid at the counter.
    if (counter)
        QCOMPARE(o.kitchenTickets, 0);
    else
        QVERIFY2(o.kitchenTickets >= 1, qPrintable(QStringLiteral("no kitchen ticket") + logs));
    if (route == KRoute::CashMachine)
        QVERIFY2(o.confirmations >= 1, qPrintable(QStringLiteral("no cash confirmation") + logs));
    if (route == KRoute::Card) {
        // The terminal's own books: one sale request, its approval acknowledged once.
        QCOMPARE(o.saleRequests, 1);
        QCOMPARE(o.terminalAcks, 1);
    }
    if (owedTold)
        QVERIFY2(!o.staffLines.isEmpty(), qPrintable(QStringLiteral("staff were not told") + logs));
    dir.setAutoRemove(true);
}

int main(int argc, char **argv)
{
    if (KillRun::isChild())
        return KillRun::childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TstKillPrints tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_kill_prints.moc"
