#include "checkout_flow.h"

#include "app_config.h"
#include "platform/http_client.h"
#include "platform/secure_storage.h"
#include "services/backend_replies.h"
#include "services/hybrid_session_service.h"
#include "utils/rut_validator.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>

namespace {
std::chrono::milliseconds g_stockTimeout = CheckoutFlow::kStockCheckTimeout;
} // namespace

// Ends a checkout however the coroutine leaves it: the outcome set last is
// the one reported, and a flow deleted meanwhile reports nothing.
class CheckoutFlowScope
{
public:
    explicit CheckoutFlowScope(CheckoutFlow *flow) : _flow(flow) {}
    ~CheckoutFlowScope()
    {
        if (_flow)
            _flow->_end(outcome);
    }
    CheckoutFlow::Outcome outcome = CheckoutFlow::Outcome::Left;

private:
    QPointer<CheckoutFlow> _flow;
};

void CheckoutFlow::setStockCheckTimeout(std::chrono::milliseconds limit)
{
    g_stockTimeout = limit.count() > 0 ? limit : kStockCheckTimeout;
}

std::chrono::milliseconds CheckoutFlow::stockCheckTimeout() { return g_stockTimeout; }

bool CheckoutFlow::allowedByConfig(const Json &config, const char *key)
{
    const Json &v = JsonUtil::member(config, key);
    return v.is_null() || JsonUtil::isTruthy(v);
}

CheckoutFlow::CheckoutFlow(std::shared_ptr<Cart> cart, Hooks hooks, QObject *parent)
    : QObject(parent), _cart(cart ? std::move(cart) : std::make_shared<Cart>()), _hooks(std::move(hooks))
{
}

CheckoutFlow::~CheckoutFlow() = default;

void CheckoutFlow::setReady()
{
    _ready = true;
    if (_pending) {
        // "Proceder al Pago" was pressed while the screen was loading.
        _pending = false;
        _run();
    }
}

bool CheckoutFlow::press()
{
    if (_running || _cart->items.isEmpty())
        return false;
    _running = true;
    _outcome = Outcome::None;
    emit changed();
    if (!_ready) {
        _pending = true;
        return true;
    }
    _run();
    return true;
}

void CheckoutFlow::_end(Outcome outcome)
{
    _outcome = outcome;
    _running = false;
    _checkingStock = false;
    emit changed();
    emit finished();
}

