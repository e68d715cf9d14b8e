// The HTTP helper against the fake backend over real sockets: statuses,
// headers and bodies, the time limit over the whole exchange, dropped
// connections and unusable addresses; a request that reaches a server that
// closes without answering is sent once, never again; a body past the
// call's ceiling ends the call. A call allowed a large body is carried out
// on the HTTP layer's own thread, with the same results, and ends when the
// application does.
#include "fake_backend.h"
#include "hostile_http_server.h"
#include "platform/http_client.h"
#include "task_wait.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/tcp.h> // tcp_info with the peer's window (tcpi_snd_wnd)
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(HttpError)
Q_DECLARE_METATYPE(HostileReply)

namespace {
// A ceiling above the small default: the call goes to the HTTP layer's thread.
constexpr qint64 kLargeCeiling = 8 * 1024 * 1024;

// The hostile server on a thread of its own, so that it goes on sending
// while the test's thread is held.
class ServerOnThread
{
public:
    explicit ServerOnThread(const HostileReply &reply)
    {
        _home->moveToThread(&_thread);
        _thread.start();
        QMetaObject::invokeMethod(_home, [this, reply] {
            _server = new HostileHttpServer;
            if (_server->start()) {
                _server->setFallback(reply);
                _url = QUrl(_server->url(QStringLiteral("/r")));
            }
        }, Qt::BlockingQueuedConnection);
    }
    ~ServerOnThread()
    {
        QMetaObject::invokeMethod(_home, [this] { delete _server; }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
        delete _home; // its thread has ended
    }
    QUrl url() const { return _url; }
    int openConnections()
    {
        int open = 0;
        QMetaObject::invokeMethod(_home, [this, &open] { open = _server->openConnections(); }, Qt::BlockingQueuedConnection);
        return open;
    }

private:
    QThread _thread;
    QObject *_home = new QObject;
    HostileHttpServer *_server = nullptr;
    QUrl _url;
};
// A server on a thread of its own that answers every request with a body
// that never ends, written as fast as the kernel takes it. It also tells
// when the kiosk's end of the connection has closed its receive window: the
// kiosk has stopped reading its socket.
// The endless answer waits for go(): Qt's HTTP thread starts a GET as soon
// as it is made, and the kiosk limits it a moment later on its own thread;
// a busy machine can hold that thread longer than a loopback server takes
// to answer, and what arrives meanwhile is read with no limit. That window
// is Qt's and lasts as long as the scheduler holds the caller; on a real
// network it is shorter than any answer. The test measures the limit once
// the kiosk has set it, so the answer waits until the test has seen the
// request arrive on a thread that has run the kiosk's start of it.
class EndlessSender
{
public:
    // redirect: the status of a first answer that sends the kiosk on to
    // another path (0: none).
    explicit EndlessSender(int redirect = 0)
        : _redirect(redirect)
    {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (::bind(_listener, reinterpret_cast<sockaddr *>(&at), size) != 0 || ::listen(_listener, 4) != 0
            || ::getsockname(_listener, reinterpret_cast<sockaddr *>(&at), &size) != 0)
            return;
        _port = ntohs(at.sin_port);
        _thread = std::thread([this] { run(); });
    }
    ~EndlessSender()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        ::close(_listener);
    }
    QUrl url() const { return _port ? QUrl(QStringLiteral("http://127.0.0.1:%1/r").arg(_port)) : QUrl(); }
    bool sending() const { return _sending; }
    // The request that gets the endless answer has arrived; it waits for go().
    bool arrived() const { return _arrived; }
    void go() { _go = true; }
    qint64 sent() const { return _sent; }
    bool windowClosed() const { return _windowClosed; }
    // The request that got the endless answer: its head and body.
    QByteArray lastRequest() const
    {
        std::lock_guard lock(_mutex);
        return _last;
    }

private:
    // Waits for the socket to be ready (or the server to be stopped).
    bool ready(int fd, short events)
    {
        pollfd p{fd, events, 0};
        while (!_stop)
            if (::poll(&p, 1, 20) > 0)
                return true;
        return false;
    }
    void run()
    {
        while (ready(_listener, POLLIN)) {
            const int fd = ::accept(_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            serve(fd);
            ::close(fd);
        }
    }
    void serve(int fd)
    {
        // The request's head and the body it announces.
        QByteArray request;
        qsizetype headEnd = -1;
        qint64 wanted = -1;
        char in[4096];
        while (wanted < 0 || request.size() < wanted) {
            if (!ready(fd, POLLIN))
                return;
            const ssize_t n = ::recv(fd, in, sizeof in, 0);
            if (n <= 0)
                return;
            request.append(in, n);
            if (headEnd < 0 && (headEnd = request.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = request.left(headEnd).toLower();
                const qsizetype at = head.indexOf("content-length:");
                const qint64 length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                wanted = headEnd + 4 + length;
            }
        }
        if (_redirect && !_redirected) {
            _redirected = true;
            const QByteArray moved = "HTTP/1.1 " + QByteArray::number(_redirect)
                + " Moved\r\nLocation: /elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(fd, moved.constData(), size_t(moved.size()), MSG_NOSIGNAL);
            return;
        }
        {
            std::lock_guard lock(_mutex);
            _last = request;
        }
        _arrived = true;
        while (!_go && !_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
        if (::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL) != head.size())
            return;
        _sending = true;
        const QByteArray filler(64 * 1024, 'x');
        while (!_stop) {
            const ssize_t n = ::send(fd, filler.constData(), size_t(filler.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                _sent += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return; // the kiosk let the connection go
            tcp_info info{};
            socklen_t size = sizeof info;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_snd_wnd == 0)
                _windowClosed = true;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 20);
        }
    }

    const int _redirect;
    bool _redirected = false; // on the server's thread only
    mutable std::mutex _mutex;
    QByteArray _last;
    int _listener = -1;
    quint16 _port = 0;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _sending{false};
    std::atomic<bool> _arrived{false};
    std::atomic<bool> _go{false};
    std::atomic<qint64> _sent{0};
    std::atomic<bool> _windowClosed{false};
};
} // namespace

namespace QTest {
template <> char *toString(const HttpError &e)
{
    const char *names[] = {"None", "Timeout", "Network", "BadUrl"};
    return qstrdup(names[int(e)]);
}
} // namespace QTest

class TstHttp : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        _backend = std::make_unique<FakeBackend>();
        QVERIFY(_backend->start());
    }
    void cleanup() { _backend.reset(); }

