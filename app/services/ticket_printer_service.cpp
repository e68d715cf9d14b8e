#include "ticket_printer_service.h"

#include "app_config.h"
#include "cart.h"
#include "platform/http_client.h"
#include "platform/network_image.h"
#include "platform/price_format.h"
#include "platform/secure_storage.h"
#include "services/dte_ticket_helper.h"
#include "services/pos_0210_parser.h"

#include <QCoroAbstractSocket>
#include <QCoroTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>
#include <cmath>
#include <memory>
#include <utility>


using namespace std::chrono_literals;
using namespace EscPos;

namespace {

const QString kSeparator(42, u'_');
constexpr int kLogoWidth = 220;

QCoro::Task<> pause(std::chrono::milliseconds ms)
{
    if (ms.count() <= 0)
        co_return;
    QTimer t;
    t.setSingleShot(true);
    t.start(ms);
    co_await qCoro(t).waitForTimeout();
}

// Waits until the socket is connected or has failed (a refused connection
// fails at once), or the limit is reached; true when connected.
QCoro::Task<bool> connectedWithin(QTcpSocket &socket, std::chrono::milliseconds limit)
{
    if (socket.state() == QAbstractSocket::ConnectedState)
        co_return true;
    if (socket.state() == QAbstractSocket::UnconnectedState)
        co_return false;
    QTimer wake;
    wake.setSingleShot(true);
    QObject::connect(&socket, &QAbstractSocket::connected, &wake, [&wake] { wake.start(0); });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &wake, [&wake] { wake.start(0); });
    wake.start(limit);
    co_await qCoro(wake).waitForTimeout();
    co_return socket.state() == QAbstractSocket::ConnectedState;
}

QString log(const QString &s) { return QStringLiteral("[TicketPrinterService] ") + s; }
void logLine(const QString &s) { qDebug().noquote() << log(s); }

// A value's text form, with null counting as absent: a null in a stored record
// is never printed as the word "null".
std::optional<QString> textOf(const Json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key) || object.at(key).is_null())
        return std::nullopt;
    return JsonUtil::textForm(object.at(key));
}

QString firstPresent(const Json &object, std::initializer_list<const char *> keys)
{
    for (const char *k : keys)
        if (auto v = textOf(object, k))
            return *v;
    return {};
}

bool present(const std::optional<QString> &s) { return s && !s->trimmed().isEmpty(); }

// The parts of one sale's kitchen print still running: the print's own call
// and each ticket it left to the background retries. `over` is told once
// none is.
class OpenParts
{
public:
    explicit OpenParts(std::function<void()> over) : _over(std::move(over)) {}
    void begin() { ++_open; }
    void end()
    {
        if (--_open == 0 && _over)
            std::exchange(_over, {})();
    }

private:
    int _open = 1; // the print's own call
    std::function<void()> _over;
};


// An amount cut to whole pesos; one that is not a number or is beyond any
// amount the kiosk handles prints as 0.
long long wholePart(double v) { return JsonUtil::wholeOr(v, 0); }

// Quantity of a cart line: its whole part, 1 when absent or out of range.
long long lineQuantity(const Json &line)
{
    const auto q = JsonUtil::readNumber(JsonUtil::member(line, "quantity"));
    return q ? JsonUtil::wholeOr(*q, 1) : 1;
}

// An option's chosen value as printed: nothing for a null, a blank text or a
// multiple choice with nothing chosen (never "Pan: null" or "Extras: ").
std::optional<QString> optionValueText(const Json &v)
{
    if (v.is_null())
        return std::nullopt;
    if (v.is_array()) {
        QStringList parts;
        for (const auto &e : v)
            if (const auto t = optionValueText(e))
                parts << *t;
        if (parts.isEmpty())
            return std::nullopt;
        return parts.join(QStringLiteral(", "));
    }
    const QString t = JsonUtil::textForm(v);
    if (t.trimmed().isEmpty())
        return std::nullopt;
    return t;
}

QString modsText(const Json &line)
{
    const Json &cambios = JsonUtil::member(line, "cambios");
    if (!cambios.is_object() || cambios.empty())
        return {};
    QStringList parts;
    for (auto it = cambios.begin(); it != cambios.end(); ++it)
        if (const auto value = optionValueText(it.value()))
            parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + *value;
    return parts.join(QStringLiteral(", "));
}

