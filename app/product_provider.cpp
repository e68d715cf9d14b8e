/*
 * Keeps the latest copy of each cached product in a map, with the ids in a separate list because
 * an unordered map has no order. cacheProduct updates both and starts a timer, and the timer's
 * timeout emits changed, so listeners hear of it from the event loop and not inside the call.
 */
#include "product_provider.h"

#include "main_app.h"

#include <QDebug>

ProductProviderDelayed::ProductProviderDelayed(QObject *parent) : QObject(parent)
{
    _notifyTimer.setSingleShot(true);
    _notifyTimer.setInterval(1);
    connect(&_notifyTimer, &QTimer::timeout, this, &ProductProviderDelayed::changed);
}

ProductProviderDelayed::~ProductProviderDelayed() { _notifyTimer.stop(); }

ProductProviderDelayed *ProductProviderDelayed::instance() { return MainApp::productProvider(); }

bool ProductProviderDelayed::cacheProduct(const Json &product)
{
    const auto id = JsonUtil::readInt(JsonUtil::member(product, "producto_id"));
    if (!product.is_object() || !id) {
        qDebug() << "[ProductProviderDelayed] producto sin producto_id entero; no se guarda en cache";
        return false;
    }
    // Must come before the assignment below: operator[] inserts the id, after which a new product
    // would look already listed.
    if (_products.find(*id) == _products.end())
        _order.append(*id);
    _products[*id] = product;
    _scheduleNotification();
    return true;
}

std::optional<Json> ProductProviderDelayed::cachedProduct(long long productoId) const
{
    const auto it = _products.find(productoId);
    if (it == _products.end())
        return std::nullopt;
    return it->second;
}

void ProductProviderDelayed::_scheduleNotification()
{
    // start() on a running single-shot timer restarts it: a burst of calls
    // gives one notification.
    _notifyTimer.start();
}
