#include "http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTimer>
#include <algorithm>
#include <cstring>

QString HttpResult::describe() const
{
    switch (error) {
    case HttpError::None:
        return QStringLiteral("status %1").arg(status);
    case HttpError::Timeout:
        return QStringLiteral("timeout");
    case HttpError::BadUrl:
        return QStringLiteral("bad url");
    case HttpError::Network:
        return errorText.isEmpty() ? QStringLiteral("network error") : errorText;
    }
    return {};
}

namespace {

Http::CeilingRefusals g_refusals;

// A request body that can be read once, from its start to its end, and never
// rewound. Qt's HTTP layer asks to rewind the body before sending a request
// again on a new connection; refused, it ends the reply with an error in
// place of a second copy on the wire.
class OneShotBody final : public QIODevice
{
public:
    explicit OneShotBody(QByteArray data) : _data(std::move(data)) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return _data.size() - _at; }
    bool atEnd() const override { return _at >= _data.size(); }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }

protected:
    qint64 readData(char *to, qint64 most) override
    {
        if (_at >= _data.size())
            return -1;
        const qint64 n = std::min<qint64>(most, _data.size() - _at);
        std::memcpy(to, _data.constData() + _at, size_t(n));
        _at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _data;
    qint64 _at = 0;
};

// The body as it arrives, up to the call's ceiling. Past it the reply is
// aborted from the event loop (never inside the reply's own signal) and
// what came is dropped.
//
// A catalogue runs to tens of megabytes, and growing one array by each read
// would copy what came so far again and again on the UI thread. A plain body
// whose length is announced is read straight into one buffer of that length,
// sized once (its pages are touched only as the bytes arrive); any other body
// is kept as the pieces it came in, joined once at the end, so that an
// endless one costs no more than the ceiling before it is refused.
struct BodyReader
{
    QNetworkReply *reply = nullptr;
    qint64 limit = 0;
    QByteArray sized; // the announced length, filled from the front
    qint64 filled = 0;
    QList<QByteArray> pieces; // what did not fit in sized, in order
    qint64 taken = 0; // bytes held, both forms counted
    bool planned = false;
    bool over = false;
    QMetaObject::Connection readyRead;
    QMetaObject::Connection headers;

    void refuse()
    {
        if (over)
            return;
        over = true;
        ++g_refusals.refused;
        sized = QByteArray();
        pieces.clear();
        filled = taken = 0;
        QMetaObject::invokeMethod(reply, [r = reply] { r->abort(); }, Qt::QueuedConnection);
    }
    // The buffer for an announced plain body, planned at its first bytes
    // (the headers of a redirect's target replace those of the redirect).
    void plan()
    {
        if (planned)
            return;
        planned = true;
        sized = QByteArray();
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > 0 && announced <= limit && reply->rawHeader("Content-Encoding").isEmpty())
            sized.resize(announced); // left uninitialised
    }
    void take()
    {
        if (over) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        const qint64 available = reply->bytesAvailable();
        if (available <= 0)
            return;
        if (available > limit - taken) {
            refuse();
            reply->skip(reply->bytesAvailable());
            return;
        }
        plan();
        if (const qint64 room = sized.size() - filled; room > 0) {
            const qint64 n = reply->read(sized.data() + filled, std::min(room, available));
            if (n > 0) {
                filled += n;
                taken += n;
            }
        }
        // More than announced (or no length at all): a piece of its own.
        // (Taken as the network layer's own array, which it hands over
        // without a copy when it holds the bytes in one piece.)
        if (reply->bytesAvailable() > 0) {
            QByteArray piece = reply->readAll();
            taken += piece.size();
            if (!piece.isEmpty())
                pieces.append(std::move(piece));
        }
    }
    void checkAnnounced()
    {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (taken == 0)
            planned = false; // new headers before any body: plan from these
        // A compressed body's length says nothing of its decoded size: that
        // one is counted as it is read.
        if (known && announced > limit && reply->rawHeader("Content-Encoding").isEmpty())
            refuse();
    }
    void stop()
    {
        QObject::disconnect(readyRead);
        QObject::disconnect(headers);
    }
};

