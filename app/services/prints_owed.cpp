#include "services/prints_owed.h"

#include "platform/secure_storage.h"
#include "services/cash_machine_replies.h"
#include "services/payment_service.h"

#include <QDateTime>
#include <QDebug>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <memory>
#include <utility>

CashConfirmation CashConfirmation::fromStatus(const Json &status, const std::optional<QString> &fallbackOperation,
                                              const std::optional<QString> &ventaId)
{
    const MiddlewareSaleStatus::Totals totals = MiddlewareSaleStatus::totals(status);
    CashConfirmation c;
    const Json &op = JsonUtil::member(status, "operationId");
    c.operationId = op.is_null() ? fallbackOperation : std::optional<QString>(JsonUtil::textForm(op));
    c.status = status;
    c.deposited = totals.deposited;
    c.dispensed = totals.dispensed;
    c.notDispensed = totals.notDispensed;
    if (ventaId) {
        bool ok = false;
        const long long id = ventaId->trimmed().toLongLong(&ok);
        if (ok)
            c.transaccionId = id;
    }
    return c;
}

namespace PrintsOwed {

namespace {

// Finished records are kept this long (and at most this many), so that a
// start-up settling the same sale again finds it printed.
constexpr qint64 kFinishedKeptMs = 2LL * 24 * 3600 * 1000;
constexpr int kFinishedKept = 50;

const char *kLog = "[PrintsOwed] ";

// The records being printed or confirmed by this process right now: a second
// caller for the same sale leaves them to the first.
QSet<QString> &printing()
{
    static QSet<QString> s;
    return s;
}
QSet<QString> &confirming()
{
    static QSet<QString> s;
    return s;
}

Json optText(const std::optional<QString> &v) { return v ? Json(v->toStdString()) : Json(nullptr); }
std::optional<QString> textOpt(const Json &o, const char *key)
{
    const Json &v = JsonUtil::member(o, key);
    return v.is_null() ? std::nullopt : std::optional<QString>(JsonUtil::textForm(v));
}
Json optInt(const std::optional<long long> &v) { return v ? Json(*v) : Json(nullptr); }
std::optional<long long> intOpt(const Json &o, const char *key) { return JsonUtil::readInt(JsonUtil::member(o, key)); }

Json jobToJson(const PaymentReceipt &job)
{
    Json lines = Json::array();
    for (const ReceiptOrder::Line &l : job.order.lines)
        lines.push_back({{"line", l.line}, {"unit_price", l.unitPrice}, {"mayoreo", l.mayoreo}});
    Json order = {{"lines", lines},
        {"tipo_dte", job.order.tipoDte},
        {"propina", job.order.propina},
        {"rut", optText(job.order.rut)},
        {"razon_social", optText(job.order.razonSocial)},
        {"giro", optText(job.order.giro)}};
    if (job.order.service)
        order["service"] = {{"comprador", optText(job.order.service->comprador)}, {"take_away", job.order.service->takeAway}};
    const SyncVentaResult &v = job.venta;
    const Json venta = {{"success", v.success},
        {"venta_id", optInt(v.ventaId)},
        {"folio_dte", optInt(v.folioDte)},
        {"link_pdf", optText(v.linkPdf)},
        {"modo_impresion_dte", v.modoImpresionDte.toStdString()},
        {"outcome", int(v.outcome)}};
    const ComprobantePago &p = job.pago;
    const Json pago = {{"auth_code", optText(p.authCode)},
        {"is_bci", p.isBci},
        {"last4", optText(p.last4Digits)},
        {"numero_operacion", optText(p.numeroOperacion)},
        {"tipo_tarjeta", optText(p.tipoTarjeta)},
        {"voucher_response", optText(p.voucherResponse)},
        {"voucher_text", optText(p.voucherText)}};
    return {{"order", order},
        {"medio_pago", job.medioPago.toStdString()},
        {"venta", venta},
        {"ticket", job.ticketNumber.toStdString()},
        {"total", job.total},
        {"pago", pago}};
}

PaymentReceipt jobFromJson(const Json &j)
{
    PaymentReceipt job;
    const Json &order = JsonUtil::member(j, "order");
    const Json &lines = JsonUtil::member(order, "lines");
    if (lines.is_array())
        for (const Json &l : lines)
            job.order.lines << ReceiptOrder::Line {JsonUtil::member(l, "line"), JsonUtil::readDouble(l, "unit_price", 0),
                JsonUtil::isTruthy(l, "mayoreo")};
    job.order.tipoDte = int(JsonUtil::readInt(order, "tipo_dte", 39));
    job.order.propina = JsonUtil::readDouble(order, "propina", 0);
    job.order.rut = textOpt(order, "rut");
    job.order.razonSocial = textOpt(order, "razon_social");
    job.order.giro = textOpt(order, "giro");
    if (const Json &s = JsonUtil::member(order, "service"); s.is_object())
        job.order.service = ReceiptOrder::Service {textOpt(s, "comprador"), JsonUtil::isTruthy(s, "take_away")};
    job.medioPago = JsonUtil::stringOr(j, "medio_pago");
    const Json &v = JsonUtil::member(j, "venta");
    job.venta.success = JsonUtil::isTruthy(v, "success");
    job.venta.ventaId = intOpt(v, "venta_id");
    job.venta.folioDte = intOpt(v, "folio_dte");
    job.venta.linkPdf = textOpt(v, "link_pdf");
    job.venta.modoImpresionDte = JsonUtil::stringOr(v, "modo_impresion_dte", QStringLiteral("ticket_local"));
    const long long outcome = JsonUtil::readInt(v, "outcome", int(SyncVentaOutcome::Queued));
    job.venta.outcome = outcome >= 0 && outcome <= int(SyncVentaOutcome::QueueWriteFailed) ? SyncVentaOutcome(outcome)
                                                                                          : SyncVentaOutcome::Queued;
    job.ticketNumber = JsonUtil::stringOr(j, "ticket", QStringLiteral("0000000"));
    job.total = int(JsonUtil::readInt(j, "total", 0));
    const Json &p = JsonUtil::member(j, "pago");
    job.pago.authCode = textOpt(p, "auth_code");
    job.pago.isBci = JsonUtil::isTruthy(p, "is_bci");
    job.pago.last4Digits = textOpt(p, "last4");
    job.pago.numeroOperacion = textOpt(p, "numero_operacion");
    job.pago.tipoTarjeta = textOpt(p, "tipo_tarjeta");
    job.pago.voucherResponse = textOpt(p, "voucher_response");
    job.pago.voucherText = textOpt(p, "voucher_text");
    return job;
}

Json confirmationToJson(const CashConfirmation &c)
{
    return {{"operation_id", optText(c.operationId)},
        {"status", c.status},
        {"deposited", c.deposited},
        {"dispensed", c.dispensed},
        {"not_dispensed", c.notDispensed},
        {"transaccion_id", optInt(c.transaccionId)}};
}

CashConfirmation confirmationFromJson(const Json &j)
{
    CashConfirmation c;
    c.operationId = textOpt(j, "operation_id");
    c.status = JsonUtil::member(j, "status");
    c.deposited = JsonUtil::readInt(j, "deposited", 0);
    c.dispensed = JsonUtil::readInt(j, "dispensed", 0);
    c.notDispensed = JsonUtil::readInt(j, "not_dispensed", 0);
    c.transaccionId = intOpt(j, "transaccion_id");
    return c;
}

bool printsOwed(const Json &r) { return !JsonUtil::isTruthy(r, "printed"); }
bool confirmationOwed(const Json &r)
{
    return JsonUtil::member(r, "confirmation").is_object() && !JsonUtil::isTruthy(r, "confirmed");
}
bool finished(const Json &r) { return !printsOwed(r) && !confirmationOwed(r); }

// The stored records; nullopt when the store cannot be read (then nothing is
// written over them).
std::optional<Json> load()
{
    const StoreRead r = Storage::readChecked(kStoreKey);
    if (r.failed()) {
        qCritical().noquote() << kLog + QStringLiteral("No se pudo leer lo adeudado a las impresoras");
        return std::nullopt;
    }
    if (!r.found() || r.value.trimmed().isEmpty())
        return Json::array();
    const std::optional<Json> parsed = JsonUtil::parse(r.value);
    if (!parsed || !parsed->is_array()) {
        qCritical().noquote() << kLog + QStringLiteral("Lo adeudado a las impresoras no se puede leer; se deja como está");
        return std::nullopt;
    }
    return *parsed;
}

bool save(Json records)
{
    // Finished records: only the newest few, and not older than a while.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Json kept = Json::array();
    int finishedSeen = 0;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (finished(*it)) {
            const long long at = JsonUtil::readInt(*it, "at", 0);
            if (++finishedSeen > kFinishedKept || now - at > kFinishedKeptMs)
                continue;
        }
        kept.insert(kept.begin(), *it);
    }
    if (!Storage::write(kStoreKey, JsonUtil::dump(kept))) {
        qCritical().noquote() << kLog + QStringLiteral("No se pudo guardar lo adeudado a las impresoras");
        return false;
    }
    return true;
}

Json *find(Json &records, const QString &key)
{
    for (Json &r : records)
        if (JsonUtil::stringOr(r, "key") == key)
            return &r;
    return nullptr;
}

// Changes the stored record of `key`, when there is one.
template<typename Change>
void update(const QString &key, Change change)
{
    std::optional<Json> records = load();
    if (!records)
        return;
    Json *r = find(*records, key);
    if (!r)
        return;
    if (change(*r))
        save(std::move(*records));
}

// Clears the mark of one handled job.
void handled(const QString &key, const QString &jobName)
{
    update(key, [&](Json &r) {
        Json &marks = r["owed"];
        if (jobName.startsWith(QLatin1String("kitchen:"))) {
            const std::string station = jobName.mid(8).toStdString();
            Json &done = marks["stations_done"];
            if (!done.is_array())
                done = Json::array();
            for (const Json &s : done)
                if (s == Json(station))
                    return false;
            done.push_back(station);
            return true;
        }
        const char *field = jobName == u"receipt" ? "receipt" : jobName == u"voucher" ? "voucher" : "kitchen_main";
        if (!JsonUtil::isTruthy(marks, field))
            return false;
        marks[field] = false;
        return true;
    });
}

PrintJobsOwed marksOf(const Json &r)
{
    PrintJobsOwed o;
    const Json &marks = JsonUtil::member(r, "owed");
    o.receipt = JsonUtil::isTruthy(marks, "receipt");
    o.voucher = JsonUtil::isTruthy(marks, "voucher");
    o.mainKitchen = JsonUtil::isTruthy(marks, "kitchen_main");
    if (const Json &done = JsonUtil::member(marks, "stations_done"); done.is_array())
        for (const Json &s : done)
            o.stationsDone.insert(JsonUtil::textForm(s));
    return o;
}

// The end of a recorded print: the record is printed, unless a kitchen
// station never took its ticket; that ticket stays owed for the next start,
// and staff hear of it.
void printOver(const QString &key, const QString &ticketNumber, const QStringList &stationsLeft)
{
    printing().remove(key);
    if (!stationsLeft.isEmpty()) {
        qCritical().noquote() << kLog + QStringLiteral("PERSONAL: pedido %1 pagado: la impresora de cocina no tomó su comanda "
                                                       "(estación %2); queda adeudada y se imprime en el próximo inicio")
                                     .arg(ticketNumber, stationsLeft.join(QStringLiteral(", ")));
        return;
    }
    update(key, [](Json &r) {
        r["printed"] = true;
        return true;
    });
}

QCoro::Task<bool> sendWithService(CashConfirmation c)
{
    co_return co_await PaymentService::instance().confirmarProsegur(
        c.operationId, c.status, c.deposited, c.dispensed, c.notDispensed, c.transaccionId);
}

} // namespace

