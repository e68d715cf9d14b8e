#pragma once
// The backend's realtime socket as a server on 127.0.0.1: the
// publish-subscribe protocol, version 7, over WebSocket. It records the
// "/app/" path and query each client asked for and every message received,
// greets with "pusher:connection_established", answers "pusher:subscribe",
// pushes "session.synced" to the subscribed channels, pings a client that
// has been quiet for a while and closes with 4201 when no "pusher:pong"
// follows. It can refuse connections, stall the handshake, send garbage and
// close.
#include "platform/json_utils.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QWebSocketServer>

class QTimer;
class QWebSocket;
class FakeGroupOrders;

class FakeRealtimeSocket : public QObject
{
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("demo-app-key");

    explicit FakeRealtimeSocket(QObject *parent = nullptr);
    ~FakeRealtimeSocket() override;

    bool start(quint16 port = 0);
    quint16 port() const { return _port; }
    // The "reverb" block of a start reply that points here.
    Json reverbBlock() const;

    // Pushes every change of the group orders to their channel.
    void follow(FakeGroupOrders *orders);

    // What clients asked for and said.
    QList<QUrl> requestUrls() const { return _requestUrls; }
    QStringList received() const { return _received; }
    QStringList subscriptions() const { return _subscriptions; }
    int clientCount() const { return int(_clients.size()); }
    int pongCount() const;

    // "session.synced" with the snapshot as an object, or as JSON text.
    void setDataAsText(bool text) { _dataAsText = text; }
    void pushSnapshot(const Json &snapshot);
    void sendRaw(const QString &text);
    void closeAll(quint16 code = 1000);
    // Stops accepting: a connection is refused (the port is closed).
    void refuse();
    // The handshake never completes: connections wait unanswered.
    void stallHandshake();
    // A ping after this much quiet, and a close (4201) when no pong comes
    // within pongLimit. Off (0) by default.
    void setPing(int idleMs, int pongLimitMs);

signals:
    void clientConnected();
    void messageReceived(const QString &message);

private:
    void _onNewConnection();
    void _onMessage(QWebSocket *ws, const QString &message);
    void _armPing(QWebSocket *ws);
    void _drop(QWebSocket *ws);

    QWebSocketServer _server;
    quint16 _port = 0;
    QList<QWebSocket *> _clients;
    QHash<QWebSocket *, QString> _channelOf;
    QHash<QWebSocket *, QTimer *> _idleTimers;
    QHash<QWebSocket *, QTimer *> _pongTimers;
    QList<QUrl> _requestUrls;
    QStringList _received;
    QStringList _subscriptions;
    bool _dataAsText = false;
    int _pingIdleMs = 0;
    int _pongLimitMs = 0;
};
