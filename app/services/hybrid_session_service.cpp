/*
 * Keeps the kiosk's side of one shared group order in step with the backend. startSession posts
 * the cart's lines, activate adopts the session that comes back, and _startRealtime sets up a
 * repeating poll plus, if the reply offers one, a websocket. Poll replies, socket messages and the
 * replies to host actions all end in _applySnapshot, which replaces the shared state, refills the
 * bound cart and emits changed. Requests overlap freely, so a method notes _epoch before it waits
 * and drops a reply if the number has moved; activate and endSessionLocal are what move it.
 */
#include "services/hybrid_session_service.h"

#include "app_config.h"
#include "cart.h"
#include "platform/http_client.h"
#include "platform/secure_storage.h"
#include "services/backend_replies.h"
#include "services/device_service.h"

#include <QDateTime>
#include <QDebug>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <exception>

namespace {

// Accepts ASCII digits and letters only, unlike QChar's own digit test, which also takes digits of
// other scripts. An empty text passes, so the caller has to check the length itself.
bool isHexDigits(const QString &text)
{
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

// The token goes into request paths as one path segment, whatever it holds.
QString tokenSegment(const QString &token)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(token));
}

HttpHeaders toHttpHeaders(const QMap<QByteArray, QByteArray> &map)
{
    HttpHeaders out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.append(qMakePair(it.key(), it.value()));
    return out;
}

// rest is appended as it stands, so it must bring its own leading "/" and any escaping it needs;
// only the token is encoded here, "a/b" becoming "a%2Fb".
QUrl sessionUrl(const QString &token, const QString &rest)
{
    return QUrl(AppConfig::hybridSessionsUrl() + QLatin1Char('/') + tokenSegment(token) + rest);
}

using RealtimeMessage::plainText;

// The one line a body shows in the log, kept short: a backend's error page
// can be large.
QString logBody(const QByteArray &body)
{
    // The limit counts bytes, not characters, so a multi-byte character may be split at the cut;
    // that only affects the log line.
    constexpr int kMax = 500;
    QString text = QString::fromUtf8(body.left(kMax));
    if (body.size() > kMax)
        text += QStringLiteral("…");
    return text;
}

constexpr const char *kPong = R"({"event":"pusher:pong","data":{}})";

} // namespace

HybridSessionService *HybridSessionService::instance()
{
    static auto *service = new HybridSessionService; // lives for the process
    return service;
}

// Takes exactly six hex digits, with or without a "#", and makes the colour opaque: "#1A2B3C"
// becomes FF1A2B3C, that is red 26, green 43, blue 60. Short forms such as "#ABC" and forms with
// their own alpha give the fallback.
QColor parseHybridColor(const std::optional<QString> &text, QColor fallback)
{
    if (!text || text->isEmpty())
        return fallback;
    QString hex = *text;
    const int hash = int(hex.indexOf(QLatin1Char('#')));
    if (hash >= 0)
        hex.remove(hash, 1);
    hex = hex.trimmed();
    if (hex.size() != 6 || !isHexDigits(hex))
        return fallback;
    bool ok = false;
    const uint argb = (QStringLiteral("FF") + hex).toUInt(&ok, 16);
    return ok ? QColor::fromRgba(argb) : fallback;
}

// The token is read from storage on each call, so a newly stored one is used from the next request
// on. Without one the host's actions send nothing, while _fetchSnapshot turns to the address that
// takes no token header.
std::optional<QMap<QByteArray, QByteArray>> HybridSessionService::_authHeaders()
{
    const std::optional<QString> stored = Storage::read(QStringLiteral("auth_token"));
    if (!stored || stored->isEmpty())
        return std::nullopt;
    QMap<QByteArray, QByteArray> headers;
    headers.insert("authorization", "Bearer " + stored->toUtf8());
    headers.insert("content-type", "application/json");
    headers.insert("accept", "application/json");
    return headers;
}