// The body in one array. Only a body that came in pieces needs copying;
// a large one is joined on the thread pool, each piece let go once copied.
QByteArray joined(QByteArray sized, qint64 filled, QList<QByteArray> pieces)
{
    if (pieces.isEmpty()) {
        sized.truncate(filled);
        return sized;
    }
    qint64 total = filled;
    for (const QByteArray &p : pieces)
        total += p.size();
    QByteArray out;
    if (filled > 0) {
        // Grown in place where it can be (a large buffer is remapped, not copied).
        out = std::move(sized);
        out.truncate(filled);
        out.reserve(total);
    } else {
        out.reserve(total);
    }
    for (QByteArray &p : pieces) {
        out.append(p);
        p = QByteArray();
    }
    return out;
}

// Past this, joining the pieces is a stretch worth taking off the UI thread.
constexpr qint64 kJoinInPoolBytes = 4 * 1024 * 1024;

QCoro::Task<QByteArray> joinedBody(BodyReader &reader)
{
    if (reader.pieces.isEmpty() || reader.taken < kJoinInPoolBytes)
        co_return joined(std::move(reader.sized), reader.filled, std::move(reader.pieces));
    auto promise = std::make_shared<QPromise<QByteArray>>();
    QFuture<QByteArray> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start(
        [promise, sized = std::move(reader.sized), filled = reader.filled, pieces = std::move(reader.pieces)]() mutable {
            promise->addResult(joined(std::move(sized), filled, std::move(pieces)));
            promise->finish();
        });
    co_return co_await future;
}

} // namespace