QString extrasText(const Json &line)
{
    const Json &adicionales = JsonUtil::member(line, "adicionales");
    if (!adicionales.is_object() || adicionales.empty())
        return {};
    QStringList keys;
    for (auto it = adicionales.begin(); it != adicionales.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys.join(QStringLiteral(", "));
}

// Station key: the text form of the value, trimmed; absent, empty and "null"
// are the station "default".
QString stationKey(const Json &object, const char *key)
{
    const QString k = JsonUtil::textForm(object, key).value_or(QString()).trimmed();
    return (k.isEmpty() || k == u"null") ? QStringLiteral("default") : k;
}

std::optional<QString> printerAddress(const Json &entry)
{
    const auto a = textOf(entry, "direccion_ip");
    if (!a || a->trimmed().isEmpty())
        return std::nullopt;
    return a->trimmed();
}

QList<Json> readPrinters()
{
    QList<Json> out;
    const auto stored = Storage::read(QStringLiteral("impresoras"));
    if (!stored || stored->trimmed().isEmpty())
        return out;
    const auto parsed = JsonUtil::parse(*stored);
    if (!parsed)
        throw std::runtime_error("\"impresoras\" no es JSON válido");
    if (!parsed->is_array())
        throw std::runtime_error("\"impresoras\" no es una lista");
    for (const auto &e : *parsed)
        if (e.is_object())
            out << e;
    return out;
}

// The printer of a station: by "id_cocina", then by the entry's own branch,
// then the first entry with an address.
const Json *choosePrinter(const QList<Json> &printers, const QString &key)
{
    if (key != u"default")
        for (const auto &e : printers)
            if (printerAddress(e) && JsonUtil::textForm(e, "id_cocina") == key)
                return &e;
    for (const auto &e : printers) {
        if (!printerAddress(e))
            continue;
        const Json &cocina = JsonUtil::member(e, "cocina");
        if (cocina.is_object() && JsonUtil::textForm(cocina, "sucursal_id") == JsonUtil::textForm(e, "id_sucursal"))
            return &e;
    }
    for (const auto &e : printers)
        if (printerAddress(e))
            return &e;
    return nullptr;
}

QString stationName(const Json &entry)
{
    return textOf(JsonUtil::member(entry, "cocina"), "nombre").value_or(QStringLiteral("COCINA"));
}

struct KitchenItem
{
    QString quantity;
    QString name;
    QString note;
    QString mods;
    QString extras;
};

QByteArray kitchenTicket(Generator &g, const std::optional<QString> &station, const QString &ticketNumber,
                         const std::optional<QString> &buyer, bool takeAway, const QList<KitchenItem> &items,
                         const QString &date, bool kioskLayout)
{
    QByteArray b = g.beginJob();
    b += g.text(QStringLiteral("*** COMANDA COCINA ***"), kBoldCenter);
    if (station)
        b += g.text(QStringLiteral("ESTACION: ") + station->toUpper(), kBoldCenter);
    b += g.text(QStringLiteral("TICKET Nro: ") + ticketNumber, kBoldCenter);
    if (present(buyer))
        b += g.text(QStringLiteral("CLIENTE: ") + *buyer, kCenter);
    b += g.text(takeAway ? QStringLiteral("PARA LLEVAR") : QStringLiteral("PARA COMER AQUI"), kBoldCenter);
    b += g.text(kSeparator);
    for (const auto &item : items) {
        b += g.text(item.quantity + u' ' + item.name, kBold);
        if (!item.note.trimmed().isEmpty())
            b += TicketPrinterService::_printWrappedText(g, QStringLiteral("   Nota: ") + item.note);
        if (kioskLayout) {
            if (!item.mods.isEmpty())
                b += TicketPrinterService::_printWrappedText(g, QStringLiteral("   Mod: ") + item.mods);
            if (!item.extras.isEmpty())
                b += TicketPrinterService::_printWrappedText(g, QStringLiteral("   + ") + item.extras);
            b += g.text(QStringLiteral(" "));
        }
    }
    b += g.text(QStringLiteral("Fecha: ") + date, kNormal, 1);
    b += g.cut();
    b += g.feed(2);
    return b;
}

KitchenItem kitchenItemOfLine(const Json &line, const QString &quantity)
{
    return {quantity, textOf(line, "name").value_or(QString()),
            textOf(line, "indicaciones").value_or(QString()), modsText(line), extrasText(line)};
}

// "2", 2.0 and "2.0" are 2; "1.5" is 1.5; anything else, a number beyond
// any whole number included, is 1.
QString jobQuantity(const Json &item)
{
    const QString t = textOf(item, "cantidad").value_or(QStringLiteral("1")).trimmed();
    bool ok = false;
    const long long i = t.toLongLong(&ok);
    if (ok)
        return QString::number(i);
    const double d = t.toDouble(&ok);
    if (!ok)
        return QStringLiteral("1");
    const auto whole = JsonUtil::wholePart(d);
    if (!whole)
        return QStringLiteral("1");
    if (d == std::floor(d))
        return QString::number(*whole);
    return QString::number(d, 'g', 15);
}


// Kitchen items grouped by station, stations in the order they first appear.
struct StationItems
{
    QStringList order;
    QHash<QString, QList<KitchenItem>> items;

    void add(const QString &station, KitchenItem item)
    {
        if (!items.contains(station))
            order << station;
        items[station] << std::move(item);
    }
};

// One job per station that has a printer; the logs name the printer's
// address after the given beginnings.
template <class Job, class TicketFor>
QList<Job> jobsPerStation(const QList<Json> &printers, const StationItems &stations, TicketFor ticketFor,
                          const QString &sentLog, const QString &failLog)
{
    QList<Job> jobs;
    for (const QString &key : stations.order) {
        const Json *printer = choosePrinter(printers, key);
        if (!printer)
            continue;
        const QString address = *printerAddress(*printer);
        jobs << Job{address, TicketPrinterService::kKitchenPort, ticketFor(*printer, stations.items[key]),
                    log(sentLog + address), log(failLog + address + QStringLiteral(": ")), key, {}, {}};
    }
    return jobs;
}

} // namespace

ReceiptOrder ReceiptOrder::fromCart(const Cart &cart)
{
    ReceiptOrder o;
    for (const auto &entry : cart.items)
        o.lines << Line{entry.line, Cart::getEffectiveUnitPrice(entry.line), Cart::isMayoreo(entry.line)};
    o.tipoDte = cart.tipoDte;
    o.propina = cart.propina;
    o.rut = cart.rut;
    o.razonSocial = cart.razonSocial;
    o.giro = cart.giro;
    return o;
}

QCoro::Task<> TicketPrinterService::imprimirComprobanteYComandas(const Cart &cart, QString medioPago, SyncVentaResult venta,
                                                                 QString ticketNumber, int total, ComprobantePago pago)
{
    // The order is copied before the first wait: the cart may be cleared or
    // gone while the tickets print.
    ReceiptOrder order = ReceiptOrder::fromCart(cart);
    co_await imprimirComprobanteYComandas(std::move(order), std::move(medioPago), std::move(venta), std::move(ticketNumber), total,
                                          std::move(pago));
}

