/*
 * Serves the kiosk's HTTPS calls from scripted replies. A TLS server accepts connections and
 * numbers each completed handshake, and an HTTP server bound to it sends every request to one
 * catch-all handler. That handler records the request, emits the signal and passes it to _handle,
 * which takes the path's next queued reply or else its standing one, and answers at once, after a
 * delay, on release or not at all. Scripts, records and the port outlast stop(), so a restarted
 * machine carries on with the same script.
 */
#include "fake_cash_middleware.h"
#include "test_paths.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

// With a null result the body has no "resultSale" key at all, which is how the default IN_PROGRESS
// reply looks.
Json CashReply::sale(
    const char *status, long long deposited, const char *result, long long dispensed, long long notDispensed,
    const char *operationId)
{
    Json b = Json::object();
    b["statusSale"] = status;
    if (result)
        b["resultSale"] = result;
    b["totalDeposited"] = deposited;
    b["totalDispensed"] = dispensed;
    b["totalNotDispensed"] = notDispensed;
    b["operationId"] = operationId;
    return b;
}

FakeCashMiddleware::FakeCashMiddleware(QObject *parent) : QObject(parent)
{
    _standing[kLogin] = CashReply::ok(Json {{"result", "OK"}, {"token", kToken}});
    _standing[kSale] = CashReply::ok(Json {{"result", "OK"}});
    _standing[kOpen] = CashReply::ok(Json {{"result", "OK"}});
    _standing[kStatus] = CashReply::ok(CashReply::sale("IN_PROGRESS", 0));
    _standing[kCancel] = CashReply::ok(Json {{"result", "OK"}});
}

FakeCashMiddleware::~FakeCashMiddleware()
{
    _held.clear();
    _http.reset();
    _silent.clear();
}

QString FakeCashMiddleware::caFile()
{
    return TestPaths::source() + QStringLiteral("/tests/data/cash_tls/ca.pem");
}
QString FakeCashMiddleware::certificateFile()
{
    return TestPaths::source() + QStringLiteral("/tests/data/cash_tls/server.pem");
}
QString FakeCashMiddleware::keyFile()
{
    return TestPaths::source() + QStringLiteral("/tests/data/cash_tls/server.key");
}

bool FakeCashMiddleware::start(const QHostAddress &address, quint16 port)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(certificateFile(), QSsl::Pem);
    QFile keyIn(keyFile());
    if (certs.isEmpty() || !keyIn.open(QIODevice::ReadOnly))
        return false;
    const QSslKey key(&keyIn, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        return false;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(certs.first());
    conf.setPrivateKey(key);
    conf.setPeerVerifyMode(QSslSocket::VerifyNone); // the kiosk sends no certificate of its own

    _tls = new QSslServer(this);
    _tls->setSslConfiguration(conf);
    connect(_tls, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket *socket) {
        // The number is given on encrypted, not on accept, so a client that rejects the
        // certificate is not counted. A socket address reused by a later connection gets that
        // connection's new number.
        connect(socket, &QSslSocket::encrypted, this, [this, socket] { _socketIds[socket] = ++_connections; });
    });
    if (!_tls->listen(address, port))
        return false;
    // Port 0 lets the system choose, so the real port is read back here and kept for a later start
    // at the same address.
    _port = _tls->serverPort();
    _http = std::make_unique<QHttpServer>();
    // No routes are registered, so every request counts as missing and arrives here, unknown paths
    // included.
    _http->setMissingHandler([this](const QHttpServerRequest &req, QHttpServerResponder &&responder) {
        CashRequest r;
        switch (req.method()) {
        case QHttpServerRequest::Method::Get: r.method = "GET"; break;
        case QHttpServerRequest::Method::Post: r.method = "POST"; break;
        default: r.method = "OTHER"; break;
        }
        r.path = req.url().path();
        r.query = req.url().query(QUrl::FullyEncoded);
        // A header sent twice keeps its last value in the map, while headerNames lists both in
        // their original spelling.
        for (const auto &[name, value] : req.headers()) {
            r.headers[name.toLower()] = value;
            r.headerNames << name;
        }
        r.body = req.body();
        r.connection = _socketIds.value(responder.socket(), 0);
        _requests << r;
        // Emitted before the reply is chosen, so a directly connected slot can still set or queue
        // the answer to this very request.
        emit requestReceived(r);
        _handle(r, responder);
    });
    _http->bind(_tls);
    return true;
}

void FakeCashMiddleware::stop()
{
    _held.clear();
    _silent.clear();
    // Called from inside a request's handling too: the sockets and the
    // servers go once the event loop is back, never under their own calls.
    if (_tls) {
        // Closing only ends listening; connections already accepted stay open until they are
        // aborted.
        _tls->close();
        for (QSslSocket *socket : _tls->findChildren<QSslSocket *>())
            socket->abort();
        _tls->deleteLater();
        _tls = nullptr;
    }
    if (_http)
        _http.release()->deleteLater();
}