namespace Http {

CeilingRefusals ceilingRefusals()
{
    return g_refusals;
}

qint64 catalogueMaxBodyBytes()
{
    bool ok = false;
    const qint64 mb = qEnvironmentVariable("ORVANTA_CATALOGUE_MAX_MB").toLongLong(&ok);
    if (ok && mb > 0 && mb < 64 * 1024)
        return mb * 1024 * 1024;
    return 160LL * 1024 * 1024;
}

QCoro::Task<HttpResult> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                             HttpOptions options)
{
    HttpResult result;
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        result.error = HttpError::BadUrl;
        result.errorText = QStringLiteral("invalid address");
        co_return result;
    }
    std::optional<QNetworkAccessManager> ownManager;
    if (!options.client)
        ownManager.emplace();
    QNetworkAccessManager &manager = options.client ? *options.client : *ownManager;
    manager.setAutoDeleteReplies(false);
    QNetworkRequest request(url);
    if (!options.caCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(options.caCertificates);
        request.setSslConfiguration(tls);
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    QNetworkReply *reply = nullptr;
    if (method == "GET") {
        reply = manager.get(request);
    } else if (method == "DELETE" && body.isEmpty()) {
        reply = manager.deleteResource(request);
    } else {
        // Streamed as it is read, never copied aside by Qt (a copy could be
        // rewound and sent again); the length goes ahead of it.
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, qint64(body.size()));
        auto *source = new OneShotBody(std::move(body));
        reply = manager.sendCustomRequest(request, method, source);
        source->setParent(reply); // read by the reply until its end
    }
    // A kept client may still be delivering this reply's signals when the
    // coroutine ends: it is deleted from the event loop then.
    const auto dispose = options.client ? +[](QNetworkReply *r) { r->deleteLater(); } : +[](QNetworkReply *r) { delete r; };
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, dispose);

    // Whether the request left whole: told apart from a connection refused
    // before anything was sent.
    bool sentWhole = false;
    const QMetaObject::Connection uploaded
        = QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [&sentWhole](qint64 sent, qint64 total) {
              if (total > 0 && sent >= total)
                  sentWhole = true;
          });
    const auto stopWatchingUpload = qScopeGuard([uploaded] { QObject::disconnect(uploaded); });

    BodyReader reader;
    reader.reply = reply;
    reader.limit = options.maxBodyBytes > 0 ? options.maxBodyBytes : kDefaultMaxBodyBytes;
    // Qt holds no more than this much unread between two reads.
    reply->setReadBufferSize(std::min<qint64>(reader.limit + 1, 256 * 1024));
    reader.readyRead = QObject::connect(reply, &QNetworkReply::readyRead, reply, [&reader] { reader.take(); });
    reader.headers = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&reader] { reader.checkAnnounced(); });
    const auto stopReading = qScopeGuard([&reader] { reader.stop(); });

    bool timedOut = false;
    if (options.timeout.count() > 0) {
        const bool finished = co_await qCoro(reply).waitForFinished(options.timeout);
        if (!finished) {
            timedOut = true;
            reply->abort();
        }
    } else if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }

    result.requestSent = sentWhole;
    if (timedOut) {
        result.error = HttpError::Timeout;
        result.errorText = QStringLiteral("timeout after %1 ms").arg(options.timeout.count());
        co_return result;
    }
    if (!reader.over)
        reader.take();
    if (reader.over) {
        if (reply->error() == QNetworkReply::OperationCanceledError)
            ++g_refusals.aborted;
        result.error = HttpError::Network;
        result.errorText = QStringLiteral("reply larger than %1 bytes").arg(reader.limit);
        co_return result;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status line followed by a lost connection (a body cut short, a
    // broken chunk) is no answer: only the whole reply is one.
    const QNetworkReply::NetworkError e = reply->error();
    const bool transportFailed = (e > QNetworkReply::NoError && e < QNetworkReply::ContentAccessDenied)
        || e == QNetworkReply::ContentReSendError || e == QNetworkReply::ProtocolFailure;
    // A body shorter than the length announced for it was cut short (Qt
    // ends such a reply as if it were whole). A decoded body's length is
    // not the announced one, and is not compared.
    bool lengthKnown = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
    const bool cutShort = status.isValid() && lengthKnown && reply->rawHeader("Content-Encoding").isEmpty()
        && announced != reader.taken && method != "HEAD";
    if (cutShort) {
        result.error = HttpError::Network;
        result.errorText = QStringLiteral("reply cut short: %1 of %2 bytes").arg(reader.taken).arg(announced);
        co_return result;
    }
    if (status.isValid() && !transportFailed) {
        // Any answer from the server counts, whatever its status (a 401 is
        // reported by Qt as an error, but it is an answer).
        result.status = status.toInt();
        result.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        result.body = co_await joinedBody(reader);
    } else {
        result.error = HttpError::Network;
        result.errorText = reply->errorString();
        result.networkError = int(e);
    }
    co_return result;
}

QCoro::Task<HttpResult> get(const QUrl &url, const HttpHeaders &headers, HttpOptions options)
{
    return send("GET", url, headers, {}, options);
}

QCoro::Task<HttpResult> del(const QUrl &url, const HttpHeaders &headers, HttpOptions options)
{
    return send("DELETE", url, headers, {}, options);
}

QCoro::Task<HttpResult> post(const QUrl &url, const HttpHeaders &headers, const QByteArray &body, HttpOptions options)
{
    return send("POST", url, headers, body, options);
}

QCoro::Task<HttpResult> postJson(const QUrl &url, const HttpHeaders &headers, const Json &body, HttpOptions options)
{
    HttpHeaders all = headers;
    bool hasType = false;
    for (const auto &h : headers)
        hasType = hasType || h.first.compare("content-type", Qt::CaseInsensitive) == 0;
    if (!hasType)
        all.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return send("POST", url, all, JsonUtil::dumpBytes(body), options);
}

HttpHeaders bearer(const QString &token, const QByteArray &headerName)
{
    return {{headerName, "Bearer " + token.toUtf8()}};
}

} // namespace Http