bool MedioPagoLabel::isPayAtCounter(const QString &label) { return label.toLower().contains(u"caja"); }

QCoro::Task<bool> TicketPrinterService::connectPrinter(UsbDeviceEntry device)
{
    co_return co_await UsbLayer::instance().connect(device);
}

TicketPrinterService &TicketPrinterService::instance()
{
    static TicketPrinterService s;
    return s;
}

QString TicketPrinterService::formatDate(const QDateTime &when) { return when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")); }

QString TicketPrinterService::sanitizeForEscPos(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const auto ucs4 = text.toUcs4();
    for (const char32_t c : ucs4) {
        switch (c) {
        case 0x201C: case 0x201D: out += u'"'; break;
        case 0x2018: case 0x2019: out += u'\''; break;
        case 0x2014: case 0x2013: out += u'-'; break;
        case 0x2022: out += u'*'; break;
        case 0x20AC: out += QStringLiteral("EUR"); break;
        case 0xFFFD: break;
        default:
            if (c > 0xFF)
                out += u'?';
            else
                out += QChar(char16_t(c));
        }
    }
    return out;
}

std::optional<QString> TicketPrinterService::resolveVoucherText(const std::optional<QString> &voucherResponse,
                                                                const std::optional<QString> &voucherText)
{
    auto stripBreaks = [](QString s) {
        qsizetype a = 0;
        while (a < s.size() && (s[a] == u'\r' || s[a] == u'\n'))
            ++a;
        qsizetype b = s.size();
        while (b > a && (s[b - 1] == u'\r' || s[b - 1] == u'\n'))
            --b;
        return s.mid(a, b - a);
    };
    if (voucherText && !voucherText->trimmed().isEmpty())
        return stripBreaks(*voucherText);
    if (!voucherResponse || voucherResponse->trimmed().isEmpty())
        return std::nullopt;
    const QString r = voucherResponse->trimmed();
    const qsizetype at = r.indexOf(QStringLiteral("0210|"));
    if (at >= 0) {
        const QString s = r.mid(at);
        if (auto v = Pos0210Parser::parse(s).voucherText)
            return v;
        const QStringList fields = s.split(u'|');
        if (fields.size() == 3 && fields[1].trimmed() == u"00") {
            const QString third = fields[2].trimmed();
            bool digitsOnly = !third.isEmpty();
            for (const QChar ch : third)
                digitsOnly = digitsOnly && ch.isDigit();
            if (!third.isEmpty() && !digitsOnly)
                return third;
        }
        return std::nullopt;
    }
    if (r.contains(u'|') && !r.startsWith(u'{')) {
        QStringList fields = r.split(u'|');
        while (!fields.isEmpty() && fields.back().trimmed().isEmpty())
            fields.removeLast();
        if (fields.size() >= 2)
            return fields.back().trimmed();
    }
    return std::nullopt;
}

QByteArray TicketPrinterService::buildVoucherBytes(Generator &generator, const QString &voucherText)
{
    QByteArray b = generator.beginJob();
    const QStringList lines = Pos0210Parser::formatVoucherLines(voucherText);
    for (const QString &line : lines)
        b += generator.text(line.isEmpty() ? QStringLiteral(" ") : sanitizeForEscPos(line));
    b += generator.feed(2);
    b += generator.cut();
    return b;
}

QStringList TicketPrinterService::wrapText(const QString &text, int width)
{
    QStringList out;
    // Wrap what will be printed, so that the width counts printed characters.
    const QStringList words = EscPos::printable(text).split(u' ', Qt::SkipEmptyParts);
    QString current;
    for (QString word : words) {
        while (word.size() > width) {
            if (!current.isEmpty()) {
                out << current;
                current.clear();
            }
            out << word.left(width);
            word = word.mid(width);
        }
        if (word.isEmpty())
            continue;
        if (current.isEmpty())
            current = word;
        else if (current.size() + 1 + word.size() <= width)
            current += u' ' + word;
        else {
            out << current;
            current = word;
        }
    }
    if (!current.isEmpty())
        out << current;
    return out;
}

QByteArray TicketPrinterService::_printWrappedText(Generator &generator, const QString &text)
{
    QByteArray b;
    for (const QString &line : wrapText(text))
        b += generator.text(line);
    return b;
}

// ---------------------------------------------------------------------------
// The receipt

QByteArray TicketPrinterService::buildReceiptBytes(Generator &g, const ReceiptContext &ctx)
{
    const bool factura = ctx.order.tipoDte == 33;
    const bool hasFolio = ctx.venta.folioDte.has_value();
    const bool counter = MedioPagoLabel::isPayAtCounter(ctx.medioPago);
    const QString folio = hasFolio ? QString::number(*ctx.venta.folioDte) : QString();

    QByteArray b = g.beginJob();
    if (ctx.logo && !ctx.logo->isNull())
        b += g.columnImage(*ctx.logo);

    const QString name = firstPresent(ctx.issuer, {"rzn_soc_emisor", "Nombre", "RazonSocial"});
    const QString rut = firstPresent(ctx.issuer, {"rut_emisor", "Rut"});
    const QString address = firstPresent(ctx.issuer, {"dir_origen", "DireccionSucursal", "Direccion"});
    const QString city = firstPresent(ctx.issuer, {"ciudad_origen", "CiudadSucursal", "Ciudad"});
    if (!name.isEmpty())
        b += g.text(name.toUpper(), kBoldCenter);
    if (!rut.isEmpty())
        b += g.text(QStringLiteral("RUT: ") + rut, kCenter);
    if (!address.isEmpty())
        b += g.text(QStringLiteral("Direccion: ") + address, kCenter);
    if (!city.isEmpty())
        b += g.text(city, kCenter);
    b += g.text(QStringLiteral("Fecha emision: ") + ctx.date);
    b += g.text(kSeparator);

    // Document block
    if (counter) {
        b += g.text(QStringLiteral("*** COMPROBANTE DE PEDIDO ***"), kBoldCenter);
        b += g.text(QStringLiteral("*** PENDIENTE DE COBRO EN CAJA ***"), kBoldCenter);
        b += g.text(QStringLiteral(">> POR FAVOR PAGAR EN CAJA <<"), kBoldCenter);
        if (factura) {
            b += g.text(QStringLiteral("(Factura solicitada - Se emite en Caja)"), kCenter);
            if (ctx.order.rut && !ctx.order.rut->isEmpty())
                b += g.text(QStringLiteral("RUT Receptor: ") + *ctx.order.rut, kCenter);
        }
    } else if (factura && hasFolio) {
        b += g.text(QStringLiteral("*** FACTURA ELECTRONICA ***"), kBoldCenter);
        b += g.text(QStringLiteral("Factura Nro: ") + folio, kBoldCenter);
        if (ctx.order.rut && !ctx.order.rut->isEmpty())
            b += g.text(QStringLiteral("RUT Receptor: ") + *ctx.order.rut);
        if (ctx.order.razonSocial && !ctx.order.razonSocial->isEmpty())
            b += g.text(QStringLiteral("Razon Social: ") + *ctx.order.razonSocial);
        if (ctx.order.giro && !ctx.order.giro->isEmpty())
            b += g.text(QStringLiteral("Giro: ") + *ctx.order.giro);
    } else if (hasFolio) {
        b += g.text(QStringLiteral("*** BOLETA ELECTRONICA ***"), kBoldCenter);
        b += g.text(QStringLiteral("Boleta Nro: ") + folio, kBoldCenter);
    } else {
        b += g.text(QStringLiteral("*** TICKET DE VENTA ***"), kBoldCenter);
    }

    b += g.text(QStringLiteral("TICKET Nro: ") + ctx.ticketNumber, kBoldCenter);
    b += g.text(QStringLiteral("Atencion: ") + (ctx.takeAway ? QStringLiteral("Para llevar") : QStringLiteral("Para comer aqui")), kCenter);
    if (present(ctx.comprador))
        b += g.text(QStringLiteral("Cliente: ") + *ctx.comprador, kCenter);
    b += g.text(kSeparator);

    b += g.row({{QStringLiteral("Cant."), 2, Align::Left, true},
                {QStringLiteral("Descripcion"), 6, Align::Left, true},
                {QStringLiteral("Precio"), 2, Align::Right, true},
                {QStringLiteral("Total"), 2, Align::Right, true}});
    for (const auto &l : ctx.order.lines) {
        const long long q = lineQuantity(l.line);
        const long long lineTotal = wholePart(std::round(l.unitPrice * double(q)));
        QString description = textOf(l.line, "name").value_or(QString());
        if (l.mayoreo)
            description += QStringLiteral(" (MAYOREO)");
        b += g.row({{QString::number(q), 2},
                    {description, 6},
                    {PriceFormat::plain(wholePart(l.unitPrice)), 2, Align::Right},
                    {PriceFormat::plain(lineTotal), 2, Align::Right}});
        const QString note = textOf(l.line, "indicaciones").value_or(QString());
        if (!note.trimmed().isEmpty())
            b += _printWrappedText(g, QStringLiteral("  Obs: ") + note);
        const QString mods = modsText(l.line);
        if (!mods.isEmpty())
            b += _printWrappedText(g, QStringLiteral("  * Mod: ") + mods);
        const QString extras = extrasText(l.line);
        if (!extras.isEmpty())
            b += _printWrappedText(g, QStringLiteral("  + ") + extras);
    }
    b += g.text(kSeparator);

    // Totals. The tip carries no VAT: net and VAT come from the total
    // without it, and the three rows add up to the total as passed.
    const long long tip = ctx.order.propina > 0 ? wholePart(ctx.order.propina) : 0;
    auto amountRow = [&g](const QString &label, long long amount, bool bold = false) {
        return g.row({{label, 6, Align::Left, bold}, {PriceFormat::plain(amount), 6, Align::Right, bold}});
    };
    if (hasFolio || factura) {
        const long long taxable = std::max<long long>(0, ctx.total - tip);
        const long long neto = static_cast<long long>(std::round(double(taxable) / 1.19));
        b += amountRow(QStringLiteral("  Monto Neto:"), neto);
        b += amountRow(QStringLiteral("  I.V.A. (19%):"), taxable - neto);
        if (ctx.order.propina > 0)
            b += amountRow(QStringLiteral("  Propina:"), tip);
        b += amountRow(factura ? QStringLiteral("TOTAL FACTURA:") : QStringLiteral("TOTAL BOLETA:"), ctx.total, true);
    } else {
        if (ctx.order.propina > 0)
            b += amountRow(QStringLiteral("  Propina:"), tip);
        b += amountRow(QStringLiteral("TOTAL VENTA:"), ctx.total, true);
    }
    b += g.text(kSeparator);

    b += g.row({{QStringLiteral("MEDIO DE PAGO:"), 6, Align::Left, true}, {ctx.medioPago.toUpper(), 6, Align::Right, true}});
    const auto &p = ctx.pago;
    if (p.isBci) {
        if (present(p.numeroOperacion))
            b += g.text(QStringLiteral("Nro Operacion: ") + *p.numeroOperacion, kBold);
        if (present(p.authCode))
            b += g.text(QStringLiteral("Cod. Autorizacion: ") + *p.authCode, kBold);
        if (present(p.tipoTarjeta))
            b += g.text(QStringLiteral("Tipo: ") + *p.tipoTarjeta);
        if (present(p.last4Digits))
            b += g.text(QStringLiteral("Tarjeta: **** ") + *p.last4Digits);
    } else {
        if (present(p.authCode))
            b += g.text(QStringLiteral("Cod. Autorizacion: ") + *p.authCode);
        if (present(p.last4Digits))
            b += g.text(QStringLiteral("Tarjeta: **** ") + *p.last4Digits);
    }

    if (hasFolio && !counter)
        b += DteTicketHelper::buildSection(g, ctx.venta, ctx.stamp);

    b += g.text(QStringLiteral(" "), kCenter);
    if (counter) {
        b += g.text(QStringLiteral("POR FAVOR ACÉRQUESE A CAJA"), kBoldCenter);
        b += g.text(QStringLiteral("PARA COMPLETAR SU PAGO"), kBoldCenter);
        b += g.text(QStringLiteral(" "), kCenter);
        b += g.qrCode(ctx.ticketNumber);
    } else {
        b += g.text(QStringLiteral("¡GRACIAS POR SU COMPRA!"), kBoldCenter);
    }
    b += g.cut();
    return b;
}

QCoro::Task<> TicketPrinterService::imprimirComprobanteYComandas(ReceiptOrder order, QString medioPago, SyncVentaResult venta,
                                                                 QString ticketNumber, int total, ComprobantePago pago)
{
    PaymentReceipt job {std::move(order), std::move(medioPago), std::move(venta), std::move(ticketNumber), total, std::move(pago)};
    co_await imprimirLoAdeudado(std::move(job), PrintJobsOwed {});
}

QCoro::Task<> TicketPrinterService::imprimirLoAdeudado(PaymentReceipt job, PrintJobsOwed owed)
{
    ReceiptOrder order = std::move(job.order);
    const QString medioPago = job.medioPago;
    const SyncVentaResult venta = job.venta;
    const QString ticketNumber = job.ticketNumber;
    const int total = job.total;
    const ComprobantePago pago = job.pago;
    ReceiptContext ctx;
    // 1. Stored configuration and issuer data; what fails to decode stays empty.
    try {
        const auto configs = Storage::read(QStringLiteral("configuraciones"));
        if (configs && *configs != u"[]") {
            const auto parsed = JsonUtil::parse(*configs);
            if (!parsed)
                throw std::runtime_error("\"configuraciones\" no es JSON válido");
            if (parsed->is_array() && !parsed->empty() && parsed->front().is_object())
                ctx.config = parsed->front();
        }
        const auto issuer = Storage::read(QStringLiteral("dataSucursal"));
        if (issuer) {
            const auto parsed = JsonUtil::parse(*issuer);
            if (!parsed || !parsed->is_object())
                throw std::runtime_error("\"dataSucursal\" no es un objeto JSON");
            ctx.issuer = *parsed;
        }
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Error leyendo configuraciones: ") + QString::fromUtf8(e.what()));
    }
    // 2. Buyer and service mode.
    if (order.service) {
        ctx.comprador = order.service->comprador;
        ctx.takeAway = order.service->takeAway;
    } else {
        ctx.comprador = Storage::read(QStringLiteral("comprador"));
        ctx.takeAway = Storage::read(QStringLiteral("servir_llevar")) == QStringLiteral("para_llevar");
    }
    // 3. The date, once, for the receipt and the kitchen tickets.
    ctx.date = formatDate(_now());
    ctx.order = std::move(order);
    ctx.medioPago = medioPago;
    ctx.venta = venta;
    ctx.ticketNumber = ticketNumber;
    ctx.total = total;
    ctx.pago = pago;
    const bool counter = MedioPagoLabel::isPayAtCounter(medioPago);

    // 4.-7. Receipt and voucher on the USB printer.
    const auto voucher = resolveVoucherText(pago.voucherResponse, pago.voucherText);
    const bool hasVoucher = voucher && !voucher->trimmed().isEmpty();
    if (!owed.receipt && (!owed.voucher || !hasVoucher)) {
        // printed before
    } else if (!co_await _isPrinterReady()) {
        logLine(QStringLiteral("Impresora USB no disponible para imprimir comprobante."));
    } else {
        const QString logoValue = textOf(ctx.config, "Logo").value_or(QString());
        if (!logoValue.trimmed().isEmpty())
            ctx.logo = co_await _loadImageBytesFromUrl(_logoUrl(logoValue));
        if (ctx.venta.folioDte && !counter)
            ctx.stamp = co_await DteTicketHelper::stampPicture(ctx.venta);
        try {
            Generator g;
            if (owed.receipt) {
                const QByteArray receipt = buildReceiptBytes(g, ctx);
                if (!co_await _sendToUsb(receipt))
                    throw std::runtime_error("la impresora USB no recibió el comprobante");
                logLine(QStringLiteral("Comprobante de venta enviado a impresora USB."));
                owed.tell(QStringLiteral("receipt"));
            }
            if (hasVoucher && owed.voucher) {
                if (!co_await _sendToUsb(buildVoucherBytes(g, *voucher)))
                    throw std::runtime_error("la impresora USB no recibió el voucher");
                logLine(QStringLiteral("Voucher POS enviado a impresora USB después de la boleta."));
                owed.tell(QStringLiteral("voucher"));
            }
        } catch (const std::exception &e) {
            logLine(QStringLiteral("Error imprimiendo comprobante USB: ") + QString::fromUtf8(e.what()));
        }
    }
    // Handled either way: a printer that failed is not tried again for it.
    owed.tell(QStringLiteral("receipt"));
    owed.tell(QStringLiteral("voucher"));

    // 8. Kitchen tickets, unless the order is still to be paid.
    if (counter) {
        logLine(QStringLiteral("Pedido #") + ticketNumber
                + QStringLiteral(" pendiente de cobro en caja: comanda de cocina pospuesta hasta validación de pago."));
        if (owed.over)
            owed.over();
        co_return;
    }
    co_await _imprimirComandasCocina(ctx.order.lines, ctx.comprador, ctx.config, ctx.date, ctx.takeAway, ticketNumber,
                                     std::move(owed));
}

QString TicketPrinterService::_logoUrl(const QString &value)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return {};
    return AppConfig::getLogoUrl(v);
}

