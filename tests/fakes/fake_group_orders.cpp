/*
 * Plays the server side of one shared order in memory. Requests to the backend's routes go to
 * _handle, which reads or changes the session held in the members, and most replies then pass
 * through _route, where a test may have replaced or reshaped them. The guests' calls join, add and
 * leave work on the same state, and the kiosk's own add and removal reuse the last two. These
 * changes end in _touch, which raises the version that polls compare. A start has to come first:
 * before it, guests' calls are refused and other requests get 404.
 */
#include "fake_group_orders.h"

#include <QUrl>

namespace {

const QString kSessions = QStringLiteral("/api/hybrid-sessions");
const QString kGuest = QStringLiteral("/api/g/");
const char *kColours[] = {"#0EA5E9", "#A855F7", "#22C55E", "#EAB308", "#EC4899", "#14B8A6"};

Json sessionReply(const Json &snapshot)
{
    Json reply = Json::object();
    reply["session"] = snapshot;
    return reply;
}

} // namespace

FakeGroupOrders::FakeGroupOrders(FakeBackend &backend, QObject *parent)
    : QObject(parent ? parent : &backend), _backend(backend)
{
    // The name is what of() searches for among the backend's descendants, so an instance given a
    // parent elsewhere is not found by it.
    setObjectName(QStringLiteral("fakeGroupOrders"));
    // The handler holds a bare this, so the object must still exist whenever the backend serves
    // one of these routes.
    auto handler = [this](const RecordedRequest &r) { return _handle(r); };
    backend.on("POST", kSessions, handler);
    backend.on("POST", kSessions + QStringLiteral("/*"), handler);
    backend.on("DELETE", kSessions + QStringLiteral("/*"), handler);
    backend.on("GET", kGuest + QStringLiteral("*"), handler);
}

FakeGroupOrders *FakeGroupOrders::of(FakeBackend &backend)
{
    return backend.findChild<FakeGroupOrders *>(QStringLiteral("fakeGroupOrders"));
}

void FakeGroupOrders::setRouteReply(const QString &route, const FakeReply &reply)
{
    _routeReplies.insert(route, reply);
}

FakeReply FakeGroupOrders::_route(const QString &route, const FakeReply &real) const
{
    if (!_routeReplies.contains(route))
        return real;
    FakeReply r = _routeReplies.value(route);
    if (r.body.isEmpty() && !r.drop && !r.silent) {
        // The route's own answer, shaped (late, held) as told.
        FakeReply shaped = real;
        // The status is taken over along with the delay, so a reply meant only to make "start"
        // late must itself carry 201.
        shaped.status = r.status;
        shaped.delayMs = r.delayMs;
        shaped.held = r.held;
        return shaped;
    }
    return r;
}

Json FakeGroupOrders::snapshot() const
{
    Json s = Json::object();
    s["version"] = _version;
    s["token"] = _token.toStdString();
    s["short_code"] = _shortCode.toStdString();
    // A base set by a test is used as it stands, so it must bring its own trailing slash.
    const QString base = _qrBase.isEmpty() ? _backend.baseUrl() + QStringLiteral("/g/") : _qrBase;
    s["qr_url"] = (base + QString::fromLatin1(QUrl::toPercentEncoding(_shortCode))).toStdString();
    s["totem_label"] = "Tótem 1";
    s["totem_color"] = "#2563EB";
    s["status"] = _status.toStdString();
    s["last_activity_event"] = _lastActivity ? Json(_lastActivity->toStdString()) : Json();
    double total = 0;
    Json badges = Json::object();
    for (const Json &item : _items) {
        total += item["unit_price"].get<double>() * item["quantity"].get<int>();
        const std::string key = std::to_string(item["producto_id"].get<long long>());
        // Indexing with a new key inserts null, which the next check turns into a list. Badges
        // merge by alias within a product: two rows of product 7 from Ana, quantities 1 and 2 at
        // 2.5, give a total of 7.5 and a single badge of 3 under "7".
        Json &list = badges[key];
        if (!list.is_array())
            list = Json::array();
        bool merged = false;
        for (Json &b : list)
            if (b["alias"] == item["participant_alias"]) {
                b["quantity"] = b["quantity"].get<int>() + item["quantity"].get<int>();
                merged = true;
            }
        if (!merged)
            list.push_back({{"alias", item["participant_alias"]}, {"color_hex", item["participant_color"]},
                {"quantity", item["quantity"]}});
    }
    s["total"] = total;
    s["participants"] = _participants;
    s["items"] = _items;
    s["product_badges"] = badges;
    return s;
}

