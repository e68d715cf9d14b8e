#pragma once
// Everything the kiosk has open with a peer for an order, in one place: the
// cloud charges the service may still approve (and the starts whose answer
// never came), the cash-machine sale that may hold the customer's money, and
// the card sale written to the terminal. Every payment route asks here
// before it charges (settleOrder): an order is never charged while an
// earlier charge of it, on any route, may still be approved, and an earlier
// charge found approved is that order's sale. The start-up, a periodic pass
// and the administrator screen settle what is left; screens only observe.
//
// Each record is in the store before its request leaves, under the keys the
// routes always used ("cloud_open_charges", "middlewareOpenSale"; the card
// flow keeps "tarjeta_venta_en_curso" itself and it is only read here), so a
// kiosk killed at any moment finds it at its next start.
#include "services/cash_machine_middleware.h"
#include "services/payment_flow.h"
#include "services/payment_receipts.h"
#include "services/payment_service.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

class OpenPayments : public QObject
{
    Q_OBJECT
public:
    static inline const QString kCloudKey = QStringLiteral("cloud_open_charges");
    static inline const QString kCashKey = CashSaleJournal::kKey;
    // Written and deleted by the card flow; read here for staff.
    static inline const QString kCardKey = QStringLiteral("tarjeta_venta_en_curso");
    // What a customer is told while a start that may have reached the cloud
    // service holds the order.
    static inline const QString kStartHeldMessage = QStringLiteral(
        "No se pudo confirmar el pago. Por favor no intente pagar de nuevo y llame al personal del local.");

    // How the records are settled; empty members take the process's services.
    struct Deps
    {
        OfflineSyncService *sync = nullptr;
        std::function<QCoro::Task<>(PaymentReceipt)> cloudPrint;
        std::function<QCoro::Task<>(PaymentReceipt)> cashPrint;
        // A cloud charge's state after its cancel: read this often, this far apart.
        int settleReads = 20;
        std::chrono::milliseconds settleRead {1500};
        CashMachineMiddleware::Timing cashTiming;
        CashMachineMiddleware::Clock cashClock;
        // The pass over the kept cloud charges, from the moment one is kept.
        std::chrono::milliseconds period {45000};
    };
    void setDeps(Deps deps);
    const Deps &deps() const { return _deps; }
    // Only the cloud or only the cash parts (each route's defaults set theirs).
    void setCloudDeps(OfflineSyncService *sync, std::function<QCoro::Task<>(PaymentReceipt)> print, int reads,
        std::chrono::milliseconds gap);
    void setCashDeps(OfflineSyncService *sync, std::function<QCoro::Task<>(PaymentReceipt)> print,
        CashMachineMiddleware::Timing timing, CashMachineMiddleware::Clock clock);
    void setPeriod(std::chrono::milliseconds period);

    // A cloud charge, or the start of one whose trace id is not known (yet).
    struct CloudCharge
    {
        QString traceId; // empty while the start has not named its charge
        QString intentId; // the start's own id, given before its request left
        std::optional<QString> ventaId;
        QString gateway;
        QString gatewayName;
        Json order; // the order's copy (orderToJson)
        quint64 epoch = 0; // the order of this run it belongs to; 0: none current
        // The kiosk read its approval: its paid sale went on from there.
        bool approved = false;
        long long amount = 0;
        QString started; // local time the start left, ISO
        QString state; // the last state known, for staff
        // The start may have reached the service and no answer named its
        // charge: nothing the kiosk can read or cancel. The order stays held
        // until staff settle it.
        bool held = false;
        bool hasTrace() const { return !traceId.isEmpty(); }
        QString key() const { return hasTrace() ? traceId : intentId; }
    };
    using Record = CloudCharge;

    // One open record as staff see it.
    struct Entry
    {
        enum class Route { Card, Cloud, CashMachine } route;
        QString id; // trace id, intent id, operation id, or the card sale's id
        std::optional<QString> ventaId;
        long long amount = 0;
        QString started;
        QString state;
    };
    static QString routeName(Entry::Route r);

    static OpenPayments &instance();

    // ---- cloud charges ----
    // Adds or replaces a charge (by trace id, or by intent id when the start
    // named none yet: the record then takes its trace id); false when the
    // store refused it (it is still kept for this run).
    bool keep(const CloudCharge &record);
    // The start's intent, stored before its request leaves: false when the
    // store refused it (no start may leave then).
    bool keepIntent(const CloudCharge &intent);
    void forget(const QString &key);
    // A start that may have reached the service and never named its charge.
    void holdStart(const QString &intentId, const QString &why);
    // A start that missed its limit: it is followed here until its answer
    // comes, however late; a charge it names is cancelled and read, and one
    // approved is registered as its order's sale.
    void watchLateStart(const QString &intentId, std::shared_ptr<LateChargeStart> late);
    QList<CloudCharge> records() const { return _records; }
    bool has(const QString &key) const;
    std::optional<CloudCharge> record(const QString &key) const;

