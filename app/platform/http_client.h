#pragma once
// The kiosk's HTTP request helper. Every call gives a result, never an
// exception: the status (0 when no answer came), the body and what went wrong.
// The time limit covers the whole exchange, from sending to the last byte; a
// limit of zero means none. Each request uses a client of its own that is
// closed afterwards, unless the caller hands it a client to keep (whose
// connections then stay open from one request to the next).
//
// One call puts its request on the wire at most once. Qt's HTTP layer would
// quietly send a request again when the connection closes before an answer
// begins; for a sale registration, a charge or a cash-machine call that is a
// second sale or a second charge, so a request with a body goes out from a
// source that cannot be rewound, and such a close ends the call as a network
// failure (the caller then settles what happened, as after any lost reply).
//
// Every reply's body has a ceiling (2 MiB unless the call gives its own): a
// body announced or grown past it ends the call as a network failure, with
// no body, before the kiosk holds more than the ceiling in memory.
//
// A call whose ceiling is above the small default (a catalogue, a stock
// list) is carried out on a thread of this layer's own, with a client of its
// own there: the body is gathered, held to its ceiling and joined off the
// caller's thread, and only the finished result comes back to the caller's
// coroutine. The caller sees the same result, limits and failures either way.
#include "json_utils.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QCoroTask>
#include <chrono>
#include <optional>

enum class HttpError {
    None,      // an answer arrived (any status)
    Timeout,   // the time limit ran out; the request was aborted
    Network,   // refused, unreachable, reset, TLS, ...
    BadUrl,    // the address could not be used
};

struct HttpResult
{
    int status = 0;
    QByteArray reason; // the status line's reason phrase ("Created")
    QByteArray body;
    HttpError error = HttpError::None;
    QString errorText;
    // The whole request body went out before the exchange ended: a failure
    // after it may have reached a server that acted on it.
    bool requestSent = false;
    // The network layer's own code (QNetworkReply::NetworkError) when it
    // ended the exchange; 0 when it did not or the failure was found here.
    int networkError = 0;

    bool answered() const { return error == HttpError::None; }
    bool ok() const { return error == HttpError::None && status >= 200 && status < 300; }
    // The body as JSON; nullopt for an empty or malformed body.
    std::optional<Json> json() const { return JsonUtil::parse(body); }
    // A short description for logs: "status 500" or the error text. Never the body.
    QString describe() const;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

class QNetworkAccessManager;

struct HttpOptions
{
    std::chrono::milliseconds timeout{0};
    // Authorities trusted for this request's TLS peer besides the system's
    // (a local service whose certificate comes from an authority of its own).
    // The peer is always verified, host name included.
    QList<QSslCertificate> caCertificates{};
    // A client the caller keeps: a series of requests to one peer then shares
    // its open connection (one TLS handshake). Null: a client of its own.
    QNetworkAccessManager *client = nullptr;
    // The most body bytes this call takes (after any content decoding);
    // zero or less: the small default.
    qint64 maxBodyBytes = 0;
};

namespace Http {
// The ceiling of a call that names none: what a status, a session or a
// list of payment gateways can need, with room to spare.
inline constexpr qint64 kDefaultMaxBodyBytes = 2 * 1024 * 1024;
// The ceiling of the replies that carry a whole catalogue (the setup
// download and the catalogue refresh): ORVANTA_CATALOGUE_MAX_MB megabytes
// when set to a positive number, else 160 MiB.
qint64 catalogueMaxBodyBytes();

// The replies this process refused at their ceiling (tests): how many were
// refused, and how many of those had ended as aborted by the kiosk when
// their call returned (their connection let go, nothing more of them read).
struct CeilingRefusals
{
    int refused = 0;
    int aborted = 0;
};
CeilingRefusals ceilingRefusals();
// The most body bytes the network layer had taken in for a reply and the
// kiosk had not yet read, seen when the kiosk came to read them, since the
// last call (tests, benchmarks): what the layer reads ahead of the kiosk.
qint64 takeLargestUnread();
// Requests sent and not yet ended, on any thread. A request still open when
// the application object goes keeps Qt's network thread of its own running
// into the process's exit, where it may touch what exit has already torn
// down: a test whose service was polling waits for this to reach 0 before
// it ends.
int exchangesInFlight();

// Ends the thread that carries the large calls: every call still on it is
// aborted (and ends as a network failure) and the thread is joined. Called
// when the application ends; a later call starts the thread again.
void shutdown();

QCoro::Task<HttpResult> get(const QUrl &url, const HttpHeaders &headers = {}, HttpOptions options = {});
QCoro::Task<HttpResult> del(const QUrl &url, const HttpHeaders &headers = {}, HttpOptions options = {});
QCoro::Task<HttpResult> post(const QUrl &url, const HttpHeaders &headers, const QByteArray &body, HttpOptions options = {});
// Posts the compact JSON of body; adds "Content-Type: application/json" unless
// the headers already name a content type.
QCoro::Task<HttpResult> postJson(const QUrl &url, const HttpHeaders &headers, const Json &body, HttpOptions options = {});
QCoro::Task<HttpResult> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                             HttpOptions options);

// Headers most backend calls share.
HttpHeaders bearer(const QString &token, const QByteArray &headerName = "Authorization");
} // namespace Http
