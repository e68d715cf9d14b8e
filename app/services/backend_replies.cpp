#include "services/backend_replies.h"

namespace LoginReply {

Read read(const QByteArray &body)
{
    Read out;
    const std::optional<Json> json = JsonUtil::parse(body);
    if (!json || !json->is_object()) {
        out.error = QStringLiteral("respuesta no válida del servidor");
        return out;
    }
    const Json &token = JsonUtil::member(*json, "access_token");
    if (!token.is_string() || token.get<std::string>().empty()) {
        out.error = QStringLiteral("la respuesta no contiene un token de acceso");
        return out;
    }
    struct ListKey
    {
        const char *replyKey;
        const char *storeKey;
    };
    constexpr ListKey lists[] = {{"sucursales", "sucursales"},
                                 {"Configuraciones", "configuraciones"},
                                 {"categorias", "categoriasProductos"}};
    for (const ListKey &l : lists) {
        const Json &v = JsonUtil::member(*json, l.replyKey);
        if (!v.is_null() && !v.is_array()) {
            out.writes.clear();
            out.error = QStringLiteral("el campo %1 de la respuesta no es una lista").arg(QLatin1String(l.replyKey));
            return out;
        }
        out.writes.append({QString::fromLatin1(l.storeKey), v.is_array() ? JsonUtil::dump(v) : QStringLiteral("[]")});
    }
    if (const Json &user = JsonUtil::member(*json, "user"); user.is_object())
        out.writes.append({QStringLiteral("userData"), JsonUtil::dump(user)});
    out.writes.append({QStringLiteral("auth_token"), QString::fromStdString(token.get<std::string>())});
    return out;
}

} // namespace LoginReply

namespace SetupReply {

Read read(const QByteArray &body)
{
    Read out;
    std::optional<Json> reply = JsonUtil::parse(body);
    if (!reply || !reply->is_object()) {
        out.error = QStringLiteral("respuesta que no es un objeto JSON");
        return out;
    }
    auto listOf = [&](const char *key, QString *text) {
        const Json &v = JsonUtil::member(*reply, key);
        if (v.is_null()) {
            *text = QStringLiteral("[]");
            return true;
        }
        if (!v.is_array())
            return false;
        *text = JsonUtil::dump(v);
        return true;
    };
    if (!listOf("impresoras", &out.impresoras) || !listOf("Configuraciones", &out.configuraciones)
        || !listOf("categorias", &out.categorias)) {
        out = Read {};
        out.error = QStringLiteral("una lista de la respuesta no es una lista");
        return out;
    }
    if (const Json &user = JsonUtil::member(*reply, "user"); !user.is_null() && !user.is_object()) {
        out = Read {};
        out.error = QStringLiteral("'user' no es un objeto");
        return out;
    }
    out.reply = std::move(reply);
    return out;
}

} // namespace SetupReply

namespace EnrolmentReply {

std::optional<long long> deviceId(const Json &reply)
{
    const Json &id = JsonUtil::member(JsonUtil::member(reply, "device"), "id");
    return id.is_number_integer() ? JsonUtil::readInt(id) : std::nullopt;
}

std::optional<QString> message(const Json &reply)
{
    const Json &m = JsonUtil::member(reply, "message");
    return m.is_null() ? std::nullopt : std::optional<QString>(JsonUtil::textForm(m));
}

} // namespace EnrolmentReply

namespace HeartbeatReply {

std::optional<Read> read(const QByteArray &body)
{
    const std::optional<Json> reply = JsonUtil::parse(body);
    if (!reply || !reply->is_object())
        return std::nullopt;
    Read out;
    if (const Json &printers = JsonUtil::member(*reply, "impresoras"); printers.is_array())
        out.impresoras = printers;
    const auto objects = [&](const char *key, QList<Json> &into) {
        if (const Json &list = JsonUtil::member(*reply, key); list.is_array())
            for (const Json &job : list)
                if (job.is_object())
                    into.append(job);
    };
    objects("printer_tests", out.printerTests);
    objects("kitchen_prints", out.kitchenPrints);
    return out;
}

} // namespace HeartbeatReply

namespace GatewaysReply {

std::optional<QList<Json>> read(int status, const QByteArray &body)
{
    const std::optional<Json> json = JsonUtil::parse(body);
    if (status != 200 || !json || !json->is_object())
        return std::nullopt;
    const Json &list = JsonUtil::member(*json, "pasarelas");
    if (!list.is_array())
        return std::nullopt;
    QList<Json> out;
    for (const Json &e : list) {
        if (!e.is_object())
            return std::nullopt;
        out.append(e);
    }
    return out;
}

} // namespace GatewaysReply

