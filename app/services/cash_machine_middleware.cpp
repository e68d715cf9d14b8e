#include "services/cash_machine_middleware.h"

#include "platform/http_failure_text.h"
#include "platform/secure_storage.h"
#include "utils/precise_pause.h"

#include <QDebug>
#include <algorithm>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QCoroTimer>

namespace {

QString cashTrimmedText(const Json &v)
{
    return CashMachineReplies::trimmedText(v);
}

// The decoded body as an object, or why not.
std::optional<Json> cashObjectBody(const HttpResult &r, QString *why)
{
    return CashMachineReplies::objectBody(r.body, why);
}

QString cashStatusLine(const HttpResult &r)
{
    return QString::number(r.status) + u' ' + QString::fromLatin1(r.reason);
}

} // namespace

// ---- settings --------------------------------------------------------------------

CashMachineSettings CashMachineSettings::load()
{
    CashMachineSettings s;
    const auto text = [](const char *key) -> std::optional<QString> {
        const StoreRead r = Storage::readChecked(QString::fromLatin1(key));
        if (r.failed())
            qDebug().noquote() << QStringLiteral("[CashMachine] No se pudo leer %1 del almacenamiento").arg(QLatin1String(key));
        return r.found() ? std::optional<QString>(r.value) : std::nullopt;
    };
    s.ip = text("middlewareIp");
    s.user = text("middlewareUser");
    s.password = text("middlewarePassword");
    if (const auto port = text("middlewarePort")) {
        bool ok = false;
        const int p = port->trimmed().toInt(&ok);
        s.port = ok && p > 0 && p <= 65535 ? p : kDefaultPort;
    }
    if (const auto pos = text("middlewarePosId"); pos && !pos->isEmpty())
        s.posId = *pos;
    if (const auto dev = text("middlewareDeviceId"); dev && !dev->isEmpty())
        s.deviceId = *dev;
    if (const auto ca = text("middlewareCaFile"); ca && !ca->trimmed().isEmpty())
        s.caFile = ca->trimmed();
    return s;
}

// ---- the client ----------------------------------------------------------------------

CashMachineMiddleware::CashMachineMiddleware(CashMachineSettings settings, QObject *parent)
    : QObject(parent), _settings(std::move(settings)), _client(new QNetworkAccessManager(this))
{
    _client->setAutoDeleteReplies(false);
    if (_settings.caFile) {
        _authorities = QSslCertificate::fromPath(*_settings.caFile, QSsl::Pem);
        if (_authorities.isEmpty())
            qDebug().noquote() << "[CashMachine] Sin autoridades de confianza en " + *_settings.caFile
                                      + "; solo valen las del sistema";
    }
}

CashMachineMiddleware::~CashMachineMiddleware() = default;

void CashMachineMiddleware::close()
{
    if (!_client)
        return;
    // Replies still running end with an error; the client goes once they have.
    _client->deleteLater();
    for (QNetworkReply *r : _client->findChildren<QNetworkReply *>())
        r->abort();
    _client = nullptr;
}

QUrl CashMachineMiddleware::middlewareUri(const QString &path) const
{
    return QUrl(QStringLiteral("https://") + _settings.ip.value_or(QString()) + u':' + QString::number(_settings.port)
        + path);
}

