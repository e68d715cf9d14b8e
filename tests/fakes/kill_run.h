#pragma once
// One paid order killed for real, shared by its test and its benchmark.
//
// A kiosk process (the calling executable started again in a child mode,
// over a real on-disk store) pays an order by one route against peers served
// from the calling process over real sockets: the backend (registrations,
// cloud charges, cash confirmations), the cash machine's middleware, one
// kitchen printer and the receipt printer (the kiosk's simulated USB printer
// over TCP). At the chosen moment, seen from the peers, the process is sent
// SIGKILL; a new process on the same store then does the start-up's settling.
// The run reports what the peers got.
//
// main() of the executable: `if (KillRun::isChild()) return
// KillRun::childMain(argc, argv);` before anything else.
#include <QString>
#include <QStringList>
#include <chrono>

namespace KillRun {

enum class Route { Counter, CashMachine, Cloud };
enum class Moment {
    ApprovalRead, // the peer's answer that the charge is paid went out (cash, cloud)
    PaidQueued,   // the backend received the paid registration (queued before it is sent)
    FirstPrintJob, // the receipt printer took its first job
    SaleSent,     // the cash machine received the Sale (nothing paid yet)
};
const char *name(Route r);
const char *name(Moment m);

struct Outcome
{
    bool killed = false;        // the kill landed before the sale process ended by itself
    int paidSales = 0;          // sales the backend holds as paid (or to be paid at the counter)
    int paidCopies = 0;         // paid registrations received (a resend of one sale counts again)
    int receipts = 0;           // receipt jobs printed
    int kitchenTickets = 0;     // kitchen tickets printed
    int confirmations = 0;      // cash confirmations the backend received
    QStringList staffLines;     // what the start-up told staff
    QString error;              // the run itself went wrong
};

// workDir holds the store and the processes' logs (sale.log, start.log).
// holdPaidReply: the backend keeps the paid registration's answer until
// the kill, so that a kill "after the paid sale is queued" lands before any
// printing whatever the machine's speed (the tests); without it the sale
// runs on as it would (the sweep).
Outcome run(Route route, Moment moment, std::chrono::milliseconds after, const QString &workDir, bool holdPaidReply = false);

bool isChild();
int childMain(int argc, char **argv);

} // namespace KillRun