// The first value limits setStatus, the second both syncHostAddProduct and kickParticipant;
// starting, polling and the socket take their limits from _timings.
void HybridSessionService::setTimeouts(std::chrono::milliseconds status, std::chrono::milliseconds items)
{
    _statusTimeout = status;
    _itemsTimeout = items;
}

// Tells the backend first and changes the local status only after a 200, so a refused or lost
// request leaves status as it was. Callers get no result back, only the changed signal on success.
QCoro::Task<> HybridSessionService::setStatus(const QString &newStatusArg)
{
    const QString newStatus = newStatusArg; // the caller's text may not outlive the wait
    if (!isActive || !token)
        co_return;
    // Once "paid" has gone out for this group order, no other status may
    // follow it (a welcome screen opened meanwhile would mark it cancelled).
    if (_paidEpoch && *_paidEpoch == _epoch)
        co_return;
    const auto headers = _authHeaders();
    if (!headers)
        co_return;
    const quint64 epoch = _epoch;
    // Marked before the request leaves, so that a status asked for while "paid" is still
    // travelling is already held back. A second "paid" for the same group order is dropped too.
    if (newStatus == QLatin1String("paid"))
        _paidEpoch = epoch;
    const QUrl url = sessionUrl(*token, QStringLiteral("/status"));
    Json body = Json::object();
    body["status"] = newStatus.toStdString();
    const HttpResult r = co_await Http::postJson(url, toHttpHeaders(*headers), body, {.timeout = _statusTimeout});
    if (!r.answered()) {
        qDebug().noquote() << "HybridSession setStatus error: " + r.describe();
        co_return;
    }
    // An answer for a group order that has ended (or been replaced) while it
    // travelled belongs to no running order.
    if (r.status == 200 && epoch == _epoch && isActive) {
        status = newStatus;
        emit changed();
    }
}

// Drops the socket at once, without a closing handshake. It can be called from a handler of that
// same socket, through giveUp, which is why the object is removed with deleteLater rather than
// deleted here. The connect timer is the socket's child and goes with it.
void HybridSessionService::_closeSocket()
{
    QObject::disconnect(_socketSubscription);
    _socketSubscription = {};
    if (QWebSocket *ws = _socket) {
        // Nothing it says while it goes is heard: no late "unavailable" line.
        QObject::disconnect(ws, nullptr, nullptr, nullptr);
        // abort can emit disconnected on the spot; with the connections already cut, that cannot
        // lead back into giveUp.
        ws->abort();
        ws->deleteLater();
    }
    _socket = nullptr;
}

bool HybridSessionService::pollRunning() const
{
    return _pollTimer && _pollTimer->isActive();
}

// Resets the local state without telling the backend; setStatusAndEnd does both. The cart is only
// unbound here, its lines are not touched.
void HybridSessionService::endSessionLocal()
{
    ++_epoch; // every reply still under way now belongs to no group order
    // A fetch overtaken by the new epoch returns without clearing this flag, so whoever moves the
    // epoch must clear it; otherwise _fetchSnapshot would turn away every later poll.
    _fetching = false;
    if (_pollTimer) {
        _pollTimer->stop();
        _pollTimer->deleteLater();
    }
    _pollTimer = nullptr;
    _closeSocket();

    isActive = false;
    token.reset();
    shortCode.clear();
    qrUrl.clear();
    status = QStringLiteral("idle");
    version = 0;
    lastActivityEvent.reset();
    _participants = Json::array();
    items = Json::array();
    productBadges = Json::object();
    cart.reset();
    emit changed();
}

// Ends the group order locally even if the backend refused the status or could not be reached,
// since setStatus reports neither.
QCoro::Task<> HybridSessionService::setStatusAndEnd(const QString &newStatusArg)
{
    const QString newStatus = newStatusArg;
    const quint64 ending = _epoch;
    co_await setStatus(newStatus);
    // Ended already, or a new group order begun while the request ran: not
    // this one to end.
    if (_epoch != ending)
        co_return;
    endSessionLocal();
}

