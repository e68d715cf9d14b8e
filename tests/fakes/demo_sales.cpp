/*
 * Answers sale registrations, both through a standing route that numbers and records sales and
 * through ready-made replies. The route and its caller share one Ledger, so a test can read the
 * accepted bodies or change the next numbers between sales. The scripted replies leave the ledger
 * untouched.
 */
#include "demo_sales.h"

namespace DemoSales {

std::shared_ptr<Ledger> install(FakeBackend &backend, long long firstId)
{
    auto ledger = std::make_shared<Ledger>();
    ledger->nextId = firstId;
    // The route holds only a weak pointer, so the caller must keep the returned ledger. Once it is
    // released, valid sales are still answered, with both numbers 1 and no link, but not recorded.
    std::weak_ptr<Ledger> weak = ledger;
    backend.on("POST", kPath, [weak](const RecordedRequest &req) {
        const auto l = weak.lock();
        const auto body = JsonUtil::parse(req.body);
        if (!body || !body->is_object())
            return FakeReply::json(422, Json{{"message", "cuerpo invalido"}});
        if (!l)
            return created(1, 1);
        l->accepted.append(*body);
        const long long id = l->nextId++;
        const long long folio = l->nextFolio++;
        return created(id, folio, QStringLiteral("https://dte.example/%1.pdf").arg(folio));
    });
    return ledger;
}

FakeReply created(long long ventaId, long long folio, const QString &link, const QString &modo)
{
    Json b = Json::object();
    b["venta_id"] = ventaId;
    b["folio_dte"] = folio;
    b["link_pdf"] = link.isEmpty() ? Json(nullptr) : Json(link.toStdString());
    b["modo_impresion_dte"] = modo.toStdString();
    return FakeReply::json(201, b);
}

FakeReply createdWithDteFallback(const QString &ventaIdText, const Json &folio, const QString &link, const Json &modo)
{
    Json dte = Json::object();
    dte["folio"] = folio;
    dte["link_pdf"] = link.toStdString();
    // Left out altogether when null, so a reader meets a missing key and not a null value.
    if (!modo.is_null())
        dte["modo_impresion_dte"] = modo;
    Json b = Json::object();
    b["venta_id"] = ventaIdText.toStdString();
    b["dte"] = dte;
    return FakeReply::json(201, b);
}

FakeReply unauthorized() { return FakeReply::json(401, Json{{"message", "Unauthenticated."}}); }
FakeReply serverError() { return FakeReply::json(500, Json{{"message", "Server Error"}}); }
FakeReply listBody() { return FakeReply::raw(200, "[{\"venta_id\":1}]"); }
FakeReply silence() { return FakeReply::silence(); }

void queueReply(FakeBackend &backend, const FakeReply &reply) { backend.queue("POST", kPath, reply); }

} // namespace DemoSales
