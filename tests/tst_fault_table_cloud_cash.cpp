// The whole order under faults on the cloud card and cash machine routes:
// each row is one route, one step, one fault (see fault_table_fixture.h for how a row runs and is
// judged). A new case is one row of fault_data().
//
// Rows that cannot apply:
//  - cloud × terminal unplugged: the card reader belongs to the cloud
//    service; the kiosk only sees the charge's state (declined, never ended);
//  - cloud × status poll × backend down: the charge's state and its paid
//    registration go to the same backend, so that is the result step's row;
//  - a kill of the kiosk at any step: those rows kill a process of its own
//    for real (tst_fault_table_killed_cloud_cash);
//  - cash machine × charge × backend down: the sale with the machine needs
//    no backend;
//  - cash machine × status poll, other than the kill: the machine's state is
//    read from the middleware (its faults are the charge step's rows).
#include "fault_table_fixture.h"
#include "services/prints_owed.h"

using namespace FaultTable;

class TstFaultTableCloudCash : public QObject
{
    Q_OBJECT
private slots:
    void fault_data();
    void fault();
    // Across routes: what one route has open holds the order on the others.
    void keptCashSaleThenRoute_data();
    void keptCashSaleThenRoute();
    void heldStartHoldsEveryRoute();
    void abandonedChargeSettledOnItsOwn();
};

void TstFaultTableCloudCash::fault_data()
{
    QTest::addColumn<Row>("row");
    const PayRoute cloud = PayRoute::CloudCard;
    //         step                fault                        charged restart
    // No charge starts before the first registration gives a sale id, so
    // a failed one charges nothing (the customer may try again).
    row(cloud, Step::Registration, Fault::None, true, false);
    for (Fault f : {Fault::Http500, Fault::Http401, Fault::NoReply, Fault::Malformed})
        row(cloud, Step::Registration, f, false, false);
    // Tried again once the backend is back: one charge, and one paid sale
    // however often its registration is resent.
    row(cloud, Step::Registration, Fault::FirstFailsPaidReplyLost, true, true);
    row(cloud, Step::Registration, Fault::BackendDown, false, false);
    // The start's record cannot be stored: no start leaves.
    row(cloud, Step::Registration, Fault::StoreWriteFails, false, false);

    for (Fault f : {Fault::Http500, Fault::Http401, Fault::Malformed, Fault::TerminalDeclines, Fault::TerminalSilent})
        row(cloud, Step::Charge, f, false, false);
    // The start left and no answer came (the connection dropped, the backend
    // went away, nothing within the late window): the
    // service may have made a charge the kiosk can neither read nor cancel,
    // so nothing is charged and the order waits for staff.
    for (Fault f : {Fault::ReplyDropped, Fault::BackendDown, Fault::NoReply})
        heldRow(Step::Charge, f, false);
    // The start answers after its limit, the card taken meanwhile: cancel
    // refused, the state read, the approval completes the sale.
    row(cloud, Step::Charge, Fault::LateStart, true, false);

    for (Fault f : {Fault::Http500, Fault::Http401, Fault::NoReply, Fault::ReplyDropped, Fault::Malformed})
        row(cloud, Step::StatusPoll, f, true, false);

    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::ReplyLost,
             Fault::ReplyDropped, Fault::Malformed})
        row(cloud, Step::Result, f, true, true);
    row(cloud, Step::Result, Fault::StoreWriteFails, true, false);

    row(cloud, Step::Printing, Fault::ReceiptPrinterAbsent, true, false);
    row(cloud, Step::Printing, Fault::KitchenStationDead, true, false);

    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::Malformed,
             Fault::StoreWriteFails})
        row(cloud, Step::QueueRun, f, true, true);
    const PayRoute cash = PayRoute::CashMachine;
    row(cash, Step::Registration, Fault::None, true, false);
    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::Malformed})
        row(cash, Step::Registration, f, false, false);
    // The machine: login refused (401) or unreadable, the sale refused (500)
    // or never answered, the money refused.
    for (Fault f : {Fault::Http401, Fault::Malformed, Fault::Http500, Fault::NoReply, Fault::TerminalDeclines})
        row(cash, Step::Charge, f, false, false);
    // The paid registration fails: the queue holds it, so the next start
    // neither settles it with the machine again (no second receipt, no
    // refund asked) nor loses it.
    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::ReplyLost, Fault::Malformed})
        row(cash, Step::Result, f, true, true);
    row(cash, Step::Result, Fault::StoreWriteFails, true, false);
    row(cash, Step::Printing, Fault::ReceiptPrinterAbsent, true, false);
    row(cash, Step::Printing, Fault::KitchenStationDead, true, false);
    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::StoreWriteFails})
        row(cash, Step::QueueRun, f, true, true);
}

