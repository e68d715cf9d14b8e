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
    void restartWithQueueAndActiveSale();
};

void TstFaultTableKilledCardCounter::killed_data()
{
    QTest::addColumn<Row>("row");
    //                                                  route           moment                       charged
    row("card / registration before the charge", KRoute::Card, Moment::Registration, false);
    row("card / approval read (its ACK at the terminal)", KRoute::Card, Moment::ApprovalRead, true);
    row("card / paid sale queued", KRoute::Card, Moment::PaidQueued, true);
    row("card / first print job", KRoute::Card, Moment::FirstPrintJob, true);
    row("card / first kitchen ticket", KRoute::Card, Moment::FirstKitchenTicket, true);
    lateBarRow("card / kitchen ticket waiting for its retry", KRoute::Card);
    queuedRow("card / queue run after the start", KRoute::Card);
    // The counter's registration is its paid sale ("paid sale queued");
    // its kitchen tickets wait for the counter, so no kitchen row.
    row("counter / registration", KRoute::Counter, Moment::PaidQueued, false);
    row("counter / first print job", KRoute::Counter, Moment::FirstPrintJob, false);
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

// Two paid card sales wait in the queue (their paid registrations met a 500)
// when the kiosk is killed during a third order's charge; the queue run of
// the start after it is killed too, once the backend took the first sale.
// Each paid sale is registered once; the third order, never approved, is not
// paid; its active sale id survives both kills, and the next order (the
// same customer's) registers that sale and pays it once.
void TstFaultTableKilledCardCounter::restartWithQueueAndActiveSale()
{
    KillRun::Plan plan;
    plan.route = KRoute::Card;
    plan.moment = Moment::SaleSent;
    plan.ordersBefore = 2;
    plan.nextOrder = true;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    dir.setAutoRemove(false);
    const KillRun::Outcome o = KillRun::run(plan, dir.path());
    const QByteArray logs = QStringLiteral(" (logs in %1)").arg(dir.path()).toUtf8();
    QVERIFY2(o.error.isEmpty(), qPrintable(o.error + QString::fromUtf8(logs)));
    QVERIFY2(o.killed, "the process ended before the kill");
    QCOMPARE(o.storeByStart.size(), 2);
    // The kill came before the first start's queue run could store its progress.
    const std::optional<Json> queued = JsonUtil::parse(o.storeByStart.at(0).value(OfflineSyncService::kQueueKey));
    QVERIFY2(queued && queued->is_array() && queued->size() == 2, logs);
    const QString active = o.storeByStart.at(0).value(OfflineSyncService::kVentaIdKey);
    QVERIFY2(!active.isEmpty(), "the active sale id was lost at the kill" + logs);
    QCOMPARE(o.storeByStart.at(1).value(OfflineSyncService::kVentaIdKey), active);
    QVERIFY(emptyList(o.storeByStart.at(1).value(OfflineSyncService::kQueueKey)));

    const QList<KillRun::Sale> paid = o.withEstado(VentaEstado::Pagada);
    QCOMPARE(paid.size(), 3);
    const Json detalle = KillRun::orderDetalle();
    for (const KillRun::Sale &s : paid) {
        QCOMPARE(JsonUtil::readInt(JsonUtil::member(s.body, "total")), std::optional<long long>(KillRun::kAmount));
        QCOMPARE(JsonUtil::dump(JsonUtil::member(s.body, "detalle")), JsonUtil::dump(detalle));
    }
    bool activePaid = false;
    for (const KillRun::Sale &s : paid)
        activePaid = activePaid || QString::number(s.id) == active;
    QVERIFY2(activePaid, "the next order did not pay the sale the kill cut short");
    QCOMPARE(o.sales.size(), 3); // no sale registered for nothing
    QCOMPARE(o.saleRequests, 4);
    QCOMPARE(o.terminalAcks, 3);
    QVERIFY(emptyList(o.store.value(OfflineSyncService::kQueueKey)));
    QCOMPARE(o.receipts, 3);
    dir.setAutoRemove(true);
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