QCoro::Task<std::optional<QImage>> TicketPrinterService::_loadImageBytesFromUrl(QString address)
{
    if (address.trimmed().isEmpty())
        co_return std::nullopt;
    const QUrl url(address);
    if (!url.isValid())
        co_return std::nullopt;
    // Through the bounds every picture keeps: streamed to a file under the
    // picture ceiling, checked and decoded at the receipt's width off the UI
    // thread, so a wrong address can neither fill memory nor hold the thread.
    QImage img = co_await NetworkImageCache::instance().fetchImage(url.toString(), kLogoWidth, _logoTimeout);
    if (img.isNull())
        co_return std::nullopt;
    co_return img;
}

// ---------------------------------------------------------------------------
// The USB receipt printer

QCoro::Task<std::optional<UsbDeviceEntry>> TicketPrinterService::_getConnectedPrinter()
{
    const auto stored = Storage::read(QStringLiteral("connectedPrinter"));
    if (!stored)
        co_return std::nullopt;
    UsbLayer &usb = UsbLayer::instance();
    const QList<UsbDeviceEntry> devices = co_await usb.getDevicesWithDescription();
    for (const auto &d : devices) {
        if (d.identifier != *stored)
            continue;
        if (co_await usb.connect(d))
            co_return d;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> TicketPrinterService::_isPrinterReady() { co_return (co_await _getConnectedPrinter()).has_value(); }

QCoro::Task<bool> TicketPrinterService::_sendToUsb(QByteArray bytes) { co_return co_await UsbLayer::instance().send(bytes); }

// ---------------------------------------------------------------------------
// Kitchen tickets

QCoro::Task<> TicketPrinterService::_imprimirComandasCocina(QList<ReceiptOrder::Line> lines, std::optional<QString> comprador,
                                                            Json config, QString date, bool takeAway, QString ticketNumber,
                                                            PrintJobsOwed owed)
{
    // Over when this call and the retries it leaves running are.
    const auto parts = std::make_shared<OpenParts>(std::exchange(owed.over, {}));
    auto ownPartOver = qScopeGuard([parts] { parts->end(); });
    // Network printers, one ticket per station.
    try {
        const QList<Json> printers = readPrinters();
        if (!printers.isEmpty()) {
            StationItems stations;
            for (const auto &l : lines)
                stations.add(stationKey(l.line, "cocina"), kitchenItemOfLine(l.line, QString::number(lineQuantity(l.line))));
            Generator g;
            QList<KitchenJob> jobs = jobsPerStation<KitchenJob>(
                                          printers, stations,
                                          [&](const Json &printer, const QList<KitchenItem> &items) {
                                              return kitchenTicket(g, stationName(printer), ticketNumber, comprador, takeAway,
                                                                   items, date, true);
                                          },
                                          QStringLiteral("Comanda enviada a cocina IP: "),
                                          QStringLiteral("Error conectando a impresora cocina "));
            QList<KitchenJob> due;
            for (KitchenJob &j : jobs) {
                if (owed.stationsDone.contains(j.station))
                    continue;
                const QString job = QStringLiteral("kitchen:") + j.station;
                parts->begin();
                j.handled = [tell = owed.handled, parts, job] {
                    if (tell)
                        tell(job);
                    parts->end();
                };
                if (owed.left)
                    j.left = [left = owed.left, parts, job] {
                        left(job);
                        parts->end();
                    };
                due << std::move(j);
            }
            // A station that does not answer is retried in the background:
            // the customer waits for one connect limit at most.
            co_await _sendKitchenJobs(std::move(due), false);
        }
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Error en comanda de red: ") + QString::fromUtf8(e.what()));
    }

    // One ticket per unit on the receipt printer, when the kiosk asks for it.
    const Json &option = JsonUtil::member(config, "prinKitchenTicketInMainPrinter");
    const bool onMain = (option.is_string() && option.get<std::string>() == "1") || (option.is_number() && option.get<double>() == 1.0)
                        || (option.is_boolean() && option.get<bool>());
    if (!onMain || !owed.mainKitchen)
        co_return;
    // Told at the end whichever way it ends.
    auto mainHandled = qScopeGuard([&owed] { owed.tell(QStringLiteral("kitchen_main")); });
    if (!co_await _isPrinterReady())
        co_return;
    Generator g;
    bool first = true;
    for (const auto &l : lines) {
        const long long units = lineQuantity(l.line);
        for (long long u = 0; u < units; ++u) {
            if (!first)
                co_await pause(_unitPause);
            first = false;
            const QByteArray ticket = kitchenTicket(g, std::nullopt, ticketNumber, comprador, takeAway,
                                                    {kitchenItemOfLine(l.line, QStringLiteral("1"))}, date, true);
            if (!co_await _sendToUsb(ticket)) {
                logLine(QStringLiteral("Error imprimiendo comanda USB principal: la impresora USB no recibió la comanda"));
                co_return;
            }
        }
    }
}

QCoro::Task<KitchenPrintOutcome> TicketPrinterService::imprimirComandaDesdeServidor(Json job, QSet<QString> skipStations)
{
    KitchenPrintOutcome outcome;
    QList<Json> printers;
    try {
        printers = readPrinters();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Error en imprimirComandaDesdeServidor: ") + QString::fromUtf8(e.what()));
        co_return outcome;
    }
    const Json &itemsValue = JsonUtil::member(job, "items");
    QList<Json> items;
    if (itemsValue.is_array())
        for (const auto &e : itemsValue)
            if (e.is_object())
                items << e;
    if (items.isEmpty()) {
        outcome.complete = true; // nothing to print, now or later
        co_return outcome;
    }
    if (printers.isEmpty())
        co_return outcome; // printed when it comes again with printers stored

    const QString orderNumber = textOf(job, "venta_id").value_or(QStringLiteral("0"));
    const std::optional<QString> buyer = textOf(job, "comprador");
    bool isInt = false;
    const int servir = textOf(job, "servir_llevar").value_or(QStringLiteral("0")).trimmed().toInt(&isInt);
    const bool takeAway = isInt && servir != 0;
    const QString date = formatDate(_now());

    StationItems stations;
    for (const auto &item : items) {
        const QString station = stationKey(item, "cocina_id");
        if (skipStations.contains(station))
            continue;
        stations.add(station, KitchenItem{jobQuantity(item), textOf(item, "nombre").value_or(QStringLiteral("Producto")),
                                          textOf(item, "indicaciones").value_or(QString()), {}, {}});
    }
    Generator g;
    const QList<KitchenJob> jobs = jobsPerStation<KitchenJob>(
        printers, stations,
        [&](const Json &, const QList<KitchenItem> &stationItems) {
            return kitchenTicket(g, std::nullopt, orderNumber, buyer, takeAway, stationItems, date, false);
        },
        QStringLiteral("Comanda remota #") + orderNumber + QStringLiteral(" enviada a cocina IP: "),
        QStringLiteral("Error enviando comanda remota a "));
    // Nobody waits at the kiosk for these: the retries are waited for, so
    // that the outcome says what really printed.
    const QList<bool> sent = co_await _sendKitchenJobs(jobs, true);
    for (qsizetype i = 0; i < jobs.size(); ++i)
        if (sent.value(i))
            outcome.printed << jobs[i].station;
    // Complete when every station still to print got its ticket; a station
    // without a printer is not printed, so the job is not complete either.
    outcome.complete = outcome.printed.size() == stations.order.size();
    co_return outcome;
}

QCoro::Task<bool> TicketPrinterService::imprimirPruebaCocinaRed(QString stationName, QString origin, QString address, int printerPort)
{
    const QString where = address + u':' + QString::number(printerPort);
    if (printerPort <= 0 || printerPort > 65535 || address.trimmed().isEmpty()) {
        logLine(QStringLiteral("Error en prueba de cocina (") + where + QStringLiteral("): dirección o puerto no válidos"));
        co_return false;
    }
    Generator g;
    const QString date = formatDate(_now());
    const QString equals(42, u'=');
    QByteArray b = g.beginJob();
    b += g.text(equals, kBoldCenter);
    b += g.text(QStringLiteral("*** PRUEBA IMPRESORA COCINA ***"), kBoldCenter);
    b += g.text(QStringLiteral("ESTACION: ") + stationName.toUpper(), kBoldCenter);
    b += g.text(equals, kBoldCenter);
    b += g.text(QStringLiteral("IP RED  : ") + where, kBold);
    if (!origin.trimmed().isEmpty())
        b += g.text(QStringLiteral("ORIGEN  : ") + origin);
    b += g.text(QStringLiteral("FECHA   : ") + date);
    b += g.text(QString(42, u'-'), kCenter);
    b += g.text(QStringLiteral("CONEXION TCP/IP ESC/POS EXITOSA"), kBoldCenter, 1);
    b += g.cut();
    b += g.feed(2);
    const auto sent = co_await _sendRaw(address.trimmed(), quint16(printerPort), b, _testCloseDelay);
    if (const auto &error = sent.error) {
        logLine(QStringLiteral("Error en prueba de cocina (") + where + QStringLiteral("): ") + *error);
        co_return false;
    }
    logLine(QStringLiteral("Prueba de cocina impresa en ") + where);
    co_return true;
}

QCoro::Task<QList<bool>> TicketPrinterService::_sendKitchenJobs(QList<KitchenJob> jobs, bool waitForRetries)
{
    // One dead printer must not hold the others: every printer is reached at
    // once, each connection with its own limit; tickets for the same printer
    // go one after another, since such printers take one connection at a time.
    QStringList order;
    QHash<QString, QList<qsizetype>> byPrinter;
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const QString key = jobs[i].address + u':' + QString::number(jobs[i].port);
        if (!byPrinter.contains(key))
            order << key;
        byPrinter[key] << i;
    }
    std::vector<QCoro::Task<QList<bool>>> running;
    running.reserve(size_t(order.size()));
    for (const QString &key : order) {
        QList<KitchenJob> mine;
        for (const qsizetype i : byPrinter[key])
            mine << jobs[i];
        running.push_back(_sendJobsToOnePrinter(mine, waitForRetries));
    }
    QList<bool> sent(jobs.size(), false);
    for (size_t p = 0; p < running.size(); ++p) {
        const QList<bool> mine = co_await running[p];
        const QList<qsizetype> &indices = byPrinter[order[qsizetype(p)]];
        for (qsizetype k = 0; k < indices.size(); ++k)
            sent[indices[k]] = mine.value(k);
    }
    co_return sent;
}

QCoro::Task<QList<bool>> TicketPrinterService::_sendJobsToOnePrinter(QList<KitchenJob> jobs, bool waitForRetries)
{
    QList<bool> sent(jobs.size(), false);
    // The tickets this printer did not take within the connect limit: once
    // one did not get through, the rest wait for the retries as well rather
    // than for one more connect limit each.
    QList<qsizetype> unreached;
    QString unreachedWhy;
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const KitchenJob &j = jobs[i];
        if (!unreached.isEmpty()) {
            unreached << i;
            continue;
        }
        const RawSend r = co_await _sendRaw(j.address, j.port, j.bytes, 0ms);
        if (!r.error) {
            qDebug().noquote() << j.sentLog;
            sent[i] = true;
            if (j.handled)
                j.handled();
        } else if (!r.reached) {
            qDebug().noquote() << j.failPrefix + *r.error + QStringLiteral("; se reintentará en segundo plano");
            unreached << i;
            unreachedWhy = *r.error;
        } else {
            // It took part of the ticket: sending it again could print it twice.
            qDebug().noquote() << j.failPrefix + *r.error;
            if (j.handled)
                j.handled();
        }
    }
    if (unreached.isEmpty())
        co_return sent;
    QList<KitchenJob> again;
    for (const qsizetype i : unreached)
        again << jobs[i];
    if (!waitForRetries) {
        _retryKitchenJobs(again, unreachedWhy); // runs on by itself
        co_return sent;
    }
    const QList<bool> later = co_await _retryKitchenJobs(again, unreachedWhy);
    for (qsizetype k = 0; k < unreached.size(); ++k)
        sent[unreached[k]] = later.value(k);
    co_return sent;
}

