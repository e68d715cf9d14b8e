#include "services/payment_router.h"

#include "cart.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "services/checkout_routes.h"
#include "services/payment_pages.h"
#include "services/payment_service.h"

#include <QDebug>
#include <QPointer>

namespace {

const QString kEfectivo = QStringLiteral("efectivo");
const QString kCashMachine = QStringLiteral("prosegur_cash");
const QString kTransbankPos = QStringLiteral("transbank_pos");
const QString kBancoEstadoPos = QStringLiteral("bancoestado_pos");
const QString kMercadoPago = QStringLiteral("mercadopago");
const QString kTransbankC2c = QStringLiteral("transbank_c2c");
const QString kTarjeta = QStringLiteral("Tarjeta");

// The one card route opening a page now, so that a second tap while the
// gateways are fetched opens nothing. A call whose screen has gone no longer
// holds the way: its fetch may still be running, but it will push nothing.
QPointer<QWidget> g_openingContext;
bool g_opening = false;
quint64 g_openingSerial = 0;
int g_running = 0;

QString textOrEmpty(const Json &entry, const char *key)
{
    const Json &v = JsonUtil::member(entry, key);
    return v.is_null() ? QString() : JsonUtil::textForm(v);
}

// Whether the screen that asked is still on the stack.
bool stillShown(const QPointer<QWidget> &context)
{
    Navigator *nav = Navigator::instance();
    return context && nav && nav->screenOf(context) != nullptr;
}

} // namespace

QString PaymentRouter::gatewayCode(const Json &entry)
{
    return textOrEmpty(entry, "gateway");
}

int PaymentRouter::baudRateOf(const Json &entry)
{
    const Json &v = JsonUtil::member(entry, "baud_rate");
    if (v.is_null())
        return kDefaultBaudRate;
    bool ok = false;
    const int rate = JsonUtil::textForm(v).toInt(&ok);
    return ok ? rate : kDefaultBaudRate;
}

std::optional<QString> PaymentRouter::terminalIdOf(const Json &entry)
{
    const Json &v = JsonUtil::member(entry, "terminal_id");
    if (v.is_null())
        return std::nullopt;
    return JsonUtil::textForm(v);
}

bool PaymentRouter::isDefault(const Json &entry)
{
    const Json &v = JsonUtil::member(entry, "es_default");
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number_integer())
        return v.get<long long>() == 1;
    if (v.is_number_unsigned())
        return v.get<unsigned long long>() == 1;
    if (v.is_number_float())
        return v.get<double>() == 1.0;
    return v.is_string() && v.get_ref<const std::string &>() == "true";
}

bool PaymentRouter::isSerialTerminal(const QString &code)
{
    return code == kTransbankPos || code == kBancoEstadoPos;
}

QList<Json> PaymentRouter::tarjetas(const QList<Json> &pasarelas)
{
    QList<Json> out;
    for (const Json &e : pasarelas) {
        const QString code = gatewayCode(e);
        // The counter's cash is no card, and neither is the cash machine:
        // opened as a cloud card charge it would ask the backend to charge a
        // card on a cash recycler.
        if (code == kEfectivo || code.toLower() == kCashMachine)
            continue;
        out.append(e);
    }
    return out;
}

CardRoute PaymentRouter::decidirRuta(const QList<Json> &pasarelas)
{
    const QList<Json> cards = tarjetas(pasarelas);
    CardRoute route;
    if (cards.isEmpty())
        return route;
    const Json *chosen = nullptr;
    for (const Json &e : cards)
        if (isDefault(e)) {
            chosen = &e;
            break;
        }
    if (!chosen && cards.size() == 1)
        chosen = &cards.first();
    if (!chosen) {
        route.kind = CardRoute::Kind::ChooseCard;
        return route;
    }
    route.gatewayCode = gatewayCode(*chosen);
    route.displayName = normalizeGatewayName(*chosen);
    route.terminalId = terminalIdOf(*chosen);
    if (isSerialTerminal(route.gatewayCode)) {
        route.kind = CardRoute::Kind::Serial;
        route.baudRate = baudRateOf(*chosen);
    } else {
        route.kind = CardRoute::Kind::Cloud;
    }
    return route;
}

QList<PaymentOption> PaymentRouter::opcionesDePago(
    const QList<Json> &pasarelas, const Json &configuracion, bool cardOnly)
{
    const Json *serial = nullptr, *mercadoPago = nullptr, *transbankCloud = nullptr;
    QList<const Json *> others;
    for (const Json &e : pasarelas) {
        const QString code = gatewayCode(e);
        if (isSerialTerminal(code)) {
            if (!serial)
                serial = &e;
        } else if (code == kMercadoPago) {
            if (!mercadoPago)
                mercadoPago = &e;
        } else if (code == kTransbankC2c) {
            if (!transbankCloud)
                transbankCloud = &e;
        } else if (code != kEfectivo && code.toLower() != kCashMachine) {
            others.append(&e);
        }
    }

    QList<PaymentOption> out;
    if (serial) {
        PaymentOption o;
        o.kind = PaymentOption::Kind::SerialTerminal;
        o.gatewayCode = gatewayCode(*serial);
        o.displayName = normalizeGatewayName(serial);
        o.baudRate = baudRateOf(*serial);
        out.append(o);
    }
    auto cloud = [&](PaymentOption::Kind kind, const Json *e, const QString &code) {
        PaymentOption o;
        o.kind = kind;
        o.gatewayCode = code;
        o.displayName = normalizeGatewayName(e);
        o.terminalId = terminalIdOf(*e);
        out.append(o);
    };
    if (mercadoPago)
        cloud(PaymentOption::Kind::MercadoPago, mercadoPago, kMercadoPago);
    if (transbankCloud)
        cloud(PaymentOption::Kind::TransbankCloud, transbankCloud, kTransbankC2c);
    for (const Json *e : others) {
        // An entry without a code goes to the cloud page under "cloud".
        const bool hasCode = !JsonUtil::member(*e, "gateway").is_null();
        cloud(PaymentOption::Kind::OtherCloud, e, hasCode ? gatewayCode(*e) : QStringLiteral("cloud"));
    }
    const auto cash = JsonUtil::textForm(configuracion, "cash");
    if (!cardOnly && cash.value_or(QString()) != QLatin1String("0")) {
        PaymentOption o;
        o.kind = PaymentOption::Kind::CounterCash;
        out.append(o);
    }
    return out;
}

