#pragma once
// Sale registration with the backend ("/api/storeVenta2") and the local queue
// of registrations that failed ("pending_offline_sales"), sent again every
// 45 s.
//
// The queue is a JSON list in the secure store. Every change to it is one
// synchronous read-change-write of the store (never split by a wait), and a
// queue run merges its outcome into the list as stored at that moment, so a
// sale queued during a run is kept and a sale replaced during a run is not
// brought back. The run writes after its exchanges (and every few deliveries),
// so a crash at any moment leaves each sale either in the stored queue or
// already accepted by the backend; the backend may see a sale twice.
//
// A queued sale that the backend does not accept waits longer before each
// new attempt: the run's period after the first, doubling up to a ceiling.
// Each attempt is counted in the entry's "_sync_attempts" and its moment kept
// in "_last_attempt_at" before the sale is sent, so a kiosk that is killed
// again and again (or a backend that keeps sales but never answers) sees the
// same schedule across restarts instead of a resend at every start. A sale
// stays queued however many attempts fail.
//
// A registration that is queued on failure is written into the queue before
// its first attempt and taken out again when the backend accepts it, so a
// crash during its attempts (up to half a minute, with the customer already
// charged) leaves it in the queue to be sent at the next start. A queue run
// in the same process leaves such an entry alone while its registration is
// under way.
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class Cart;
class CartItems;

// How a registration ended.
enum class SyncVentaOutcome {
    Registered,       // the backend accepted it
    Queued,           // not accepted; kept in the local queue for later
    NotRegistered,    // not accepted, and not to be queued (first registrations)
    QueueWriteFailed, // not accepted, and the local queue could not be written:
                      // the sale exists nowhere but in the caller's hands
};

// The typed outcome of one registration.
struct SyncVentaResult
{
    bool success = false;
    std::optional<long long> ventaId;
    std::optional<long long> folioDte;
    std::optional<QString> linkPdf;
    QString modoImpresionDte = QStringLiteral("ticket_local");
    std::optional<QString> message;
    SyncVentaOutcome outcome = SyncVentaOutcome::NotRegistered;

    bool queued() const { return outcome == SyncVentaOutcome::Queued; }
};

// "estado" of a registration.
namespace VentaEstado {
constexpr int AntesDeCobrar = 9; // registered before charging
constexpr int Pagada = 0;        // paid
constexpr int PagoEnCaja = 8;    // to be paid at the counter
} // namespace VentaEstado

// "medio" of a final registration.
namespace VentaMedio {
constexpr int Tarjeta = 2;
constexpr int MaquinaEfectivo = 1;
} // namespace VentaMedio

// Which registration a payload is for; decides which keys it carries.
enum class VentaRoute {
    CardFirst,
    CardFinal,
    CloudFirst,
    CloudFinal,
    CashMachineFirst,
    CashMachineFinal,
    Counter,
};

// The keys each registration sends.
struct VentaRouteRule
{
    enum class Dte { Absent, CartType, Configured };
    bool first = false;           // before charging: "id" "" when none stored, never queued
    int estado = VentaEstado::AntesDeCobrar;
    std::optional<int> medio;     // final registrations only
    Dte tipoDte = Dte::Absent;
    bool propinaYReceptor = false; // "propina"/"receptor" when they apply
    bool traceId = false;          // cloud final only
    bool compradorVacio = false;   // "" instead of null when no name is stored
    bool enqueueOnFailure = false;
};