// Lets a new cart take over a group order already running: it is filled at once from the items
// last received, and a fetch then brings it up to date. The service holds the cart weakly, so the
// caller must keep it alive.
void HybridSessionService::bindCart(std::shared_ptr<Cart> c, std::function<void()> activity)
{
    cart = c;
    onRemoteActivity = std::move(activity);
    if (!isActive)
        return;
    if (c)
        c->syncFromHybridItems(items);
    _fetchSnapshot(); // not waited for
}

// Gives true only if the backend created the session and it was adopted here. A call made while
// another start is under way returns false without touching the cart or the callback. The
// coroutine's own shared pointer keeps the cart alive during the request.
QCoro::Task<bool> HybridSessionService::startSession(
    std::shared_ptr<Cart> c, std::function<void()> activity, const QString &tipoServicioArg)
{
    if (isStarting)
        co_return false;
    const QString tipoServicio = tipoServicioArg;
    isStarting = true;
    cart = c;
    onRemoteActivity = std::move(activity);
    emit changed();
    // Taken before the wait, so that endSessionLocal running meanwhile is noticed and the late
    // reply does not bring the group order back.
    const quint64 epoch = _epoch;

    bool started = false;
    const auto headers = _authHeaders();
    const std::optional<QString> sucursal = Storage::read(QStringLiteral("selectedSucursal"));
    // Without a stored token or branch no request is made; the method falls through to the end,
    // where isStarting is cleared and false is returned.
    if (headers && sucursal) {
        Json body = Json::object();
        // A stored branch that cannot be read as a number is sent as 0.
        body["sucursal_id"] = JsonUtil::readInt(Json(sucursal->trimmed().toStdString())).value_or(0);
        body["device_uuid"] = DeviceService::instance().getOrCreateUuid().toStdString();
        body["tipo_servicio"] = tipoServicio.toStdString();
        Json initial = Json::array();
        if (c)
            for (const auto &entry : c->items) {
                const CartLine &line = entry.line;
                // Only the host's own lines are sent; those flagged as a guest's are left out of
                // the initial items.
                if (JsonUtil::member(line, "is_hybrid_guest") == true)
                    continue;
                // Gaps are filled so that each item has the same keys: a missing name becomes
                // "Producto", an unreadable quantity 1, and a missing picture or note an explicit
                // null.
                Json item = Json::object();
                item["producto_id"] = JsonUtil::member(line, "producto_id");
                const Json &name = JsonUtil::member(line, "name");
                item["producto_nombre"] = name.is_null() ? Json("Producto") : name;
                const Json &imagen = JsonUtil::member(line, "imagen");
                item["producto_imagen"] = imagen.is_null() ? Json() : Json(JsonUtil::textForm(imagen).toStdString());
                item["quantity"] = JsonUtil::readInt(JsonUtil::member(line, "quantity")).value_or(1);
                item["unit_price"] = Cart::getEffectiveUnitPrice(line);
                const Json &notes = JsonUtil::member(line, "indicaciones");
                item["notes"] = notes.is_null() ? Json() : Json(JsonUtil::textForm(notes).toStdString());
                initial.push_back(std::move(item));
            }
        body["initial_items"] = std::move(initial);

        const HttpResult r = co_await Http::postJson(
            QUrl(AppConfig::hybridSessionsUrl()), toHttpHeaders(*headers), body, {.timeout = _timings.start});
        QString failure;
        RealtimeMessage::Start start;
        if (!r.answered()) {
            failure = r.describe();
        } else if (r.status != 200 && r.status != 201) {
            // failure stays empty here, so a refusal is logged once, with its status and shortened
            // body, and not again below.
            qDebug().noquote() << QStringLiteral("HybridSession start error: %1 %2").arg(r.status).arg(logBody(r.body));
        } else if (start = RealtimeMessage::readStart(r.body); !start.failure.isEmpty()) {
            failure = start.failure;
        } else if (_epoch != epoch) {
            failure = QStringLiteral("the group order was ended while it started");
        } else {
            // activate has to come first: it sets isActive and takes the token from the session,
            // and both the poll and the socket's subscription do nothing without them. It also
            // moves _epoch, so the comparison above must be made before it.
            activate(start.session);
            _startRealtime(start.reverb);
            started = true;
        }
        if (!failure.isEmpty())
            qDebug().noquote() << "HybridSession start exception: " + failure;
    }

    isStarting = false;
    emit changed();
    co_return started;
}

