#include "hostile_http_server.h"

#include <QTcpSocket>
#include <QTimer>
#include <limits>

namespace {
constexpr qint64 kBlock = 64 * 1024;
constexpr qint64 kChunk = 16 * 1024;
constexpr qint64 kQueued = 256 * 1024; // what may wait in the socket before we make more

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}
} // namespace

struct HostileHttpServer::Connection
{
    QTcpSocket *socket = nullptr;
    HostileReply reply;
    QByteArray request;
    bool answering = false;
    bool done = false;
    qint64 offset = 0; // body bytes made so far
    qint64 budget = 0; // bytes allowed by the rate limit, refilled by the timer
    QTimer *rate = nullptr;

    qint64 end() const { return reply.endless ? std::numeric_limits<qint64>::max() : reply.size; }
    // Where the body stops: its end, or where the reply is cut, stalls or breaks.
    qint64 stop() const
    {
        qint64 s = end();
        for (qint64 at : {reply.cutAt, reply.stallAt, reply.brokenChunkAt})
            if (at >= 0)
                s = qMin(s, at);
        return s;
    }
    QByteArray make(qint64 n)
    {
        QByteArray out(int(n), 'x');
        for (qint64 i = 0; i < n && offset + i < reply.prefix.size(); ++i)
            out[int(i)] = reply.prefix.at(int(offset + i));
        // A little variety, so that the filler does not compress to nothing.
        for (qint64 i = qMax<qint64>(0, reply.prefix.size() - offset); i < n; i += 97)
            out[int(i)] = char('a' + ((offset + i) / 97) % 26);
        return out;
    }
};

HostileHttpServer::HostileHttpServer(QObject *parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = _server.nextPendingConnection()) {
            auto *c = new Connection;
            c->socket = s;
            _connections.insert(s, c);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { _onReadyRead(s); });
            connect(s, &QTcpSocket::bytesWritten, this, [this, s] {
                if (Connection *c = _connections.value(s))
                    _pump(c);
            });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                if (Connection *c = _connections.take(s)) {
                    delete c->rate;
                    delete c;
                }
                s->deleteLater();
            });
        }
    });
}

HostileHttpServer::~HostileHttpServer()
{
    for (Connection *c : std::as_const(_connections)) {
        c->socket->disconnect(this);
        c->socket->abort();
        delete c->rate;
        delete c;
    }
    _connections.clear();
}

bool HostileHttpServer::start()
{
    return _server.listen(QHostAddress::LocalHost, 0);
}

QString HostileHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path);
}

void HostileHttpServer::_onReadyRead(QTcpSocket *socket)
{
    Connection *c = _connections.value(socket);
    if (!c)
        return;
    c->request += socket->readAll();
    if (c->answering && c->reply.closeUnanswered) {
        _closeOnceRead(c);
        return;
    }
    if (c->answering || !c->request.contains("\r\n\r\n"))
        return;
    c->answering = true;
    const QByteArray head = c->request.left(c->request.indexOf("\r\n\r\n"));
    const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
    QString path = line.size() > 1 ? QString::fromLatin1(line.at(1)) : QString();
    if (const int q = path.indexOf(QLatin1Char('?')); q >= 0)
        path.truncate(q);
    _counts[path] += 1;
    _heads.insert(path, head);
    c->reply = _replies.value(path, _fallback ? *_fallback : HostileReply::bytes("not here", 404));

    const HostileReply &r = c->reply;
    if (r.closeUnanswered) {
        _closeOnceRead(c);
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonFor(r.status) + "\r\n";
    for (const auto &[name, value] : r.headers)
        out += name + ": " + value + "\r\n";
    if (r.chunked)
        out += "Transfer-Encoding: chunked\r\n";
    if (r.announce >= 0)
        out += "Content-Length: " + QByteArray::number(r.announce) + "\r\n";
    else if (!r.endless && !r.chunked)
        out += "Content-Length: " + QByteArray::number(r.size) + "\r\n";
    out += "Connection: close\r\n\r\n";
    socket->write(out);
    if (r.bytesPerSecond > 0) {
        c->rate = new QTimer;
        c->rate->setInterval(100);
        connect(c->rate, &QTimer::timeout, this, [this, c] {
            c->budget = qMax<qint64>(1, c->reply.bytesPerSecond / 10);
            _pump(c);
        });
        c->rate->start();
    }
    _pump(c);
}

void HostileHttpServer::_closeOnceRead(Connection *c)
{
    if (c->done)
        return;
    const qsizetype headEnd = c->request.indexOf("\r\n\r\n");
    qint64 length = 0;
    for (const QByteArray &line : c->request.left(headEnd).split('\n'))
        if (line.trimmed().toLower().startsWith("content-length:"))
            length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    if (c->request.size() - (headEnd + 4) < length)
        return; // more of the body to come
    c->done = true;
    if (!c->reply.answerBeforeClose.isEmpty())
        c->socket->write(c->reply.answerBeforeClose);
    c->socket->disconnectFromHost();
}

void HostileHttpServer::_pump(Connection *c)
{
    QTcpSocket *s = c->socket;
    if (c->done || !c->answering)
        return;
    const HostileReply &r = c->reply;
    while (c->offset < c->stop() && s->bytesToWrite() < kQueued) {
        qint64 n = qMin(c->stop() - c->offset, r.chunked ? kChunk : kBlock);
        if (r.bytesPerSecond > 0) {
            n = qMin(n, c->budget);
            if (n <= 0)
                return;
            c->budget -= n;
        }
        const QByteArray data = c->make(n);
        if (r.chunked)
            s->write(QByteArray::number(n, 16) + "\r\n" + data + "\r\n");
        else
            s->write(data);
        c->offset += n;
        _sent += n;
    }
    if (c->offset < c->stop())
        return; // more when the socket has drained
    if (c->offset == r.stallAt)
        return; // silence, the connection left open
    c->done = true;
    if (c->offset == r.brokenChunkAt && r.chunked) {
        s->write("zz\r\n\r\n");
    } else if (c->offset == r.cutAt) {
        // ends here, whatever was announced
    } else if (r.chunked) {
        s->write("0\r\n\r\n");
    }
    s->disconnectFromHost();
}