    // A charge being settled by someone: others leave it alone meanwhile.
    // The keeper's own settlings claim with a token of each settling, so
    // that two of them never settle one charge at once.
    bool claim(const QString &traceId, const void *owner);
    void release(const QString &traceId, const void *owner);
    void releaseAll(const void *owner);

    // Reads the stored records again (a new run: none belongs to an order).
    void reload();
    // Every stored charge settled by its state (see settleRecord); skipEpoch:
    // the charges of that order are left to its own payment.
    QCoro::Task<> settleStored(bool reloadFirst = true, std::optional<quint64> skipEpoch = std::nullopt);
    // One charge settled: Paid once its paid sale is registered or queued
    // (and printed, unless the run that read the approval printed it),
    // Unknown while it may still be approved or is someone else's to settle.
    // A charge the keeper is settling already is not settled twice: this
    // call waits for that settling and gives its outcome.
    QCoro::Task<EarlierCharge> settleRecord(CloudCharge record);
    // The cancel's answer, then the charge's state read a bounded number of
    // times. Touches no record.
    struct ChargeOutcome
    {
        enum class Kind { Approved, Over, Unknown } kind = Kind::Unknown;
        PaymentStatusResult status;
    };
    static QCoro::Task<ChargeOutcome> settleCharge(QString traceId, int reads, std::chrono::milliseconds gap);

    static Json orderToJson(const PaymentOrder &order);
    static std::optional<PaymentOrder> orderFromJson(const Json &json);
    // The receipt's payment label of a cloud gateway.
    static QString cloudGatewayLabel(const QString &gateway, const QString &gatewayName);

    // ---- the cash machine's open sale ----
    // Written down before its Sale leaves, with the order it belongs to.
    bool keepCashSale(const OpenCashSale &sale, quint64 epoch);
    struct CashOutcome
    {
        bool settled = false; // no open sale is left
        bool paid = false; // it was registered as paid now
        SyncVentaResult venta;
        std::optional<QString> ventaId;
        std::optional<QString> operationId;
        std::optional<long long> lastDeposited;
    };
    // Settles the open sale with the machine (one at a time; a second call
    // waits for the one running).
    QCoro::Task<CashOutcome> settleCashSale();
    // What staff are told while an earlier cash sale may hold money.
    static QString refundNotConfirmed(std::optional<long long> inserted);
    static QString cashSaleOpen(const QString &operationId, std::optional<long long> inserted);
    // "0210|00|PAGO EN EFECTIVO  Recibido: $..  Vuelto: $..[  No entregado: $..]".
    static QString cashVoucherText(long long deposited, long long dispensed, long long notDispensed);

    // ---- every route ----
    // Every open record of that order settled, each with its peer: Paid when
    // one of them paid it, Unknown (with what the customer is told) while one
    // may still be approved.
    // cloudToo false: the cloud charges are left to the caller (the cloud
    // route settles its order's own on its screen), but for one the keeper
    // is settling right then: that settling is waited for. An order a
    // settled charge paid stays Paid for the rest of its time as the
    // current order.
    QCoro::Task<EarlierCharge> settleOrder(quint64 epoch, bool cloudToo = true);
    // The open records, for the administrator screen.
    QList<Entry> entries() const;
    // Staff checked the peer and settled the record themselves: it goes,
    // logged; no other key is touched. false when there is no such record.
    bool markSettled(Entry::Route route, const QString &id);

    // The kiosk's start: the cloud charges and the cash sale an earlier run
    // left are settled in the background; a start that never named its
    // charge is reported to staff. Gives the staff lines logged.
    QCoro::Task<QStringList> startUp();

signals:
    void changed();
    void cashSettled();
    // One of the keeper's settlings of a charge ended.
    void chargeSettled(const QString &traceId);

private:
    OpenPayments();
    bool _write();
    void _armPeriodic();
    QCoro::Task<> _periodicPass();
    QCoro::Task<> _followLateStart(QString intentId, std::shared_ptr<LateChargeStart> late);
    QCoro::Task<CashOutcome> _settleCashOnce();
    QCoro::Task<EarlierCharge> _settleClaimed(CloudCharge r);
    void _rememberPaid(const CloudCharge &r, const EarlierCharge &paid);

    // One settling of a charge by the keeper (its address is the claim's
    // owner), and its outcome once it ended, for whoever waited for it.
    struct Settling
    {
        std::optional<EarlierCharge> outcome;
    };

    Deps _deps;
    QList<CloudCharge> _records;
    QHash<QString, const void *> _claimed;
    QHash<QString, std::shared_ptr<Settling>> _settling; // by trace id
    // The orders of this run found paid by a charge the keeper settled (by
    // epoch): a route that asks after the record went is told so.
    QHash<quint64, EarlierCharge> _paidOrders;
    QTimer *_period = nullptr;
    bool _passRunning = false;
    bool _cashSettling = false;
    std::optional<CashOutcome> _cashLast;
    QString _cashOperation; // the open cash sale this run wrote
    quint64 _cashEpoch = 0; // and its order
};