// The session is applied as a local change, so starting a group order does not call
// onRemoteActivity.
void HybridSessionService::activate(const Json &session)
{
    ++_epoch; // a new group order: replies for an earlier one are not its
    _paidEpoch.reset();
    _fetching = false;
    isActive = true;
    _applySnapshot(session, /*remote=*/false);
}

// The poll is always started and keeps running while the socket is up. The socket only brings
// changes sooner, and losing it costs no more than the wait for the next tick.
void HybridSessionService::_startRealtime(const Json &reverb)
{
    if (_pollTimer) {
        _pollTimer->stop();
        _pollTimer->deleteLater();
    }
    auto *timer = new QTimer(this);
    timer->setInterval(_timings.pollInterval);
    connect(timer, &QTimer::timeout, this, [this] { _fetchSnapshot(); });
    timer->start();
    _pollTimer = timer;
    _closeSocket(); // an earlier group order's socket, if any

    if (!reverb.is_object())
        return; // polling alone
    const std::optional<QString> key = plainText(JsonUtil::member(reverb, "key"));
    // The socket needs "enabled" to be the boolean true and a key that is not empty; otherwise the
    // poll works alone.
    if (JsonUtil::member(reverb, "enabled") == true && key && !key->isEmpty())
        _connectReverb(reverb); // not waited for
}

// Builds the socket's address from the backend's settings, or returns an empty QUrl with the
// reason in why, which may be null. Only the scheme "https" gives wss; any other value, or none,
// gives ws.
QUrl HybridSessionService::reverbUrl(const Json &reverb, QString *why)
{
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return QUrl();
    };
    const std::optional<QString> host = plainText(JsonUtil::member(reverb, "host"));
    if (!host || host->trimmed().isEmpty())
        return fail(QStringLiteral("no host"));
    const std::optional<long long> port = JsonUtil::readInt(JsonUtil::member(reverb, "port"));
    if (!port || *port < 1 || *port > 65535)
        return fail(QStringLiteral("no usable port"));
    const QString key = plainText(JsonUtil::member(reverb, "key")).value_or(QString());
    const bool secure = plainText(JsonUtil::member(reverb, "scheme")) == QStringLiteral("https");

    QUrl url;
    url.setScheme(secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    // The host is set on its own, so a "/" or "?" in it cannot become a path.
    url.setHost(host->trimmed(), QUrl::StrictMode);
    if (url.host().isEmpty())
        return fail(QStringLiteral("bad host"));
    url.setPort(int(*port));
    // The key is encoded to stay one path segment: "a/b" gives "/app/a%2Fb". Strict mode keeps
    // QUrl from quietly repairing a malformed path.
    url.setPath(QStringLiteral("/app/") + QString::fromLatin1(QUrl::toPercentEncoding(key)), QUrl::StrictMode);
    url.setQuery(QStringLiteral("protocol=7&client=%1&version=1.0&flash=false").arg(QLatin1String(kSocketClient)));
    if (!url.isValid())
        return fail(QStringLiteral("bad address"));
    return url;
}

