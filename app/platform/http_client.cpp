#include "http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTimer>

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

namespace Http {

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
    if (method == "GET")
        reply = manager.get(request);
    else if (method == "DELETE" && body.isEmpty())
        reply = manager.deleteResource(request);
    else
        reply = manager.sendCustomRequest(request, method, body);
    // A kept client may still be delivering this reply's signals when the
    // coroutine ends: it is deleted from the event loop then.
    const auto dispose = options.client ? +[](QNetworkReply *r) { r->deleteLater(); } : +[](QNetworkReply *r) { delete r; };
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, dispose);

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

    if (timedOut) {
        result.error = HttpError::Timeout;
        result.errorText = QStringLiteral("timeout after %1 ms").arg(options.timeout.count());
        co_return result;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        // Any answer from the server counts, whatever its status (a 401 is
        // reported by Qt as an error, but it is an answer).
        result.status = status.toInt();
        result.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        result.body = reply->readAll();
    } else {
        result.error = HttpError::Network;
        result.errorText = reply->errorString();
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