QString PaymentRouter::gatewayDisplayName(
    const QString &gatewayArg, const QString &nombreArg, GatewayNameOptions options)
{
    const QString g = gatewayArg.toLower();
    const QString n = nombreArg.toLower();
    struct Rule
    {
        bool onCode;
        const char *needle;
        const char *name;
    };
    static const Rule rules[] = {
        {true, "transbank", "Transbank"},
        {false, "transbank", "Transbank"},
        {true, "tbk", "Transbank"},
        {false, "tbk", "Transbank"},
        {true, "mercadopago", "Mercado Pago"},
        {false, "mercado pago", "Mercado Pago"},
        {false, "mercadopago", "Mercado Pago"},
        {true, "mp", "Mercado Pago"},
        {true, "getnet", "Get Net"},
        {false, "get net", "Get Net"},
        {false, "getnet", "Get Net"},
        {true, "bci", "BCI"},
        {false, "bci", "BCI"},
        {true, "bancoestado", "BancoEstado"},
        {false, "bancoestado", "BancoEstado"},
    };
    for (const Rule &r : rules)
        if ((r.onCode ? g : n).contains(QLatin1String(r.needle)))
            return QString::fromLatin1(r.name);
    const QString trimmed = nombreArg.trimmed();
    if (trimmed.isEmpty())
        return kTarjeta;
    if (options.refuseGenericName && trimmed.toLower().contains(QLatin1String("medio de pago")))
        return kTarjeta;
    return trimmed;
}

QString PaymentRouter::normalizeGatewayName(const Json &entry)
{
    return gatewayDisplayName(gatewayCode(entry), textOrEmpty(entry, "nombre"));
}

QString PaymentRouter::normalizeGatewayName(const Json *entry)
{
    return entry ? normalizeGatewayName(*entry) : kTarjeta;
}

QString PaymentRouter::cleanGatewayName(const QString &gatewayCode, const QString &displayName)
{
    return gatewayDisplayName(gatewayCode, displayName, {.refuseGenericName = true});
}

std::optional<long long> PaymentRouter::sucursalIdFromStore()
{
    const StoreRead r = Storage::readChecked(QStringLiteral("selectedSucursal"));
    if (r.failed())
        return std::nullopt;
    if (!r.found())
        return 1;
    bool ok = false;
    const long long id = r.value.trimmed().toLongLong(&ok);
    return ok ? id : 1;
}

bool PaymentRouter::isOpening()
{
    return g_opening && stillShown(g_openingContext);
}

int PaymentRouter::callsRunning()
{
    return g_running;
}

QCoro::Task<> PaymentRouter::procesarPagoTarjeta(QWidget *contextArg, std::shared_ptr<Cart> cartArg)
{
    const QPointer<QWidget> context(contextArg);
    const std::shared_ptr<Cart> cart = std::move(cartArg);
    if (isOpening()) {
        qDebug() << "[PaymentRouter] Ya se está abriendo un pago; se ignora el segundo toque";
        co_return;
    }
    const quint64 serial = ++g_openingSerial;
    g_opening = true;
    g_openingContext = context;
    ++g_running;
    // Frees the way when this call ends, unless a later call holds it.
    struct Release
    {
        quint64 serial;
        ~Release()
        {
            --g_running;
            if (g_openingSerial == serial) {
                g_opening = false;
                g_openingContext = nullptr;
            }
        }
    } release {serial};

    const std::optional<long long> sucursal = sucursalIdFromStore();
    if (!sucursal) {
        qDebug() << "[PaymentRouter] No se pudo leer selectedSucursal del almacenamiento";
        if (stillShown(context))
            Notices::error(kBranchUnreadableText, kNoticeMs);
        co_return;
    }
    const QList<Json> pasarelas = co_await PaymentService::instance().obtenerPasarelasDisponibles(*sucursal, true);
    if (!stillShown(context))
        co_return; // the customer left the screen that asked: nothing opens
    const CardRoute route = decidirRuta(pasarelas);
    Navigator *nav = Navigator::instance();
    switch (route.kind) {
    case CardRoute::Kind::None:
        Notices::error(kNoGatewaysText, kNoticeMs);
        break;
    case CardRoute::Kind::Serial:
        qDebug().noquote() << "[PaymentRouter] Pago en terminal serie:" << route.gatewayCode << route.baudRate;
        nav->push(PaymentPages::pagoPage(cart, route.baudRate, route.gatewayCode));
        break;
    case CardRoute::Kind::Cloud:
        qDebug().noquote() << "[PaymentRouter] Pago en la nube:" << route.gatewayCode << route.displayName;
        nav->push(PaymentPages::pagoCloudPage(cart, route.gatewayCode, route.displayName, route.terminalId));
        break;
    case CardRoute::Kind::ChooseCard:
        qDebug() << "[PaymentRouter] Varias pasarelas sin predeterminada: el cliente elige la tarjeta";
        co_await CheckoutRoutes::instance().openCardOnlyCashPage(context, cart);
        break;
    }
}