namespace StockReply {

std::optional<Json> shortages(const Json &reply)
{
    const Json &disponible = JsonUtil::member(reply, "disponible");
    if (disponible.is_boolean() && disponible.get<bool>())
        return std::nullopt;
    const Json &faltantes = JsonUtil::member(reply, "faltantes");
    return faltantes.is_array() ? faltantes : Json::array();
}

} // namespace StockReply

namespace RealtimeMessage {

Json objectsOf(const Json &list)
{
    Json out = Json::array();
    if (list.is_array())
        for (const Json &e : list)
            if (e.is_object())
                out.push_back(e);
    return out;
}

std::optional<QString> plainText(const Json &v)
{
    if (v.is_string() || v.is_number())
        return JsonUtil::textForm(v);
    return std::nullopt;
}

namespace {
void readText(const Json &snapshot, const char *key, std::optional<QString> &field)
{
    const Json &v = JsonUtil::member(snapshot, key);
    if (v.is_string() || v.is_number() || v.is_boolean())
        field = JsonUtil::textForm(v);
}
} // namespace

std::optional<Snapshot> readSnapshot(const Json &snapshot)
{
    if (!snapshot.is_object())
        return std::nullopt;
    Snapshot out;
    // A token that is absent (or not text) keeps the one in use: every
    // request path is built from it.
    if (const auto t = plainText(JsonUtil::member(snapshot, "token")); t && !t->isEmpty())
        out.token = *t;
    readText(snapshot, "short_code", out.shortCode);
    readText(snapshot, "qr_url", out.qrUrl);
    readText(snapshot, "totem_label", out.totemLabel);
    readText(snapshot, "totem_color", out.totemColor);
    readText(snapshot, "status", out.status);
    out.version = JsonUtil::readInt(JsonUtil::member(snapshot, "version"));
    const Json &event = JsonUtil::member(snapshot, "last_activity_event");
    if (!event.is_null())
        out.lastActivityEvent = JsonUtil::textForm(event);
    out.participants = objectsOf(JsonUtil::member(snapshot, "participants"));
    out.items = objectsOf(JsonUtil::member(snapshot, "items"));
    if (const Json &badges = JsonUtil::member(snapshot, "product_badges"); badges.is_object())
        for (auto it = badges.begin(); it != badges.end(); ++it)
            out.productBadges[it.key()] = objectsOf(it.value());
    return out;
}

Start readStart(const QByteArray &body)
{
    Start out;
    const std::optional<Json> reply = JsonUtil::parse(body);
    if (!reply || !reply->is_object()) {
        out.failure = QStringLiteral("the reply is not a JSON object");
        return out;
    }
    const Json &session = JsonUtil::member(*reply, "session");
    const Json &reverb = JsonUtil::member(*reply, "reverb");
    if (!session.is_object())
        out.failure = QStringLiteral("no session object in the reply");
    else if (!reverb.is_null() && !reverb.is_object())
        out.failure = QStringLiteral("reverb is not an object");
    else if (const auto t = plainText(JsonUtil::member(session, "token")); !t || t->isEmpty())
        // Every later request names the group order by its token.
        out.failure = QStringLiteral("the session has no token");
    if (out.failure.isEmpty()) {
        out.session = session;
        out.reverb = reverb;
    }
    return out;
}

Read read(const QString &message)
{
    Read out;
    QString error;
    const std::optional<Json> parsed = JsonUtil::parse(message, &error);
    if (!parsed || !parsed->is_object()) {
        out.kind = Read::Kind::Malformed;
        out.error = error.isEmpty() ? QStringLiteral("not a JSON object") : error;
        return out;
    }
    const std::optional<QString> event = plainText(JsonUtil::member(*parsed, "event"));
    if (!event)
        return out;
    if (*event == QLatin1String("pusher:connection_established")) {
        out.kind = Read::Kind::ConnectionEstablished;
    } else if (*event == QLatin1String("pusher:ping")) {
        out.kind = Read::Kind::Ping;
    } else if (*event == QLatin1String("session.synced")) {
        // The snapshot comes as an object or as JSON text inside a string.
        const Json &data = JsonUtil::member(*parsed, "data");
        Json snapshot;
        if (data.is_string()) {
            if (const std::optional<Json> inner = JsonUtil::parse(JsonUtil::toQ(data.get<std::string>()), &error))
                snapshot = *inner;
        } else {
            snapshot = data;
        }
        if (!snapshot.is_object()) {
            out.kind = Read::Kind::Malformed;
            out.error = error.isEmpty() ? QStringLiteral("session.synced without a snapshot") : error;
            return out;
        }
        out.kind = Read::Kind::Synced;
        out.snapshot = std::move(snapshot);
    }
    return out;
}

} // namespace RealtimeMessage
