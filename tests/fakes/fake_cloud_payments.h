#pragma once
// The backend's cloud card payments on a FakeBackend: charge start
// ("/api/v1/pagos/iniciar"), state ("/api/v1/pagos/estado/<trace id>") and
// cancel ("/api/v1/pagos/cancelar/<trace id>"), speaking the backend's own
// wire format.
//
// Each started charge gets a trace id and a state; a charge ends the way it
// is told (approved, declined, cancelled at the terminal, rejected) after a
// delay, or stays on the terminal until the test changes it. Faults are
// scripted per call: a refused or malformed start, a start that answers late
// (held until the test releases it), status answers that fail or come slowly,
// cancels that fail. A cancel of an approved charge is refused, as the
// backend does once the money was taken.
//
// Every call is recorded with its trace id, so a test reads the exchange
// from here: how many charges started, which were cancelled, how many
// status reads each got.
#include "fake_backend.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <deque>
#include <optional>

class FakeCloudPayments : public QObject
{
    Q_OBJECT
public:
    static inline const QString kIniciarPath = QStringLiteral("/api/v1/pagos/iniciar");
    static inline const QString kEstadoPrefix = QStringLiteral("/api/v1/pagos/estado/");
    static inline const QString kCancelarPrefix = QStringLiteral("/api/v1/pagos/cancelar/");

    // How a charge ends.
    enum class Outcome {
        Pending, // stays "AT_TERMINAL" until told otherwise
        Approve, // "COMPLETADO", approved
        Decline, // "COMPLETADO", not approved
        CancelAtTerminal, // "CANCELADO"
        Reject, // "RECHAZADO"
    };
    // How the next starts answer.
    enum class Start {
        Accept,
        Refuse, // 422 {"success":false,"message":...}
        NotJson, // 502 with an HTML page
        TextMonto, // 200, success, but "monto" as text
        NoTrace, // 200, success, no "trace_id"
        Late, // accepted, but the answer is held until releaseHeld()
    };

    struct Charge
    {
        QString traceId;
        Json startBody;
        QString estado = QStringLiteral("AT_TERMINAL");
        bool approved = false;
        Outcome outcome = Outcome::Pending;
        int outcomeAfterMs = 0;
        QElapsedTimer age;
        int statusReads = 0;
        int cancels = 0;
    };

    // Installs the three routes on backend (which should outlive this).
    explicit FakeCloudPayments(FakeBackend &backend, QObject *parent = nullptr);

    // ---- script -----------------------------------------------------------
    // The standing outcome of new charges, reached this long after the start.
    void setOutcome(Outcome outcome, int afterMs = 0);
    // The outcome of the next charge only; then the standing one again.
    void setNextOutcome(Outcome outcome, int afterMs = 0);
    // How starts answer from now on (Start::Late: each one held).
    void setStart(Start start, const QString &message = QStringLiteral("Terminal ocupado"));
    // The trace id the next charge gets (default "TRX-<n>").
    void setNextTraceId(const QString &traceId);
    // Changes a charge's state now (the latest charge when traceId is empty).
    void setState(const QString &estado, bool approved, const QString &traceId = QString());
    void approve(const QString &traceId = QString()) { setState(QStringLiteral("COMPLETADO"), true, traceId); }
    // The next status reads answer these replies instead of the state, in order.
    void queueStatusReplies(const QList<FakeReply> &replies);
    // From now on every status read answers this (cleared with clearStatusFault).
    void setStatusFault(const FakeReply &reply);
    void clearStatusFault() { _statusFault.reset(); }
    // The next cancels answer these replies (the state is left as it is).
    void queueCancelReplies(const QList<FakeReply> &replies);
    // Status answers that come only when the test releases them.
    void holdStatus(bool hold) { _holdStatus = hold; }
    // Accepted starts answer this long after the request (0: at once).
    void setStartDelay(int ms) { _startDelayMs = ms; }

    // ---- records ------------------------------------------------------------
    const QList<Charge> &charges() const { return _charges; }
    const Charge *charge(const QString &traceId) const;
    const Charge *latest() const { return _charges.isEmpty() ? nullptr : &_charges.last(); }
    int starts() const { return int(_startRequests.size()); }
    int statusReads() const { return int(_statusRequests.size()); }
    int cancels() const { return int(_cancelRequests.size()); }
    // Charges approved at the service: those that reached an approval by now,
    // read by the kiosk or not.
    int approvedCharges();
    // Charges still open on the terminal now (neither ended nor due to end).
    int openCharges();
    // The trace ids cancelled, in order, one per cancel request received.
    QStringList cancelledTraceIds() const;
    const QList<RecordedRequest> &startRequests() const { return _startRequests; }
    const QList<RecordedRequest> &statusRequests() const { return _statusRequests; }
    const QList<RecordedRequest> &cancelRequests() const { return _cancelRequests; }
    void clearRecords();

    // The trace id as the kiosk wrote it in the path, decoded.
    static QString traceIdOf(const RecordedRequest &request, const QString &prefix);

signals:
    void started(const QString &traceId);
    void statusRead(const QString &traceId);
    void cancelled(const QString &traceId);

private:
    FakeReply _onStart(const RecordedRequest &req);
    FakeReply _onStatus(const RecordedRequest &req);
    FakeReply _onCancel(const RecordedRequest &req);
    Charge *_find(const QString &traceId);
    void _advance(Charge &c);

    QList<Charge> _charges;
    Outcome _outcome = Outcome::Pending;
    int _outcomeAfterMs = 0;
    std::optional<std::pair<Outcome, int>> _nextOutcome;
    Start _start = Start::Accept;
    QString _startMessage;
    QString _nextTraceId;
    int _serial = 0;
    std::deque<FakeReply> _statusReplies;
    std::optional<FakeReply> _statusFault;
    std::deque<FakeReply> _cancelReplies;
    bool _holdStatus = false;
    int _startDelayMs = 0;
    QList<RecordedRequest> _startRequests;
    QList<RecordedRequest> _statusRequests;
    QList<RecordedRequest> _cancelRequests;
};