void TstFaultTableCloudCash::fault()
{
    QFETCH(Row, row);
    runAndJudge(row);
}

// The order's cash sale is still open (the machine finished it "OK" while
// its refund was asked and never confirmed) when the customer pays the same
// order by another route: the route finds it paid and charges nothing.
void TstFaultTableCloudCash::keptCashSaleThenRoute_data()
{
    QTest::addColumn<int>("route");
    QTest::newRow("cloud card") << int(PayRoute::CloudCard);
    QTest::newRow("counter") << int(PayRoute::Counter);
    QTest::newRow("serial card") << int(PayRoute::SerialCard);
}

void TstFaultTableCloudCash::keptCashSaleThenRoute()
{
    QFETCH(int, route);
    Kiosk k;
    k.startSession();
    OpenCashSale open;
    open.operationId = QStringLiteral("261216101500");
    open.amount = k.expectedTotal;
    open.ventaId = QStringLiteral("640");
    Json paid = Json::object();
    paid["id"] = "640";
    paid["total"] = k.expectedTotal;
    paid["estado"] = VentaEstado::Pagada;
    paid["medio"] = 1;
    paid["detalle"] = k.expectedDetalle;
    open.paid = paid;
    open.order = Json {{"items", k.cart->items.toJson()}, {"tipo_dte", 39}, {"propina", 0}};
    open.refundAsked = true;
    QVERIFY(OpenPayments::instance().keepCashSale(open, PaymentFlowService::instance().orderEpoch()));
    k.machine.set(FakeCashMiddleware::kStatus,
        CashReply::ok(CashReply::sale("FINISHED", 15000, "OK", 520, 0, open.operationId.toLatin1())));

    k.takeOrder(Row {PayRoute(route), Step::Registration, Fault::None, false, false});
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(k.session->successes.size(), 1, 20000);
    // One sale, the cash one, paid once; nothing charged or sent again.
    QCOMPARE(k.ledger.withEstado(VentaEstado::Pagada).size(), 1);
    QCOMPARE(k.ledger.withEstado(VentaEstado::Pagada).first().id, 640);
    QCOMPARE(k.ledger.withEstado(VentaEstado::PagoEnCaja).size(), 0);
    QCOMPARE(k.cloud.starts(), 0);
    QCOMPARE(k.machine.countTo(FakeCashMiddleware::kCancel), 0); // a finished sale is not asked back again
    QCOMPARE(k.receipts().size(), 1);
    QVERIFY(!k.store.values.contains(CashSaleJournal::kKey));
}

