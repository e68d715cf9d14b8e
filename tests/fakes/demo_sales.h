#pragma once
// The backend's sale registration ("/api/storeVenta2") on a FakeBackend: a
// standing route that accepts every sale with 201 and a fresh id, plus the
// replies tests script one by one with FakeBackend::queue (a reply with the
// "dte" fall-backs, 401, 500, a list body, silence).
#include "fake_backend.h"

#include <memory>

namespace DemoSales {

inline const QString kPath = QStringLiteral("/api/storeVenta2");

// What the standing route has accepted.
struct Ledger
{
    long long nextId = 1000;
    long long nextFolio = 5000;
    QList<Json> accepted; // bodies, in arrival order
};

// Installs the standing route: 201 {"venta_id", "folio_dte", "link_pdf",
// "modo_impresion_dte"} with ids counting up from firstId. The ledger stays
// valid while the backend lives.
std::shared_ptr<Ledger> install(FakeBackend &backend, long long firstId = 1000);

// Scripted replies (queue them with queueReply).
FakeReply created(long long ventaId, long long folio, const QString &link = {},
                  const QString &modo = QStringLiteral("ticket_local"));
// 201 whose folio, link and mode only come inside "dte" and whose id is text.
FakeReply createdWithDteFallback(const QString &ventaIdText, const Json &folio, const QString &link,
                                 const Json &modo = nullptr);
FakeReply unauthorized();
FakeReply serverError();
FakeReply listBody();
FakeReply silence();

void queueReply(FakeBackend &backend, const FakeReply &reply);

} // namespace DemoSales