    void statuses_data();
    void statuses();
    void headersAndOrderedBody();
    void getQueryAndDelete();
    void limits_data();
    void limits();
    void dropAndRefused();
    void badUrl_data();
    void badUrl();
    void oneRequestPerAttempt_data();
    void oneRequestPerAttempt();
    void bodyCeiling_data();
    void bodyCeiling();
    void bodyFramings_data();
    void bodyFramings();
    void endlessBodyWhileCallerHeld();
    void readAheadHeld_data();
    void readAheadHeld();
    void largeCallRedirects();
    void stopsMidBody_data();
    void stopsMidBody();

private:
    HttpResult wait(QCoro::Task<HttpResult> task)
    {
        return TaskWait::result(std::move(task)).value_or([] {
            HttpResult gaveUp;
            gaveUp.status = -1;
            gaveUp.error = HttpError::Network;
            gaveUp.errorText = QStringLiteral("test gave up");
            return gaveUp;
        }());
    }
    QUrl url(const QString &path) const { return QUrl(_backend->baseUrl() + path); }

    std::unique_ptr<FakeBackend> _backend;
};

void TstHttp::statuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::newRow("200") << 200 << true;
    QTest::newRow("201") << 201 << true;
    QTest::newRow("401 is an answer") << 401 << false;
    QTest::newRow("404") << 404 << false;
    QTest::newRow("422") << 422 << false;
    QTest::newRow("500") << 500 << false;
}

