// The whole order under faults on the serial card terminal and at the
// counter: each row is one route, one step, one fault (see
// fault_table_fixture.h for how a row runs and is judged). A new case is one
// row of fault_table_data().
//
// Rows that cannot apply:
//  - counter × charge / result: nothing is charged at the kiosk and the
//    counter registers its order once, at its registration step;
//  - counter × kitchen station dead: a counter order's kitchen tickets wait
//    for the counter to take the payment, so none is printed here;
//  - counter × killed while printing: printing writes nothing to the store,
//    so the kill leaves what the killed-at-registration rows leave;
//  - terminal faults on the printing and queue steps: the terminal is done
//    with the order by then.
#include "fault_table_fixture.h"

using namespace FaultTable;

class TstFaultTableCardCounter : public QObject
{
    Q_OBJECT
private slots:
    void fault_data();
    void fault();
    void restartWithQueueAndActiveSale();
};

void TstFaultTableCardCounter::fault_data()
{
    QTest::addColumn<Row>("row");
    const PayRoute card = PayRoute::SerialCard;
    const PayRoute counter = PayRoute::Counter;
    //        route    step                fault                        charged restart
    row(card, Step::Registration, Fault::None, true, false);
    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::Malformed})
        row(card, Step::Registration, f, false, false);
    row(card, Step::Registration, Fault::Killed, false, true);
    row(card, Step::Registration, Fault::StoreWriteFails, true, false);

    row(card, Step::Charge, Fault::TerminalUnplugged, false, false);
    row(card, Step::Charge, Fault::TerminalSilent, false, false);
    row(card, Step::Charge, Fault::TerminalDeclines, false, false);
    row(card, Step::Charge, Fault::Killed, false, true);

    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::ReplyLost, Fault::Malformed,
             Fault::Killed})
        row(card, Step::Result, f, true, true);
    row(card, Step::Result, Fault::StoreWriteFails, true, false);

    row(card, Step::Printing, Fault::ReceiptPrinterAbsent, true, false);
    row(card, Step::Printing, Fault::KitchenStationDead, true, false);
    row(card, Step::Printing, Fault::Killed, true, true);

    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::Malformed, Fault::Killed,
             Fault::StoreWriteFails})
        row(card, Step::QueueRun, f, true, true);

    row(counter, Step::Registration, Fault::None, false, false);
    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::ReplyLost, Fault::Malformed,
             Fault::Killed})
        row(counter, Step::Registration, f, false, true);
    row(counter, Step::Registration, Fault::StoreWriteFails, false, false);
    row(counter, Step::Printing, Fault::ReceiptPrinterAbsent, false, false);
    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::Malformed, Fault::Killed,
             Fault::StoreWriteFails})
        row(counter, Step::QueueRun, f, false, true);
}

void TstFaultTableCardCounter::fault()
{
    QFETCH(Row, row);
    runAndJudge(row);
}

// Two paid card sales wait in the queue (their paid registrations met a 500)
// when the kiosk is killed during a third order's charge; the queue run after
// the start is killed again once the backend took the first sale. Each paid
// sale is registered once; the third order, never approved, is not paid; its
// active sale id survives both kills, and the next order registers that sale.
void TstFaultTableCardCounter::restartWithQueueAndActiveSale()
{
    Kiosk k;
    k.startSession();
    for (int n = 0; n < 2; ++n) {
        k.takeOrder({PayRoute::SerialCard, Step::Result, Fault::Http500, true, true});
        QVERIFY(!QTest::currentTestFailed());
        k.fillCart();
        k.storeOrderKeys();
    }
    QCOMPARE(k.queue().size(), size_t(2));
    QCOMPARE(k.ledger.withEstado(VentaEstado::AntesDeCobrar).size(), 2);

    k.takeOrder({PayRoute::SerialCard, Step::Charge, Fault::Killed, false, true});
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(k.hasSnapshot());
    k.restart();
    QCOMPARE(k.queue().size(), size_t(2));
    const QString active = k.store.values.value(OfflineSyncService::kVentaIdKey);
    QVERIFY2(!active.isEmpty(), "the active sale id was lost at the kill");
    QCOMPARE(k.ledger.sales.value(active.toLongLong()).estado, VentaEstado::AntesDeCobrar);

    // The queue run, killed once the backend kept the first sale.
    k.armed = {VentaEstado::Pagada, Fault::Killed, [&k] {
                   k.snapshotStore();
                   k.backend.stop();
               }};
    QCoro::waitFor(k.session->sync.processPendingQueue());
    k.armed = {};
    QVERIFY(k.hasSnapshot());
    QCOMPARE(k.ledger.withEstado(VentaEstado::Pagada).size(), 1);
    k.restart();
    QCOMPARE(k.queue().size(), size_t(2)); // the kill came before the run could store its progress
    QVERIFY(k.drainQueue());

    QList<Ledger::Sale> paid = k.ledger.withEstado(VentaEstado::Pagada);
    QCOMPARE(paid.size(), 2);
    for (const Ledger::Sale &s : paid) {
        QCOMPARE(JsonUtil::readInt(JsonUtil::member(s.body, "total")), k.expectedTotal);
        QCOMPARE(JsonUtil::dump(JsonUtil::member(s.body, "detalle")), JsonUtil::dump(k.expectedDetalle));
    }
    QVERIFY(k.ledger.sales.value(active.toLongLong()).estado != VentaEstado::Pagada);
    QCOMPARE(k.store.values.value(OfflineSyncService::kVentaIdKey), active);

    // The next order, the same customer's: it registers the sale of the
    // attempt the kill cut short, and pays it once.
    k.terminal.setSaleReply(FakeTerminal::SaleReply::Approve);
    k.fillCart();
    k.storeOrderKeys();
    k.takeOrder({PayRoute::SerialCard, Step::Registration, Fault::None, true, false});
    QVERIFY(!QTest::currentTestFailed());
    paid = k.ledger.withEstado(VentaEstado::Pagada);
    QCOMPARE(paid.size(), 3);
    QCOMPARE(k.ledger.sales.value(active.toLongLong()).estado, VentaEstado::Pagada);
    QVERIFY(k.queue().empty());
    QCOMPARE(k.receipts().size(), 3);
}

QTEST_MAIN(TstFaultTableCardCounter)
#include "tst_fault_table_card_counter.moc"