QUrl CashMachineMiddleware::statusSaleUri() const
{
    QUrl url = middlewareUri(QStringLiteral("/api/MiddlewareCommand/StatusSale"));
    // Each value encoded as a query component: "+", "&", "=" and blanks in
    // an id reach the middleware as they are stored.
    const QString query = QStringLiteral("DeviceId=") + QString::fromLatin1(QUrl::toPercentEncoding(_settings.deviceId))
        + QStringLiteral("&posId=") + QString::fromLatin1(QUrl::toPercentEncoding(_settings.posId));
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

HttpOptions CashMachineMiddleware::_options(std::chrono::milliseconds limit) const
{
    return HttpOptions {.timeout = limit, .caCertificates = _authorities, .client = _client};
}

CashMachineMiddleware::Failure CashMachineMiddleware::_transport(const HttpResult &r)
{
    // The error card shows this text: what happened, in Spanish; the log
    // keeps Qt's own words.
    qDebug().noquote() << "[CashMachine] Sin respuesta de la Máquina de Efectivo: " + r.describe();
    return {QStringLiteral("Error de conexión con la Máquina de Efectivo: ") + HttpText::failure(r), false};
}

QCoro::Task<HttpResult> CashMachineMiddleware::_post(
    QString path, Json body, std::chrono::milliseconds limit, bool withToken)
{
    if (!_client) {
        HttpResult closed;
        closed.error = HttpError::Network;
        closed.errorText = QStringLiteral("Connection closed before full header was received");
        co_return closed;
    }
    HttpHeaders headers;
    if (withToken)
        headers.append(qMakePair(QByteArray("Authorization"), _authToken.value_or(QString()).toUtf8()));
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    co_return co_await Http::post(middlewareUri(path), headers, JsonUtil::dumpBytes(body), _options(limit));
}

namespace {

// The last operation id given in this process; outlives every client.
QString &processLastOperationId()
{
    static QString last;
    return last;
}

constexpr int kOperationIdLength = 12;

// "yyMMddHHmmss" read as a wall-clock moment; invalid when it is not one.
// The wall clock is taken as it reads (no zone), so that an hour repeated
// when the clocks go back still gives ids that only grow.
QDateTime wallClockOf(const QString &id)
{
    if (id.size() != kOperationIdLength)
        return {};
    for (const QChar c : id)
        if (!c.isDigit())
            return {};
    const auto part = [&id](int at) { return id.mid(at, 2).toInt(); };
    const QDate date(2000 + part(0), part(2), part(4));
    const QTime time(part(6), part(8), part(10));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

QString operationIdOf(const QDateTime &wallClock)
{
    return wallClock.toString(QStringLiteral("yyMMddHHmmss"));
}

} // namespace

QString CashMachineMiddleware::generateOperationId()
{
    const QDateTime now = _now();
    QString id = operationIdOf(QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()),
        Qt::UTC));
    // The latest of this process's and the stored one: a restart within the
    // same second, or another client of this process, never repeats an id.
    QString last = processLastOperationId();
    const StoreRead stored = Storage::readChecked(kLastOperationIdKey);
    if (stored.found() && wallClockOf(stored.value).isValid() && (last.isEmpty() || stored.value > last))
        last = stored.value;
    if (!last.isEmpty() && id <= last)
        id = operationIdOf(wallClockOf(last).addSecs(1));
    processLastOperationId() = id;
    if (!Storage::write(kLastOperationIdKey, id))
        qWarning().noquote() << "[CashMachine] No se pudo guardar el último operationId " + id
                                    + "; solo este proceso lo recuerda";
    return id;
}

void CashMachineMiddleware::forgetProcessOperationId()
{
    processLastOperationId().clear();
}

long long CashMachineMiddleware::parseInt(const Json &v)
{
    return CashMachineReplies::parseInt(v);
}

QCoro::Task<CashMachineMiddleware::LoginResult> CashMachineMiddleware::login()
{
    Json body = Json::object();
    body["userName"] = _settings.user.value_or(QString()).toStdString();
    body["password"] = _settings.password.value_or(QString()).toStdString();
    const HttpResult r = co_await _post(QStringLiteral("/api/Authentication/login"), body, _timing.login, false);
    if (!r.answered())
        co_return LoginResult {std::nullopt, _transport(r)};
    if (r.status != 200)
        co_return LoginResult {std::nullopt, {QStringLiteral("Login Máquina de Efectivo falló: ") + cashStatusLine(r)}};
    QString why;
    const auto json = cashObjectBody(r, &why);
    if (!json)
        co_return LoginResult {std::nullopt, {why, false}};
    const std::optional<QString> token = CashMachineReplies::loginToken(*json);
    if (!token)
        co_return LoginResult {std::nullopt, {kLoginInvalidMessage}};
    _authToken = *token;
    co_return LoginResult {_authToken, {}};
}

QCoro::Task<std::optional<Json>> CashMachineMiddleware::checkSaleStatus()
{
    if (!_client || !_authToken)
        co_return std::nullopt;
    const HttpHeaders headers {{"Authorization", _authToken->toUtf8()}};
    const HttpResult r = co_await Http::get(statusSaleUri(), headers, _options(_timing.status));
    if (!r.answered()) {
        qDebug().noquote() << "Error en StatusSale: " + _transport(r).message;
        co_return std::nullopt;
    }
    if (r.status != 200)
        co_return std::nullopt;
    QString why;
    auto json = cashObjectBody(r, &why);
    if (!json)
        qDebug().noquote() << "Error en StatusSale: " + why;
    co_return json;
}

QCoro::Task<std::optional<CashMachineMiddleware::Failure>> CashMachineMiddleware::openRegister()
{
    Json body = Json::object();
    body["deviceId"] = _settings.deviceId.toStdString();
    body["operationId"] = generateOperationId().toStdString();
    body["posId"] = _settings.posId.toStdString();
    const HttpResult r
        = co_await _post(QStringLiteral("/api/MiddlewareCommand/OpenCashRegister"), body, _timing.openRegister, true);
    if (!r.answered())
        co_return _transport(r);
    qDebug().noquote()
        << QStringLiteral("CashMachine OpenCashRegister (%1): %2").arg(r.status).arg(QString::fromUtf8(r.body));
    co_return std::nullopt;
}

