/*
 * Registers sales with the backend over HTTP and keeps the ones that did not get through in a
 * queue in the local store. registerVenta turns the cart into a JSON payload by the rule of its
 * route; sendVenta queues it first where the rule asks for it, tries a few times and takes the
 * entry out again on success. Once init has started the timer, processPendingQueue resends what is
 * still queued, with growing waits per entry. Both paths change the queue only by a read, a change
 * and a write with no suspension between them, and know an entry by its full JSON text. The
 * _inFlight and _delivered sets, kept in memory and without a lock, stop one path from sending
 * what the other is handling or has delivered.
 */
#include "offline_sync_service.h"

#include "app_config.h"
#include "cart.h"
#include "utils/auth_guard.h"
#include "platform/http_client.h"
#include "platform/secure_storage.h"
#include "utils/precise_pause.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>
#include <QCoroTimer>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Joined to the base URL by plain concatenation in exchange, so the base URL must not end in a
// slash itself.
const QString kStorePath = QStringLiteral("/api/storeVenta2");
constexpr const char *kQueuedMessage = "Venta guardada en cola local para sincronizacion.";
constexpr const char *kNotRegisteredMessage = "No se pudo registrar la venta en el servidor.";
constexpr const char *kQueueFailedMessage =
    "No se pudo registrar la venta en el servidor ni guardarla en la cola local.";

QString defaultBaseUrl() { return AppConfig::baseUrl(); }
void defaultUnauthorized() { AuthGuard::handleUnauthorized(); }

// The static lives inside the function, so it is built at first use and does not depend on the
// initialisation order of other globals. Returning a reference lets the setter replace the
// function in place.
std::function<QString()> &baseUrlProvider()
{
    static std::function<QString()> provider = defaultBaseUrl;
    return provider;
}

std::function<void()> &unauthorizedHandler()
{
    static std::function<void()> handler = defaultUnauthorized;
    return handler;
}

// A value read as a decimal integer: an integer as it is, anything else by
// its text ("105" gives 105; "12.5", 12.5 and 105.0 give none).
std::optional<long long> decimalInt(const Json &v)
{
    if (v.is_null())
        return std::nullopt;
    if (v.is_number_integer())
        return JsonUtil::readInt(v);
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    const QString t = JsonUtil::textForm(v).trimmed();
    if (!digits.match(t).hasMatch())
        return std::nullopt;
    // The pattern accepts any number of digits, so the range is checked here: 99999999999999999999
    // does not fit 64 bits and gives none.
    bool ok = false;
    const long long n = t.toLongLong(&ok);
    return ok ? std::optional<long long>(n) : std::nullopt;
}

// A stored text read as a decimal integer.
std::optional<long long> decimalInt(const QString &text) { return decimalInt(Json(text.toStdString())); }