class OfflineSyncService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kQueueInterval{45000};
    static constexpr std::chrono::milliseconds kExchangeTimeout{10000};
    static constexpr std::chrono::milliseconds kFirstRetryDelay{1000};
    static constexpr std::chrono::milliseconds kSecondRetryDelay{2000};
    static constexpr int kAttempts = 3;
    // A long run stores its progress after this many exchanges, so that a
    // crash resends at most this many sales that already arrived.
    static constexpr int kCheckpointEvery = 50;
    // The longest wait between two attempts of one queued sale.
    static constexpr std::chrono::milliseconds kRetryCeiling{30 * 60 * 1000};

    static inline const QString kQueueKey = QStringLiteral("pending_offline_sales");
    static inline const QString kVentaIdKey = QStringLiteral("venta_id");

    static OfflineSyncService &instance();
    // Tests make their own instances; the application uses instance().
    explicit OfflineSyncService(QObject *parent = nullptr);

    // Schedules the periodic queue run; the first run comes after one period
    // (not at once: a kiosk that restarts again and again would otherwise
    // send its queue at every start).
    void init();

    // Registers a sale: adds "device_id"/"device_uuid", up to three attempts,
    // a 401 ends them and signs the kiosk out; with enqueueOnFailure the sale
    // is queued before the first attempt and stays queued unless the backend
    // accepts it (Queued), or, when the store could not take it before nor
    // after the attempts, the result says it was not kept (QueueWriteFailed).
    // onQueued runs once the queue holds the sale, before the first attempt
    // leaves: a caller's own record of the sale can go then, as a kill from
    // that moment on leaves the sale to the queue.
    QCoro::Task<SyncVentaResult> sendVenta(bool enqueueOnFailure, Json payload, std::function<void()> onQueued = {});
    // Builds the route's payload from the cart and the store and sends it,
    // queued on failure when the route's rule says so.
    QCoro::Task<SyncVentaResult> registerVenta(VentaRoute route, const Cart &cart,
                                               const std::optional<QString> &traceId = std::nullopt);

    // Appends the payload to the stored queue, replacing queued entries with
    // the same non-empty "id". false when the queue could not be written.
    bool enqueuePendingVenta(const Json &payload);
    // How many registrations are under way with their entry already queued.
    int registrationsInFlight() const { return int(_inFlight.size()); }
    // The stored queue, oldest first; elements that are not objects are left
    // out, unreadable text or a store that cannot be read gives an empty list.
    std::vector<Json> getPendingQueue() const;
    // One run over the stored queue: sends each entry whose wait is over;
    // returns at once when one is running.
    QCoro::Task<> processPendingQueue();
    bool isProcessing() const { return _busy; }

    // Deletes the stored "venta_id".
    QCoro::Task<> clearActiveVentaId();
    // Stores the id of a sale's first registration as the active sale id.
    static bool storeActiveVentaId(long long ventaId);
    static std::optional<QString> activeVentaId();
    // The order number printed and shown: the reply's id, else the stored
    // one, left-padded with "0" to 7 characters; "0000000" when none.
    static QString orderNumber(const SyncVentaResult &result);

    // One detail line per cart line, in the cart's order.
    static Json buildDetalle(const CartItems &items);
    static Json buildDetalle(const Json &items); // an object of line key to line

    static const VentaRouteRule &routeRule(VentaRoute route);
    static Json buildVentaPayload(VentaRoute route, const Cart &cart,
                                  const std::optional<QString> &traceId = std::nullopt);

    // The reply of an accepted registration; nullopt when the body is not a
    // JSON object.
    static std::optional<SyncVentaResult> readStoreVentaResponse(const QByteArray &body);

    // Seams for tests: shorter timings, another base address than
    // AppConfig::baseUrl, another reaction to a 401 than
    // AuthGuard::handleUnauthorized (an empty function restores the default).
    struct Timing
    {
        std::chrono::milliseconds queueInterval = kQueueInterval;
        std::chrono::milliseconds exchangeTimeout = kExchangeTimeout;
        std::chrono::milliseconds firstRetryDelay = kFirstRetryDelay;
        std::chrono::milliseconds secondRetryDelay = kSecondRetryDelay;
        int checkpointEvery = kCheckpointEvery;
        std::chrono::milliseconds retryCeiling = kRetryCeiling; // 0: every run sends every entry
        std::function<QDateTime()> clock; // UTC now; empty: the system clock
    };
    void setTiming(const Timing &timing) { _timing = timing; }
    const Timing &timing() const { return _timing; }
    static void setBaseUrlProvider(std::function<QString()> provider);

    // The wait after a queued sale's attempts-th failed attempt: none before
    // the first, then the period, doubling, at most the ceiling.
    static std::chrono::milliseconds retryWait(long long attempts, std::chrono::milliseconds period,
                                               std::chrono::milliseconds ceiling);
    // When a queued entry may be sent again (an invalid time: at once), read
    // from its "_sync_attempts" and "_last_attempt_at".
    static QDateTime nextAttemptAt(const Json &entry, std::chrono::milliseconds period,
                                   std::chrono::milliseconds ceiling);
    static void setUnauthorizedHandler(std::function<void()> handler);

signals:
    void queueRunFinished();

private:
    struct LoadedQueue
    {
        std::vector<Json> entries;
        std::optional<QString> damagedText; // stored text that could not be read whole
        // The store could not be read: what it holds is unknown, so nothing
        // may be written over it (_storeQueue refuses).
        bool readFailed = false;
    };
    LoadedQueue _loadQueue() const;
    QDateTime _now() const;
    bool _storeQueue(const std::vector<Json> &entries, const LoadedQueue &loaded);
    // Queues the payload; the stored entry's fingerprint, nullopt when the
    // queue could not be written.
    std::optional<QString> _enqueue(const Json &payload);
    // Takes the entry with this fingerprint out of the stored queue; true
    // when it is no longer stored.
    bool _removeEntry(const QString &fingerprint);

    // Fingerprints of the queued entries whose registration is under way.
    QSet<QString> _inFlight;
    // Fingerprints of stored entries the backend accepted that the store
    // refused to take out: not sent again by this process.
    QSet<QString> _delivered;

    QTimer _timer;
    Timing _timing;
    bool _busy = false;
};