// There is no wait inside: it sets up the handlers, starts opening the socket and returns. Whether
// the connection comes up is decided later, in those handlers.
QCoro::Task<> HybridSessionService::_connectReverb(Json reverb)
{
    QString why;
    const QUrl url = reverbUrl(reverb, &why);
    if (url.isEmpty()) {
        qDebug().noquote() << "Reverb WS unavailable, using polling fallback: " + why;
        co_return;
    }
    _closeSocket();
    auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _socket = ws;
    _socketSubscription = connect(ws, &QWebSocket::textMessageReceived, this, &HybridSessionService::_onSocketMessage);

    // The connection has 5 s; after that, or on any failure before it is
    // up, the poll alone follows the group order. Once up, the socket's
    // errors and its end are not acted on: there is no reconnection.
    auto *limit = new QTimer(ws);
    limit->setSingleShot(true);
    // Shared by the handlers below, so that whichever outcome comes first settles the attempt. An
    // error followed by disconnected is then logged once, and a socket that has been up is never
    // given up here.
    auto connecting = std::make_shared<bool>(true);
    auto giveUp = [this, ws, connecting](const QString &reason) {
        // The second test keeps a late signal from an older socket from closing the one that has
        // replaced it.
        if (!*connecting || _socket != ws)
            return;
        *connecting = false;
        qDebug().noquote() << "Reverb WS unavailable, using polling fallback: " + reason;
        _closeSocket();
    };
    connect(limit, &QTimer::timeout, ws, [giveUp] { giveUp(QStringLiteral("timeout")); });
    connect(ws, &QWebSocket::connected, ws, [connecting, limit] {
        *connecting = false;
        limit->stop();
    });
    connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), ws,
        [giveUp, ws](QAbstractSocket::SocketError) { giveUp(ws->errorString()); });
    connect(ws, &QWebSocket::disconnected, ws, [giveUp] { giveUp(QStringLiteral("closed while connecting")); });
    limit->start(_timings.socketConnect);
    ws->open(url);
    co_return;
}

void HybridSessionService::_sendPong()
{
    if (_socket && _socket->state() == QAbstractSocket::ConnectedState)
        _socket->sendTextMessage(QString::fromLatin1(kPong));
}

// Follows the order of the Pusher protocol: the server announces the connection, the service
// subscribes to the channel named after the token, and from then on synced messages carry whole
// snapshots that go the same way as poll replies.
void HybridSessionService::_onSocketMessage(const QString &message)
{
    using Kind = RealtimeMessage::Read::Kind;
    const RealtimeMessage::Read m = RealtimeMessage::read(message);
    switch (m.kind) {
    case Kind::Ignored:
        return;
    case Kind::Malformed:
        qDebug().noquote() << "Reverb message parse error: " + m.error;
        return;
    case Kind::ConnectionEstablished: {
        // The token may be gone by the time the announcement arrives, and without it there is no
        // channel to name.
        if (!token || !_socket || _socket->state() != QAbstractSocket::ConnectedState)
            return;
        Json subscribe = Json::object();
        subscribe["event"] = "pusher:subscribe";
        subscribe["data"] = Json::object();
        subscribe["data"]["channel"] = (QStringLiteral("hybrid-session.") + *token).toStdString();
        _socket->sendTextMessage(JsonUtil::dump(subscribe));
        return;
    }
    case Kind::Ping:
        // The server closes a link whose ping goes unanswered, and with no
        // reconnection realtime would be lost for the rest of the order.
        _sendPong();
        return;
    case Kind::Synced:
        _applySnapshot(m.snapshot, /*remote=*/true);
        return;
    }
}

// Asks for the same snapshot by a plain GET with only an Accept header. The _t value is the
// current time in milliseconds, so successive addresses differ and a cache does not answer with an
// old snapshot.
QCoro::Task<HttpResult> HybridSessionService::_fallbackGet(QString sessionToken, long long currentVersion)
{
    QUrl url(AppConfig::baseUrl() + QStringLiteral("/api/g/") + tokenSegment(sessionToken)
        + QStringLiteral("/snapshot?version=%1&_t=%2").arg(currentVersion).arg(QDateTime::currentMSecsSinceEpoch()));
    const HttpHeaders headers {qMakePair(QByteArray("Accept"), QByteArray("application/json"))};
    co_return co_await Http::get(url, headers, {.timeout = _timings.poll});
}