// How values are written into the sale's text fields ("cambios": "Salsa: BBQ"):
// texts as they are, lists as "[a, b]", maps as "{k: v}", null as "null".
QString displayText(const Json &v)
{
    // Lists and maps recurse, so nested values keep their brackets: {"Salsa": ["BBQ", "Ajo"]}
    // becomes "{Salsa: [BBQ, Ajo]}".
    switch (v.type()) {
    case Json::value_t::array: {
        QStringList parts;
        for (const Json &e : v)
            parts << displayText(e);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Json::value_t::object: {
        QStringList parts;
        for (auto it = v.begin(); it != v.end(); ++it)
            parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + displayText(it.value());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        return JsonUtil::textForm(v);
    }
}

// Catches null before displayText, which would write the word "null" into the sale's text field.
QString textOrEmpty(const Json &line, const char *key)
{
    const Json &v = JsonUtil::member(line, key);
    return v.is_null() ? QString() : displayText(v);
}

// "2026-12-15T19:42:27.123" local time, with three more digits of
// microseconds when they are not zero.
QString enqueuedAtNow()
{
    using namespace std::chrono;
    // Counted in whole microseconds and split below: 1500123456 gives the moment 1500123 ms, whose
    // text ends in ".123", and the rest 456 is added to make ".123456". A rest of 7 is padded to
    // "007", otherwise it would read as 700.
    const auto now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(now / 1000);
    QString text = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (const long long micros = now % 1000; micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

struct Credentials
{
    // Optional, so that a missing token leaves the authorization header out; for the two device
    // values an empty text means absent.
    std::optional<QString> token;
    QString deviceUuid;
    QString deviceId;
};

// Read anew for each registration and each queue run, so a new login counts from the next one on.
// The retries inside one registration keep the credentials it started with.
Credentials readCredentials()
{
    Credentials c;
    c.token = Storage::read(QStringLiteral("auth_token"));
    c.deviceUuid = Storage::readOr(QStringLiteral("device_uuid"));
    c.deviceId = Storage::readOr(QStringLiteral("device_id"));
    return c;
}

HttpHeaders headersFor(const Credentials &c)
{
    HttpHeaders h;
    if (c.token)
        h.append(qMakePair(QByteArray("authorization"), QByteArray("Bearer " + c.token->toUtf8())));
    h.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    h.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    if (!c.deviceUuid.isEmpty())
        h.append(qMakePair(QByteArray("X-Device-UUID"), QByteArray(c.deviceUuid.toUtf8())));
    if (!c.deviceId.isEmpty())
        h.append(qMakePair(QByteArray("X-Device-Id"), QByteArray(c.deviceId.toUtf8())));
    return h;
}

// Takes its arguments by value because a coroutine's reference parameters may dangle once it has
// suspended; the copies live in its frame. The base URL is asked for on each call, so a changed
// one already applies to the next attempt.
QCoro::Task<HttpResult> exchange(QByteArray body, HttpHeaders headers, std::chrono::milliseconds timeout)
{
    const QUrl url(baseUrlProvider()() + kStorePath);
    co_return co_await Http::post(url, headers, body, {.timeout = timeout});
}

// Looks at the status alone. The queue run also wants a JSON object in the body before it counts a
// sale as delivered.
bool accepted(const HttpResult &r) { return r.answered() && (r.status == 200 || r.status == 201); }

// The start of a reply body for the log, on one line.
QString bodyStart(const QByteArray &body, const Json &payload);

// What the log says about a sale: never the buyer's name, RUT or company.
QString saleSummary(const Json &payload)
{
    const Json &detalle = JsonUtil::member(payload, "detalle");
    return QStringLiteral("id=%1 total=%2 lineas=%3")
        .arg(JsonUtil::textForm(JsonUtil::member(payload, "id")),
             JsonUtil::textForm(JsonUtil::member(payload, "total")))
        .arg(detalle.is_array() ? int(detalle.size()) : 0);
}

// A reply body for the log, with any of the buyer's data that the backend
// may echo blanked out, and cut short.
QString redactedBody(const QByteArray &body, const Json &payload)
{
    QString text = QString::fromUtf8(body.left(2000));
    QStringList secrets;
    const auto add = [&secrets](const Json &v) {
        // Very short values are left out because the replacement ignores case and word limits: a
        // buyer called "Al" would turn "Total" into "Tot***".
        if (v.is_string() && v.get_ref<const std::string &>().size() >= 3)
            secrets << QString::fromStdString(v.get<std::string>());
    };
    add(JsonUtil::member(payload, "comprador"));
    const Json &receptor = JsonUtil::member(payload, "receptor");
    add(JsonUtil::member(receptor, "rut"));
    add(JsonUtil::member(receptor, "razon_social"));
    add(JsonUtil::member(receptor, "giro"));
    // Done before the cut to 500 characters: a name that the cut had split would no longer match
    // its full text and part of it would stay.
    for (const QString &s : secrets)
        text.replace(s, QStringLiteral("***"), Qt::CaseInsensitive);
    if (text.size() > 500)
        text = text.left(500) + QStringLiteral("...");
    return text;
}

QString bodyStart(const QByteArray &body, const Json &payload)
{
    // simplified() folds line breaks and runs of spaces into single spaces, which keeps the log
    // entry on one line. It comes after the blanking, since a name stored with double spaces would
    // not match the folded text.
    QString text = redactedBody(body.left(240), payload).simplified();
    if (text.size() > 120)
        text = text.left(120) + QStringLiteral("...");
    return text.isEmpty() ? QStringLiteral("(vacia)") : text;
}

// Chooses the message by outcome; whatever is not one of the two queue outcomes gets the plain
// "not registered" text. The sale id, folio and link keep their defaults.
SyncVentaResult failureResult(SyncVentaOutcome outcome)
{
    SyncVentaResult r;
    r.success = false;
    r.outcome = outcome;
    switch (outcome) {
    case SyncVentaOutcome::Queued:
        r.message = QString::fromUtf8(kQueuedMessage);
        break;
    case SyncVentaOutcome::QueueWriteFailed:
        r.message = QString::fromUtf8(kQueueFailedMessage);
        break;
    default:
        r.message = QString::fromUtf8(kNotRegisteredMessage);
        break;
    }
    return r;
}

} // namespace

// ---- instance, hooks --------------------------------------------------------

OfflineSyncService &OfflineSyncService::instance()
{
    // Never released: the queue timer must outlive every screen.
    static auto *s = new OfflineSyncService;
    return *s;
}

OfflineSyncService::OfflineSyncService(QObject *parent) : QObject(parent)
{
    // The returned task is dropped on purpose of the call form: a QCoro task starts at once and
    // runs on without an owner. A tick that comes while a run is still under way ends at the _busy
    // check.
    connect(&_timer, &QTimer::timeout, this, [this] { processPendingQueue(); });
}

void OfflineSyncService::setBaseUrlProvider(std::function<QString()> provider)
{
    // An empty function restores the default. Storing it as it is would make the next call throw
    // std::bad_function_call.
    baseUrlProvider() = provider ? std::move(provider) : std::function<QString()>(defaultBaseUrl);
}

void OfflineSyncService::setUnauthorizedHandler(std::function<void()> handler)
{
    unauthorizedHandler() = handler ? std::move(handler) : std::function<void()>(defaultUnauthorized);
}

void OfflineSyncService::init()
{
    // Calling init again restarts the wait from zero with the interval that _timing holds at that
    // moment; a later change to _timing.queueInterval reaches the timer only through another init.
    _timer.stop();
    _timer.setInterval(_timing.queueInterval);
    _timer.start(); // the first run at the first tick
    qDebug() << "[OfflineSyncService] Inicializado con intervalo de 45s";
}

QDateTime OfflineSyncService::_now() const
{
    // UTC, so that the moment written to "_last_attempt_at" carries its zone mark and reads back
    // as the same instant after a time zone change.
    return _timing.clock ? _timing.clock().toUTC() : QDateTime::currentDateTimeUtc();
}

std::chrono::milliseconds OfflineSyncService::retryWait(long long attempts, std::chrono::milliseconds period,
                                                        std::chrono::milliseconds ceiling)
{
    // No attempt yet means no wait, and a ceiling of zero or less turns waiting off.
    if (attempts <= 0 || ceiling.count() <= 0)
        return std::chrono::milliseconds{0};
    std::chrono::milliseconds wait = period;
    // Doubles once per attempt after the first and stops as soon as the ceiling is reached, so a
    // huge attempt count cannot overflow the duration. With a period of 45 s and a ceiling of 600
    // s, attempts 1 to 5 wait 45, 90, 180, 360 and 600 s; the fifth reaches 720 and is cut by the
    // min below.
    for (long long n = 1; n < attempts && wait < ceiling; ++n)
        wait *= 2;
    return std::min(wait, ceiling);
}

// Gives an invalid QDateTime for "no wait known": no counted attempt, or a last moment that is
// missing or unreadable. The queue run takes such an entry as due, so a spoiled stamp cannot hold
// a sale back.
QDateTime OfflineSyncService::nextAttemptAt(const Json &entry, std::chrono::milliseconds period,
                                            std::chrono::milliseconds ceiling)
{
    const long long attempts = JsonUtil::readCount(JsonUtil::member(entry, "_sync_attempts")).value_or(0);
    const Json &last = JsonUtil::member(entry, "_last_attempt_at");
    if (attempts <= 0 || !last.is_string())
        return {};
    const QDateTime at = QDateTime::fromString(QString::fromStdString(last.get<std::string>()), Qt::ISODateWithMs);
    if (!at.isValid())
        return {};
    return at.addMSecs(retryWait(attempts, period, ceiling).count());
}

// ---- registration -------------------------------------------------------------

std::optional<SyncVentaResult> OfflineSyncService::readStoreVentaResponse(const QByteArray &body)
{
    // Gives none for a body that is not a JSON object, which sendVenta treats as a failed attempt
    // and the queue run as not delivered. An object without "venta_id" still counts as registered,
    // with the id left empty.
    const auto parsed = JsonUtil::parse(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json &o = *parsed;
    const Json &dteValue = JsonUtil::member(o, "dte");
    const Json dte = dteValue.is_object() ? dteValue : Json::object();
    // The top-level value wins and the one inside "dte" fills in when it is null. The references
    // it returns point into o and dte, so both must outlive their use.
    const auto withFallback = [&](const char *key, const char *dteKey) -> const Json & {
        const Json &v = JsonUtil::member(o, key);
        return v.is_null() ? JsonUtil::member(dte, dteKey) : v;
    };

    SyncVentaResult r;
    r.success = true;
    r.outcome = SyncVentaOutcome::Registered;
    r.ventaId = decimalInt(JsonUtil::member(o, "venta_id"));
    // For example, {"folio_dte": null, "dte": {"folio": "105"}} gives 105. A folio that is not a
    // whole number gives none and does not turn the reply into a failure.
    r.folioDte = decimalInt(withFallback("folio_dte", "folio"));
    const Json &link = withFallback("link_pdf", "link_pdf");
    if (!link.is_null())
        r.linkPdf = JsonUtil::textForm(link);
    const Json &modo = withFallback("modo_impresion_dte", "modo_impresion_dte");
    if (!modo.is_null())
        r.modoImpresionDte = JsonUtil::textForm(modo);
    return r;
}

// A QCoro task runs inside the call up to its first co_await, so the credentials are read and the
// sale is queued, with onQueued called, before the caller gets the task back. onQueued is called
// only when that early write worked.
QCoro::Task<SyncVentaResult> OfflineSyncService::sendVenta(bool enqueueOnFailure, Json payload,
                                                           std::function<void()> onQueued)
{
    const Credentials creds = readCredentials();
    // Goes into the payload only when the stored id is a whole number. Another text, such as
    // "caja-2", is still sent in the X-Device-Id header.
    if (const auto id = decimalInt(creds.deviceId); id && !creds.deviceId.isEmpty())
        payload["device_id"] = *id;
    if (!creds.deviceUuid.isEmpty())
        payload["device_uuid"] = creds.deviceUuid.toStdString();

    // Serialised once, so each attempt sends the same bytes. The queue's own fields are added to a
    // copy in _enqueue and so do not appear here, while the device fields set above are queued
    // along with the sale.
    const QByteArray body = JsonUtil::dumpBytes(payload);
    qDebug().noquote() << "[OfflineSyncService] Enviando venta a API:" << saleSummary(payload);
    const HttpHeaders headers = headersFor(creds);
    const Timing timing = _timing;

    // A sale that is queued on failure is in the queue before its first
    // attempt: a crash during the attempts must not lose it. When the queue
    // cannot be written now, the sale is still sent; it is queued at the end
    // if it fails and the store takes it then.
    std::optional<QString> kept;
    if (enqueueOnFailure) {
        kept = _enqueue(payload);
        if (kept) {
            // Must happen before the first co_await. From there on the event loop can start a
            // queue run, which would find the new entry with no attempts counted and send the same
            // sale a second time.
            _inFlight.insert(*kept);
            if (onQueued)
                onQueued();
        } else
            qCritical().noquote() << QStringLiteral("[OfflineSyncService] No se pudo guardar la venta en la cola local antes de "
                                                    "enviarla; se envia igual (%1)")
                                         .arg(saleSummary(payload));
    }
    // The service may be destroyed while an exchange or a pause is awaited, so members are reached
    // through self after that. The guard releases the entry on each way out, also when the
    // coroutine is destroyed while suspended.
    QPointer<OfflineSyncService> self(this);
    auto release = qScopeGuard([self, kept] {
        if (self && kept)
            self->_inFlight.remove(*kept);
    });

    // Ends early on success or on a 401. Another status, a transport error or a 200 without a JSON
    // object uses up one attempt; the first pause differs from the later ones, and none follows
    // the last attempt.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const HttpResult r = co_await exchange(body, headers, timing.exchangeTimeout);
        if (r.answered()) {
            qDebug().noquote() << "[OfflineSyncService] Intento" << attempt << "- Status:" << r.status;
            if (r.status == 200 || r.status == 201) {
                if (auto result = readStoreVentaResponse(r.body)) {
                    // When the entry cannot be taken out, the sale is still reported as
                    // registered. Its fingerprint goes into _delivered, where the next queue run
                    // finds it and retries only the removal.
                    if (kept && self && !self->_removeEntry(*kept)) {
                        // The backend has it: this process never sends the
                        // entry again, and takes it out once the store lets it.
                        self->_delivered.insert(*kept);
                        qWarning().noquote() << QStringLiteral("[OfflineSyncService] Venta registrada, pero no se pudo "
                                                               "quitar de la cola local; no se reenvia en esta ejecucion (%1)")
                                                    .arg(saleSummary(payload));
                    }
                    co_return *result;
                }
                qDebug().noquote() << "[OfflineSyncService] Intento" << attempt
                                   << "excepcion: la respuesta no es un objeto JSON";
            } else if (r.status == 401) {
                qDebug() << "[OfflineSyncService] Error 401 Unauthorized. Token expirado o invalido.";
                // Retrying is pointless here because the headers were built once and would carry
                // the same token. A sale queued beforehand stays in the queue, and a later run
                // sends it with the credentials stored by then.
                unauthorizedHandler()();
                break;
            } else {
                qDebug().noquote() << "[OfflineSyncService] Intento" << attempt << "fallido con status"
                                   << QString::number(r.status) + QStringLiteral(":") << redactedBody(r.body, payload);
            }
        } else {
            qDebug().noquote() << "[OfflineSyncService] Intento" << attempt << "excepcion:" << r.describe();
        }
        if (attempt < kAttempts)
            co_await precisePause(attempt == 1 ? timing.firstRetryDelay : timing.secondRetryDelay);
    }

    if (!enqueueOnFailure)
        co_return failureResult(SyncVentaOutcome::NotRegistered);
    if (kept) {
        // Already in the queue since before the first attempt; from now on
        // the queue runs send it.
        qDebug().noquote() << "[OfflineSyncService] Venta queda en cola local para sincronizacion:" << saleSummary(payload);
        co_return failureResult(SyncVentaOutcome::Queued);
    }
    // Reached only when the early write failed. The store gets a second chance now, and this entry
    // is not in _inFlight, so the next queue run may send it.
    if (self && self->enqueuePendingVenta(payload))
        co_return failureResult(SyncVentaOutcome::Queued);
    qCritical().noquote() << "[OfflineSyncService] VENTA NO REGISTRADA Y NO ENCOLADA:" << saleSummary(payload);
    co_return failureResult(SyncVentaOutcome::QueueWriteFailed);
}

// The cart and the trace id are used up before the call returns, so the caller may change or drop
// them while the task is still running. The route decides both what the payload holds and whether
// a failed sale is queued.
QCoro::Task<SyncVentaResult> OfflineSyncService::registerVenta(VentaRoute route, const Cart &cart,
                                                               const std::optional<QString> &traceId)
{
    // Not a coroutine: the payload is built now, while the cart is at hand.
    return sendVenta(routeRule(route).enqueueOnFailure, buildVentaPayload(route, cart, traceId));
}

// ---- queue ------------------------------------------------------------------------

OfflineSyncService::LoadedQueue OfflineSyncService::_loadQueue() const
{
    // Tells four cases apart for the later write: entries read, nothing stored (an empty queue), a
    // failed read (readFailed, which forbids writing) and a text that is wholly or partly unusable
    // (damagedText, which must be set aside before writing).
    LoadedQueue q;
    // A failed read is not an empty queue: writing after it would replace
    // every queued sale with the one being written.
    const StoreRead stored = Storage::readChecked(kQueueKey);
    if (stored.failed()) {
        qCritical() << "[OfflineSyncService] Error al leer cola offline: el almacen no se pudo leer; la cola no se toca";
        q.readFailed = true;
        return q;
    }
    const QString text = stored.found() ? stored.value : QString();
    if (text.isEmpty())
        return q;
    const auto parsed = JsonUtil::parse(text);
    if (!parsed || !parsed->is_array()) {
        qDebug() << "[OfflineSyncService] Error al leer cola offline: el texto guardado no es una lista JSON";
        q.damagedText = text;
        return q;
    }
    int skipped = 0;
    // One bad element does not cost the others: [{"id": 1}, 5] gives one entry, while the whole
    // original text goes into damagedText so that the 5 is kept as well.
    for (const Json &e : *parsed) {
        if (e.is_object())
            q.entries.push_back(e);
        else
            ++skipped;
    }
    if (skipped > 0) {
        qDebug() << "[OfflineSyncService] Error al leer cola offline:" << skipped << "elementos no son objetos";
        q.damagedText = text;
    }
    return q;
}

// Takes the load that the entries were derived from, because its state decides whether the stored
// text may be replaced. The early returns leave the queue key untouched.
bool OfflineSyncService::_storeQueue(const std::vector<Json> &entries, const LoadedQueue &loaded)
{
    if (loaded.readFailed)
        return false; // logged by _loadQueue
    if (loaded.damagedText) {
        // Keep what could not be read before writing over it, under a key
        // of its own (never over an earlier set-aside of the same moment).
        const QString base = kQueueKey + QStringLiteral("_damaged_") + QString::number(QDateTime::currentMSecsSinceEpoch());
        QString aside = base;
        // A key whose read fails counts as taken, just like one that holds something, so neither
        // is written over. The plain name and then the suffixes _1 to _20 are tried, 21 names in
        // all, before giving up.
        for (int n = 1; Storage::readChecked(aside).status != StoreRead::Status::Absent; ++n) {
            if (n > 20) {
                qWarning() << "[OfflineSyncService] no se encontro clave libre para apartar la cola danada; no se sobrescribe";
                return false;
            }
            aside = base + QLatin1Char('_') + QString::number(n);
        }
        // The copy must be stored before the queue key is replaced; if it fails, the damaged text
        // stays where it is and the caller's change is refused.
        if (!Storage::write(aside, *loaded.damagedText)) {
            qWarning() << "[OfflineSyncService] no se pudo apartar la cola danada; no se sobrescribe";
            return false;
        }
        qWarning().noquote() << "[OfflineSyncService] cola danada apartada en" << aside;
    }
    // Starting from an explicit array makes an emptied queue read "[]", which _loadQueue accepts
    // as a list with no entries.
    Json list = Json::array();
    for (const Json &e : entries)
        list.push_back(e);
    return Storage::write(kQueueKey, JsonUtil::dump(list));
}

// An empty result does not prove that nothing is queued: a failed read and a wholly unusable text
// give one too.
std::vector<Json> OfflineSyncService::getPendingQueue() const { return _loadQueue().entries; }

bool OfflineSyncService::enqueuePendingVenta(const Json &payload) { return _enqueue(payload).has_value(); }

// Puts the sale at the end of the queue and returns the text that identifies its entry, or none
// when the write was refused. An earlier entry with the same id is replaced, so a sale queued
// twice is held once.
std::optional<QString> OfflineSyncService::_enqueue(const Json &payload)
{
    // One synchronous read-change-write: nothing else touches the queue
    // between the read and the write.
    LoadedQueue loaded = _loadQueue();
    const Json &idValue = JsonUtil::member(payload, "id");
    const QString id = idValue.is_null() ? QString() : JsonUtil::textForm(idValue);
    std::vector<Json> entries;
    entries.reserve(loaded.entries.size() + 1);
    for (Json &e : loaded.entries) {
        const Json &eid = JsonUtil::member(e, "id");
        // Ids are compared as text, so 57 and "57" are the same sale. A null or empty id matches
        // nothing: sales that have no id yet are all kept, side by side.
        if (!id.isEmpty() && !eid.is_null() && JsonUtil::textForm(eid) == id)
            continue;
        entries.push_back(std::move(e));
    }
    Json entry = payload.is_object() ? payload : Json::object();
    entry["_enqueued_at"] = enqueuedAtNow().toStdString();
    // Starting at zero makes the entry due at the next run, even if it replaces one that had been
    // waiting after several failures.
    entry["_sync_attempts"] = 0;
    // The entry as it will read back from the store (a stored real number
    // reads back as the same text).
    const QString fingerprint = JsonUtil::dump(JsonUtil::parse(JsonUtil::dumpBytes(entry)).value_or(entry));
    // The fingerprint has to be taken before this move. It covers the whole entry, including
    // "_enqueued_at", which is what tells two queueings of the same sale apart.
    entries.push_back(std::move(entry));
    if (!_storeQueue(entries, loaded)) {
        qCritical().noquote() << QStringLiteral("[OfflineSyncService] Error al encolar venta: no se pudo escribir la cola (%1)")
                                     .arg(saleSummary(payload));
        return std::nullopt;
    }
    qDebug() << "[OfflineSyncService] Venta encolada localmente. Total en cola:" << entries.size();
    return fingerprint;
}

// True means that the entry is no longer stored. Only the first entry with exactly this text is
// dropped, so a newer queueing of the same sale, with its own "_enqueued_at", stays.
bool OfflineSyncService::_removeEntry(const QString &fingerprint)
{
    const LoadedQueue loaded = _loadQueue();
    if (loaded.readFailed)
        return false; // still stored as far as anyone knows
    std::vector<Json> entries;
    entries.reserve(loaded.entries.size());
    bool found = false;
    for (const Json &e : loaded.entries) {
        if (!found && JsonUtil::dump(e) == fingerprint) {
            found = true;
            continue;
        }
        entries.push_back(e);
    }
    // Gone already (replaced by a later queueing of the same sale): nothing to write.
    if (!found)
        return true;
    return _storeQueue(entries, loaded);
}

QCoro::Task<> OfflineSyncService::processPendingQueue()
{
    // Checked and set before any suspension, so two runs cannot overlap and send the same entries
    // twice.
    if (_busy)
        co_return;
    _busy = true;
    QPointer<OfflineSyncService> self(this);
    // Fires on each exit from here on, so listeners get queueRunFinished even for an empty queue,
    // but not for a call turned away above.
    auto clearBusy = qScopeGuard([self] {
        if (!self)
            return;
        self->_busy = false;
        emit self->queueRunFinished();
    });

    // A queue that cannot be read sends nothing and changes nothing (logged).
    std::vector<Json> snapshot = _loadQueue().entries;
    if (snapshot.empty())
        co_return;
    const Timing timing = _timing;
    // One moment serves the whole run: the wait checks and the stamps of all its entries use the
    // start of the run, however long the exchanges take.
    const QDateTime now = _now();
    const std::chrono::milliseconds ceiling = timing.retryCeiling;

    // Pending has no result yet, Delivered is to leave the store, Failed had an unsuccessful
    // attempt, and Settled needs nothing more from the store. This vector and the ones below run
    // parallel to snapshot and share its index.
    enum class Fate { Pending, Delivered, Failed, Settled };
    std::vector<Fate> fate(snapshot.size(), Fate::Pending);
    std::vector<QString> fingerprint(snapshot.size());
    // Entries whose registration is still under way in this process are left
    // to it; so is one whose registration ends while the run goes on. An
    // entry still waiting after a failed attempt is left for a later run.
    std::vector<bool> leftAlone(snapshot.size(), false);
    std::vector<bool> waiting(snapshot.size(), false);
    // Whether the entry's attempt was counted in the store before sending.
    std::vector<bool> counted(snapshot.size(), false);
    // Entries this process knows the backend took (the store refused to take
    // them out then): never sent again, only taken out.
    std::vector<bool> knownDelivered(snapshot.size(), false);
    size_t due = 0;
    size_t toTakeOut = 0;
    for (size_t i = 0; i < snapshot.size(); ++i) {
        fingerprint[i] = JsonUtil::dump(snapshot[i]);
        knownDelivered[i] = _delivered.contains(fingerprint[i]);
        if (knownDelivered[i]) {
            ++toTakeOut;
            continue;
        }
        // Kept from the start of the run: an entry whose registration ends in the meantime may
        // already have been delivered, although the snapshot still holds it.
        leftAlone[i] = _inFlight.contains(fingerprint[i]);
        // With an interval of 45 s and a ceiling above 90 s, an entry tried twice is next due 90 s
        // after its last attempt.
        const QDateTime next = nextAttemptAt(snapshot[i], timing.queueInterval, ceiling);
        // A next attempt further away than the ceiling can only come from a
        // clock that was set back: the entry is due.
        waiting[i] = next.isValid() && now < next && now.msecsTo(next) <= ceiling.count();
        if (!leftAlone[i] && !waiting[i])
            ++due;
    }
    // Entries that only need taking out are reason enough to go on, since removing them takes no
    // exchange.
    if (due == 0 && toTakeOut == 0)
        co_return;
    qDebug().noquote() << "[OfflineSyncService] Procesando cola offline:" << due << "ventas pendientes..."
                       << "(" + QString::number(snapshot.size() - due) + " en espera)";

    // Each attempt is counted before its sale goes out: a kill during the
    // exchanges, or replies that never come back, still leave the count and
    // the moment stored, so the next start waits as this run would have.
    {
        QHash<QString, size_t> stamp;
        std::vector<Json> stamped(snapshot.size());
        const std::string at = now.toString(Qt::ISODateWithMs).toStdString();
        for (size_t i = 0; i < snapshot.size(); ++i) {
            if (leftAlone[i] || waiting[i] || knownDelivered[i])
                continue;
            stamped[i] = snapshot[i];
            stamped[i]["_sync_attempts"] =
                JsonUtil::readCount(JsonUtil::member(snapshot[i], "_sync_attempts")).value_or(0) + 1;
            stamped[i]["_last_attempt_at"] = at;
            // Two entries with identical text share one key, and the later index stays in the map.
            // One stored copy then gets the stamp, and the other keeps its old text and is counted
            // by settle after a failure.
            stamp.insert(fingerprint[i], i);
        }
        const LoadedQueue current = _loadQueue();
        if (!current.readFailed) {
            std::vector<Json> merged;
            merged.reserve(current.entries.size());
            std::vector<size_t> written;
            for (const Json &e : current.entries) {
                const auto it = stamp.find(JsonUtil::dump(e));
                if (it == stamp.end()) {
                    merged.push_back(e);
                    continue;
                }
                merged.push_back(stamped[*it]);
                written.push_back(*it);
                stamp.erase(it); // one stored entry per snapshot entry
            }
            // The snapshot and the fingerprints change only once the write has worked. They have
            // to mirror the stored text, because settle finds the entries by it; after a failed
            // write the old texts still match.
            if (_storeQueue(merged, current)) {
                for (const size_t i : written) {
                    snapshot[i] = std::move(stamped[i]);
                    fingerprint[i] = JsonUtil::dump(snapshot[i]);
                    counted[i] = true;
                }
            }
        }
        if (std::count(counted.begin(), counted.end(), true) < std::ptrdiff_t(due))
            qWarning() << "[OfflineSyncService] no se pudo anotar el intento antes de enviar; se cuenta al terminar";
    }

    const Credentials creds = readCredentials();
    const HttpHeaders headers = headersFor(creds);
    int failed = 0;

    // Writes what the exchanges so far decided into the queue as it is stored
    // now: a sent entry that is still there leaves it, a failed one gets one
    // more attempt counted, everything else (unsent entries, entries queued
    // meanwhile) stays as stored, in its order. An entry replaced meanwhile is
    // no longer stored and so does not come back.
    const auto settle = [&]() -> bool {
        // A list of indexes per text, so that identical entries are each paired with one stored
        // copy, in order. A failed entry whose attempt was counted before sending needs no change
        // in the store and is left out.
        QHash<QString, QList<size_t>> decided;
        for (size_t i = 0; i < snapshot.size(); ++i)
            if (fate[i] == Fate::Delivered || (fate[i] == Fate::Failed && !counted[i]))
                decided[fingerprint[i]].append(i);
        if (decided.isEmpty()) {
            for (auto &f : fate)
                if (f == Fate::Failed)
                    f = Fate::Settled; // counted before it was sent
            return true;
        }
        const LoadedQueue current = _loadQueue();
        if (current.readFailed) {
            // Kept decided: the next settle of this run merges them again.
            qCritical() << "[OfflineSyncService] Error en processPendingQueue: no se pudo leer la cola; no se guarda";
            return false;
        }
        std::vector<Json> merged;
        merged.reserve(current.entries.size());
        for (const Json &e : current.entries) {
            auto it = decided.find(JsonUtil::dump(e));
            if (it == decided.end() || it->isEmpty()) {
                merged.push_back(e);
                continue;
            }
            const size_t i = it->takeFirst();
            // A delivered entry leaves the queue simply by not being added to merged.
            if (fate[i] == Fate::Failed) {
                Json kept = e;
                kept["_sync_attempts"] = JsonUtil::readCount(JsonUtil::member(e, "_sync_attempts")).value_or(0) + 1;
                kept["_last_attempt_at"] = now.toString(Qt::ISODateWithMs).toStdString();
                merged.push_back(std::move(kept));
            }
        }
        // On failure the fates stay Delivered or Failed, so the next settle tries the same changes
        // again.
        if (!_storeQueue(merged, current)) {
            qCritical() << "[OfflineSyncService] Error en processPendingQueue: no se pudo guardar la cola; "
                           "se conserva la anterior";
            return false;
        }
        // Marks the results as written, so that a later settle of this run does not count the same
        // attempt twice.
        for (auto &f : fate)
            if (f == Fate::Delivered || f == Fate::Failed)
                f = Fate::Settled;
        return true;
    };

    for (size_t i = 0; i < snapshot.size(); ++i) {
        const QString id = JsonUtil::textForm(JsonUtil::member(snapshot[i], "id"));
        if (knownDelivered[i]) {
            qDebug().noquote() << "[OfflineSyncService] Venta" << id << "ya recibida por el servidor; solo se quita de la cola";
            fate[i] = Fate::Delivered;
            continue;
        }
        if (waiting[i])
            continue;
        if (leftAlone[i] || _inFlight.contains(fingerprint[i])) {
            leftAlone[i] = true;
            qDebug().noquote() << "[OfflineSyncService] Venta" << id << "en registro directo; se omite en esta pasada";
            continue;
        }
        // A copy without the three bookkeeping fields, so the backend gets the sale as it was
        // queued; the stored entry keeps them.
        Json body = snapshot[i];
        body.erase("_enqueued_at");
        body.erase("_sync_attempts");
        body.erase("_last_attempt_at");
        const HttpResult r = co_await exchange(JsonUtil::dumpBytes(body), headers, timing.exchangeTimeout);
        // The service may have gone during the exchange. The settle lambda and the loop use its
        // members, so nothing below may run then; the entry is still stored.
        if (!self)
            co_return;
        // Delivered only when the backend answered with its acceptance, the
        // object the direct registration reads: a web page of a captive
        // portal or of a wrong server with status 200 delivers nothing.
        const bool delivered = accepted(r) && readStoreVentaResponse(r.body).has_value();
        if (delivered) {
            qDebug().noquote() << "[OfflineSyncService] Venta sincronizada exitosamente desde cola:" << id;
            fate[i] = Fate::Delivered;
        } else {
            if (accepted(r))
                qDebug().noquote() << "[OfflineSyncService] Fallo sync desde cola (status" << QString::number(r.status) + QStringLiteral(")")
                                   << "para venta" << id + QStringLiteral(": la respuesta no es un objeto JSON:")
                                   << bodyStart(r.body, body);
            else if (r.answered())
                qDebug().noquote() << "[OfflineSyncService] Fallo sync desde cola (status" << QString::number(r.status) + QStringLiteral(")")
                                   << "para venta" << id;
            else
                qDebug().noquote() << "[OfflineSyncService] Excepcion sincronizando venta desde cola:" << r.describe();
            // A single attempt per entry and run. A 401 is handled like another refusal here: the
            // sale waits for a later run, and the unauthorized handler is not called.
            fate[i] = Fate::Failed;
            ++failed;
        }
        // Limits how many results are lost if the process dies midway; a delivered entry still in
        // the store would be sent again. With a step of 5 and 12 due entries it writes after the
        // 5th and the 10th, and the call after the loop covers the rest. A step of zero or less
        // leaves only that last write.
        if (timing.checkpointEvery > 0 && (i + 1) % size_t(timing.checkpointEvery) == 0 && i + 1 < snapshot.size())
            settle();
    }
    settle();
    // What the backend took and the store would not let go is remembered for
    // the rest of the process; what left the store is forgotten.
    for (size_t i = 0; i < snapshot.size(); ++i) {
        // Still Delivered after the last settle means that the write failed. The fingerprint is
        // the text as stored, with the new stamp if that was written, so the next run recognises
        // the entry.
        if (fate[i] == Fate::Delivered)
            _delivered.insert(fingerprint[i]);
        else if (fate[i] == Fate::Settled && knownDelivered[i])
            _delivered.remove(fingerprint[i]);
    }
    qDebug().noquote() << "[OfflineSyncService] Cola offline actualizada. Restantes:" << failed;
}

// ---- active sale id ---------------------------------------------------------------

QCoro::Task<> OfflineSyncService::clearActiveVentaId()
{
    // Nothing is awaited, so the id is already removed, or the failure logged, when the call
    // returns its task.
    if (Storage::remove(kVentaIdKey))
        qDebug() << "[OfflineSyncService] venta_id de la sesion activo eliminado.";
    else
        qDebug() << "[OfflineSyncService] Error al eliminar venta_id: el almacen no lo borro";
    co_return;
}

bool OfflineSyncService::storeActiveVentaId(long long ventaId)
{
    // Kept as decimal text; buildVentaPayload sends it as "id" in that form, so later payloads
    // refer to the same sale until the id is cleared.
    return Storage::write(kVentaIdKey, QString::number(ventaId));
}

std::optional<QString> OfflineSyncService::activeVentaId()
{
    const auto v = Storage::read(kVentaIdKey);
    if (!v || v->isEmpty())
        return std::nullopt;
    return v;
}

QString OfflineSyncService::orderNumber(const SyncVentaResult &result)
{
    // The id in the result comes before the stored one. Padding only fills up: 57 gives "0000057",
    // while 12345678 keeps its eight digits; with no id at all the answer is seven zeros.
    QString id;
    if (result.ventaId)
        id = QString::number(*result.ventaId);
    else if (const auto stored = activeVentaId())
        id = *stored;
    else
        return QStringLiteral("0000000");
    return id.rightJustified(7, QLatin1Char('0'));
}

// ---- payloads ---------------------------------------------------------------------

const VentaRouteRule &OfflineSyncService::routeRule(VentaRoute route)
{
    using D = VentaRouteRule::Dte;
    //                                 first  estado                     medio                     tipo_dte       extras trace  ""     queued
    static const VentaRouteRule cardFirst{true, VentaEstado::AntesDeCobrar, std::nullopt, D::CartType, true, false, false, false};
    // The values are positional, so a new or moved field in VentaRouteRule means changing each
    // row. The last value makes the final steps and the counter sale queue on failure, while a
    // failed first step is only reported as NotRegistered.
    static const VentaRouteRule cardFinal{false, VentaEstado::Pagada, VentaMedio::Tarjeta, D::Configured, true, false, false, true};
    static const VentaRouteRule cloudFirst{true, VentaEstado::AntesDeCobrar, std::nullopt, D::Absent, false, false, true, false};
    static const VentaRouteRule cloudFinal{false, VentaEstado::Pagada, VentaMedio::Tarjeta, D::Configured, true, true, false, true};
    static const VentaRouteRule cashFirst{true, VentaEstado::AntesDeCobrar, std::nullopt, D::Absent, false, false, false, false};
    static const VentaRouteRule cashFinal{false, VentaEstado::Pagada, VentaMedio::MaquinaEfectivo, D::Configured, true, false, false, true};
    static const VentaRouteRule counter{false, VentaEstado::PagoEnCaja, std::nullopt, D::CartType, true, false, false, true};
    switch (route) {
    case VentaRoute::CardFirst: return cardFirst;
    case VentaRoute::CardFinal: return cardFinal;
    case VentaRoute::CloudFirst: return cloudFirst;
    case VentaRoute::CloudFinal: return cloudFinal;
    case VentaRoute::CashMachineFirst: return cashFirst;
    case VentaRoute::CashMachineFinal: return cashFinal;
    case VentaRoute::Counter: return counter;
    }
    // Reached for a value that the switch does not name. With no default in it, a compiler can
    // warn when a new route is missing.
    return counter;
}

// Reads the session values from the store at the moment of the call, and the route's rule decides
// which fields appear. The result depends on both, so the same cart can give different payloads.
Json OfflineSyncService::buildVentaPayload(VentaRoute route, const Cart &cart, const std::optional<QString> &traceId)
{
    const VentaRouteRule &rule = routeRule(route);
    const auto textOrNull = [](const std::optional<QString> &s) { return s ? Json(s->toStdString()) : Json(nullptr); };

    Json p = Json::object();
    const auto storedId = Storage::read(kVentaIdKey);
    if (storedId && !storedId->isEmpty())
        p["id"] = storedId->toStdString();
    else
        p["id"] = rule.first ? Json("") : Json(nullptr);
    p["total"] = cart.wholeTotalWithPropina();
    p["estado"] = rule.estado;
    const auto comprador = Storage::read(QStringLiteral("comprador"));
    // A stored buyer is sent as it is, even when empty. The rule only matters when the key is
    // absent: "" for the first cloud step, null for the other routes.
    p["comprador"] = comprador ? Json(comprador->toStdString()) : (rule.compradorVacio ? Json("") : Json(nullptr));
    p["servir_llevar"] = Storage::readOr(QStringLiteral("servir_llevar")) == QStringLiteral("para_llevar") ? 1 : 0;
    if (rule.medio)
        p["medio"] = *rule.medio;
    // Whatever is not a factura counts as a boleta, so an unexpected value in the cart does not
    // reach the backend.
    const int cartType = cart.tipoDte == TipoDteFactura ? TipoDteFactura : TipoDteBoleta;
    switch (rule.tipoDte) {
    case VentaRouteRule::Dte::Absent:
        break;
    case VentaRouteRule::Dte::CartType:
        p["tipo_dte"] = cartType;
        break;
    case VentaRouteRule::Dte::Configured: {
        // Only the first element of the stored list is looked at. Missing or unreadable
        // configuration counts as the module being off, and "tipo_dte" is then 0.
        const auto configs = JsonUtil::parse(Storage::readOr(QStringLiteral("configuraciones")));
        const bool modulo = configs && configs->is_array() && !configs->empty()
                            && JsonUtil::isTruthy((*configs)[0], "modulo_dte");
        p["tipo_dte"] = modulo ? cartType : 0;
        break;
    }
    }
    if (rule.propinaYReceptor) {
        if (cart.propina > 0)
            p["propina"] = cart.propina;
        // Needs both the factura type and a RUT; a missing company name or giro is sent as an
        // empty text.
        if (cart.tipoDte == TipoDteFactura && cart.rut) {
            Json receptor = Json::object();
            receptor["rut"] = cart.rut->toStdString();
            receptor["razon_social"] = cart.razonSocial.value_or(QString()).toStdString();
            receptor["giro"] = cart.giro.value_or(QString()).toStdString();
            receptor["direccion"] = "";
            receptor["comuna"] = "";
            receptor["correo"] = "";
            p["receptor"] = std::move(receptor);
        }
    }
    // For a route with tracing the key is present even without an id, with null as its value.
    if (rule.traceId)
        p["trace_id"] = textOrNull(traceId);
    p["IdSucursal"] = textOrNull(Storage::read(QStringLiteral("selectedSucursal")));
    p["detalle"] = buildDetalle(cart.items);
    return p;
}

// ---- detail lines -----------------------------------------------------------------

namespace {

// Turns one cart line into the backend's detail line. The unit price starts from the line's price
// or the wholesale price, and the promotion and then the flash rescue may only lower it.
Json detalleLine(const QString &key, const CartLine &line)
{
    Json d = Json::object();

    // "producto": the product id, else the line's id, else the first run of
    // digits in the key (guest lines are keyed "hybrid_guest_57").
    QString producto;
    if (const Json &pid = JsonUtil::member(line, "producto_id"); !pid.is_null())
        producto = JsonUtil::textForm(pid);
    else if (const Json &lid = JsonUtil::member(line, "id"); !lid.is_null())
        producto = JsonUtil::textForm(lid);
    else {
        static const QRegularExpression digits(QStringLiteral("[0-9]+"));
        const auto m = digits.match(key);
        // A key without digits is sent whole.
        producto = m.hasMatch() ? m.captured(0) : key;
    }

    QString cambios;
    // A map is joined here without the braces displayText would add: {"Salsa": "BBQ"} gives
    // "Salsa: BBQ".
    if (const Json &c = JsonUtil::member(line, "cambios"); c.is_object()) {
        QStringList parts;
        for (auto it = c.begin(); it != c.end(); ++it)
            parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + displayText(it.value());
        cambios = parts.join(QStringLiteral(", "));
    } else if (!c.is_null()) {
        cambios = displayText(c);
    }
    QString adicionales;
    if (const Json &a = JsonUtil::member(line, "adicionales"); a.is_object()) {
        QStringList names;
        // For a map only the names are sent; its values are dropped.
        for (auto it = a.begin(); it != a.end(); ++it)
            names << QString::fromStdString(it.key());
        adicionales = names.join(QStringLiteral(", "));
    } else if (!a.is_null()) {
        adicionales = displayText(a);
    }

    const double p = JsonUtil::readNumber(line, "price").value_or(0.0);
    const double qn = JsonUtil::readNumber(line, "quantity").value_or(1.0);
    const long long q = JsonUtil::wholeOr(qn, 1);
    // Without a base price, b equals p. The difference p - b is what the line carries on top of
    // its base price, and the formulas below keep it when a special price replaces the base.
    const double b = JsonUtil::readNumber(line, "precio_regular_base").value_or(p);

    // Wholesale: reaching the quantity sets the starting unit price, even
    // when it is not below the base price.
    double u = p;
    const auto m = JsonUtil::readNumber(line, "precio_mayoreo");
    const auto c = JsonUtil::readNumber(line, "cantidad_mayoreo");
    const bool esMayoreo = m && c && *m > 0 && *c > 0 && double(q) >= *c;
    // With p 5500, b 5000 and a wholesale price of 4000, the saving of 1000 comes off p and gives
    // 4500. With a wholesale price of 5200 there is no saving, so 5200 itself is used, as it is
    // when the subtraction would not stay above zero.
    if (esMayoreo)
        u = (b - *m > 0 && p - (b - *m) > 0) ? p - (b - *m) : *m;

    // The same shift for the other special prices: with p 5500 and b 5000, a final price of 4200
    // gives 4700. If the result would be zero or less, the final price itself is the candidate.
    const auto candidate = [p, b](double f) { return p - (b - f) > 0 ? p - (b - f) : f; };

    Json promocionId = nullptr;
    if (const Json &promo = JsonUtil::member(line, "promocion"); promo.is_object()) {
        if (const auto id = decimalInt(JsonUtil::member(promo, "id")))
            promocionId = *id;
        if (const auto f = JsonUtil::readNumber(promo, "precio_final"); f && *f > 0 && *f < b) {
            if (const double x = candidate(*f); x < u)
                u = x;
        }
    }

    bool esFlash = false;
    Json lote = nullptr;
    Json regla = nullptr;
    if (const Json &flash = JsonUtil::member(line, "rescate_flash"); flash.is_object()) {
        if (const auto f = JsonUtil::readNumber(flash, "precio_final"); f && *f > 0 && *f < b) {
            // Compared with the price that wholesale and promotion have left, and a tie does not
            // win. From 4500, a flash price of 3500 with p 5500 and b 5000 gives 4000 and wins;
            // only then are the flag, the lot and the rule filled in.
            if (const double x = candidate(*f); x < u) {
                u = x;
                esFlash = true;
                if (const auto id = decimalInt(JsonUtil::member(flash, "lote_id")))
                    lote = *id;
                if (const auto id = decimalInt(JsonUtil::member(flash, "regla_id")))
                    regla = *id;
            }
        }
    }

    // The line total is rounded, not the unit price: 333.5 times 3 is 1000.5 and gives 1001, while
    // rounding the unit first would give 1002.
    const double monto = std::round(u * double(q)); // halves away from zero
    d["producto"] = producto.toStdString();
    d["promocion_id"] = promocionId;
    d["es_rescate_flash"] = esFlash;
    d["id_lote_rescate"] = lote;
    d["regla_rescate_id"] = regla;
    d["cantidad"] = q;
    d["indicaciones"] = textOrEmpty(line, "indicaciones").toStdString();
    d["cambios"] = cambios.toStdString();
    d["adicionales"] = adicionales.toStdString();
    d["monto"] = JsonUtil::wholeOr(monto, 0);
    d["precio_unitario"] = u;
    // Says that the wholesale quantity was reached, not that its price won: it stays true when a
    // promotion or flash price is lower.
    d["es_mayoreo"] = esMayoreo;
    d["cocina"] = textOrEmpty(line, "cocina").toStdString();
    return d;
}

} // namespace

Json OfflineSyncService::buildDetalle(const CartItems &items)
{
    Json out = Json::array();
    for (const auto &e : items)
        out.push_back(detalleLine(e.key, e.line));
    return out;
}

// For items held as a JSON map from line key to line. Anything that is not an object gives an
// empty list, so the caller still gets an array.
Json OfflineSyncService::buildDetalle(const Json &items)
{
    Json out = Json::array();
    if (!items.is_object())
        return out;
    for (auto it = items.begin(); it != items.end(); ++it)
        out.push_back(detalleLine(QString::fromStdString(it.key()), it.value()));
    return out;
}
