// The order by the cloud card service and the cash machine, its kiosk
// process killed for real at one step (see kill_table.h for how a row is
// judged), then started again on the same store.
#include "kill_table.h"

using namespace KillTable;

class TstFaultTableKilledCloudCash : public QObject
{
    Q_OBJECT
private slots:
    void killed_data();
    void killed();
};

void TstFaultTableKilledCloudCash::killed_data()
{
    QTest::addColumn<Row>("row");
    //                                                  route               moment                   charged held
    // No charge starts before the first registration gives a sale id.
    row("cloud / registration before the charge", KRoute::Cloud, Moment::Registration, false);
    // Killed while the start is out: the service may have made a charge the
    // kiosk can neither read nor cancel, so the order waits for staff.
    row("cloud / start sent (held)", KRoute::Cloud, Moment::SaleSent, false, true);
    // Killed while the terminal waits; the card is taken after the kill and
    // the start settles the kept charge by its state.
    row("cloud / state read, card taken after the kill", KRoute::Cloud, Moment::StatusRead, true);
    row("cloud / approval read", KRoute::Cloud, Moment::ApprovalRead, true);
    row("cloud / paid sale queued", KRoute::Cloud, Moment::PaidQueued, true);
    row("cloud / first print job", KRoute::Cloud, Moment::FirstPrintJob, true);
    row("cloud / first kitchen ticket", KRoute::Cloud, Moment::FirstKitchenTicket, true);
    queuedRow("cloud / queue run after the start", KRoute::Cloud);

    row("cash / registration before the charge", KRoute::CashMachine, Moment::Registration, false);
    // Killed as the Sale reaches the machine: the start finds the sale open
    // and has the money given back.
    row("cash / Sale sent", KRoute::CashMachine, Moment::SaleSent, false);
    // Killed while the money goes in, the machine finishing "OK" meanwhile:
    // the start registers it paid once and prints it.
    row("cash / money going in", KRoute::CashMachine, Moment::StatusRead, true);
    // Killed as the machine's "OK" goes out: the start settles the sale
    // still open with the machine.
    row("cash / approval read", KRoute::CashMachine, Moment::ApprovalRead, true);
    row("cash / paid sale queued", KRoute::CashMachine, Moment::PaidQueued, true);
    row("cash / first print job", KRoute::CashMachine, Moment::FirstPrintJob, true);
    queuedRow("cash / queue run after the start", KRoute::CashMachine);
}

void TstFaultTableKilledCloudCash::killed()
{
    QFETCH(Row, row);
    runAndJudge(row);
}

int main(int argc, char **argv)
{
    if (KillRun::isChild())
        return KillRun::childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TstFaultTableKilledCloudCash tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_fault_table_killed_cloud_cash.moc"