QCoro::Task<CashMachineMiddleware::SaleResult> CashMachineMiddleware::sale(long long amount, bool allowAutoOpen)
{
    QPointer<CashMachineMiddleware> self(this);
    const QString operationId = generateOperationId();
    // Written down before it leaves: a kill from here on finds the sale at
    // the next start.
    if (_beforeSale && !_beforeSale(operationId))
        co_return SaleResult {std::nullopt, {kNotRecordedMessage}};
    _operationId = operationId;
    Json body = Json::object();
    body["deviceId"] = _settings.deviceId.toStdString();
    body["operationId"] = _operationId->toStdString();
    body["posId"] = _settings.posId.toStdString();
    body["amount"] = amount;
    body["currency"] = "CLP";
    _saleSent = true;
    _saleOpen = true; // until the middleware refuses it
    _lastReadFinished = false;
    _lastDeposited.reset();
    const HttpResult r
        = co_await _post(QStringLiteral("/api/MiddlewareCommand/Sale?IsAsync=true"), body, _timing.sale, true);
    if (!self)
        co_return SaleResult {std::nullopt, {kCancelledMessage}};
    if (r.error == HttpError::Timeout)
        co_return SaleResult {std::nullopt, {kTimeoutMessage}};
    if (!r.answered())
        co_return SaleResult {std::nullopt, _transport(r)};
    if (r.status != 200 && r.status != 202) {
        _saleOpen = false;
        co_return SaleResult {std::nullopt, {QStringLiteral("Sale Máquina de Efectivo falló: ") + cashStatusLine(r)}};
    }
    QString why;
    const auto json = cashObjectBody(r, &why);
    if (!json)
        co_return SaleResult {std::nullopt, {why, false}};
    const QString result = cashTrimmedText(JsonUtil::member(*json, "result"));
    qDebug().noquote() << "CashMachine Sale(async) response: " + JsonUtil::dump(*json);
    if (result != QLatin1String("OK"))
        _saleOpen = false; // refused: the machine took no sale

    if (result == QLatin1String("CASH_REGISTER_OPEN_REQUIRED") && allowAutoOpen) {
        if (_stopped())
            co_return SaleResult {std::nullopt, {kCancelledMessage}};
        if (const auto failed = co_await openRegister())
            co_return SaleResult {std::nullopt, *failed};
        if (!self)
            co_return SaleResult {std::nullopt, {kCancelledMessage}};
        if (_stopped())
            co_return SaleResult {std::nullopt, {kCancelledMessage}};
        co_return co_await sale(amount, false);
    }
    if (result != QLatin1String("OK"))
        co_return SaleResult {std::nullopt,
            {QStringLiteral("Sale rechazada por la máquina: ") + (result.isEmpty() ? QStringLiteral("sin respuesta") : result)}};

    // Polling: each status reply is awaited before the next wait, so status
    // requests never overlap.
    const QDateTime deadline = _now().addMSecs(_timing.deadline.count());
    for (;;) {
        if (_now() >= deadline)
            co_return SaleResult {std::nullopt, {kTimeoutMessage}};
        if (_stopped())
            co_return SaleResult {std::nullopt, {kCancelledMessage}};
        co_await precisePause(_timing.pollInterval);
        if (!self || _stopped())
            co_return SaleResult {std::nullopt, {kCancelledMessage}};
        const std::optional<Json> status = co_await checkSaleStatus();
        if (!self)
            co_return SaleResult {std::nullopt, {kCancelledMessage}};
        if (!status) {
            // Nothing known of the money until the next read.
            _lastDeposited.reset();
            _lastReadFinished = false;
            continue;
        }
        const long long in = MiddlewareSaleStatus::inserted(*status);
        _lastDeposited = in;
        _lastReadFinished = MiddlewareSaleStatus::isFinished(*status);
        if (!_stopped())
            emit progress(in, std::clamp(amount - in, 0LL, amount));
        if (!MiddlewareSaleStatus::isFinished(*status))
            continue;
        emit saleFinished();
        const QString outcome = MiddlewareSaleStatus::outcome(*status);
        if (outcome == QLatin1String("OK"))
            co_return SaleResult {*status, {}};
        co_return SaleResult {std::nullopt,
            {QStringLiteral("Sale rechazada por la máquina: ") + (outcome.isEmpty() ? QStringLiteral("sin respuesta") : outcome)}};
    }
}

