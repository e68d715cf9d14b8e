#pragma once
// Reading the backend's replies: pure functions over the received bytes and
// JSON, which the services call and which tests and fuzzers call alone.
#include "platform/json_utils.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace LoginReply {
// What a successful login stores: key and value, the session token last
// (its presence is what makes the kiosk skip the login on the next start,
// so it must only exist beside complete lists).
using Writes = QList<QPair<QString, QString>>;
struct Read
{
    Writes writes;
    std::optional<QString> error; // why the reply cannot be taken (nothing is stored)
};
// The whole reply is checked before anything is stored, so that a malformed
// answer never leaves half a session behind.
Read read(const QByteArray &body);
} // namespace LoginReply

namespace SetupReply {
// The branch's catalogue fetched when the kiosk is set up.
struct Read
{
    std::optional<Json> reply; // the whole reply (an object) when it can be taken
    QString impresoras, configuraciones, categorias; // each list as stored ("[]" when absent)
    std::optional<QString> error; // why it cannot be taken (nothing is stored)
};
// Every part is checked before anything is stored: the three lists must be
// lists or absent, "user" an object or absent.
Read read(const QByteArray &body);
} // namespace SetupReply

namespace EnrolmentReply {
// The device id of an accepted enrolment: "device"."id" when it is a whole
// number in the signed range (a huge unsigned one is no id).
std::optional<long long> deviceId(const Json &reply);
// The refusal's "message" as text, when there is one.
std::optional<QString> message(const Json &reply);
} // namespace EnrolmentReply

namespace HeartbeatReply {
// What a heartbeat's answer asks of the kiosk; nothing for a body that is not
// a JSON object.
struct Read
{
    std::optional<Json> impresoras; // the printer list to store, when it is a list
    QList<Json> printerTests; // the objects of "printer_tests", in order
    QList<Json> kitchenPrints; // the objects of "kitchen_prints", in order
};
std::optional<Read> read(const QByteArray &body);
} // namespace HeartbeatReply

namespace GatewaysReply {
// The branch's payment gateways of a 200 reply: every element of
// "pasarelas" must be an object, or the whole reply is refused (nullopt).
std::optional<QList<Json>> read(int status, const QByteArray &body);
} // namespace GatewaysReply

namespace StockReply {
// The shortages of a stock check's reply object: nothing when "disponible"
// is true; otherwise "faltantes" when it is a list, else an empty list (any
// reply but an available one holds the checkout).
std::optional<Json> shortages(const Json &reply);
} // namespace StockReply

namespace RealtimeMessage {
// One text message of the realtime socket, as the group order reads it.
struct Read
{
    enum class Kind { Ignored, Malformed, ConnectionEstablished, Ping, Synced };
    Kind kind = Kind::Ignored;
    Json snapshot; // Synced: the session's snapshot (an object)
    QString error; // Malformed: why
};
Read read(const QString &message);

// A group order's snapshot (from the start, the poll, the socket): each
// field is set only when the snapshot holds a usable value for it, and the
// service keeps what it had for the others.
struct Snapshot
{
    std::optional<QString> token; // text or a number, not blank
    // Text fields: a string as it is, a number or flag by its text form.
    std::optional<QString> shortCode, qrUrl, totemLabel, totemColor, status;
    std::optional<long long> version;
    std::optional<QString> lastActivityEvent; // null (or absent) gives none
    Json participants = Json::array(); // the objects only
    Json items = Json::array(); // the objects only
    Json productBadges = Json::object(); // key to its objects
};
// nullopt for a snapshot that is not an object.
std::optional<Snapshot> readSnapshot(const Json &snapshot);

// A group order's start reply (200 or 201): the session snapshot and the
// realtime settings ("reverb", null when absent), or why it cannot be taken.
struct Start
{
    Json session;
    Json reverb;
    QString failure; // empty when taken
};
Start readStart(const QByteArray &body);

// The object elements of a list, each copied, in order; nothing else.
Json objectsOf(const Json &list);
// A value as text when it is one (or a number), else nullopt: null, flags,
// lists and objects are not names, paths or notes.
std::optional<QString> plainText(const Json &value);
} // namespace RealtimeMessage
