/*
 * Runs a small HTTP server on the local machine that records each complete request and answers it
 * with a scripted reply. Incoming bytes gather in a buffer for each socket until a request is
 * whole; it is then recorded, announced by signal and answered. One-time queued replies come
 * before exact routes, and those before wildcard routes; with no match the answer is 404. A reply
 * may also be delayed, held, cut short, trickled or never sent, to play out network failures. It
 * all runs on signals and timers, so the thread needs a running event loop.
 */
#include "fake_backend.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <utility>

FakeBackend::FakeBackend(QObject *parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = _server.nextPendingConnection()) {
            // Makes the socket a direct child of the backend, which is how stop() finds the open
            // connections.
            s->setParent(this);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { _onReadyRead(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                _buffers.remove(s);
                s->deleteLater();
            });
        }
    });
}

FakeBackend::~FakeBackend() = default;

// Port 0 lets the system choose a free one. The port in use is remembered, so port() and baseUrl()
// give the same address after stop(), and a restart with that port brings the server back where
// the app expects it.
bool FakeBackend::start(quint16 port)
{
    if (!_server.listen(QHostAddress::LocalHost, port))
        return false;
    _port = _server.serverPort();
    return true;
}

void FakeBackend::stop()
{
    _server.close();
    // Held replies are dropped, so a later releaseHeld() has nothing to send for the old
    // connections.
    _held.clear();
    for (QTcpSocket *s : findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
        s->abort();
    _buffers.clear();
}

quint16 FakeBackend::port() const { return _server.isListening() ? _server.serverPort() : _port; }

QString FakeBackend::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

// Builds the key shared by handlers and queued replies: "get" and "/x" become "GET /x". The method
// is part of it, so GET and POST on one path are separate routes.
QString FakeBackend::_routeKey(const QByteArray &method, const QString &path) { return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path; }

// A second handler for the same method and path replaces the first. A path ending in '*' matches
// any path that starts with the part before it.
void FakeBackend::on(const QByteArray &method, const QString &path, Handler handler) { _handlers.insert(_routeKey(method, path), std::move(handler)); }

void FakeBackend::set(const QByteArray &method, const QString &path, const FakeReply &reply)
{
    on(method, path, [reply](const RecordedRequest &) { return reply; });
}

void FakeBackend::releaseHeld()
{
    // The list is emptied before anything is sent, so a reply held while this runs waits for the
    // next release.
    const QList<std::function<void()>> held = std::exchange(_held, {});
    for (const auto &send : held)
        send();
}

// Each queued reply serves one request, in the order added; once they run out, the route's handler
// answers again.
void FakeBackend::queue(const QByteArray &method, const QString &path, const FakeReply &reply) { _queued[_routeKey(method, path)].push_back(reply); }

QList<RecordedRequest> FakeBackend::requestsTo(const QString &path) const
{
    QList<RecordedRequest> out;
    for (const auto &r : _requests)
        if (r.path == path)
            out << r;
    return out;
}

void FakeBackend::_onReadyRead(QTcpSocket *socket)
{
    QByteArray &buf = _buffers[socket];
    buf += socket->readAll();
    for (;;) {
        // A request may arrive in pieces. Until the headers and the whole body are there, the
        // buffer is left as it is and parsing starts over when more bytes come.
        const int headerEnd = int(buf.indexOf("\r\n\r\n"));
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
        if (lines.isEmpty())
            return;
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        if (first.size() < 2) {
            socket->abort();
            return;
        }
        RecordedRequest req;
        req.method = first[0];
        const QByteArray target = first[1];
        const int q = int(target.indexOf('?'));
        // Routes and requestsTo() compare the path without its query, which is kept apart in
        // req.query.
        req.path = QString::fromUtf8(q < 0 ? target : target.left(q));
        if (q >= 0)
            req.query = QUrlQuery(QString::fromUtf8(target.mid(q + 1)));
        int contentLength = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = int(line.indexOf(':'));
            if (colon <= 0)
                continue;
            // Names are stored in lower case, so look them up that way. Without a readable
            // Content-Length the body counts as empty.
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            req.headers.insert(name, value);
            if (name == "content-length")
                contentLength = value.toInt();
        }
        // With the blank line found at 120 and a length of 30, the request takes 120 + 4 + 30 =
        // 154 bytes.
        const int total = headerEnd + 4 + contentLength;
        if (buf.size() < total)
            return;
        req.body = buf.mid(headerEnd + 4, contentLength);
        buf.remove(0, total);
        // Recorded before it is answered, so handlers and signal receivers already find it in the
        // list, and requests that get no reply are listed too.
        _requests.append(req);
        emit requestReceived(req);
        _answer(socket, req);
    }
}