QCoro::Task<CashMachineMiddleware::CancelResult> CashMachineMiddleware::cancelSale()
{
    if (!_authToken || !_operationId || !_client)
        co_return CancelResult {};
    Json body = Json::object();
    body["deviceId"] = _settings.deviceId.toStdString();
    body["operationId"] = _operationId->toStdString();
    body["posId"] = _settings.posId.toStdString();
    body["refund"] = true;
    const HttpResult r = co_await _post(QStringLiteral("/api/MiddlewareCommand/CancelSale"), body, _timing.cancel, true);
    if (!r.answered()) {
        const QString why = _transport(r).message;
        qDebug().noquote() << "Error en CancelSale de Máquina de Efectivo: " + why;
        co_return CancelResult {true, false, false, false, why};
    }
    qDebug().noquote() << QStringLiteral("CashMachine CancelSale (%1): %2").arg(r.status).arg(QString::fromUtf8(r.body));
    // A "result" other than "OK", whatever the status, is the middleware
    // saying it did not cancel; a 2xx otherwise confirms the refund; anything
    // else (a 5xx, a body that says nothing) leaves it unknown.
    QString result;
    if (const auto json = CashMachineReplies::objectBody(r.body, nullptr))
        result = cashTrimmedText(JsonUtil::member(*json, "result"));
    const bool refused = !result.isEmpty() && result != QLatin1String("OK");
    const bool accepted = !refused && r.status >= 200 && r.status <= 299;
    const bool notFound = r.status == 404 || result == QLatin1String("NOT_FOUND");
    co_return CancelResult {true, accepted, refused, notFound, cashStatusLine(r) + (refused ? u' ' + result : QString())};
}

// ---- the open sale ---------------------------------------------------------------

Json OpenCashSale::toJson() const
{
    Json j = Json::object();
    j["operationId"] = operationId.toStdString();
    j["amount"] = amount;
    j["ventaId"] = ventaId ? Json(ventaId->toStdString()) : Json(nullptr);
    j["paid"] = paid;
    j["order"] = order;
    j["refundAsked"] = refundAsked;
    j["lastDeposited"] = lastDeposited ? Json(*lastDeposited) : Json(nullptr);
    if (!started.isEmpty())
        j["started"] = started.toStdString();
    if (!state.isEmpty())
        j["state"] = state.toStdString();
    return j;
}

std::optional<OpenCashSale> OpenCashSale::fromJson(const Json &j)
{
    if (!j.is_object())
        return std::nullopt;
    const Json &op = JsonUtil::member(j, "operationId");
    if (!op.is_string() || op.get<std::string>().empty())
        return std::nullopt;
    OpenCashSale s;
    s.operationId = QString::fromStdString(op.get<std::string>());
    s.amount = CashMachineReplies::figure(JsonUtil::member(j, "amount"));
    if (const Json &v = JsonUtil::member(j, "ventaId"); v.is_string() && !v.get<std::string>().empty())
        s.ventaId = QString::fromStdString(v.get<std::string>());
    if (const Json &p = JsonUtil::member(j, "paid"); p.is_object())
        s.paid = p;
    if (const Json &o = JsonUtil::member(j, "order"); o.is_object())
        s.order = o;
    s.refundAsked = JsonUtil::member(j, "refundAsked").is_boolean() && JsonUtil::member(j, "refundAsked").get<bool>();
    if (const Json &d = JsonUtil::member(j, "lastDeposited"); d.is_number())
        s.lastDeposited = CashMachineReplies::figure(d);
    if (const Json &t = JsonUtil::member(j, "started"); t.is_string())
        s.started = QString::fromStdString(t.get<std::string>());
    if (const Json &t = JsonUtil::member(j, "state"); t.is_string())
        s.state = QString::fromStdString(t.get<std::string>());
    return s;
}

namespace CashSaleJournal {

std::optional<OpenCashSale> read(bool *failed)
{
    if (failed)
        *failed = false;
    const StoreRead r = Storage::readChecked(kKey);
    if (r.failed()) {
        if (failed)
            *failed = true;
        return std::nullopt;
    }
    if (!r.found() || r.value.isEmpty())
        return std::nullopt;
    const auto parsed = JsonUtil::parse(r.value);
    auto sale = parsed ? OpenCashSale::fromJson(*parsed) : std::nullopt;
    if (!sale && failed)
        *failed = true;
    return sale;
}

bool write(const OpenCashSale &sale)
{
    return Storage::write(kKey, JsonUtil::dump(sale.toJson()));
}

bool clear()
{
    return Storage::remove(kKey);
}

} // namespace CashSaleJournal
