#pragma once
// The cash recycler's middleware over TLS, as the kiosk meets it: login,
// Sale, OpenCashRegister, StatusSale and CancelSale on a QHttpServer bound
// to a QSslServer, with the test authority's certificate for 127.0.0.1
// (tests/data/cash_tls). Scripted per operation; every request is recorded,
// and so is every TLS connection, so a test can count the handshakes.
#include "platform/json_utils.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QHttpServer;
class QHttpServerResponder;
class QSslServer;

struct CashRequest
{
    QByteArray method;
    QString path;
    QString query; // as received, still encoded
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QList<QByteArray> headerNames; // as sent, in order
    QByteArray body;
    int connection = 0; // which TLS connection carried it (1, 2, ...)

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    Json json() const { return JsonUtil::parse(body).value_or(Json()); }
};

struct CashReply
{
    int code = 200;
    Json body = Json::object();
    int delayMs = 0;
    bool silent = false; // never answered
    QByteArray raw {}; // sent in place of body when not empty

    static CashReply make(int code, Json body)
    {
        CashReply r;
        r.code = code;
        r.body = std::move(body);
        return r;
    }
    static CashReply ok(Json body) { return make(200, std::move(body)); }
    static CashReply status(int code, Json body = Json::object()) { return make(code, std::move(body)); }
    static CashReply silence()
    {
        CashReply r;
        r.silent = true;
        return r;
    }
    static CashReply later(int ms, Json body)
    {
        CashReply r = make(200, std::move(body));
        r.delayMs = ms;
        return r;
    }
    // A StatusSale body.
    static Json sale(const char *status, long long deposited, const char *result = nullptr, long long dispensed = 0,
        long long notDispensed = 0, const char *operationId = "OP-1");
};

class FakeCashMiddleware : public QObject
{
    Q_OBJECT
public:
    static inline const QString kLogin = QStringLiteral("/api/Authentication/login");
    static inline const QString kSale = QStringLiteral("/api/MiddlewareCommand/Sale");
    static inline const QString kStatus = QStringLiteral("/api/MiddlewareCommand/StatusSale");
    static inline const QString kOpen = QStringLiteral("/api/MiddlewareCommand/OpenCashRegister");
    static inline const QString kCancel = QStringLiteral("/api/MiddlewareCommand/CancelSale");
    static inline const char *kToken = "tok-cash-1";

    explicit FakeCashMiddleware(QObject *parent = nullptr);
    ~FakeCashMiddleware() override;

    // Listens with the test certificate; false when the files or the port fail.
    bool start(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const { return _port; }
    // Stops listening and drops every connection (a machine switched off);
    // start(address, port()) brings it back at the same address.
    void stop();
    // The test authority's PEM file (what the kiosk's "middlewareCaFile" names).
    static QString caFile();
    static QString certificateFile();
    static QString keyFile();

    // Replies by path (without the query). A queued reply is used once, in
    // order; then the path's standing reply. Defaults: login "OK" with
    // kToken, Sale "OK", OpenCashRegister 200, StatusSale "IN_PROGRESS" with
    // nothing deposited, CancelSale 200.
    void set(const QString &path, CashReply reply);
    void queue(const QString &path, CashReply reply);
    void queue(const QString &path, const QList<CashReply> &replies);
    void clearQueued(const QString &path) { _queued.remove(path); }
    // A sale whose money goes in by these steps (one StatusSale each) and
    // then finishes: "OK" with the change, or refused with result.
    void scriptDeposits(const QList<long long> &steps, long long amount, const char *result = "OK");
    // Every reply to this path is held back until released.
    void setHeld(const QString &path, bool held);
    void releaseHeld();
    int heldCount() const { return int(_held.size()); }

    QList<CashRequest> requests() const { return _requests; }
    QList<CashRequest> requestsTo(const QString &path) const;
    int countTo(const QString &path) const { return int(requestsTo(path).size()); }
    // The "operationId" of every request to this path, in order.
    QStringList operationIdsTo(const QString &path) const;
    void clearRequests() { _requests.clear(); }
    // TLS connections whose handshake completed.
    int connections() const { return _connections; }

signals:
    void requestReceived(const CashRequest &request);

private:
    void _handle(const CashRequest &request, QHttpServerResponder &responder);
    CashReply _replyFor(const QString &path);

    std::unique_ptr<QHttpServer> _http;
    QString _currentOperation; // the operationId of the last Sale received
    QSslServer *_tls = nullptr;
    quint16 _port = 0;
    QMap<QString, CashReply> _standing;
    QMap<QString, QList<CashReply>> _queued;
    QList<QString> _heldPaths;
    QList<std::function<void()>> _held;
    QList<std::shared_ptr<QHttpServerResponder>> _silent;
    QList<CashRequest> _requests;
    QMap<const void *, int> _socketIds;
    int _connections = 0;
};