// Gives a copy, so leave can still read the alias after the list is replaced; an unknown id gives
// null, which callers test for.
Json FakeGroupOrders::_participant(long long id) const
{
    for (const Json &p : _participants)
        if (p["id"] == id)
            return p;
    return Json();
}

// Callers change the members first and call this last, since the emitted snapshot must already
// show the change and its new version.
void FakeGroupOrders::_touch(const QString &activity)
{
    ++_version;
    _lastActivity = activity;
    emit changed(snapshot());
}

// Returns 0 without a session; ids count from 1, so 0 never names a participant.
long long FakeGroupOrders::join(const QString &alias, const QString &colorHex)
{
    if (!_active)
        return 0;
    const long long id = _nextId++;
    // The host takes one place in the list, hence the minus one: the first guest sees size 1 and
    // gets index 0, the seventh sees size 7 and wraps to index 0 again.
    const QString colour = colorHex.isEmpty()
        ? QString::fromLatin1(kColours[(_participants.size() - 1) % (sizeof kColours / sizeof *kColours)])
        : colorHex;
    _participants.push_back(
        {{"id", id}, {"alias", alias.toStdString()}, {"color_hex", colour.toStdString()}, {"is_host", false}});
    _touch(alias + QStringLiteral(" se unió al grupo"));
    return id;
}

bool FakeGroupOrders::add(long long participantId, long long productoId, const QString &name, double unitPrice,
    int quantity, const QString &notes)
{
    const Json p = _participant(participantId);
    if (!_active || p.is_null() || quantity < 1)
        return false;
    // Items and participants draw on one id counter: with host 1 and guest 2, the first item is 3.
    // Alias and colour are copied into the item because the badges are built from items alone.
    Json item = {{"id", _nextId++}, {"is_host", p["is_host"]}, {"producto_id", productoId},
        {"producto_nombre", name.toStdString()}, {"producto_imagen", ""}, {"quantity", quantity},
        {"unit_price", unitPrice}, {"notes", notes.toStdString()}, {"cambios_json", Json::object()},
        {"participant_id", participantId}, {"participant_alias", p["alias"]}, {"participant_color", p["color_hex"]}};
    _items.push_back(std::move(item));
    _touch(QString::fromStdString(p["alias"].get<std::string>()) + QStringLiteral(" agregó ") + name);
    return true;
}

bool FakeGroupOrders::leave(long long participantId)
{
    const Json p = _participant(participantId);
    // The host cannot leave, which keeps the participant list non-empty and the host at its front.
    if (!_active || p.is_null() || p["is_host"] == true)
        return false;
    Json kept = Json::array();
    for (const Json &q : _participants)
        if (q["id"] != participantId)
            kept.push_back(q);
    _participants = kept;
    // The member's items go too, so the total and badges of the next snapshot no longer count
    // them.
    Json items = Json::array();
    for (const Json &i : _items)
        if (i["participant_id"] != participantId)
            items.push_back(i);
    _items = items;
    _touch(QString::fromStdString(p["alias"].get<std::string>()) + QStringLiteral(" salió del grupo"));
    return true;
}