void TstHttp::statuses()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    _backend->set("POST", "/x", FakeReply::raw(status, "body-" + QByteArray::number(status)));
    const HttpResult r = wait(Http::post(url("/x"), {}, "ping"));
    QCOMPARE(r.error, HttpError::None);
    QVERIFY(r.answered());
    QCOMPARE(r.status, status);
    QCOMPARE(r.ok(), ok);
    QCOMPARE(r.body, "body-" + QByteArray::number(status));
    QCOMPARE(r.describe(), QStringLiteral("status %1").arg(status));
}

void TstHttp::headersAndOrderedBody()
{
    _backend->set("POST", "/j", FakeReply::json(200, {{"ok", true}}));
    Json body = Json::object();
    body["zeta"] = 1;
    body["alpha"] = 1500.0;
    body["name"] = "Ñandú";
    const HttpResult r = wait(Http::postJson(url("/j"), Http::bearer("t0k", "authorization") + HttpHeaders{{"X-Device-UUID", "u"}}, body));
    QVERIFY(r.ok());
    QCOMPARE(r.json().value()["ok"].get<bool>(), true);
    const RecordedRequest req = _backend->requestsTo("/j").first();
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.header("content-type"), QByteArray("application/json"));
    QCOMPARE(req.header("authorization"), QByteArray("Bearer t0k"));
    QCOMPARE(req.header("x-device-uuid"), QByteArray("u"));
    QCOMPARE(req.body, QByteArray(R"({"zeta":1,"alpha":1500.0,"name":"Ñandú"})"));

    // A content type given by the caller is kept, not doubled.
    wait(Http::postJson(url("/j"), {{"Content-Type", "application/json; charset=UTF-8"}}, body));
    QCOMPARE(_backend->requestsTo("/j").last().header("content-type"), QByteArray("application/json; charset=UTF-8"));
}

void TstHttp::getQueryAndDelete()
{
    _backend->set("GET", "/g", FakeReply::raw(200, "g"));
    _backend->set("DELETE", "/d", FakeReply::raw(204, ""));
    const HttpResult g = wait(Http::get(url("/g?canal=totem&sucursal_id=3"), {{"Accept", "application/json"}}));
    QCOMPARE(g.body, QByteArray("g"));
    const RecordedRequest req = _backend->requestsTo("/g").first();
    QCOMPARE(req.query.queryItemValue("canal"), QStringLiteral("totem"));
    QCOMPARE(req.query.queryItemValue("sucursal_id"), QStringLiteral("3"));
    QCOMPARE(req.header("accept"), QByteArray("application/json"));
    const HttpResult d = wait(Http::del(url("/d")));
    QCOMPARE(d.status, 204);
    QCOMPARE(_backend->requestsTo("/d").first().method, QByteArray("DELETE"));
}

void TstHttp::limits_data()
{
    QTest::addColumn<int>("kind"); // 0 delayed, 1 silent, 2 trickling body
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<HttpError>("error");
    QTest::newRow("answer within the limit") << 0 << 2000 << HttpError::None;
    QTest::newRow("no limit waits") << 0 << 0 << HttpError::None;
    QTest::newRow("silence") << 1 << 300 << HttpError::Timeout;
    QTest::newRow("bytes keep moving past the limit") << 2 << 400 << HttpError::Timeout;
}

void TstHttp::limits()
{
    QFETCH(int, kind);
    QFETCH(int, limitMs);
    QFETCH(HttpError, error);
    FakeReply reply = FakeReply::raw(200, "late");
    if (kind == 0)
        reply.delayMs = 150;
    else if (kind == 1)
        reply = FakeReply::silence();
    else
        reply = FakeReply::trickle(200, QByteArray(40, 'x'), 50); // 2 s in all, a byte every 50 ms
    _backend->set("POST", "/slow", reply);
    const HttpResult r = wait(Http::post(url("/slow"), {}, {}, {.timeout = std::chrono::milliseconds(limitMs)}));
    QCOMPARE(r.error, error);
    if (error == HttpError::Timeout) {
        // Ended before the answer was whole: a limit that restarted with
        // every byte would have let the trickle finish with its 200.
        QCOMPARE(r.status, 0);
        QVERIFY(!r.answered());
    } else {
        QCOMPARE(r.body, QByteArray("late"));
    }
}

