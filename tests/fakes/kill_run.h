#pragma once
// One paid order killed for real, shared by its tests and its benchmark.
//
// A kiosk process (the calling executable started again in a child mode,
// over a real on-disk store) pays an order by one route against peers served
// from the calling process over real sockets: the backend (registrations,
// cloud charges, cash confirmations), the cash machine's middleware, the
// card terminal (a pseudo-terminal whose slave side the child opens as its
// serial port), two kitchen printers and the receipt printer (the kiosk's
// simulated USB printer over TCP). At the chosen moment, seen from the
// peers, the process is sent SIGKILL; new processes on the same store then
// do the start-up's settling, one after the other. The run reports what the
// peers got and what the store holds at the end.
//
// main() of the executable: `if (KillRun::isChild()) return
// KillRun::childMain(argc, argv);` before anything else.
#include "platform/json_utils.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>

namespace KillRun {

enum class Route { Counter, CashMachine, Cloud, Card };
enum class Moment {
    ApprovalRead, // the charge is read as paid: the cash machine's or cloud
                  // service's answer went out, the terminal got the kiosk's ACK
    PaidQueued,   // the backend received the paid registration (queued before it is sent)
    FirstPrintJob, // the receipt printer took its first job
    SaleSent,     // the charge left: the card sale request, the cloud start, the cash Sale (nothing paid yet)
    Registration, // the backend received the registration before the charge
    StatusRead,   // the charge's state first read while it waits (the cloud card not yet taken, the cash going in)
    FirstKitchenTicket, // a kitchen printer took its first ticket
    KitchenRetry, // the payment is over while a kitchen station's ticket waits for
                  // its retry (the sale's log says both)
};
const char *name(Route r);
const char *name(Moment m);

// The order's total: two of $5990 at the kitchen, one $2500 at the bar.
constexpr long long kAmount = 5990 * 2 + 2500;

struct Plan
{
    Route route = Route::Counter;
    Moment moment = Moment::PaidQueued;
    std::chrono::milliseconds after {0};
    // The backend keeps the answer the moment waits for (the registration's,
    // the cloud start's) until the kill, so that the kill lands before what
    // follows it whatever the machine's speed (the tests); without it the
    // sale runs on as it would (the sweep).
    bool holdReply = false;
    // The paid registration is refused (500) while the sale runs, so the
    // sale waits in the queue and its process ends by itself; the kill
    // strikes the first start's queue run instead, as the backend receives
    // the paid registration (its answer held).
    bool queued = false;
    int starts = 1; // start-ups after the sale, one after the other (a queued plan has two at least)
    // Orders paid before the plan's own in the same process, their paid
    // registrations refused (500) so that they wait in the queue; as with a
    // queued plan, the first start's queue run is killed too.
    int ordersBefore = 0;
    // One more order (the same customer's) in a new process after the
    // starts, paid without a kill.
    bool nextOrder = false;
    // The bar's printer refuses connections until the kill and listens
    // after it; the sale's kitchen retries wait long, so that a kill at
    // KitchenRetry lands while the bar's ticket waits for one.
    bool barLate = false;
};

struct Sale
{
    long long id = 0;
    int estado = -1;
    Json body;
    int copies = 0; // registrations received for it
};

struct Outcome
{
    bool killed = false;        // the kill landed before the process ended by itself
    int paidSales = 0;          // sales the backend holds as paid (or to be paid at the counter)
    int paidCopies = 0;         // paid registrations received (a resend of one sale counts again)
    bool paidNamesSale = true;  // every paid card, cloud or cash registration carried its sale id
    QList<Sale> sales;          // the backend's books, by sale id
    int receipts = 0;           // receipt jobs printed
    QStringList receiptTexts;   // their text
    int kitchenTickets = 0;     // kitchen tickets printed, both stations
    QStringList kitchenTexts, barTexts; // each station's tickets, as text
    int confirmations = 0;      // cash confirmations the backend received
    int saleRequests = 0;       // "0200" sale requests the terminal received
    int terminalAcks = 0;       // ACKs of a reply the terminal received
    int cloudStarts = 0;        // charge starts that reached the cloud service
    int approvedCharges = 0, openCharges = 0; // the cloud service's charges
    QStringList cashSales, cashRefunds; // operation ids of the cash machine's Sale and CancelSale
    QStringList staffLines;     // what the start-ups told staff, all of them
    QList<QStringList> staffByStart; // the same, start by start
    QMap<QString, QString> store; // the store after the last process
    QList<QMap<QString, QString>> storeByStart; // the store after each start
    QString error;              // the run itself went wrong

    QList<Sale> withEstado(int estado) const;
    bool kitchenTwice() const { return kitchenTexts.size() > 1 || barTexts.size() > 1; }
    bool kitchenMissing() const { return kitchenTexts.isEmpty() || barTexts.isEmpty(); }
};

// The order's lines as its registrations carry them ("detalle").
Json orderDetalle();

// workDir holds the store and the processes' logs (sale.log, start.log,
// start2.log, ...).
Outcome run(const Plan &plan, const QString &workDir);
// The paid registration's answer held at PaidQueued (holdPaidReply).
Outcome run(Route route, Moment moment, std::chrono::milliseconds after, const QString &workDir, bool holdPaidReply = false);

bool isChild();
int childMain(int argc, char **argv);

} // namespace KillRun