QStringList FakeCashMiddleware::operationIdsTo(const QString &path) const
{
    QStringList out;
    for (const CashRequest &r : requestsTo(path))
        out << JsonUtil::textForm(JsonUtil::member(r.json(), "operationId"));
    return out;
}

void FakeCashMiddleware::set(const QString &path, CashReply reply)
{
    _standing[path] = std::move(reply);
}

void FakeCashMiddleware::queue(const QString &path, CashReply reply)
{
    _queued[path].append(std::move(reply));
}

void FakeCashMiddleware::queue(const QString &path, const QList<CashReply> &replies)
{
    for (const CashReply &r : replies)
        queue(path, r);
}

// Steps {100, 50} for an amount of 120 queue IN_PROGRESS at 100 and at 150, then leave FINISHED
// with 150 deposited and 30 dispensed as the standing reply, so further reads repeat it. An exact
// payment or a result other than "OK" dispenses 0. Status replies queued earlier are used first.
void FakeCashMiddleware::scriptDeposits(const QList<long long> &steps, long long amount, const char *result)
{
    long long in = 0;
    for (long long s : steps) {
        in += s;
        queue(kStatus, CashReply::ok(CashReply::sale("IN_PROGRESS", in)));
    }
    const bool ok = QByteArray(result) == "OK";
    set(kStatus, CashReply::ok(CashReply::sale("FINISHED", in, result, ok && in > amount ? in - amount : 0)));
}

// Lifting the hold affects later requests only; answers already held still wait for releaseHeld().
void FakeCashMiddleware::setHeld(const QString &path, bool held)
{
    if (held && !_heldPaths.contains(path))
        _heldPaths << path;
    if (!held)
        _heldPaths.removeAll(path);
}

void FakeCashMiddleware::releaseHeld()
{
    // The list is emptied before the answers run, so one held meanwhile waits for the next release
    // and does not disturb this loop.
    const auto held = std::exchange(_held, {});
    for (const auto &f : held)
        f();
}

QList<CashRequest> FakeCashMiddleware::requestsTo(const QString &path) const
{
    QList<CashRequest> out;
    for (const CashRequest &r : _requests)
        if (r.path == path)
            out << r;
    return out;
}

// Uses up a queued reply even when the request then ends up held or unanswered.
CashReply FakeCashMiddleware::_replyFor(const QString &path)
{
    QList<CashReply> &q = _queued[path];
    if (!q.isEmpty())
        return q.takeFirst();
    return _standing.value(path, CashReply::status(404, Json {{"error", "no route"}}));
}

void FakeCashMiddleware::_handle(const CashRequest &request, QHttpServerResponder &responder)
{
    CashReply reply = _replyFor(request.path);
    // A status read answers for the machine's current operation, as the real
    // middleware does: a scripted reply that names the placeholder id names
    // the operation the last Sale opened.
    if (request.path == kSale) {
        // After a Sale with operationId "A7", a status reply naming "OP-1" goes out as "A7", while
        // one scripted with another id keeps it. A Sale without an id leaves the previous
        // operation current.
        const Json body = request.json();
        const Json &op = JsonUtil::member(body, "operationId");
        if (!op.is_null())
            _currentOperation = JsonUtil::textForm(op);
    } else if (request.path == kStatus && !_currentOperation.isEmpty() && reply.body.is_object()
        && JsonUtil::textForm(JsonUtil::member(reply.body, "operationId")) == QLatin1String("OP-1")) {
        reply.body["operationId"] = _currentOperation.toStdString();
    }
    // The responder can only be moved, but std::function needs a copyable callable, so the lambda
    // shares it through a pointer.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    // Keeping the responder leaves the request pending until stop() or destruction. Silence takes
    // precedence over a hold or a delay.
    if (reply.silent) {
        _silent << held;
        return;
    }
    const QPointer<QTcpSocket> socket(held->socket());
    auto answer = [held, socket, reply] {
        // A client that gave up has closed its connection: nothing to answer.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray body = reply.raw.isEmpty() ? JsonUtil::dumpBytes(reply.body) : reply.raw;
        held->write(body, QByteArrayLiteral("application/json"), QHttpServerResponder::StatusCode(reply.code));
    };
    // A hold replaces the delay: once released, the answer goes out at once whatever its delayMs.
    if (_heldPaths.contains(request.path)) {
        _held << answer;
        return;
    }
    // With this as context the timer dies with the fake. After stop() it may still fire, and the
    // socket check then makes it do nothing.
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, answer);
    else
        answer();
}