// Runs on each tick and from bindCart. Only one fetch is under way at a time: a tick that falls
// within a slow one is dropped, not queued.
QCoro::Task<> HybridSessionService::_fetchSnapshot()
{
    if (!isActive || !token || _fetching)
        co_return;
    _fetching = true;
    const quint64 epoch = _epoch;
    // Copied because the token may be reset during the wait, and the fallback request below still
    // needs it.
    const QString sessionToken = *token;
    const long long currentVersion = version;

    HttpResult r;
    if (const auto headers = _authHeaders()) {
        HttpHeaders h = toHttpHeaders(*headers);
        h.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache, no-store, must-revalidate")));
        h.append(qMakePair(QByteArray("Pragma"), QByteArray("no-cache")));
        Json body = Json::object();
        body["version"] = currentVersion;
        r = co_await Http::postJson(
            sessionUrl(sessionToken, QStringLiteral("/sync")), h, body, {.timeout = _timings.poll});
    } else {
        r = co_await _fallbackGet(sessionToken, currentVersion);
    }
    if (epoch != _epoch)
        co_return; // the group order ended here while we waited
    // Only an answer other than 200, such as a rejected token, is tried again through the
    // fallback. A request that got no answer is left to the next tick.
    if (r.answered() && r.status != 200) {
        r = co_await _fallbackGet(sessionToken, currentVersion);
        if (epoch != _epoch)
            co_return;
    }
    // Cleared only after the epoch checks: once the group order has changed, the flag belongs to
    // the new order's fetch, and an old reply must not release it.
    _fetching = false;

    if (!r.answered()) {
        qDebug().noquote() << "HybridSession poll exception: " + r.describe();
        co_return;
    }
    if (r.status != 200) {
        qDebug().noquote() << QStringLiteral("HybridSession poll status %1: %2").arg(r.status).arg(logBody(r.body));
        co_return;
    }
    const std::optional<Json> reply = r.json();
    if (!reply || !reply->is_object()) {
        qDebug().noquote() << "HybridSession poll exception: the reply is not a JSON object";
        co_return;
    }
    // The version sent along lets the backend say that nothing is new; the state is then left
    // alone and changed is not emitted.
    if (JsonUtil::member(*reply, "unchanged") == true)
        co_return;
    const Json &session = JsonUtil::member(*reply, "session");
    if (session.is_object())
        _applySnapshot(session, /*remote=*/true);
}

// Adds one unit of the product on the backend. The cart is not changed directly: it follows when
// the session in the reply is applied, as a local change that does not count as guest activity.
QCoro::Task<> HybridSessionService::syncHostAddProduct(long long productoId, double unitPrice)
{
    if (!isActive || !token || token->isEmpty())
        co_return;
    const auto headers = _authHeaders();
    if (!headers)
        co_return;
    const quint64 epoch = _epoch;
    Json body = Json::object();
    body["producto_id"] = productoId;
    body["quantity"] = 1;
    body["unit_price"] = unitPrice;
    const HttpResult r = co_await Http::postJson(
        sessionUrl(*token, QStringLiteral("/items")), toHttpHeaders(*headers), body, {.timeout = _itemsTimeout});
    if (!r.answered()) {
        qDebug().noquote() << "HybridSession syncHostAddProduct error: " + r.describe();
        co_return;
    }
    if (r.status != 200 && r.status != 201) {
        qDebug().noquote() << "HybridSession syncHostAddProduct error: " + r.describe();
        co_return;
    }
    if (epoch != _epoch)
        co_return; // that group order ended here meanwhile
    const std::optional<Json> reply = r.json();
    if (!reply) {
        qDebug().noquote() << "HybridSession syncHostAddProduct error: the reply is not JSON";
        co_return;
    }
    const Json &session = JsonUtil::member(*reply, "session");
    if (session.is_object())
        _applySnapshot(session, /*remote=*/false);
}

