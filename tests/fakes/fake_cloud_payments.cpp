/*
 * Plays the payment service through three handlers installed on the backend. A start creates a
 * charge with a planned outcome and a running clock; no timer ends it. Instead _advance applies
 * the outcome once it is due, whenever a status read, a cancel or a count looks at the charge.
 * Scripted replies take the place of the state-based ones, but the request is recorded either way.
 */
#include "fake_cloud_payments.h"

#include <QUrl>

namespace {

// Approve and Decline share one text, so only the charge's approved flag tells them apart.
QString estadoOf(FakeCloudPayments::Outcome o)
{
    switch (o) {
    case FakeCloudPayments::Outcome::Approve:
    case FakeCloudPayments::Outcome::Decline:
        return QStringLiteral("COMPLETADO");
    case FakeCloudPayments::Outcome::CancelAtTerminal:
        return QStringLiteral("CANCELADO");
    case FakeCloudPayments::Outcome::Reject:
        return QStringLiteral("RECHAZADO");
    case FakeCloudPayments::Outcome::Pending:
        break;
    }
    return QStringLiteral("AT_TERMINAL");
}

// Any text other than these two counts as ended, including one a test invents through setState.
bool ended(const FakeCloudPayments::Charge &c)
{
    return c.estado != QLatin1String("AT_TERMINAL") && c.estado != QLatin1String("INFORMADO");
}

} // namespace

FakeCloudPayments::FakeCloudPayments(FakeBackend &backend, QObject *parent) : QObject(parent)
{
    // The handlers call into this object, so it must be alive whenever the backend serves one of
    // these routes.
    backend.on("POST", kIniciarPath, [this](const RecordedRequest &r) { return _onStart(r); });
    backend.on("GET", kEstadoPrefix + u'*', [this](const RecordedRequest &r) { return _onStatus(r); });
    backend.on("POST", kCancelarPrefix + u'*', [this](const RecordedRequest &r) { return _onCancel(r); });
}

void FakeCloudPayments::setOutcome(Outcome outcome, int afterMs)
{
    _outcome = outcome;
    _outcomeAfterMs = afterMs;
}

void FakeCloudPayments::setNextOutcome(Outcome outcome, int afterMs)
{
    _nextOutcome = std::make_pair(outcome, afterMs);
}

void FakeCloudPayments::setStart(Start start, const QString &message)
{
    _start = start;
    _startMessage = message;
}

void FakeCloudPayments::setNextTraceId(const QString &traceId)
{
    _nextTraceId = traceId;
}

// Also drops the planned outcome: a charge due to be approved at 500 ms and set to "AT_TERMINAL"
// before then stays there. With an unknown trace id, or no charges yet, nothing changes.
void FakeCloudPayments::setState(const QString &estado, bool approved, const QString &traceId)
{
    Charge *c = traceId.isEmpty() ? (_charges.isEmpty() ? nullptr : &_charges.last()) : _find(traceId);
    if (!c)
        return;
    c->estado = estado;
    c->approved = approved;
    c->outcome = Outcome::Pending; // what the test set stands
}

void FakeCloudPayments::queueStatusReplies(const QList<FakeReply> &replies)
{
    for (const FakeReply &r : replies)
        _statusReplies.push_back(r);
}

void FakeCloudPayments::setStatusFault(const FakeReply &reply)
{
    _statusFault = reply;
}

void FakeCloudPayments::queueCancelReplies(const QList<FakeReply> &replies)
{
    for (const FakeReply &r : replies)
        _cancelReplies.push_back(r);
}

const FakeCloudPayments::Charge *FakeCloudPayments::charge(const QString &traceId) const
{
    for (const Charge &c : _charges)
        if (c.traceId == traceId)
            return &c;
    return nullptr;
}

// The pointer is good only until the next start, since appending to _charges may move its
// elements.
FakeCloudPayments::Charge *FakeCloudPayments::_find(const QString &traceId)
{
    for (Charge &c : _charges)
        if (c.traceId == traceId)
            return &c;
    return nullptr;
}

QStringList FakeCloudPayments::cancelledTraceIds() const
{
    QStringList out;
    for (const RecordedRequest &r : _cancelRequests)
        out << traceIdOf(r, kCancelarPrefix);
    return out;
}

int FakeCloudPayments::approvedCharges()
{
    int n = 0;
    for (Charge &c : _charges) {
        // Brings the charge up to date first: one due at 200 ms and never polled still counts as
        // approved at 250 ms.
        _advance(c);
        n += c.approved ? 1 : 0;
    }
    return n;
}

int FakeCloudPayments::openCharges()
{
    int n = 0;
    for (Charge &c : _charges) {
        // A charge whose outcome is planned but not yet due counts as open.
        _advance(c);
        n += ended(c) ? 0 : 1;
    }
    return n;
}

// Charges, their own read and cancel counters and the trace id serial are kept, so numbering goes
// on.
void FakeCloudPayments::clearRecords()
{
    _startRequests.clear();
    _statusRequests.clear();
    _cancelRequests.clear();
}

// Cuts by length without checking, so the path must begin with prefix. For kEstadoPrefix, a path
// ending in "TRX%2D1" gives "TRX-1".
QString FakeCloudPayments::traceIdOf(const RecordedRequest &request, const QString &prefix)
{
    return QUrl::fromPercentEncoding(request.path.mid(prefix.size()).toUtf8());
}

