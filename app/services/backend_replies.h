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

// The object elements of a list, each copied, in order; nothing else.
Json objectsOf(const Json &list);
// A value as text when it is one (or a number), else nullopt: null, flags,
// lists and objects are not names, paths or notes.
std::optional<QString> plainText(const Json &value);
} // namespace RealtimeMessage
