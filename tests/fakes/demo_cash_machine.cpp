// The demo's routes for cash payments: the backend's confirmation of a
// payment the cash machine finished. The machine itself (over TLS, fed from
// the console) is the simulator's (tools/kiosk-sim/sim_cash_machine.*).
#include "demo_backend.h"

namespace {

FakeReply confirmar(const RecordedRequest &r)
{
    if (!r.header("authorization").startsWith("Bearer "))
        return FakeReply::json(401, Json {{"message", "Unauthenticated."}});
    const Json body = r.json();
    if (!body.is_object() || !body.contains("raw") || !body["raw"].is_object())
        return FakeReply::json(422, Json {{"success", false}, {"message", "raw requerido"}});
    return FakeReply::json(200, Json {{"success", true}, {"message", "Pago Prosegur registrado"}});
}

} // namespace

static DemoBackend::Registrar g_cashArea("cash", [](FakeBackend &backend) {
    backend.on("POST", QStringLiteral("/api/v1/pagos/prosegur/confirmar"), confirmar);
});
