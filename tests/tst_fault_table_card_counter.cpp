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
//  - a kill of the kiosk at any step: those rows kill a process of its own
//    for real (tst_fault_table_killed_card_counter);
//  - terminal faults on the printing and queue steps: the terminal is done
//    with the order by then.
#include "fault_table_fixture.h"

#include "TestTrk.h"
#include "services/terminal_frame.h"

using namespace FaultTable;

class TstFaultTableCardCounter : public QObject
{
    Q_OBJECT
private slots:
    void fault_data();
    void fault();
    void retryWhileALateReplyMayCome_data();
    void retryWhileALateReplyMayCome();
    void testSaleNeverPaysACancelledOrder();
    void nextOrderWhileTheTerminalMayAnswer_data();
    void nextOrderWhileTheTerminalMayAnswer();
};

namespace {

// Opens the payment method screen over the cart and taps the route's button
// through the window; the payment screen it opens is on top then.
void openPayment(Kiosk &k, const QString &button)
{
    auto *page = new CashPage(k.cart, false);
    k.session->nav->push(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 10000);
    QVERIFY(Tap::tap(page->findChild<QWidget *>(button)));
}

// A card payment whose terminal stays silent, followed to the moment it
// listens for a late reply past its limit, on its error view.
QPointer<CardPaymentFlow> listeningCardPayment(Kiosk &k)
{
    k.terminal.setSaleReply(FakeTerminal::SaleReply::Silent);
    [&k] { QVERIFY(QCoro::waitFor(k.session->pos.connect(k.terminal.deviceInfo(), 115200))); }();
    openPayment(k, QStringLiteral("cashSerial"));
    auto *pago = qobject_cast<PagoPage *>(k.session->nav->top());
    if (!pago)
        return {};
    QPointer<CardPaymentFlow> flow = pago->flow();
    const bool listening = QTest::qWaitFor([&] { return flow && flow->isListeningLate(); }, TestWaits::kFloorMs);
    if (!listening)
        return {};
    [&] { QTRY_VERIFY(pago->findChild<QWidget *>(QStringLiteral("pagoErrorView"))->isVisible()); }();
    return flow;
}

QByteArray approvalFrame(qint64 amount)
{
    return QByteArray(1, TerminalBytes::ACK) + TerminalFrame::build(FakeTerminal::approvalText(amount));
}

} // namespace

// The card payment times out; the customer goes back ("Volver al pedido")
// and pays again, by card or by the cloud service, while the terminal may
// still answer. The retry waits; the late approval pays the order, and the
// retry charges nothing: one approval at the terminal, one paid sale, one
// receipt, no cloud charge.
void TstFaultTableCardCounter::retryWhileALateReplyMayCome_data()
{
    QTest::addColumn<QString>("retry");
    QTest::newRow("card again") << QStringLiteral("cashSerial");
    QTest::newRow("cloud card") << QStringLiteral("cashMercadoPago");
}

