#pragma once
// What a paid sale still owes once it is paid: the receipt with its voucher,
// each kitchen ticket and, for the cash machine, the confirmation to the
// backend. The kitchen's ticket is how a paid order gets made, so this is
// kept like money: a record stored under "prints_owed" before the paid sale
// goes into the sale queue, each mark cleared right after its job is handled
// (printed, or given up with its failure logged), and the next start prints
// and sends whatever a kill left owed, and logs it for staff.
//
// A record is known by its sale (route and sale id): the start-up's settling
// of an open charge, which registers the same sale again, finds the record
// the killed run stored and prints only what is still owed, never the whole
// sale a second time. Finished records stay a while for that reason.
#include "services/ticket_printer_service.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

// The cash machine's confirmation to the backend of a paid sale.
struct CashConfirmation
{
    std::optional<QString> operationId = std::nullopt;
    Json status = Json::object();
    long long deposited = 0;
    long long dispensed = 0;
    long long notDispensed = 0;
    std::optional<long long> transaccionId = std::nullopt;

    // From the machine's status of the finished sale; the operation named
    // there, else fallbackOperation; the backend's sale id as a number.
    static CashConfirmation fromStatus(const Json &status, const std::optional<QString> &fallbackOperation,
                                       const std::optional<QString> &ventaId);
};

namespace PrintsOwed {

inline const QString kStoreKey = QStringLiteral("prints_owed");

// A stand-in printer (the routes' tests): it takes the whole job, and every
// mark counts as handled once it returns.
using Printer = std::function<QCoro::Task<>(PaymentReceipt)>;
// The confirmation's sender; PaymentService's by default.
using Confirmer = std::function<QCoro::Task<bool>(CashConfirmation)>;

// The record's key for a route's sale ("card", "cloud", "cash", "counter").
// A sale without an id gets a key of its own.
QString keyFor(const QString &route, const std::optional<QString> &ventaId);

enum class Owe {
    Stored,    // written now
    Known,     // a record of this sale exists already (owed or finished); it is left as it is
    NotStored, // the store refused it
};
// Stores what the sale owes before its paid registration is queued.
Owe owe(const QString &key, const PaymentReceipt &job, std::optional<CashConfirmation> confirmation = std::nullopt);
bool has(const QString &key);
// The registration's reply, once known: a receipt still owed is printed with
// its folio and order number.
void setVenta(const QString &key, const SyncVentaResult &venta, const QString &ticketNumber);

// Prints what the record of `key` still owes of `job` (the whole job when
// there is no record; nothing when it is finished or already printing in this
// process), clearing each mark as its job is handled. Returns once every
// printer had its first try; a kitchen station retried in the background
// stays owed until it takes its ticket, and when its retries give up it stays
// owed for the next start and staff are told.
QCoro::Task<> print(QString key, PaymentReceipt job, Printer printer = {});
// Sends the confirmation unless the record says it went already; the mark is
// cleared once the backend accepts it. True when accepted (or sent before).
QCoro::Task<bool> confirm(QString key, CashConfirmation confirmation, Confirmer confirmer = {});

// The start-up: every record with something owed is printed and confirmed,
// and logged for staff. Returns how many records it found owed.
QCoro::Task<int> settleStored(Printer printer = {}, Confirmer confirmer = {});

// Records with something still owed (the administrator's view, tests).
int owedCount();

} // namespace PrintsOwed
