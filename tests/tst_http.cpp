// The HTTP helper against the fake backend over real sockets: statuses,
// headers and bodies, the time limit over the whole exchange, dropped
// connections and unusable addresses.
#include "fake_backend.h"
#include "platform/http_client.h"
#include "task_wait.h"

#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(HttpError)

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

QTEST_GUILESS_MAIN(TstHttp)
#include "tst_http.moc"