void FakeBackend::_answer(QTcpSocket *socket, const RecordedRequest &req)
{
    const QString key = _routeKey(req.method, req.path);
    FakeReply reply{404, R"({"message":"not found"})"};
    auto queued = _queued.find(key);
    if (queued != _queued.end() && !queued->empty()) {
        reply = queued->front();
        queued->pop_front();
    } else if (auto it = _handlers.constFind(key); it != _handlers.constEnd()) {
        reply = (*it)(req);
    } else {
        // Prefix routes ("/api/v1/pagos/estado/*").
        int best = -1;
        for (auto h = _handlers.constBegin(); h != _handlers.constEnd(); ++h) {
            const QString &k = h.key();
            if (!k.endsWith(QLatin1Char('*')))
                continue;
            const QString prefix = k.left(k.size() - 1);
            if (key.startsWith(prefix) && prefix.size() > best) {
                best = int(prefix.size());
                reply = h.value()(req);
            }
        }
    }
    // Nothing is sent and the connection stays open, so the client waits until its own time limit.
    if (reply.silent)
        return;
    // The reply may go out long after this call, when the socket could be gone; the guarded
    // pointer is then null and the send does nothing.
    QPointer<QTcpSocket> s(socket);
    auto send = [s, reply] {
        if (!s)
            return;
        if (reply.drop) {
            s->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Fake\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        // Announces the full size even when the body will be cut, which is how the client can tell
        // that bytes are missing.
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (reply.cutAfter >= 0) {
            // The connection ends partway through the announced body.
            s->write(out + reply.body.left(reply.cutAfter));
            s->flush();
            // An abort discards unsent data, so the wait gives the partial body time to leave
            // first.
            QTimer::singleShot(50, s, [s] {
                if (s)
                    s->abort();
            });
            return;
        }
        if (reply.trickleMs > 0 && !reply.body.isEmpty()) {
            // Headers at once, then the body byte by byte: bytes keep moving,
            // so only a limit over the whole exchange ends it early.
            s->write(out);
            s->flush();
            // A child of the socket, so it stops when the connection goes. With 10 ms steps a
            // 200-byte body takes about two seconds.
            auto *timer = new QTimer(s);
            auto sent = std::make_shared<int>(0);
            QObject::connect(timer, &QTimer::timeout, s, [s, timer, sent, body = reply.body] {
                if (!s)
                    return;
                s->write(body.mid(*sent, 1));
                s->flush();
                if (++*sent >= body.size()) {
                    timer->stop();
                    s->disconnectFromHost();
                }
            });
            timer->start(reply.trickleMs);
            return;
        }
        out += reply.body;
        s->write(out);
        s->flush();
        s->disconnectFromHost();
    };
    // Holding wins over a delay: a reply with both waits for releaseHeld() and then goes out at
    // once.
    if (reply.held)
        _held.append(send);
    else if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, send);
    else
        send();
}

void FakeBackend::scriptStoreVenta(const QList<FakeReply> &replies)
{
    // Drops what an earlier script left over, so the new replies start with the very next sale
    // request; an empty list just clears the queue.
    _queued[_routeKey("POST", kStoreVentaPath)].clear();
    for (const FakeReply &r : replies)
        queue("POST", kStoreVentaPath, r);
}

FakeReply FakeBackend::storeVentaAccepted(long long ventaId, std::optional<long long> folio, const QString &linkPdf)
{
    Json body = Json::object();
    body["success"] = true;
    body["venta_id"] = ventaId;
    // A missing folio or link leaves its key out altogether instead of sending a null or an empty
    // text.
    if (folio)
        body["folio_dte"] = *folio;
    if (!linkPdf.isEmpty())
        body["link_pdf"] = linkPdf.toStdString();
    return FakeReply::json(200, body);
}

// Gives one body for each recorded request in order of arrival, so a sale sent again by a retry
// appears again.
QList<Json> FakeBackend::storeVentaBodies() const
{
    QList<Json> out;
    for (const RecordedRequest &r : requestsTo(kStoreVentaPath))
        out << r.json();
    return out;
}