void TstHttp::dropAndRefused()
{
    _backend->set("POST", "/drop", FakeReply::dropped());
    const HttpResult dropped = wait(Http::post(url("/drop"), {}, "x", {.timeout = 5s}));
    QCOMPARE(dropped.error, HttpError::Network);
    QCOMPARE(dropped.status, 0);
    QVERIFY(!dropped.describe().isEmpty());

    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const HttpResult refused = wait(Http::get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), {}, {.timeout = 5s}));
    QCOMPARE(refused.error, HttpError::Network);
}

void TstHttp::badUrl_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << "";
    QTest::newRow("no scheme") << "192.168.1.100:8000/api/login";
    QTest::newRow("no host") << "http:///api/login";
    QTest::newRow("words") << "not an address";
}

void TstHttp::badUrl()
{
    QFETCH(QString, address);
    const HttpResult r = wait(Http::post(QUrl(address), {}, "x", {.timeout = 1s}));
    QCOMPARE(r.error, HttpError::BadUrl);
    QCOMPARE(r.status, 0);
}

void TstHttp::oneRequestPerAttempt_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("answerBeforeClose");
    QTest::addColumn<bool>("keptClient");
    const QByteArray sale = R"({"id":"v-1","total":13480,"estado":0})";
    QTest::newRow("POST, closed unanswered") << QByteArray("POST") << sale << QByteArray() << false;
    QTest::newRow("POST on a kept client") << QByteArray("POST") << sale << QByteArray() << true;
    QTest::newRow("POST without a body") << QByteArray("POST") << QByteArray() << QByteArray() << false;
    QTest::newRow("PUT") << QByteArray("PUT") << sale << QByteArray() << false;
    QTest::newRow("closed inside the status line") << QByteArray("POST") << sale << QByteArray("HTTP/1.1 20") << false;
    QTest::newRow("closed after the head") << QByteArray("POST") << sale
                                           << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"ven")
                                           << true;
    QTest::newRow("closed between chunks") << QByteArray("POST") << sale
                                           << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"ve\r\n")
                                           << false;
}

void TstHttp::oneRequestPerAttempt()
{
    // A server that reads the whole request and closes the connection, with
    // no answer or a part of one: the request reached it, and is never sent
    // again behind the caller's back, on this connection or a new one.
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, answerBeforeClose);
    QFETCH(bool, keptClient);
    HostileHttpServer server;
    QVERIFY(server.start());
    HostileReply closing;
    closing.closeUnanswered = true;
    closing.answerBeforeClose = answerBeforeClose;
    server.set(QStringLiteral("/api/storeVenta2"), closing);
    QNetworkAccessManager client;
    HttpOptions options{.timeout = 120s}; // reached only when a request hangs
    if (keptClient)
        options.client = &client;
    const QUrl address(server.url(QStringLiteral("/api/storeVenta2")));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const HttpResult r = wait(Http::send(method, address, {{"Content-Type", "application/json"}}, body, options));
        QCOMPARE(r.error, HttpError::Network);
        QCOMPARE(r.status, 0);
        QVERIFY(r.body.isEmpty());
        // Each attempt is one request at the server, the whole body with it.
        QCOMPARE(server.requestsTo(QStringLiteral("/api/storeVenta2")), attempt);
        QVERIFY(server.lastRequestHead(QStringLiteral("/api/storeVenta2")).startsWith(method + ' '));
        QVERIFY(server.lastRequestHead(QStringLiteral("/api/storeVenta2")).toLower().contains(
            "content-length: " + QByteArray::number(body.size())));
    }
}