QCoro::Task<QList<bool>> TicketPrinterService::_retryKitchenJobs(QList<KitchenJob> jobs, QString lastError)
{
    ++_retriesPending;
    QList<bool> sent(jobs.size(), false);
    QList<bool> givenUp(jobs.size(), false);
    for (int round = 0; round < kKitchenExtraTries; ++round) {
        co_await pause(_retryGap);
        for (qsizetype i = 0; i < jobs.size(); ++i) {
            if (sent[i] || givenUp[i])
                continue;
            const KitchenJob &j = jobs[i];
            const RawSend r = co_await _sendRaw(j.address, j.port, j.bytes, 0ms);
            if (!r.error) {
                qDebug().noquote() << j.sentLog;
                sent[i] = true;
                if (j.handled)
                    j.handled();
                continue;
            }
            lastError = *r.error;
            if (r.reached) {
                qDebug().noquote() << j.failPrefix + lastError;
                givenUp[i] = true;
                if (j.handled)
                    j.handled();
                continue;
            }
            break; // still not answering: the others wait for the next round
        }
    }
    for (qsizetype i = 0; i < jobs.size(); ++i)
        if (!sent[i] && !givenUp[i]) {
            const KitchenJob &j = jobs[i];
            if (j.left) {
                // It never reached the printer: still owed, for the next start.
                qDebug().noquote() << j.failPrefix + lastError
                                          + QStringLiteral(" (ticket sin imprimir tras %1 intentos; queda adeudado)")
                                                .arg(kKitchenExtraTries + 1);
                j.left();
                continue;
            }
            qDebug().noquote() << j.failPrefix + lastError
                                      + QStringLiteral(" (ticket descartado tras %1 intentos)").arg(kKitchenExtraTries + 1);
            if (j.handled)
                j.handled();
        }
    --_retriesPending;
    co_return sent;
}

