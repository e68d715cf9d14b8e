// The order on the serial card terminal and at the counter, its kiosk
// process killed for real at one step (see kill_table.h for how a row is
// judged), then started again on the same store.
#include "kill_table.h"

using namespace KillTable;

class TstFaultTableKilledCardCounter : public QObject
{
    Q_OBJECT
private slots:
    void killed_data();
    void killed();
    void chargeCutShortIsToldToStaffOnce();
};

void TstFaultTableKilledCardCounter::killed_data()
{
    QTest::addColumn<Row>("row");
    //                                                  route           moment                       charged
    row("card / registration before the charge", KRoute::Card, Moment::Registration, false);
    row("card / approval read (its ACK at the terminal)", KRoute::Card, Moment::ApprovalRead, true);
    row("card / paid sale queued", KRoute::Card, Moment::PaidQueued, true);
    row("card / first kitchen ticket", KRoute::Card, Moment::FirstKitchenTicket, true);
    queuedRow("card / queue run after the start", KRoute::Card);
    // The counter's registration is its paid sale ("paid sale queued");
    // its kitchen tickets wait for the counter, so no kitchen row.
    row("counter / registration", KRoute::Counter, Moment::PaidQueued, false);
    queuedRow("counter / queue run after the start", KRoute::Counter);
}

void TstFaultTableKilledCardCounter::killed()
{
    QFETCH(Row, row);
    runAndJudge(row);
}

// Killed while the terminal holds the sale (it never answers): the start
// tells staff the order and amount to check at the terminal, and the start
// after it tells nothing more; nothing is paid or printed.
void TstFaultTableKilledCardCounter::chargeCutShortIsToldToStaffOnce()
{
    Row r;
    r.plan.route = KRoute::Card;
    r.plan.moment = Moment::SaleSent;
    r.plan.starts = 2;
    KillRun::Outcome o;
    runAndJudge(r, &o);
    if (QTest::currentTestFailed())
        return;
    const QList<KillRun::Sale> before = o.withEstado(VentaEstado::AntesDeCobrar);
    QCOMPARE(before.size(), 1);
    QCOMPARE(o.saleRequests, 1);
    QCOMPARE(o.staffByStart.size(), 2);
    const QStringList told = o.staffByStart.at(0).filter(QStringLiteral("Venta con tarjeta sin resultado"));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("pedido %1").arg(before.first().id))
            && told.first().contains(QStringLiteral("$%1").arg(KillRun::kAmount)),
        qPrintable(told.first()));
    QVERIFY(o.staffByStart.at(1).filter(QStringLiteral("Venta con tarjeta")).isEmpty());
}

int main(int argc, char **argv)
{
    if (KillRun::isChild())
        return KillRun::childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TstFaultTableKilledCardCounter tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_fault_table_killed_card_counter.moc"
