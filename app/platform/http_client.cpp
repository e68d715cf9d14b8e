#include "http_client.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTimer>
#include <algorithm>
#include <atomic>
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

// Counted on whichever thread gathers the body.
std::atomic<int> g_refused{0};
std::atomic<int> g_abortedAtCeiling{0};
std::atomic<qint64> g_largestUnread{0};
std::atomic<int> g_exchangesInFlight{0};

// As many hops as Qt's own redirect policy follows.
constexpr int kMaxRedirects = 50;
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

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
// would copy what came so far again and again. A plain body whose length is
// announced is read straight into one buffer of that length, sized once (its
// pages are touched only as the bytes arrive); any other body is kept in
// blocks of up to a megabyte, joined once at the end, so that an endless one
// costs no more than the ceiling before it is refused.
struct BodyReader
{
    static constexpr qint64 kMinBlock = 64 * 1024;
    static constexpr qint64 kBlock = 1024 * 1024;

    QNetworkReply *reply = nullptr;
    qint64 limit = 0;
    QByteArray sized; // the announced length, filled from the front
    qint64 filled = 0;
    QList<QByteArray> pieces; // what did not fit in sized, in order
    qint64 lastFilled = 0; // bytes in the last of the pieces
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
        ++g_refused;
        sized = QByteArray();
        pieces.clear();
        filled = taken = lastFilled = 0;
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
        for (qint64 seen = g_largestUnread.load(); available > seen;)
            if (g_largestUnread.compare_exchange_weak(seen, available))
                break;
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
        // More than announced (or no length at all): into blocks, each
        // filled before the next is made, so that what is held is what was
        // taken and one block's slack at most. (The network layer's own
        // arrays, kept as they come, can hold far more than their bytes.)
        while (reply->bytesAvailable() > 0) {
            if (pieces.isEmpty() || lastFilled == pieces.last().size()) {
                const qint64 size = std::clamp<qint64>(reply->bytesAvailable(), kMinBlock, kBlock);
                pieces.append(QByteArray(size, Qt::Uninitialized));
                lastFilled = 0;
            }
            QByteArray &last = pieces.last();
            const qint64 n = reply->read(last.data() + lastFilled, last.size() - lastFilled);
            if (n <= 0)
                break;
            lastFilled += n;
            taken += n;
        }
    }
    // The pieces as long as what they hold.
    QList<QByteArray> takePieces()
    {
        if (!pieces.isEmpty())
            pieces.last().truncate(lastFilled);
        lastFilled = 0;
        return std::exchange(pieces, {});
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
    if (filled == 0 && pieces.size() == 1) {
        QByteArray only = std::move(pieces.first());
        if (only.size() <= BodyReader::kMinBlock)
            only.squeeze(); // a small reply keeps no block's slack
        return only;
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

// On the caller's thread a large join goes to the thread pool; the body
// thread joins where it is.
QCoro::Task<QByteArray> joinedBody(BodyReader &reader, bool onBodyThread)
{
    if (onBodyThread || reader.pieces.isEmpty() || reader.taken < kJoinInPoolBytes)
        co_return joined(std::move(reader.sized), reader.filled, reader.takePieces());
    auto promise = std::make_shared<QPromise<QByteArray>>();
    QFuture<QByteArray> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start(
        [promise, sized = std::move(reader.sized), filled = reader.filled, pieces = reader.takePieces()]() mutable {
            promise->addResult(joined(std::move(sized), filled, std::move(pieces)));
            promise->finish();
        });
    co_return co_await future;
}

// One call handed to the body thread, and the way its result goes back.
// A call the thread never ran (the kiosk ended first) still gets a result.
struct BodyJob
{
    QByteArray method;
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    HttpOptions options;
    QPromise<HttpResult> promise;
    bool delivered = false;

    BodyJob(QByteArray m, QUrl u, HttpHeaders h, QByteArray b, HttpOptions o)
        : method(std::move(m)), url(std::move(u)), headers(std::move(h)), body(std::move(b)), options(std::move(o))
    {
        promise.start();
    }
    ~BodyJob()
    {
        if (!delivered) {
            HttpResult ended;
            ended.error = HttpError::Network;
            ended.errorText = QStringLiteral("the kiosk is shutting down");
            deliver(std::move(ended));
        }
    }
    void deliver(HttpResult result)
    {
        delivered = true;
        promise.addResult(std::move(result));
        promise.finish();
    }
};

// The thread that gathers the replies whose body may grow large (a whole
// catalogue, a stock list). Qt's network layer hands a fast body over in
// bursts of many megabytes; taking them in, holding them to the ceiling and
// joining them is work the UI thread must not pay for while a customer is
// tapping. Each call still has a network client of its own, made and
// closed on this thread; only its finished result crosses back to the
// caller's coroutine.
//
// Lives on the body thread; only the stop and the calls are posted to it.
class BodyThreadHome final : public QObject
{
public:
    void begin(std::shared_ptr<BodyJob> job);
    // Every reply in flight aborted, and the thread's loop ended once each
    // call has handed back its result.
    void stop()
    {
        _stopping = true;
        const QSet<QNetworkReply *> replies = _replies;
        for (QNetworkReply *r : replies)
            r->abort();
        quitWhenIdle();
    }
    bool stopping() const { return _stopping; }
    void track(QNetworkReply *r) { _replies.insert(r); }
    void untrack(QNetworkReply *r) { _replies.remove(r); }
    void ended()
    {
        --_running;
        quitWhenIdle();
    }

private:
    void quitWhenIdle()
    {
        if (_stopping && _running == 0)
            thread()->quit();
    }

    QSet<QNetworkReply *> _replies;
    int _running = 0;
    bool _stopping = false;
};

QCoro::Task<HttpResult> exchange(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                 HttpOptions options, BodyThreadHome *home);

QCoro::Task<> serve(BodyThreadHome *home, std::shared_ptr<BodyJob> job)
{
    HttpResult result = co_await exchange(job->method, job->url, job->headers, std::move(job->body), job->options, home);
    job->deliver(std::move(result));
    home->ended();
}

void BodyThreadHome::begin(std::shared_ptr<BodyJob> job)
{
    if (_stopping)
        return; // the job, let go, reports the shutdown
    ++_running;
    serve(this, std::move(job));
}

// The body thread as the application's thread sees it: started with the
// first call that needs it, ended (and joined) when the application ends.
struct BodyThread
{
    QThread *thread = nullptr;
    BodyThreadHome *home = nullptr;
};
BodyThread g_bodyThread; // touched on the application's thread only

QFuture<HttpResult> runOnBodyThread(std::shared_ptr<BodyJob> job)
{
    if (!g_bodyThread.thread) {
        static bool hooked = false;
        if (!hooked) {
            hooked = true;
            qAddPostRoutine(Http::shutdown);
        }
        g_bodyThread.thread = new QThread;
        g_bodyThread.thread->setObjectName(QStringLiteral("http-bodies"));
        g_bodyThread.home = new BodyThreadHome;
        g_bodyThread.home->moveToThread(g_bodyThread.thread);
        g_bodyThread.thread->start();
    }
    QFuture<HttpResult> done = job->promise.future();
    BodyThreadHome *home = g_bodyThread.home;
    QMetaObject::invokeMethod(home, [home, job = std::move(job)]() mutable { home->begin(std::move(job)); },
                              Qt::QueuedConnection);
    return done;
}

// One request and its reply, on the thread that calls it: the caller's, or
// the body thread's (home set). With redirectTo set, a redirect is not
// followed by Qt but handed back there (its target), with the reply's status.
QCoro::Task<HttpResult> exchangeOnce(const QByteArray &method, const QUrl &url, const HttpHeaders &headers,
                                     QByteArray body, HttpOptions options, BodyThreadHome *home, QUrl *redirectTo)
{
    ++g_exchangesInFlight;
    const auto counted = qScopeGuard([] { --g_exchangesInFlight; });
    HttpResult result;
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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         redirectTo ? QNetworkRequest::ManualRedirectPolicy : QNetworkRequest::NoLessSafeRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    if (home && home->stopping()) {
        result.error = HttpError::Network;
        result.errorText = QStringLiteral("the kiosk is shutting down");
        co_return result;
    }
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
    if (home)
        home->track(reply);
    const auto untrack = qScopeGuard([home, reply] {
        if (home)
            home->untrack(reply);
    });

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
    reader.limit = options.maxBodyBytes > 0 ? options.maxBodyBytes : Http::kDefaultMaxBodyBytes;
    // Qt holds no more than this much unread between two reads: its HTTP
    // thread stops reading the socket until the kiosk has read it.
    const qint64 readAhead = std::min<qint64>(reader.limit + 1, 256 * 1024);
    reply->setReadBufferSize(readAhead);
    // But Qt passes the limit on to its HTTP thread only as it is set, and
    // only to a request already set up there; a request with a body is set
    // up later, from the event loop, and would read its body with no limit:
    // as fast as the server sends it, all of it held in memory beside the
    // kiosk's own copy. So the limit is set again once it is under way (the
    // set-up was queued first, on this same thread). Its body is asked of
    // this thread only after that, so no answer can come before the limit.
    // A GET starts on Qt's thread at once and is limited just after, from
    // here: were this thread held in between, what came in meanwhile would
    // be read with no limit. That lasts as long as the scheduler holds this
    // thread, which on a real network is less than any server takes.
    QMetaObject::invokeMethod(reply, [reply, readAhead] { reply->setReadBufferSize(readAhead); }, Qt::QueuedConnection);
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
            ++g_abortedAtCeiling;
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
        if (redirectTo && isRedirect(result.status)) {
            const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (target.isValid()) {
                *redirectTo = url.resolved(target);
                co_return result; // the redirect's own body is of no use
            }
        }
        result.body = co_await joinedBody(reader, home != nullptr);
    } else {
        result.error = HttpError::Network;
        result.errorText = reply->errorString();
        result.networkError = int(e);
    }
    co_return result;
}

// The exchange, redirects included. Qt's HTTP layer forgets a reply's read
// buffer limit once it follows a redirect, and would read the target's body
// as fast as the server sends it; so a call that may take a large body
// follows its redirects here, each hop a reply of its own with the limit in
// force. The rules are Qt's own: never from https to http, at most
// kMaxRedirects hops, a 303 (and a 301 or 302 of a request other than GET
// or HEAD) goes on as a GET without the body, a 307 or 308 repeats the
// request (one with a body ends there: its body is sent once, never again).
// Credentials are not sent on to another origin.
QCoro::Task<HttpResult> exchange(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                 HttpOptions options, BodyThreadHome *home)
{
    if (options.maxBodyBytes <= Http::kDefaultMaxBodyBytes)
        co_return co_await exchangeOnce(method, url, headers, std::move(body), options, home, nullptr);
    QElapsedTimer clock;
    clock.start();
    const std::chrono::milliseconds limit = options.timeout;
    // A request that went out whole to any hop may have been acted on (a
    // 303 answers a request the server took).
    bool sentBefore = false;
    for (int hop = 0;; ++hop) {
        if (limit.count() > 0) {
            const std::chrono::milliseconds left = limit - std::chrono::milliseconds(clock.elapsed());
            if (left.count() <= 0) {
                HttpResult late;
                late.requestSent = sentBefore;
                late.error = HttpError::Timeout;
                late.errorText = QStringLiteral("timeout after %1 ms").arg(limit.count());
                co_return late;
            }
            options.timeout = left;
        }
        QUrl next;
        HttpResult result = co_await exchangeOnce(method, url, headers, body, options, home, &next);
        result.requestSent = result.requestSent || sentBefore;
        sentBefore = result.requestSent;
        if (next.isEmpty())
            co_return result;
        const auto refuse = [&result](const QString &why) {
            result.error = HttpError::Network;
            result.errorText = why;
            result.body.clear();
            return result;
        };
        if (hop >= kMaxRedirects)
            co_return refuse(QStringLiteral("too many redirects (%1)").arg(kMaxRedirects));
        if (!next.isValid() || (next.scheme() != QLatin1String("https") && next.scheme() != QLatin1String("http")))
            co_return refuse(QStringLiteral("redirect to an address that is not http"));
        if (url.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https"))
            co_return refuse(QStringLiteral("redirect from https to http refused"));
        const bool keepsMethod = result.status == 307 || result.status == 308 || method == "GET" || method == "HEAD";
        if (!keepsMethod || result.status == 303) {
            if (method != "HEAD")
                method = "GET";
            body.clear();
            headers.removeIf([](const auto &h) { return h.first.compare("content-type", Qt::CaseInsensitive) == 0; });
        }
        if (next.scheme() != url.scheme() || next.host() != url.host() || next.port(-1) != url.port(-1)) {
            headers.removeIf([](const auto &h) {
                return h.first.compare("authorization", Qt::CaseInsensitive) == 0
                    || h.first.compare("cookie", Qt::CaseInsensitive) == 0;
            });
        }
        url = next;
    }
}

} // namespace

namespace Http {

CeilingRefusals ceilingRefusals()
{
    return {g_refused.load(), g_abortedAtCeiling.load()};
}

qint64 takeLargestUnread()
{
    return g_largestUnread.exchange(0);
}

int exchangesInFlight()
{
    return g_exchangesInFlight.load();
}

qint64 catalogueMaxBodyBytes()
{
    bool ok = false;
    const qint64 mb = qEnvironmentVariable("ORVANTA_CATALOGUE_MAX_MB").toLongLong(&ok);
    if (ok && mb > 0 && mb < 64 * 1024)
        return mb * 1024 * 1024;
    return 160LL * 1024 * 1024;
}

void shutdown()
{
    QThread *thread = std::exchange(g_bodyThread.thread, nullptr);
    BodyThreadHome *home = std::exchange(g_bodyThread.home, nullptr);
    if (!thread)
        return;
    QMetaObject::invokeMethod(home, [home] { home->stop(); }, Qt::QueuedConnection);
    // Aborting a reply ends it at once; only a thread that is stuck
    // (which nothing here should do) outlives this, and is then left be.
    if (!thread->wait(QDeadlineTimer(std::chrono::seconds(30)))) {
        qWarning("http: the body thread did not end");
        return;
    }
    delete home;
    delete thread;
}

QCoro::Task<HttpResult> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                             HttpOptions options)
{
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        HttpResult result;
        result.error = HttpError::BadUrl;
        result.errorText = QStringLiteral("invalid address");
        co_return result;
    }
    // A reply allowed past the small default goes to the body thread (a
    // kept client belongs to the caller's thread, and stays there).
    const bool large = options.maxBodyBytes > kDefaultMaxBodyBytes;
    if (large && !options.client && QCoreApplication::instance()) {
        QFuture<HttpResult> done = runOnBodyThread(
            std::make_shared<BodyJob>(std::move(method), std::move(url), std::move(headers), std::move(body), options));
        co_return co_await done;
    }
    co_return co_await exchange(std::move(method), std::move(url), std::move(headers), std::move(body), options, nullptr);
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
