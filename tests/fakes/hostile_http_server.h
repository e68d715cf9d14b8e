#pragma once
// A web server on 127.0.0.1 that misbehaves the way a wrong address in a
// branch's settings does: bodies that never end, stop halfway, lie about
// their length or their encoding, or are far larger than a picture or a
// video should be. Every body is made on the fly as the socket drains, so a
// gigabyte costs the test no memory.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <functional>
#include <optional>

class QTcpSocket;

struct HostileReply
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers; // sent as given, after the status line
    QByteArray prefix; // the body's first bytes (a picture's header, a video's boxes)
    qint64 size = 0; // the whole body's length, prefix included; the rest is filler
    bool endless = false; // never stop sending (no length announced)
    // Content-Length: -1 announces the true size (none when endless or
    // chunked); any other value is announced as it is.
    qint64 announce = -1;
    bool chunked = false; // Transfer-Encoding: chunked, in chunks of 16 KiB
    qint64 brokenChunkAt = -1; // chunked: after this many body bytes, a chunk size that is no number
    qint64 cutAt = -1; // close the connection after this many body bytes
    qint64 stallAt = -1; // after this many body bytes send nothing more, keep the connection open
    int bytesPerSecond = 0; // 0: as fast as the socket takes them
    // Read the whole request (its head and the body it announces), then
    // close the connection unanswered, or after these first bytes of an
    // answer: what a server that fails while working on a request does.
    bool closeUnanswered = false;
    QByteArray answerBeforeClose;

    // A body of exactly these bytes.
    static HostileReply bytes(const QByteArray &body, int status = 200)
    {
        HostileReply r;
        r.status = status;
        r.prefix = body;
        r.size = body.size();
        return r;
    }
};

class HostileHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit HostileHttpServer(QObject *parent = nullptr);
    ~HostileHttpServer() override;

    bool start();
    QString url(const QString &path) const; // "http://127.0.0.1:<port><path>"

    // The answer for a path (the request's path, query left out); 404 otherwise.
    void set(const QString &path, const HostileReply &reply) { _replies.insert(path, reply); }
    // The answer for every path without one of its own (404 until set).
    void setFallback(const HostileReply &reply) { _fallback = reply; }
    int requestsTo(const QString &path) const { return _counts.value(path); }
    // Body bytes written to sockets so far, over every connection.
    qint64 bytesSent() const { return _sent; }
    // Connections still open (a client that gave up has closed its end).
    int openConnections() const { return int(_connections.size()); }
    // The raw header block of the last request to a path.
    QByteArray lastRequestHead(const QString &path) const { return _heads.value(path); }

private:
    struct Connection;
    void _onReadyRead(QTcpSocket *socket);
    void _pump(Connection *c);
    void _closeOnceRead(Connection *c);

    QTcpServer _server;
    QHash<QString, HostileReply> _replies;
    std::optional<HostileReply> _fallback;
    QHash<QString, int> _counts;
    QHash<QString, QByteArray> _heads;
    QHash<QTcpSocket *, Connection *> _connections;
    qint64 _sent = 0;
};