QCoro::Task<> CheckoutFlow::_run()
{
    _running = true;
    CheckoutFlowScope scope(this);
    QPointer<CheckoutFlow> self(this);
    const Inputs in = _hooks.inputs ? _hooks.inputs() : Inputs{};

    // 1. The customer's name.
    if (in.nombre.trimmed().isEmpty()) {
        scope.outcome = Outcome::NameMissing;
        co_return;
    }

    // 2. The document type and, for an invoice, the buyer.
    if (allowedByConfig(in.config, "kiosk_permitir_factura") && in.factura) {
        const QString rut = RutValidator::formatDte(in.rut.trimmed());
        if (!RutValidator::isValid(rut)) {
            scope.outcome = Outcome::RutInvalid;
            co_return;
        }
        _cart->tipoDte = TipoDteFactura;
        _cart->rut = rut;
        _cart->razonSocial = in.razonSocial.trimmed();
        _cart->giro = in.giro.trimmed();
        emit orderChanged();
    } else {
        _cart->tipoDte = TipoDteBoleta;
        _cart->rut.reset();
        _cart->razonSocial.reset();
        _cart->giro.reset();
    }

    // 3. The suggestions, once per flow.
    if (!_suggestionsShown && _hooks.suggestions) {
        QList<Json> sugerencias = _hooks.suggestions();
        if (!sugerencias.isEmpty()) {
            _suggestionsShown = true;
            emit changed();
            bool seguir = true;
            if (_hooks.offer)
                seguir = co_await _hooks.offer(std::move(sugerencias));
            if (!self)
                co_return;
            if (!seguir) {
                scope.outcome = Outcome::Declined;
                co_return;
            }
        }
    }

    // An order emptied meanwhile (the suggestions' bin, a group snapshot)
    // has nothing to check or pay.
    if (_cart->items.isEmpty()) {
        scope.outcome = Outcome::Emptied;
        co_return;
    }

    // 4. The stock check.
    _checkingStock = true;
    emit changed();
    const std::optional<Json> faltantes = co_await _verificarStock(in.config);
    if (!self || !_shown())
        co_return;
    _checkingStock = false;
    emit changed();

    // 5. Short: the customer stays on the cart with the order unchanged.
    if (faltantes) {
        _shortages = *faltantes;
        scope.outcome = Outcome::OutOfStock;
        co_return;
    }

    // 6. The name for the receipt and the kitchen.
    Storage::write(QStringLiteral("comprador"), in.nombre);
    if (!_shown())
        co_return;

    // 7. Whether a service mode is stored already.
    const QString modo = Storage::readOr(QStringLiteral("servir_llevar")).trimmed();
    const bool modoGuardado = !modo.isEmpty();

    // 8. A group order is being checked out.
    HybridSessionService *hybrid = HybridSessionService::instance();
    if (hybrid->isActive) {
        co_await hybrid->setStatus(QStringLiteral("checkout"));
        if (!self || !_shown())
            co_return;
    }

    // The tip follows the lines as they are when the order leaves for payment.
    _cart->recalcularPropina();
    emit orderChanged();

    // 9. The next screen, for the same cart.
    Route route;
    route.servirLlevar = JsonUtil::textForm(in.config, "servir_llevar").value_or(QString()) == QLatin1String("1")
                         && !modoGuardado;
    route.cashAllowed = JsonUtil::textForm(in.config, "cash").value_or(QString()) != QLatin1String("0");
    route.cashMachineEnabled = in.cashMachineEnabled;
    _lastRoute = route;
    scope.outcome = Outcome::Routed;
    if (_hooks.route)
        co_await _hooks.route(route);

    // 10. Back from payment without a sale: the group order is active again.
    // A payment still under way (its flow running, or its screen still above
    // the cart) keeps "checkout"; the flow puts "active" back when it ends
    // without a sale.
    if (!self || !_shown())
        co_return;
    const bool paymentUnderWay = hybrid->paymentInProgress() || (_hooks.onTop && !_hooks.onTop());
    if (hybrid->isActive && hybrid->status == QLatin1String("checkout") && !paymentUnderWay)
        co_await hybrid->setStatus(QStringLiteral("active"));
}

// The stock reply lists the order's shortages, each with its product's
// name: a large order of long names is far above the small default ceiling.
constexpr qint64 kStockReplyMaxBytes = 16 * 1024 * 1024;

QCoro::Task<std::optional<Json>> CheckoutFlow::_verificarStock(const Json &config)
{
    Json items = Json::array();
    for (const auto &e : _cart->items) {
        Json item = Json::object();
        item["IdProducto"] = JsonUtil::member(e.line, "producto_id");
        item["cantidad"] = JsonUtil::member(e.line, "quantity");
        const Json &flash = JsonUtil::member(e.line, "rescate_flash");
        if (flash.is_object() && !JsonUtil::member(flash, "lote_id").is_null())
            item["id_lote_rescate"] = flash["lote_id"];
        items.push_back(std::move(item));
    }
    Json body = Json::object();
    const auto sucursal = JsonUtil::integerFromText(JsonUtil::member(config, "IdSucursal"));
    body["IdSucursal"] = sucursal ? Json(*sucursal) : Json(nullptr);
    body["items"] = std::move(items);
    const QString token = Storage::readOr(QStringLiteral("auth_token"));
    HttpHeaders headers{{"authorization", "Bearer " + token.toUtf8()},
                        {"Content-Type", "application/json"},
                        {"Accept", "application/json"}};
    const HttpResult r = co_await Http::postJson(QUrl(AppConfig::verificarStockUrl()), headers, body, {.timeout = g_stockTimeout, .maxBodyBytes = kStockReplyMaxBytes});
    if (!r.answered()) {
        qDebug().noquote() << "verificarStock error: " + r.describe();
        co_return std::nullopt;
    }
    if (r.status != 200) {
        qDebug().noquote() << "verificarStock fallo: " + QString::number(r.status);
        co_return std::nullopt;
    }
    const auto reply = r.json();
    if (!reply || !reply->is_object()) {
        qDebug().noquote() << "verificarStock error: la respuesta no es un objeto JSON";
        co_return std::nullopt;
    }
    // Anything but "disponible" true holds checkout; shortages that cannot be
    // read give the dialog without lines.
    co_return StockReply::shortages(*reply);
}