FakeReply FakeGroupOrders::_handle(const RecordedRequest &request)
{
    const QString &path = request.path;
    if (request.method == "POST" && path == kSessions) {
        const Json body = request.json();
        _lastStart = body;
        ++_starts;
        _active = true;
        // _starts has already been raised, so the first start gives "tok-1" and "G101". A token
        // set by a test serves one start only and does not affect the short code.
        _token = _nextToken.value_or(QStringLiteral("tok-%1").arg(_starts));
        _nextToken.reset();
        _shortCode = QStringLiteral("G%1").arg(100 + _starts);
        _status = QStringLiteral("active");
        // A start replaces the former session whole: version and ids begin again at 1, and the
        // activity is empty until the first change.
        _version = 1;
        _lastActivity.reset();
        _nextId = 1;
        const long long host = _nextId++;
        _participants
            = Json::array({{{"id", host}, {"alias", "Tú (Tótem)"}, {"color_hex", "#F97316"}, {"is_host", true}}});
        _items = Json::array();
        if (const Json &initial = JsonUtil::member(body, "initial_items"); initial.is_array())
            for (const Json &i : initial) {
                Json item = {{"id", _nextId++}, {"is_host", true}, {"producto_id", JsonUtil::member(i, "producto_id")},
                    {"producto_nombre", JsonUtil::member(i, "producto_nombre")},
                    {"producto_imagen", JsonUtil::member(i, "producto_imagen")},
                    {"quantity", JsonUtil::readInt(i, "quantity", 1)},
                    {"unit_price", JsonUtil::readDouble(i, "unit_price", 0)}, {"notes", JsonUtil::member(i, "notes")},
                    {"cambios_json", Json::object()}, {"participant_id", host}, {"participant_alias", "Tú (Tótem)"},
                    {"participant_color", "#F97316"}};
                _items.push_back(std::move(item));
            }
        Json reply = sessionReply(snapshot());
        if (!_reverb.is_null())
            reply["reverb"] = _reverb;
        // Listeners hear of the session before the reply is returned, and a scripted "start" reply
        // does not undo it.
        emit changed(snapshot());
        return _route(QStringLiteral("start"), FakeReply::json(201, reply));
    }

    // "<prefix><token>/<rest>", the token percent-encoded as one segment.
    const bool guestPath = path.startsWith(kGuest);
    // kGuest ends in a slash and kSessions does not, hence the extra one. "/api/g/tok-1/snapshot"
    // leaves "tok-1/snapshot", then token "tok-1" and rest "/snapshot", whose leading slash the
    // route names share.
    const QString tail = guestPath ? path.mid(kGuest.size()) : path.mid(kSessions.size() + 1);
    const int slash = int(tail.indexOf(QLatin1Char('/')));
    const QString token = QUrl::fromPercentEncoding((slash < 0 ? tail : tail.left(slash)).toUtf8());
    const QString rest = slash < 0 ? QString() : tail.mid(slash);
    if (!_active || token != _token)
        return FakeReply::json(404, {{"message", "Sesión no encontrada"}});

    if (guestPath && request.method == "GET" && rest == QLatin1String("/snapshot")) {
        // An absent or unreadable version becomes 0, which no started session has, so the full
        // session is sent.
        const long long asked = request.query.queryItemValue(QStringLiteral("version")).toLongLong();
        const Json reply = asked == _version ? Json {{"unchanged", true}} : sessionReply(snapshot());
        return _route(QStringLiteral("/snapshot"), FakeReply::json(200, reply));
    }
    if (request.method == "POST" && rest == QLatin1String("/sync")) {
        const long long asked = JsonUtil::readInt(request.json(), "version", -1);
        const Json reply = asked == _version ? Json {{"unchanged", true}} : sessionReply(snapshot());
        return _route(QStringLiteral("/sync"), FakeReply::json(200, reply));
    }
    if (request.method == "POST" && rest == QLatin1String("/items")) {
        const Json body = request.json();
        const long long host = _participants.empty() ? 0 : _participants[0]["id"].get<long long>();
        // The item is added before _route is asked, so a scripted failure still leaves it in the
        // order.
        add(host, JsonUtil::readInt(body, "producto_id", 0), QStringLiteral("Producto"),
            JsonUtil::readDouble(body, "unit_price", 0), int(JsonUtil::readInt(body, "quantity", 1)));
        return _route(QStringLiteral("/items"), FakeReply::json(201, sessionReply(snapshot())));
    }
    if (request.method == "POST" && rest == QLatin1String("/status")) {
        const FakeReply shaped = _route(QStringLiteral("/status"), FakeReply::json(200, {{"ok", true}}));
        // Unlike "/items", the status changes only if the client is going to see a 200.
        if (shaped.status == 200 && !shaped.drop && !shaped.silent) {
            _status = JsonUtil::stringOr(request.json(), "status", _status);
            _touch(QStringLiteral("Estado: ") + _status);
        }
        return shaped;
    }
    if (request.method == "DELETE" && rest.startsWith(QLatin1String("/participants/"))) {
        // 14 is the length of "/participants/". An id that is not a number becomes 0, matches
        // nobody and ends in the 404 below.
        const long long id = rest.mid(14).toLongLong();
        // An empty reply goes in because the session to send is known only after leave has run.
        const FakeReply shaped = _route(QStringLiteral("/participants"), FakeReply());
        // leave stands last in the condition, so a scripted failure, drop or silence keeps the
        // member in place.
        if (shaped.status >= 200 && shaped.status < 300 && !shaped.drop && !shaped.silent && !leave(id))
            return FakeReply::json(404, {{"message", "Participante no encontrado"}});
        if (!shaped.body.isEmpty() || shaped.drop || shaped.silent)
            return shaped;
        // The fresh reply knows nothing of the scripted timing, so delay and hold are copied over.
        FakeReply r = FakeReply::json(shaped.status, sessionReply(snapshot()));
        r.delayMs = shaped.delayMs;
        r.held = shaped.held;
        return r;
    }
    return FakeReply::json(404, {{"message", "Ruta no encontrada"}});
}
