#include "platform/http_failure_text.h"

#include <QNetworkReply>

namespace HttpText {

QString noAnswer()
{
    return QStringLiteral("no respondió a tiempo.");
}

QString failure(const HttpResult &r)
{
    switch (r.error) {
    case HttpError::None:
        return {};
    case HttpError::Timeout:
        return noAnswer();
    case HttpError::BadUrl:
        return QStringLiteral("la dirección configurada no es válida.");
    case HttpError::Network:
        break;
    }
    switch (QNetworkReply::NetworkError(r.networkError)) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("rechazó la conexión.");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return noAnswer();
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("no se encontró en la red.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("no se pudo establecer una conexión segura.");
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return QStringLiteral("la conexión se cortó antes de la respuesta.");
    default:
        break;
    }
    // Failures found here ("reply cut short") and other clients' carry no
    // code, only a description (Qt's, untranslated, or the HTTP helper's):
    // read for the kind of failure only, never shown.
    const QString why = r.errorText;
    auto says = [&why](const char *words) { return why.contains(QLatin1String(words), Qt::CaseInsensitive); };
    if (says("refused"))
        return QStringLiteral("rechazó la conexión.");
    if (says("timed out") || says("timeout"))
        return noAnswer();
    if (says("not found"))
        return QStringLiteral("no se encontró en la red.");
    if (says("ssl") || says("tls") || says("certificate"))
        return QStringLiteral("no se pudo establecer una conexión segura.");
    // Closed before an answer began ("Unknown error" is Qt's text for a
    // request it may not send again), during the answer, or reset.
    if (says("closed") || says("unknown error") || says("cut short") || says("reset") || says("unexpectedly")
        || says("broken") || says("network session"))
        return QStringLiteral("la conexión se cortó antes de la respuesta.");
    return QStringLiteral("no se pudo comunicar.");
}

} // namespace HttpText
