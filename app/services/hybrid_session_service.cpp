#include "services/hybrid_session_service.h"

#include "app_config.h"
#include "cart.h"
#include "platform/http_client.h"
#include "platform/secure_storage.h"

#include <QDebug>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <exception>

namespace {

bool isHexDigits(const QString &text)
{
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

// A snapshot's text field: a string as it is, a number or flag by its text
// form; null and anything else leave the field as it was.
void readText(const Json &snapshot, const char *key, QString &field)
{
    const Json &v = JsonUtil::member(snapshot, key);
    if (v.is_string() || v.is_number() || v.is_boolean())
        field = JsonUtil::textForm(v);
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

} // namespace

HybridSessionService *HybridSessionService::instance()
{
    static auto *service = new HybridSessionService; // lives for the process
    return service;
}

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

void HybridSessionService::setTimeouts(std::chrono::milliseconds status, std::chrono::milliseconds items)
{
    _statusTimeout = status;
    _itemsTimeout = items;
}

QCoro::Task<> HybridSessionService::setStatus(const QString &newStatusArg)
{
    const QString newStatus = newStatusArg; // the caller's text may not outlive the wait
    if (!isActive || !token)
        co_return;
    const auto headers = _authHeaders();
    if (!headers)
        co_return;
    const QString sessionToken = *token;
    const QUrl url(
        AppConfig::hybridSessionsUrl() + QLatin1Char('/') + tokenSegment(sessionToken) + QStringLiteral("/status"));
    Json body = Json::object();
    body["status"] = newStatus.toStdString();
    const HttpResult r = co_await Http::postJson(url, toHttpHeaders(*headers), body, {.timeout = _statusTimeout});
    if (!r.answered()) {
        qDebug().noquote() << "HybridSession setStatus error: " + r.describe();
        co_return;
    }
    // An answer for a group order that has ended (or been replaced) while it
    // travelled belongs to no running order.
    if (r.status == 200 && isActive && token == sessionToken) {
        status = newStatus;
        emit changed();
    }
}

void HybridSessionService::endSessionLocal()
{
    if (_pollTimer) {
        _pollTimer->stop();
        _pollTimer->deleteLater();
    }
    _pollTimer = nullptr;
    QObject::disconnect(_socketSubscription);
    _socketSubscription = {};
    if (_socket) {
        _socket->close();
        _socket->deleteLater();
    }
    _socket = nullptr;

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

QCoro::Task<> HybridSessionService::setStatusAndEnd(const QString &newStatusArg)
{
    const QString newStatus = newStatusArg;
    const std::optional<QString> ending = token;
    co_await setStatus(newStatus);
    // A new group order begun while the request ran is not this one to end.
    if (isActive && token != ending)
        co_return;
    endSessionLocal();
}

void HybridSessionService::bindCart(std::shared_ptr<Cart> c, std::function<void()> activity)
{
    cart = std::move(c);
    onRemoteActivity = std::move(activity);
    if (isActive && cart)
        cart->syncFromHybridItems(items);
    // The fetch of the latest snapshot joins here with the group order's poll.
}

QCoro::Task<bool> HybridSessionService::startSession(std::shared_ptr<Cart>, std::function<void()>, const QString &)
{
    // Group orders cannot be started from this kiosk yet.
    co_return false;
}

QCoro::Task<> HybridSessionService::syncHostAddProduct(long long productoId, double unitPrice)
{
    if (!isActive || !token || token->isEmpty())
        co_return;
    const auto headers = _authHeaders();
    if (!headers) {
        qDebug().noquote() << "HybridSession syncHostAddProduct error: no login token";
        co_return;
    }
    const QString sessionToken = *token;
    const QUrl url(AppConfig::baseUrl() + QStringLiteral("/api/hybrid-sessions/") + tokenSegment(sessionToken)
        + QStringLiteral("/items"));
    Json body = Json::object();
    body["producto_id"] = productoId;
    body["quantity"] = 1;
    body["unit_price"] = unitPrice;
    const HttpResult r = co_await Http::postJson(url, toHttpHeaders(*headers), body, {.timeout = _itemsTimeout});
    if (!r.answered() || (r.status != 200 && r.status != 201)) {
        qDebug().noquote() << "HybridSession syncHostAddProduct error: " + r.describe();
        co_return;
    }
    if (!isActive || token != sessionToken)
        co_return;
    const std::optional<Json> reply = r.json();
    if (!reply)
        co_return;
    const Json &session = JsonUtil::member(*reply, "session");
    if (session.is_object())
        applySnapshot(session, /*remote=*/false);
}

void HybridSessionService::applySnapshot(const Json &snapshot, bool remote)
{
    if (!snapshot.is_object()) {
        qDebug().noquote() << "HybridSession snapshot ignored: not an object";
        return;
    }
    const long long previousVersion = version;

    if (snapshot.contains("token")) {
        const Json &t = snapshot["token"];
        if (t.is_null())
            token.reset();
        else if (t.is_string() || t.is_number())
            token = JsonUtil::textForm(t);
    }
    readText(snapshot, "short_code", shortCode);
    readText(snapshot, "qr_url", qrUrl);
    readText(snapshot, "totem_label", totemLabel);
    readText(snapshot, "totem_color", totemColor);
    readText(snapshot, "status", status);
    if (const auto v = JsonUtil::readInt(JsonUtil::member(snapshot, "version")))
        version = *v;

    const Json &event = JsonUtil::member(snapshot, "last_activity_event");
    lastActivityEvent = event.is_null() ? std::nullopt : std::optional<QString>(JsonUtil::textForm(event));

    const Json &participants = JsonUtil::member(snapshot, "participants");
    _participants = participants.is_array() ? participants : Json::array();
    const Json &remoteItems = JsonUtil::member(snapshot, "items");
    items = remoteItems.is_array() ? remoteItems : Json::array();
    const Json &badges = JsonUtil::member(snapshot, "product_badges");
    productBadges = badges.is_object() ? badges : Json::object();

    if (cart && !paymentInProgress())
        cart->syncFromHybridItems(items);
    emit changed();

    if (remote && version != previousVersion && onRemoteActivity) {
        try {
            onRemoteActivity();
        } catch (const std::exception &e) {
            qDebug().noquote() << "HybridSession onRemoteActivity error: " + QString::fromUtf8(e.what());
        } catch (...) {
            qDebug().noquote() << "HybridSession onRemoteActivity error: unknown error";
        }
    }
}

void HybridSessionService::beginPayment() { ++_paymentsRunning; }

void HybridSessionService::endPayment(bool paid)
{
    if (_paymentsRunning == 0)
        return;
    if (--_paymentsRunning == 0 && !paid && isActive && cart)
        cart->syncFromHybridItems(items);
}

void HybridSessionService::activate(const Json &session)
{
    isActive = true;
    applySnapshot(session, /*remote=*/false);
}

QCoro::Task<> showHybridQrModal(QWidget *)
{
    co_return;
}