QString keyFor(const QString &route, const std::optional<QString> &ventaId)
{
    const QString id = ventaId ? ventaId->trimmed() : QString();
    if (id.isEmpty())
        return route + QStringLiteral(":sin-id:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return route + u':' + id;
}

Owe owe(const QString &key, const PaymentReceipt &job, std::optional<CashConfirmation> confirmation)
{
    std::optional<Json> records = load();
    if (!records)
        return Owe::NotStored;
    if (find(*records, key))
        return Owe::Known;
    Json r = {{"key", key.toStdString()},
        {"at", QDateTime::currentMSecsSinceEpoch()},
        {"job", jobToJson(job)},
        {"owed", {{"receipt", true}, {"voucher", true}, {"stations_done", Json::array()}, {"kitchen_main", true}}},
        {"printed", false}};
    if (confirmation) {
        r["confirmation"] = confirmationToJson(*confirmation);
        r["confirmed"] = false;
    }
    records->push_back(std::move(r));
    return save(std::move(*records)) ? Owe::Stored : Owe::NotStored;
}

bool has(const QString &key)
{
    std::optional<Json> records = load();
    return records && find(*records, key);
}

void setVenta(const QString &key, const SyncVentaResult &venta, const QString &ticketNumber)
{
    update(key, [&](Json &r) {
        PaymentReceipt job = jobFromJson(JsonUtil::member(r, "job"));
        job.venta = venta;
        job.ticketNumber = ticketNumber;
        r["job"] = jobToJson(job);
        return true;
    });
}

QCoro::Task<> print(QString key, PaymentReceipt job, Printer printer)
{
    PrintJobsOwed owed;
    bool recorded = false;
    if (std::optional<Json> records = load()) {
        if (const Json *r = find(*records, key)) {
            if (!printsOwed(*r) || printing().contains(key))
                co_return; // printed, or being printed by this process now
            recorded = true;
            owed = marksOf(*r);
        }
    }
    // The print is over when the service says so: a kitchen station retried
    // in the background keeps its ticket owed until it takes it (or its
    // retries give up), after this call has returned.
    struct Run
    {
        QStringList stationsLeft;
        bool over = false;
    };
    const auto run = std::make_shared<Run>();
    const auto over = [key, ticketNumber = job.ticketNumber, run] {
        if (!std::exchange(run->over, true))
            printOver(key, ticketNumber, run->stationsLeft);
    };
    if (recorded) {
        printing().insert(key);
        owed.handled = [key](const QString &jobName) { handled(key, jobName); };
        owed.left = [run](const QString &jobName) { run->stationsLeft << jobName.section(u':', 1); };
        owed.over = over;
    }
    bool failed = false;
    try {
        if (printer)
            co_await printer(std::move(job));
        else
            co_await TicketPrinterService::instance().imprimirLoAdeudado(std::move(job), std::move(owed));
    } catch (const std::exception &e) {
        failed = true;
        qDebug().noquote() << kLog + QStringLiteral("Error en impresión: ") + QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        qDebug().noquote() << kLog + QStringLiteral("Error en impresión: error desconocido");
    }
    // A stand-in printer's job is over once it returns, and so is a print
    // cut short by an error.
    if (recorded && (printer || failed))
        over();
}

QCoro::Task<bool> confirm(QString key, CashConfirmation confirmation, Confirmer confirmer)
{
    bool recorded = false;
    if (std::optional<Json> records = load()) {
        if (const Json *r = find(*records, key); r && JsonUtil::member(*r, "confirmation").is_object()) {
            if (!confirmationOwed(*r) || confirming().contains(key))
                co_return true; // sent, or being sent by this process now
            recorded = true;
        }
    }
    if (recorded)
        confirming().insert(key);
    const Confirmer send = confirmer ? confirmer : Confirmer(sendWithService);
    bool accepted = false;
    try {
        accepted = co_await send(std::move(confirmation));
    } catch (...) {
        accepted = false;
    }
    if (recorded)
        confirming().remove(key);
    if (recorded && accepted)
        update(key, [](Json &r) {
            r["confirmed"] = true;
            return true;
        });
    co_return accepted;
}

QCoro::Task<int> settleStored(Printer printer, Confirmer confirmer)
{
    const std::optional<Json> records = load();
    if (!records)
        co_return 0;
    int owedFound = 0;
    for (const Json &r : *records) {
        if (finished(r))
            continue;
        ++owedFound;
        const QString key = JsonUtil::stringOr(r, "key");
        const PaymentReceipt job = jobFromJson(JsonUtil::member(r, "job"));
        if (printsOwed(r)) {
            const PrintJobsOwed marks = marksOf(r);
            QStringList what;
            if (marks.receipt)
                what << QStringLiteral("comprobante");
            what << QStringLiteral("comandas de cocina sin imprimir");
            if (!marks.stationsDone.isEmpty())
                what << QStringLiteral("(ya impresas: ") + QStringList(marks.stationsDone.values()).join(u',') + u')';
            qCritical().noquote() << kLog + QStringLiteral("PERSONAL: pedido %1 pagado ($%2) de una sesión anterior sin "
                                                           "terminar de imprimir; se imprime ahora: %3")
                                         .arg(job.ticketNumber)
                                         .arg(job.total)
                                         .arg(what.join(QStringLiteral(", ")));
            co_await print(key, job, printer);
        }
        if (confirmationOwed(r)) {
            qCritical().noquote() << kLog + QStringLiteral("PERSONAL: pedido %1 pagado en la Máquina de Efectivo sin "
                                                           "confirmación al servidor; se envía ahora")
                                         .arg(job.ticketNumber);
            // Not taken now either (the backend down): it stays owed for the next start.
            if (!co_await confirm(key, confirmationFromJson(JsonUtil::member(r, "confirmation")), confirmer))
                qCritical().noquote() << kLog + QStringLiteral("PERSONAL: la confirmación del pedido %1 no fue aceptada; "
                                                               "se envía de nuevo en el próximo inicio")
                                             .arg(job.ticketNumber);
        }
    }
    co_return owedFound;
}

int owedCount()
{
    const std::optional<Json> records = load();
    int n = 0;
    if (records)
        for (const Json &r : *records)
            n += finished(r) ? 0 : 1;
    return n;
}

} // namespace PrintsOwed
