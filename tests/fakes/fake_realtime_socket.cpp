/*
 * Serves realtime clients from one WebSocket server. Each new socket is greeted, and its messages
 * go to _onMessage, which ties it to a channel; pushSnapshot, called directly or through follow,
 * reaches only sockets that have one. Channel and timers are kept in hashes keyed by the socket,
 * and _drop clears them on disconnect. start must succeed before reverbBlock can name a real port.
 */
#include "fake_realtime_socket.h"

#include "fake_group_orders.h"

#include <QTimer>
#include <QWebSocket>

FakeRealtimeSocket::FakeRealtimeSocket(QObject *parent)
    : QObject(parent), _server(QStringLiteral("fake-reverb"), QWebSocketServer::NonSecureMode)
{
    connect(&_server, &QWebSocketServer::newConnection, this, &FakeRealtimeSocket::_onNewConnection);
}

FakeRealtimeSocket::~FakeRealtimeSocket()
{
    for (QWebSocket *ws : _clients) {
        // Without this, abort could signal the disconnect and run _drop, which alters _clients
        // during the loop.
        ws->disconnect(this);
        ws->abort();
        delete ws;
    }
}

bool FakeRealtimeSocket::start(quint16 port)
{
    if (!_server.listen(QHostAddress::LocalHost, port))
        return false;
    _port = _server.serverPort();
    return true;
}

Json FakeRealtimeSocket::reverbBlock() const
{
    return {{"enabled", true}, {"key", kKey.toStdString()}, {"host", "127.0.0.1"}, {"port", _port}, {"scheme", "http"}};
}

void FakeRealtimeSocket::follow(FakeGroupOrders *orders)
{
    connect(orders, &FakeGroupOrders::changed, this, &FakeRealtimeSocket::pushSnapshot);
}

int FakeRealtimeSocket::pongCount() const
{
    int n = 0;
    // Text that is not JSON falls back to null and is not counted.
    for (const QString &m : _received)
        if (JsonUtil::parse(m).value_or(Json())["event"] == "pusher:pong")
            ++n;
    return n;
}

void FakeRealtimeSocket::_onNewConnection()
{
    while (QWebSocket *ws = _server.nextPendingConnection()) {
        _clients << ws;
        _requestUrls << ws->requestUrl();
        connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString &m) { _onMessage(ws, m); });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] { _drop(ws); });
        const Json hello = {
            {"event", "pusher:connection_established"}, {"data", R"({"socket_id":"1234.5678","activity_timeout":30})"}};
        ws->sendTextMessage(JsonUtil::dump(hello));
        _armPing(ws);
        emit clientConnected();
    }
}

void FakeRealtimeSocket::_onMessage(QWebSocket *ws, const QString &message)
{
    _received << message;
    emit messageReceived(message);
    _armPing(ws);
    const Json m = JsonUtil::parse(message).value_or(Json());
    const Json &event = JsonUtil::member(m, "event");
    if (event == "pusher:pong") {
        // Only a pong stops this timer; other messages restart the idle one but do not prevent the
        // close. There is no timer while pings are off.
        if (QTimer *t = _pongTimers.value(ws))
            t->stop();
    } else if (event == "pusher:subscribe") {
        const QString channel = JsonUtil::stringOr(JsonUtil::member(m, "data"), "channel");
        // A socket has one channel here: a later subscription replaces the earlier, while
        // _subscriptions keeps both.
        _channelOf.insert(ws, channel);
        _subscriptions << channel;
        const Json ok
            = {{"event", "pusher_internal:subscription_succeeded"}, {"channel", channel.toStdString()}, {"data", "{}"}};
        ws->sendTextMessage(JsonUtil::dump(ok));
    } else if (event == "pusher:ping") {
        ws->sendTextMessage(QStringLiteral(R"({"event":"pusher:pong","data":{}})"));
    }
}

// Creates the two timers on first use and afterwards only restarts the idle one. With setPing(200,
// 100), a silent client is pinged at 200 ms and closed at about 300 ms. Both are single-shot, so
// after a pong the next ping comes 200 ms later.
void FakeRealtimeSocket::_armPing(QWebSocket *ws)
{
    if (_pingIdleMs <= 0)
        return;
    QTimer *idle = _idleTimers.value(ws);
    if (!idle) {
        idle = new QTimer(ws);
        idle->setSingleShot(true);
        _idleTimers.insert(ws, idle);
        auto *pong = new QTimer(ws);
        pong->setSingleShot(true);
        _pongTimers.insert(ws, pong);
        connect(idle, &QTimer::timeout, ws, [this, ws, pong] {
            ws->sendTextMessage(QStringLiteral(R"({"event":"pusher:ping","data":{}})"));
            pong->start(_pongLimitMs);
        });
        connect(pong, &QTimer::timeout, ws, [ws] {
            ws->close(QWebSocketProtocol::CloseCode(4201), QStringLiteral("Pong reply not received in time"));
        });
    }
    idle->start(_pingIdleMs);
}

// Runs inside the socket's own signal, hence deleteLater; the timers are its children and go with
// it.
void FakeRealtimeSocket::_drop(QWebSocket *ws)
{
    _clients.removeAll(ws);
    _channelOf.remove(ws);
    _idleTimers.remove(ws);
    _pongTimers.remove(ws);
    ws->deleteLater();
}

void FakeRealtimeSocket::pushSnapshot(const Json &snapshot)
{
    for (QWebSocket *ws : std::as_const(_clients)) {
        const QString channel = _channelOf.value(ws);
        if (channel.isEmpty())
            continue;
        Json event = {{"event", "session.synced"}, {"channel", channel.toStdString()}};
        // In text form the client has to parse twice: the event, then the string in "data".
        event["data"] = _dataAsText ? Json(JsonUtil::dump(snapshot).toStdString()) : snapshot;
        ws->sendTextMessage(JsonUtil::dump(event));
    }
}

void FakeRealtimeSocket::sendRaw(const QString &text)
{
    for (QWebSocket *ws : std::as_const(_clients))
        ws->sendTextMessage(text);
}

void FakeRealtimeSocket::closeAll(quint16 code)
{
    for (QWebSocket *ws : std::as_const(_clients))
        ws->close(QWebSocketProtocol::CloseCode(code));
}

// Closes the listener only; closeAll ends the sockets already connected.
void FakeRealtimeSocket::refuse()
{
    _server.close();
}

void FakeRealtimeSocket::stallHandshake()
{
    _server.pauseAccepting();
}

// Applies to a socket from its next connect or message, when _armPing runs.
void FakeRealtimeSocket::setPing(int idleMs, int pongLimitMs)
{
    _pingIdleMs = idleMs;
    _pongLimitMs = pongLimitMs;
}