void TstFaultTableCardCounter::retryWhileALateReplyMayCome()
{
    QFETCH(QString, retry);
    Kiosk k;
    k.startSession();
    QPointer<CardPaymentFlow> first = listeningCardPayment(k);
    QVERIFY(first);
    auto *pago = k.session->nav->top();
    QVERIFY(Tap::tap(pago->findChild<QWidget *>(QStringLiteral("volverAlCarritoButton"))));
    QTRY_COMPARE(k.session->nav->top()->objectName(), QStringLiteral("CartStub"));

    k.terminal.setSaleReply(FakeTerminal::SaleReply::Approve);
    openPayment(k, retry);
    QPointer<PaymentFlow> second;
    if (auto *card = qobject_cast<PagoPage *>(k.session->nav->top()))
        second = card->flow();
    else if (auto *cloud = qobject_cast<PagoCloudPage *>(k.session->nav->top()))
        second = cloud->flow();
    QVERIFY(second);
    QCOMPARE(second->view(), PaymentFlow::View::Processing);
    QVERIFY(!second->hasStarted());
    QCOMPARE(k.terminal.framesWith(QStringLiteral("0200|")), 1);
    QCOMPARE(k.ledger.withEstado(VentaEstado::AntesDeCobrar).size(), 1);

    k.terminal.send(approvalFrame(k.expectedTotal));
    QTRY_VERIFY_WITH_TIMEOUT(!first && !second, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(TicketPrinterService::instance().kitchenRetriesPending(), 0, 30000);

    QCOMPARE(k.terminal.framesWith(QStringLiteral("0200|")), 1);
    QCOMPARE(k.backend.countTo(FakeCloudPayments::kIniciarPath), 0);
    QCOMPARE(k.ledger.withEstado(VentaEstado::AntesDeCobrar).size() + k.ledger.withEstado(VentaEstado::Pagada).size(), 1);
    QCOMPARE(k.ledger.withEstado(VentaEstado::Pagada).size(), 1);
    QCOMPARE(k.receipts().size(), 1);
    QCOMPARE(k.session->successes.size(), 1);
    QVERIFY(k.queue().empty());
}

// A card payment past its limit, its order cancelled ("Anular compra"); the
// device test screen's sale of $100 is approved. The test sale takes the
// terminal first: the cancelled order is never registered as paid, and no
// receipt prints.
void TstFaultTableCardCounter::testSaleNeverPaysACancelledOrder()
{
    Kiosk k;
    k.startSession();
    QPointer<CardPaymentFlow> first = listeningCardPayment(k);
    QVERIFY(first);
    QVERIFY(Tap::tap(k.session->nav->top()->findChild<QWidget *>(QStringLiteral("anularCompraButton"))));
    QTRY_VERIFY(k.session->nav->top()->inherits("HomePage"));

    k.terminal.setSaleReply(FakeTerminal::SaleReply::Approve);
    auto *test = new TestTrk(&k.session->pos);
    k.session->nav->push(test);
    QVERIFY(Tap::tap(test->findChild<QWidget *>(QStringLiteral("ventaButton"))));
    QTRY_COMPARE_WITH_TIMEOUT(k.terminal.framesWith(QStringLiteral("0200|100|")), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!first, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(k.terminal.acksReceived(), 1, 10000); // the test sale's reply was taken
    QTRY_COMPARE_WITH_TIMEOUT(k.session->sync.registrationsInFlight(), 0, 10000);
    QCOMPARE(k.ledger.withEstado(VentaEstado::Pagada).size(), 0);
    QVERIFY(k.queue().empty());
    QCOMPARE(k.receipts().size(), 0);
    QVERIFY(!k.store.values.contains(CardPaymentFlow::kSaleRecordKey));
}

// A card payment past its limit, its order cancelled ("Anular compra"); the
// next customer chooses the card terminal too. Its payment waits on its
// processing view, saying why, and writes no request while the terminal may
// still answer the first sale: the late approval pays the first order (its
// own sale, its amount), then the next order is charged and paid on its own.
// Or the next customer goes back and pays at the counter, which goes ahead
// at once; the late approval still pays the first order. On the peers'
// books: one approval per sale request, one paid sale per approval.
void TstFaultTableCardCounter::nextOrderWhileTheTerminalMayAnswer_data()
{
    QTest::addColumn<bool>("atCounter");
    QTest::newRow("waits, then the card") << false;
    QTest::newRow("goes back, the counter") << true;
}

void TstFaultTableCardCounter::nextOrderWhileTheTerminalMayAnswer()
{
    QFETCH(bool, atCounter);
    Kiosk k;
    k.startSession();
    QPointer<CardPaymentFlow> first = listeningCardPayment(k);
    QVERIFY(first);
    const QList<Ledger::Sale> firstSale = k.ledger.withEstado(VentaEstado::AntesDeCobrar);
    QCOMPARE(firstSale.size(), 1);
    QVERIFY(Tap::tap(k.session->nav->top()->findChild<QWidget *>(QStringLiteral("anularCompraButton"))));
    QTRY_VERIFY(k.session->nav->top()->inherits("HomePage"));

    // The next customer's order, by card.
    k.storeOrderKeys();
    k.terminal.setSaleReply(FakeTerminal::SaleReply::Approve);
    openPayment(k, QStringLiteral("cashSerial"));
    auto *pago = qobject_cast<PagoPage *>(k.session->nav->top());
    QVERIFY(pago);
    QPointer<CardPaymentFlow> second = pago->flow();
    auto *notice = pago->findChild<QLabel *>(QStringLiteral("pagoWaitNotice"));
    QTRY_VERIFY(notice && notice->isVisible());
    QCOMPARE(notice->text(), PaymentFlow::kTerminalFinishing);
    ScreenTest::shot(&k.session->window, QStringLiteral("fault_table_serial_card_next_order_waits"));
    QVERIFY(second && !second->hasStarted());
    QCOMPARE(k.terminal.framesWith(QStringLiteral("0200|")), 1);
    QCOMPARE(k.ledger.sales.size(), 1);

    if (atCounter) {
        QVERIFY(Tap::tap(pago->findChild<QWidget *>(QStringLiteral("pagoWaitBackButton"))));
        QTRY_VERIFY(qobject_cast<CashPage *>(k.session->nav->top()));
        QVERIFY(Tap::tap(k.session->nav->top()->findChild<QWidget *>(QStringLiteral("cashEfectivo"))));
        QTRY_COMPARE_WITH_TIMEOUT(k.ledger.withEstado(VentaEstado::PagoEnCaja).size(), 1, 20000);
        QVERIFY(first && first->isListeningLate()); // it went ahead while the terminal may answer
    }
    k.terminal.send(approvalFrame(k.expectedTotal));
    QTRY_VERIFY_WITH_TIMEOUT(!first && !second, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(PaymentFlowService::instance().flows().size(), 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(TicketPrinterService::instance().kitchenRetriesPending(), 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(k.session->sync.registrationsInFlight(), 0, 30000);

    const QList<Ledger::Sale> paid = k.ledger.withEstado(VentaEstado::Pagada);
    QCOMPARE(k.terminal.framesWith(QStringLiteral("0200|")), atCounter ? 1 : 2);
    QCOMPARE(k.terminal.acksReceived(), atCounter ? 1 : 2); // every approval acknowledged, once
    QCOMPARE(paid.size(), atCounter ? 1 : 2);
    QCOMPARE(paid.first().id, firstSale.first().id);
    QCOMPARE(paid.first().copies, 2); // its registration before the charge, then paid
    for (const Ledger::Sale &s : paid)
        QCOMPARE(JsonUtil::readInt(JsonUtil::member(s.body, "total")), k.expectedTotal);
    QCOMPARE(k.ledger.withEstado(VentaEstado::PagoEnCaja).size(), atCounter ? 1 : 0);
    QCOMPARE(k.receipts().size(), 2);
    QVERIFY(k.queue().empty());
    QVERIFY(!k.store.values.contains(CardPaymentFlow::kSaleRecordKey));
}

void TstFaultTableCardCounter::fault_data()
{
    QTest::addColumn<Row>("row");
    const PayRoute card = PayRoute::SerialCard;
    const PayRoute counter = PayRoute::Counter;
    //        route    step                fault                        charged restart
    row(card, Step::Registration, Fault::None, true, false);
    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::Malformed})
        row(card, Step::Registration, f, false, false);
    row(card, Step::Registration, Fault::StoreWriteFails, true, false);

    row(card, Step::Charge, Fault::TerminalUnplugged, false, false);
    row(card, Step::Charge, Fault::TerminalSilent, false, false);
    row(card, Step::Charge, Fault::TerminalDeclines, false, false);
    row(card, Step::Charge, Fault::ApprovalAtTheLimit, true, false);

    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::ReplyLost, Fault::Malformed})
        row(card, Step::Result, f, true, true);
    row(card, Step::Result, Fault::StoreWriteFails, true, false);

    row(card, Step::Printing, Fault::ReceiptPrinterAbsent, true, false);
    row(card, Step::Printing, Fault::KitchenStationDead, true, false);

    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::Malformed,
             Fault::StoreWriteFails})
        row(card, Step::QueueRun, f, true, true);

    row(counter, Step::Registration, Fault::None, false, false);
    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::ReplyLost, Fault::Malformed})
        row(counter, Step::Registration, f, false, true);
    row(counter, Step::Registration, Fault::StoreWriteFails, false, false);
    row(counter, Step::Printing, Fault::ReceiptPrinterAbsent, false, false);
    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::Malformed,
             Fault::StoreWriteFails})
        row(counter, Step::QueueRun, f, false, true);
}

void TstFaultTableCardCounter::fault()
{
    QFETCH(Row, row);
    runAndJudge(row);
}

QTEST_MAIN(TstFaultTableCardCounter)
#include "tst_fault_table_card_counter.moc"
