// The whole order under faults on the cloud card and cash machine routes:
// each row is one route, one step, one fault (see fault_table_fixture.h for how a row runs and is
// judged). A new case is one row of fault_data().
//
// Rows that cannot apply:
//  - cloud × terminal unplugged: the card reader belongs to the cloud
//    service; the kiosk only sees the charge's state (declined, never ended);
//  - cloud × status poll × backend down: the charge's state and its paid
//    registration go to the same backend, so that is the result step's row;
//  - cloud × charge × killed: the start never reaches the cloud service in
//    this row; a kill once the charge's trace id is known is the status
//    poll's row (the next start settles the kept charge by its state);
//  - cash machine × charge × backend down: the sale with the machine needs
//    no backend;
//  - cash machine × status poll, other than the kill: the machine's state is
//    read from the middleware (its faults are the charge step's rows).
#include "fault_table_fixture.h"

using namespace FaultTable;

class TstFaultTableCloudCash : public QObject
{
    Q_OBJECT
private slots:
    void fault_data();
    void fault();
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
    row(cloud, Step::Registration, Fault::Killed, false, true);
    row(cloud, Step::Registration, Fault::StoreWriteFails, true, false);

    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::Malformed,
             Fault::TerminalDeclines, Fault::TerminalSilent})
        row(cloud, Step::Charge, f, false, false);
    // The start answers after its limit, the card taken meanwhile: cancel
    // refused, the state read, the approval completes the sale.
    row(cloud, Step::Charge, Fault::LateStart, true, false);

    for (Fault f : {Fault::Http500, Fault::Http401, Fault::NoReply, Fault::ReplyDropped, Fault::Malformed})
        row(cloud, Step::StatusPoll, f, true, false);
    // Killed while the terminal waits; the card is taken after the kill.
    row(cloud, Step::StatusPoll, Fault::Killed, true, true);

    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::ReplyLost,
             Fault::ReplyDropped, Fault::Malformed, Fault::Killed})
        row(cloud, Step::Result, f, true, true);
    row(cloud, Step::Result, Fault::StoreWriteFails, true, false);

    row(cloud, Step::Printing, Fault::ReceiptPrinterAbsent, true, false);
    row(cloud, Step::Printing, Fault::KitchenStationDead, true, false);
    row(cloud, Step::Printing, Fault::Killed, true, true);

    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::Malformed, Fault::Killed,
             Fault::StoreWriteFails})
        row(cloud, Step::QueueRun, f, true, true);
    const PayRoute cash = PayRoute::CashMachine;
    row(cash, Step::Registration, Fault::None, true, false);
    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::Malformed})
        row(cash, Step::Registration, f, false, false);
    row(cash, Step::Registration, Fault::Killed, false, true);
    // The machine: login refused (401) or unreadable, the sale refused (500)
    // or never answered, the money refused.
    for (Fault f : {Fault::Http401, Fault::Malformed, Fault::Http500, Fault::NoReply, Fault::TerminalDeclines})
        row(cash, Step::Charge, f, false, false);
    // Killed as the Sale reaches the machine: the next start finds the sale
    // still open and has the money given back.
    row(cash, Step::Charge, Fault::Killed, false, true);
    // Killed while the money goes in, the machine finishing "OK" meanwhile:
    // the next start registers it as paid once and prints it.
    row(cash, Step::StatusPoll, Fault::Killed, true, true);
    // Killed as the paid registration reaches the backend: the queue holds
    // it, so the next start neither settles it with the machine again (no
    // second receipt, no refund asked) nor loses it.
    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Http401, Fault::NoReply, Fault::ReplyLost, Fault::Malformed,
             Fault::Killed})
        row(cash, Step::Result, f, true, true);
    row(cash, Step::Result, Fault::StoreWriteFails, true, false);
    row(cash, Step::Printing, Fault::ReceiptPrinterAbsent, true, false);
    row(cash, Step::Printing, Fault::KitchenStationDead, true, false);
    for (Fault f : {Fault::BackendDown, Fault::Http500, Fault::Killed, Fault::StoreWriteFails})
        row(cash, Step::QueueRun, f, true, true);
}

void TstFaultTableCloudCash::fault()
{
    QFETCH(Row, row);
    runAndJudge(row);
}

QTEST_MAIN(TstFaultTableCloudCash)
#include "tst_fault_table_cloud_cash.moc"