void FakeCloudPayments::_advance(Charge &c)
{
    // With a delay of 0 the charge ends at the first look. An ended charge is never changed here,
    // so a cancel that came first outlasts a planned approval.
    if (c.outcome == Outcome::Pending || ended(c) || c.age.elapsed() < c.outcomeAfterMs)
        return;
    c.estado = estadoOf(c.outcome);
    c.approved = c.outcome == Outcome::Approve;
}

FakeReply FakeCloudPayments::_onStart(const RecordedRequest &req)
{
    _startRequests.append(req);
    // Refuse and NotJson return before a charge exists, so the next outcome and next trace id stay
    // reserved for a later start. The other modes all create a charge and differ only in the
    // answer.
    switch (_start) {
    case Start::Refuse:
        return FakeReply::json(422, Json {{"success", false}, {"message", _startMessage.toStdString()}});
    case Start::NotJson:
        return FakeReply::raw(502, "<html><body>Bad Gateway</body></html>");
    default:
        break;
    }
    Charge c;
    // A chosen id does not use up a number: TRX-1, then a custom id, then TRX-2.
    c.traceId = _nextTraceId.isEmpty() ? QStringLiteral("TRX-%1").arg(++_serial) : _nextTraceId;
    _nextTraceId.clear();
    c.startBody = req.json();
    const auto [outcome, after] = _nextOutcome.value_or(std::make_pair(_outcome, _outcomeAfterMs));
    _nextOutcome.reset();
    c.outcome = outcome;
    c.outcomeAfterMs = after;
    // The clock runs from the request, not from the answer, so a charge can be over before a held
    // or delayed start answer is sent.
    c.age.start();
    // Stored before the signal, so a slot on started can already look the charge up or change its
    // state.
    _charges.append(c);
    emit started(c.traceId);

    Json body = Json::object();
    body["success"] = true;
    // The charge is live at the service even though the client never learns its id.
    if (_start != Start::NoTrace)
        body["trace_id"] = c.traceId.toStdString();
    body["transaction_host_id"] = "HOST-1";
    body["terminal_id"] = JsonUtil::member(c.startBody, "terminal_id");
    body["gateway"] = JsonUtil::member(c.startBody, "gateway");
    body["estado"] = "INFORMADO";
    if (_start == Start::TextMonto)
        body["monto"] = JsonUtil::textForm(JsonUtil::member(c.startBody, "monto")).toStdString();
    else
        body["monto"] = JsonUtil::member(c.startBody, "monto");
    FakeReply reply = FakeReply::json(200, body);
    reply.held = _start == Start::Late;
    reply.delayMs = _startDelayMs;
    return reply;
}

// Queued replies come first, then the standing fault, then the charge's state, then 404. The
// charge's own statusReads grows only when its state is what answers, while the request list grows
// on every read.
FakeReply FakeCloudPayments::_onStatus(const RecordedRequest &req)
{
    _statusRequests.append(req);
    const QString traceId = traceIdOf(req, kEstadoPrefix);
    emit statusRead(traceId);
    FakeReply reply;
    if (!_statusReplies.empty()) {
        reply = _statusReplies.front();
        _statusReplies.pop_front();
    } else if (_statusFault) {
        reply = *_statusFault;
    } else if (Charge *c = _find(traceId)) {
        ++c->statusReads;
        _advance(*c);
        Json body = Json::object();
        body["success"] = true;
        body["trace_id"] = traceId.toStdString();
        body["estado"] = c->estado.toStdString();
        body["is_approved"] = c->approved;
        if (c->approved) {
            body["codigo_autorizacion"] = "A1B2C3";
            body["numero_operacion"] = "OP-778";
            body["ultimos_digitos"] = "4242";
            body["medio_pago"] = "credit";
        }
        reply = FakeReply::json(200, body);
    } else {
        reply = FakeReply::json(404, Json {{"success", false}, {"message", "Cobro no encontrado"}});
    }
    // Applies to scripted and fault replies too.
    if (_holdStatus)
        reply.held = true;
    return reply;
}

FakeReply FakeCloudPayments::_onCancel(const RecordedRequest &req)
{
    _cancelRequests.append(req);
    const QString traceId = traceIdOf(req, kCancelarPrefix);
    emit cancelled(traceId);
    Charge *c = _find(traceId);
    // Counted before any scripted reply is used, so a cancel that is made to fail still shows on
    // the charge.
    if (c)
        ++c->cancels;
    if (!_cancelReplies.empty()) {
        const FakeReply r = _cancelReplies.front();
        _cancelReplies.pop_front();
        return r;
    }
    if (!c)
        return FakeReply::json(404, Json {{"success", false}, {"message", "Cobro no encontrado"}});
    // An approval already due wins over the cancel, even if nobody has read it: with Approve after
    // 100 ms, a cancel at 150 ms gets 409, and one at 50 ms ends the charge as "CANCELADO".
    _advance(*c);
    if (c->estado == QLatin1String("COMPLETADO") && c->approved)
        return FakeReply::json(409, Json {{"success", false}, {"message", "El cobro ya fue aprobado"}});
    // A charge that ended without approval keeps its state and still answers success, so a
    // rejected one reports "RECHAZADO".
    if (!ended(*c)) {
        c->estado = QStringLiteral("CANCELADO");
        c->approved = false;
    }
    return FakeReply::json(200, Json {{"success", true}, {"estado", c->estado.toStdString()}});
}
