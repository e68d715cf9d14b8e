#pragma once
// What a failed exchange means, in the words a customer reads on the kiosk's
// screens. Qt's own texts ("Unknown error", "Connection closed") say nothing
// to a customer and are English; they stay in the logs (HttpResult::describe
// and errorText), and the screens show these instead.
#include "platform/http_client.h"

#include <QString>

namespace HttpText {
// Why an exchange got no answer, in lower case with a full stop, written to
// follow a prefix that names the peer ("Error de conexión con el servidor: "):
// "no respondió a tiempo.", "rechazó la conexión.", "la conexión se cortó
// antes de la respuesta.", ... An answered exchange gives "".
QString failure(const HttpResult &r);
// The same for an exchange that ran out of time without a result.
QString noAnswer();
} // namespace HttpText