QCoro::Task<TicketPrinterService::RawSend> TicketPrinterService::_sendRaw(QString address, quint16 port, QByteArray bytes,
                                                                          std::chrono::milliseconds holdBeforeClose)
{
    auto [host, realPort] = _resolver ? _resolver(address, port) : std::pair<QString, quint16>{address, port};
    QTcpSocket socket;
    socket.connectToHost(host, realPort);
    if (!co_await connectedWithin(socket, _connectTimeout)) {
        const QString why = socket.error() == QAbstractSocket::UnknownSocketError || socket.state() != QAbstractSocket::UnconnectedState
                                ? QStringLiteral("sin respuesta en %1 ms").arg(_connectTimeout.count())
                                : socket.errorString();
        socket.abort();
        co_return RawSend{why, false};
    }
    if (socket.write(bytes) != bytes.size()) {
        const QString why = socket.errorString();
        socket.abort();
        co_return RawSend{why, true};
    }
    QElapsedTimer clock;
    clock.start();
    while (socket.bytesToWrite() > 0) {
        const auto left = _writeTimeout - std::chrono::milliseconds(clock.elapsed());
        if (left.count() <= 0 || !(co_await qCoro(socket).waitForBytesWritten(left))) {
            const QString why = socket.state() == QAbstractSocket::ConnectedState
                                    ? QStringLiteral("la impresora no recibió el ticket en %1 ms").arg(_writeTimeout.count())
                                    : socket.errorString();
            socket.abort();
            co_return RawSend{why, true};
        }
    }
    co_await pause(holdBeforeClose);
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState && !co_await qCoro(socket).waitForDisconnected(_writeTimeout)) {
        socket.abort();
        co_return RawSend{QStringLiteral("la conexión no se cerró"), true};
    }
    co_return RawSend{std::nullopt, true};
}
