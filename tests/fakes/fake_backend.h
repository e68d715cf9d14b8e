#pragma once
// A fake of the restaurant's backend on 127.0.0.1: a small HTTP/1.1 server
// that answers from per-path handlers, records every request (method, path,
// query, headers, body) and can be told to answer a status, a delay, a
// malformed body, to drop the connection or to stay silent.
#include "platform/json_utils.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrlQuery>
#include <deque>
#include <functional>
#include <optional>

struct RecordedRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    Json json() const { return JsonUtil::parse(body).value_or(Json()); }
};

struct FakeReply
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    int delayMs = 0;      // answer after this long
    bool drop = false;    // close the connection without an answer
    bool silent = false;  // never answer (the client's time limit must end it)
    int trickleMs = 0;    // send the body one byte at a time, this long apart
    int cutAfter = -1;    // announce the whole body, send only this many bytes of it, then drop
    // Answer only once the test calls releaseHeld(): a slow peer whose answer
    // comes after what the test checks, however slow the machine.
    bool held = false;

    static FakeReply json(int status, const Json &body) { return {status, JsonUtil::dumpBytes(body)}; }
    static FakeReply raw(int status, const QByteArray &body) { return {status, body}; }
    static FakeReply dropped() { FakeReply r; r.drop = true; return r; }
    static FakeReply silence() { FakeReply r; r.silent = true; return r; }
    static FakeReply trickle(int status, const QByteArray &body, int everyMs) { FakeReply r{status, body}; r.trickleMs = everyMs; return r; }
    static FakeReply cutShort(int status, const QByteArray &body, int sentBytes) { FakeReply r{status, body}; r.cutAfter = sentBytes; return r; }
};

class FakeBackend : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<FakeReply(const RecordedRequest &)>;

    explicit FakeBackend(QObject *parent = nullptr);
    ~FakeBackend() override;

    bool start(quint16 port = 0);
    // The backend goes away: no more connections, those open are cut and
    // held answers are never sent. start(port()) brings it back at the same
    // address (the port is remembered across the stop).
    void stop();
    bool isListening() const { return _server.isListening(); }
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // The standing answer for method+path (path without the query). A path
    // ending in "*" matches every path that begins with the rest.
    void on(const QByteArray &method, const QString &path, Handler handler);
    void set(const QByteArray &method, const QString &path, const FakeReply &reply);
    // One-shot answers, used in order before the standing one.
    void queue(const QByteArray &method, const QString &path, const FakeReply &reply);

    // Sale registration ("/api/storeVenta2") answered call by call: the n-th
    // registration from now gets replies[n]; after the script runs out, the
    // standing answer (or 404 when none was set).
    static inline const QString kStoreVentaPath = QStringLiteral("/api/storeVenta2");
    void scriptStoreVenta(const QList<FakeReply> &replies);
    // The backend's acceptance of a registration with this sale id.
    static FakeReply storeVentaAccepted(long long ventaId, std::optional<long long> folio = std::nullopt,
                                        const QString &linkPdf = QString());
    // The bodies of the registrations received so far, in order.
    QList<Json> storeVentaBodies() const;

    QList<RecordedRequest> requests() const { return _requests; }
    QList<RecordedRequest> requestsTo(const QString &path) const;
    int countTo(const QString &path) const { return int(requestsTo(path).size()); }
    void clearRequests() { _requests.clear(); }

    // Held answers (FakeReply::held) waiting for their release, and their release.
    int heldCount() const { return int(_held.size()); }
    void releaseHeld();

signals:
    void requestReceived(const RecordedRequest &request);

private:
    struct Connection;
    void _onReadyRead(QTcpSocket *socket);
    void _answer(QTcpSocket *socket, const RecordedRequest &request);
    static QString _routeKey(const QByteArray &method, const QString &path);

    QTcpServer _server;
    quint16 _port = 0; // the last port listened on, kept across stop()
    QHash<QTcpSocket *, QByteArray> _buffers;
    QHash<QString, Handler> _handlers;
    QHash<QString, std::deque<FakeReply>> _queued;
    QList<RecordedRequest> _requests;
    QList<std::function<void()>> _held;
};