// A cloud start that left and was never answered: its view offers no
// "Reintentar", only the way back, and a retry all the same (a stray press)
// and every other route charge nothing until staff mark it settled; then
// the order is paid once.
void TstFaultTableCloudCash::heldStartHoldsEveryRoute()
{
    Kiosk k;
    k.startSession();
    k.takeOrder(Row {PayRoute::CloudCard, Step::Charge, Fault::ReplyDropped, false, false, true});
    if (QTest::currentTestFailed())
        return;
    auto *page = qobject_cast<PagoCloudPage *>(k.session->nav->top());
    QVERIFY(page && page->flow());
    QCOMPARE(page->flow()->errorMessage().value_or(QString()), OpenPayments::kStartHeldMessage);
    QCoreApplication::processEvents();
    QVERIFY(!page->findChild<QWidget *>(QStringLiteral("cloudRetryButton"))->isVisible());
    QVERIFY(page->findChild<QWidget *>(QStringLiteral("cloudBackButton"))->isVisible());
    ScreenTest::shot(&k.session->window, QStringLiteral("cloud_held_start"));
    page->flow()->retry();
    QTRY_VERIFY(page->flow()->hasError() && page->flow()->charge() == CloudPaymentFlow::Charge::Unknown);
    QCOMPARE(page->flow()->errorMessage().value_or(QString()), OpenPayments::kStartHeldMessage);
    QVERIFY(!page->findChild<QWidget *>(QStringLiteral("cloudRetryButton"))->isVisible());
    QVERIFY(Tap::tap(page->findChild<QWidget *>(QStringLiteral("cloudBackButton"))));
    QTRY_VERIFY(!qobject_cast<PagoCloudPage *>(k.session->nav->top()));
    const int startsBefore = int(k.backend.countTo(FakeCloudPayments::kIniciarPath));
    const int registrations = int(k.backend.storeVentaBodies().size());

    for (PayRoute r : {PayRoute::Counter, PayRoute::CashMachine, PayRoute::SerialCard}) {
        k.takeOrder(Row {r, Step::Registration, Fault::None, false, false});
        if (QTest::currentTestFailed())
            return;
        // Its error view, and nothing sent to any peer (checked below).
        QVERIFY2(k.session->successes.isEmpty(), name(r));
    }
    QCOMPARE(int(k.backend.countTo(FakeCloudPayments::kIniciarPath)), startsBefore);
    QCOMPARE(int(k.backend.storeVentaBodies().size()), registrations); // nothing registered, nothing charged
    QCOMPARE(k.machine.countTo(FakeCashMiddleware::kSale), 0);

    // Staff checked the gateway: the held start is released, and the order is paid once.
    const QList<OpenPayments::Entry> open = OpenPayments::instance().entries();
    QCOMPARE(open.size(), 1);
    QVERIFY(OpenPayments::instance().markSettled(open.first().route, open.first().id));
    QVERIFY(k.store.values.value(OpenPayments::kCloudKey).isEmpty());
    k.takeOrder(Row {PayRoute::Counter, Step::Registration, Fault::None, false, false});
    QTRY_COMPARE_WITH_TIMEOUT(k.ledger.withEstado(VentaEstado::PagoEnCaja).size(), 1, 20000);
    QCOMPARE(k.ledger.withEstado(VentaEstado::Pagada).size(), 0);
}

// An order's charge left unknown ("Volver"), a new order paid at the
// counter, then the first charge approved at the terminal: the kept charge
// is settled on its own period and registered and printed, without waiting
// for another cloud payment.
void TstFaultTableCloudCash::abandonedChargeSettledOnItsOwn()
{
    Kiosk k;
    k.startSession();
    OpenPayments::instance().setPeriod(100ms);
    const auto restore = qScopeGuard([] { OpenPayments::instance().setPeriod(45s); });
    k.cloud.queueCancelReplies(QList<FakeReply>(400, FakeReply::json(500, Json::object())));
    k.takeOrder(Row {PayRoute::CloudCard, Step::Charge, Fault::TerminalSilent, false, false});
    if (QTest::currentTestFailed())
        return;
    auto *page = qobject_cast<PagoCloudPage *>(k.session->nav->top());
    QVERIFY(page && page->flow());
    QCOMPARE(page->flow()->charge(), CloudPaymentFlow::Charge::Unknown);
    const QString trace = page->flow()->traceId().value_or(QString());
    QVERIFY(!trace.isEmpty());
    QVERIFY(Tap::tap(page->findChild<QWidget *>(QStringLiteral("cloudBackButton"))));
    QTRY_VERIFY(k.session->nav->top() != page);

    // The next customer, another order, at the counter.
    PaymentFlowService::instance().beginNewOrder();
    k.storeOrderKeys();
    k.takeOrder(Row {PayRoute::Counter, Step::Registration, Fault::None, false, false});
    QTRY_COMPARE_WITH_TIMEOUT(k.ledger.withEstado(VentaEstado::PagoEnCaja).size(), 1, 20000);
    QCOMPARE(k.ledger.withEstado(VentaEstado::Pagada).size(), 0);

    k.cloud.approve(trace);
    QTRY_COMPARE_WITH_TIMEOUT(k.ledger.withEstado(VentaEstado::Pagada).size(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(k.receipts().size(), 2, 20000);
    QCOMPARE(k.cloud.approvedCharges(), 1);
    QTRY_VERIFY(k.store.values.value(OpenPayments::kCloudKey).isEmpty());
    QCOMPARE(k.cloud.starts(), 1);
    // Its kitchen tickets went out too: nothing is left owed to a printer.
    QTRY_COMPARE_WITH_TIMEOUT(PrintsOwed::owedCount(), 0, 20000);
}

QTEST_MAIN(TstFaultTableCloudCash)
#include "tst_fault_table_cloud_cash.moc"