// Takes a participant out on the backend and applies the session it returns. A status other than
// 200 is dropped without a log line and leaves the participants as they are.
QCoro::Task<> HybridSessionService::kickParticipant(long long participantId)
{
    if (!isActive || !token || token->isEmpty())
        co_return;
    const auto headers = _authHeaders();
    if (!headers)
        co_return;
    const quint64 epoch = _epoch;
    const HttpResult r = co_await Http::del(sessionUrl(*token, QStringLiteral("/participants/%1").arg(participantId)),
        toHttpHeaders(*headers), {.timeout = _itemsTimeout});
    if (!r.answered()) {
        qDebug().noquote() << "HybridSession kickParticipant error: " + r.describe();
        co_return;
    }
    if (epoch != _epoch || r.status != 200)
        co_return;
    const std::optional<Json> reply = r.json();
    if (!reply) {
        qDebug().noquote() << "HybridSession kickParticipant error: the reply is not JSON";
        co_return;
    }
    const Json &session = JsonUtil::member(*reply, "session");
    if (session.is_object())
        _applySnapshot(session, /*remote=*/false);
}

// The one place where a session's data enters the service. remote tells a poll or a socket message
// from the reply to the host's own action.
void HybridSessionService::_applySnapshot(const Json &snapshot, bool remote)
{
    const std::optional<RealtimeMessage::Snapshot> read = RealtimeMessage::readSnapshot(snapshot);
    if (!read) {
        qDebug().noquote() << "HybridSession snapshot ignored: not an object";
        return;
    }
    const long long previousVersion = version;
    if (read->token)
        token = *read->token;
    // Absent fields keep their earlier value, so a partial snapshot does not blank the code, the
    // QR address or the status.
    for (const auto &[field, value] : {std::pair {&shortCode, &read->shortCode}, std::pair {&qrUrl, &read->qrUrl},
             std::pair {&totemLabel, &read->totemLabel}, std::pair {&totemColor, &read->totemColor},
             std::pair {&status, &read->status}})
        if (*value)
            *field = **value;
    if (read->version)
        version = *read->version;
    // Unlike the fields above, these are replaced as a whole on each snapshot, whether or not it
    // carried them.
    lastActivityEvent = read->lastActivityEvent;
    _participants = read->participants;
    items = read->items;
    productBadges = read->productBadges;

    // The cart is refilled before changed goes out, so that listeners find it already matching
    // items. If the cart no longer exists, the service's own state is still updated.
    if (const std::shared_ptr<Cart> bound = cart.lock())
        bound->syncFromHybridItems(items);
    emit changed();

    // Activity means a new version from outside: a poll that brings version 7 again is silent,
    // while 8 after 7 calls back. The same change arriving by socket and then by poll therefore
    // counts once.
    if (remote && version != previousVersion && onRemoteActivity) {
        // The callback comes from the caller, and an exception from it must not travel up into the
        // socket's handler or the polling coroutine.
        try {
            onRemoteActivity();
        } catch (const std::exception &e) {
            qDebug().noquote() << "HybridSession onRemoteActivity error: " + QString::fromUtf8(e.what());
        } catch (...) {
            qDebug().noquote() << "HybridSession onRemoteActivity error: unknown error";
        }
    }
}

// Each call must be matched by one endPayment. It is a counter and not a flag, so overlapping
// payments do not reopen the group order while one of them is still running.
void HybridSessionService::beginPayment()
{
    ++_paymentsRunning;
}

void HybridSessionService::endPayment(bool paid)
{
    // A call without a matching beginPayment is ignored, which keeps the counter from going below
    // zero.
    if (_paymentsRunning == 0)
        return;
    // A payment that ends without a sale leaves the group order open again.
    if (--_paymentsRunning == 0 && !paid && isActive && status == QLatin1String("checkout"))
        setStatus(QStringLiteral("active")); // owned by the service; not waited for
}