void TstHttp::bodyCeiling_data()
{
    QTest::addColumn<HostileReply>("reply");
    QTest::addColumn<qint64>("ceiling"); // 0: the default
    QTest::addColumn<bool>("taken");
    constexpr qint64 kCeiling = 64 * 1024;
    HostileReply endless;
    endless.endless = true;
    QTest::newRow("endless 200, no length") << endless << kCeiling << false;
    QTest::newRow("endless 200, the default ceiling") << endless << qint64(0) << false;
    HostileReply chunked = endless;
    chunked.chunked = true;
    QTest::newRow("endless chunks") << chunked << kCeiling << false;
    QTest::newRow("endless chunks, a large ceiling") << chunked << kLargeCeiling << false;
    HostileReply announced = endless;
    announced.announce = 1LL << 40; // a terabyte announced
    QTest::newRow("announces more than the ceiling") << announced << kCeiling << false;
    HostileReply error = endless;
    error.status = 500;
    QTest::newRow("endless 500") << error << kCeiling << false;
    QTest::newRow("one byte past the ceiling") << HostileReply::bytes(QByteArray(kCeiling + 1, 'b')) << kCeiling << false;
    QTest::newRow("exactly the ceiling") << HostileReply::bytes(QByteArray(kCeiling, 'b')) << kCeiling << true;
    QTest::newRow("exactly a large ceiling, no length")
        << [] {
               HostileReply r = HostileReply::bytes(QByteArray(kLargeCeiling, 'b'));
               r.chunked = true;
               return r;
           }()
        << kLargeCeiling << true;
}

void TstHttp::bodyCeiling()
{
    QFETCH(HostileReply, reply);
    QFETCH(qint64, ceiling);
    QFETCH(bool, taken);
    HostileHttpServer server;
    QVERIFY(server.start());
    server.set(QStringLiteral("/r"), reply);
    const Http::CeilingRefusals before = Http::ceilingRefusals();
    const HttpResult r = wait(Http::post(QUrl(server.url(QStringLiteral("/r"))), {}, "{}",
                                         {.timeout = 120s, .maxBodyBytes = ceiling}));
    if (taken) {
        QVERIFY(r.ok());
        QCOMPARE(r.body.size(), reply.size);
        return;
    }
    // Ended as a lost connection is, with nothing of the body kept.
    QCOMPARE(r.error, HttpError::Network);
    QCOMPARE(r.status, 0);
    QVERIFY(r.body.isEmpty());
    QVERIFY2(r.errorText.contains(QLatin1String("larger than")), qPrintable(r.errorText));
    // The kiosk stopped reading soon after the ceiling: what the server got
    // out is the ceiling and what the sockets' buffers hold.
    const qint64 limit = ceiling > 0 ? ceiling : Http::kDefaultMaxBodyBytes;
    QVERIFY2(server.bytesSent() < limit + 16 * 1024 * 1024, qPrintable(QString::number(server.bytesSent())));
    // The kiosk let the reply go: refused, and (a body that never ends
    // finishes only so) aborted by the time the call returned.
    QCOMPARE(Http::ceilingRefusals().refused, before.refused + 1);
    if (reply.endless)
        QCOMPARE(Http::ceilingRefusals().aborted, before.aborted + 1);
}

void TstHttp::bodyFramings_data()
{
    // Every byte in its place however the body came: read into one buffer
    // of its announced length, or gathered in pieces and joined (the
    // ceiling is large: all of it off the caller's thread); and a body that
    // stops early is no answer, but a connection failure after the request
    // went out.
    QTest::addColumn<HostileReply>("reply");
    QTest::addColumn<bool>("whole");
    auto patterned = [](qint64 size) {
        QByteArray b(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            b[i] = char((i * 7 + i / 4093) % 251);
        return b;
    };
    auto chunked = [](HostileReply r) {
        r.chunked = true;
        return r;
    };
    const QByteArray large = patterned(5 * 1024 * 1024 + 17);
    QTest::newRow("announced, small") << HostileReply::bytes(patterned(1000)) << true;
    QTest::newRow("announced, large") << HostileReply::bytes(large) << true;
    QTest::newRow("chunked, small") << chunked(HostileReply::bytes(patterned(1000))) << true;
    QTest::newRow("chunked, large") << chunked(HostileReply::bytes(large)) << true;
    HostileReply cut = HostileReply::bytes(large);
    cut.cutAt = 3 * 1024 * 1024 + 100;
    QTest::newRow("announced, cut short") << cut << false;
    QTest::newRow("chunked, cut mid-chunk") << chunked(cut) << false;
    cut.cutAt = 3 * 1024 * 1024; // where a chunk ends: no last chunk came
    QTest::newRow("chunked, cut between chunks") << chunked(cut) << false;
}

void TstHttp::bodyFramings()
{
    QFETCH(HostileReply, reply);
    QFETCH(bool, whole);
    HostileHttpServer server;
    QVERIFY(server.start());
    server.set(QStringLiteral("/r"), reply);
    const HttpResult r
        = wait(Http::post(QUrl(server.url(QStringLiteral("/r"))), {}, "{}", {.maxBodyBytes = 6 * 1024 * 1024}));
    QVERIFY(r.requestSent);
    if (whole) {
        QVERIFY2(r.ok(), qPrintable(r.describe()));
        QVERIFY(r.body == reply.prefix); // not QCOMPARE: megabytes in a failure message
        return;
    }
    QCOMPARE(r.error, HttpError::Network);
    QCOMPARE(r.status, 0);
    QVERIFY(r.body.isEmpty());
}

void TstHttp::endlessBodyWhileCallerHeld()
{
    // A large call's body is taken in and held to its ceiling without the
    // caller's thread: with this thread held, as a long layout would hold
    // the UI thread, an endless body still reaches its ceiling and is
    // refused, and the call then ends as at any ceiling.
    HostileReply endless;
    endless.endless = true;
    ServerOnThread server(endless);
    QVERIFY(server.url().isValid());
    const Http::CeilingRefusals before = Http::ceilingRefusals();
    QCoro::Task<HttpResult> call = Http::post(server.url(), {}, "{}", {.timeout = 120s, .maxBodyBytes = kLargeCeiling});
    const QDeadlineTimer giveUp(TaskWait::kGenerousMs);
    while (Http::ceilingRefusals().refused == before.refused && !giveUp.hasExpired())
        QThread::msleep(2); // no events handled here
    QCOMPARE(Http::ceilingRefusals().refused, before.refused + 1);
    const HttpResult r = wait(std::move(call));
    QCOMPARE(r.error, HttpError::Network);
    QCOMPARE(r.status, 0);
    QVERIFY(r.body.isEmpty());
    QVERIFY2(r.errorText.contains(QLatin1String("larger than")), qPrintable(r.errorText));
    QVERIFY(r.requestSent);
    QCOMPARE(Http::ceilingRefusals().aborted, before.aborted + 1);
    // And let the connection go (what the server got out before that is
    // mostly the sockets' buffers, which a server on a thread of its own
    // fills at memory speed: not counted here).
    QVERIFY(QTest::qWaitFor([&] { return server.openConnections() == 0; }, TaskWait::kGenerousMs));
}

void TstHttp::readAheadHeld_data()
{
    // Qt's HTTP layer reads ahead of the kiosk only as far as the reply's
    // read buffer allows, whether the request has a body (which Qt starts
    // later, from the event loop) or not.
    // Nor when a redirect took the request elsewhere, where Qt itself would
    // follow it with no limit.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("redirect");
    QTest::addColumn<QByteArray>("arrives"); // the request line's start and the body at the end
    QTest::newRow("no request body") << QByteArray("GET") << 0 << QByteArray("GET /r ");
    QTest::newRow("a request body") << QByteArray("POST") << 0 << QByteArray("POST /r ");
    QTest::newRow("303: on as a GET") << QByteArray("POST") << 303 << QByteArray("GET /elsewhere ");
    QTest::newRow("302 of a POST: on as a GET") << QByteArray("POST") << 302 << QByteArray("GET /elsewhere ");
    QTest::newRow("308 of a GET") << QByteArray("GET") << 308 << QByteArray("GET /elsewhere ");
}

void TstHttp::readAheadHeld()
{
    // A server that sends faster than the kiosk reads: this thread, which
    // reads the reply (a kept client keeps the call here), is held until
    // the kiosk has stopped reading its socket or the server got far more
    // out than any read buffer holds. What had then come in unread is what
    // Qt read ahead of the kiosk.
    QFETCH(QByteArray, method);
    QFETCH(int, redirect);
    QFETCH(QByteArray, arrives);
    EndlessSender server(redirect);
    QVERIFY(server.url().isValid());
    QNetworkAccessManager client;
    (void)Http::takeLargestUnread();
    QCoro::Task<HttpResult> call = Http::send(method, server.url(), {}, method == "GET" ? QByteArray() : "{}",
                                              {.timeout = 120s, .client = &client, .maxBodyBytes = kLargeCeiling});
    // Seen from this thread between two events: whatever made the request
    // (the call itself, or the kiosk's next hop after a redirect) has also
    // set its limit.
    QVERIFY(QTest::qWaitFor([&] { return server.arrived(); }, TaskWait::kGenerousMs));
    server.go();
    QVERIFY(QTest::qWaitFor([&] { return server.sending(); }, TaskWait::kGenerousMs));
    constexpr qint64 kFar = 2 * kLargeCeiling;
    const QDeadlineTimer giveUp(TaskWait::kGenerousMs);
    while (!server.windowClosed() && server.sent() < kFar && !giveUp.hasExpired())
        QThread::msleep(2); // no events handled here
    QVERIFY(server.windowClosed() || server.sent() >= kFar);
    // The body then reaches its ceiling (at once, if far more came in).
    const HttpResult r = wait(std::move(call));
    QCOMPARE(r.error, HttpError::Network);
    QVERIFY2(r.errorText.contains(QLatin1String("larger than")), qPrintable(r.errorText));
    // The read buffer (256 KiB), and one socket read past it at most.
    const qint64 unread = Http::takeLargestUnread();
    QVERIFY2(unread <= 320 * 1024, qPrintable(QStringLiteral("%1 bytes unread at once").arg(unread)));
    const QByteArray request = server.lastRequest();
    QVERIFY2(request.startsWith(arrives), request.constData());
    QCOMPARE(request.endsWith("\r\n\r\n{}"), arrives.startsWith("POST"));
}

void TstHttp::largeCallRedirects()
{
    // A call that may take a large body follows its redirects itself: on to
    // another origin without the caller's credentials, on the same origin
    // with them, and never round a loop for ever.
    HostileHttpServer a, b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    const auto moved = [](const QString &to, int status = 302) {
        HostileReply r = HostileReply::bytes({}, status);
        r.headers = {{"Location", to.toUtf8()}};
        return r;
    };
    a.set(QStringLiteral("/same"), moved(QStringLiteral("/start")));
    a.set(QStringLiteral("/start"), moved(b.url(QStringLiteral("/cat"))));
    a.set(QStringLiteral("/loop"), moved(QStringLiteral("/loop")));
    b.set(QStringLiteral("/cat"), HostileReply::bytes("[1]"));
    const HttpHeaders secret = {{"Authorization", "Bearer tok"}, {"Cookie", "s=1"}};
    const HttpOptions large {.timeout = 120s, .maxBodyBytes = kLargeCeiling};

    const HttpResult r = wait(Http::get(QUrl(a.url(QStringLiteral("/same"))), secret, large));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("[1]"));
    QVERIFY(a.lastRequestHead(QStringLiteral("/start")).contains("Bearer tok"));
    const QByteArray there = b.lastRequestHead(QStringLiteral("/cat")).toLower();
    QVERIFY2(!there.contains("authorization") && !there.contains("cookie"), there.constData());

    // A POST the server took (it answers 303) whose next hop drops mid-body
    // is not an answer, and its request counts as sent whole.
    a.set(QStringLiteral("/took"), moved(QStringLiteral("/cut"), 303));
    HostileReply cut = HostileReply::bytes(QByteArray(64 * 1024, 'c'));
    cut.cutAt = 1000;
    a.set(QStringLiteral("/cut"), cut);
    const HttpResult dropped = wait(Http::post(QUrl(a.url(QStringLiteral("/took"))), {}, "{}", large));
    QCOMPARE(dropped.error, HttpError::Network);
    QVERIFY(dropped.requestSent);
    QVERIFY(a.lastRequestHead(QStringLiteral("/cut")).startsWith("GET /cut "));

    const HttpResult loop = wait(Http::get(QUrl(a.url(QStringLiteral("/loop"))), {}, large));
    QCOMPARE(loop.error, HttpError::Network);
    QVERIFY2(loop.errorText.contains(QLatin1String("too many redirects")), qPrintable(loop.errorText));
    QCOMPARE(a.requestsTo(QStringLiteral("/loop")), 51);
}

void TstHttp::stopsMidBody_data()
{
    // A call stopped while its body arrives: by its own time limit, on
    // either thread, or by the application ending (which ends the HTTP
    // layer's thread, joined, with the call still on it).
    QTest::addColumn<qint64>("ceiling");
    QTest::addColumn<bool>("shutdown");
    QTest::addColumn<HttpError>("error");
    QTest::newRow("time limit, small ceiling") << qint64(0) << false << HttpError::Timeout;
    QTest::newRow("time limit, large ceiling") << kLargeCeiling << false << HttpError::Timeout;
    QTest::newRow("shutdown") << kLargeCeiling << true << HttpError::Network;
}

void TstHttp::stopsMidBody()
{
    QFETCH(qint64, ceiling);
    QFETCH(bool, shutdown);
    QFETCH(HttpError, error);
    HostileHttpServer server;
    QVERIFY(server.start());
    HostileReply stalled = HostileReply::bytes(QByteArray(1024 * 1024, 's'));
    stalled.stallAt = 200 * 1024;
    server.set(QStringLiteral("/r"), stalled);
    server.set(QStringLiteral("/after"), HostileReply::bytes("after"));
    // The shutdown case has no limit: only the shutdown can end it.
    const auto limit = shutdown ? 0ms : 300ms;
    QCoro::Task<HttpResult> call
        = Http::post(QUrl(server.url(QStringLiteral("/r"))), {}, "{}", {.timeout = limit, .maxBodyBytes = ceiling});
    if (shutdown) {
        QVERIFY(QTest::qWaitFor([&] { return server.bytesSent() >= stalled.stallAt; }, TaskWait::kGenerousMs));
        Http::shutdown(); // returns with the thread joined
    }
    const HttpResult r = wait(std::move(call));
    QCOMPARE(r.error, error);
    QCOMPARE(r.status, 0);
    QVERIFY(r.body.isEmpty());
    QVERIFY(r.requestSent);
    if (shutdown)
        QCOMPARE(r.networkError, int(QNetworkReply::OperationCanceledError));
    // The kiosk let the connection go.
    QVERIFY(QTest::qWaitFor([&] { return server.openConnections() == 0; }, TaskWait::kGenerousMs));
    // And the next call goes ahead as usual.
    const HttpResult next = wait(Http::post(QUrl(server.url(QStringLiteral("/after"))), {}, "{}", {.maxBodyBytes = ceiling}));
    QVERIFY2(next.ok(), qPrintable(next.describe()));
    QCOMPARE(next.body, QByteArray("after"));
}

QTEST_GUILESS_MAIN(TstHttp)
#include "tst_http.moc"
