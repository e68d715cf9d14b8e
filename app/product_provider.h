#pragma once
// The root's product cache: the full product map of every product whose
// product screen was opened, by product id, for the line editor to get a
// line's variants and option groups back. It never forgets an entry; opening
// the same product again replaces it.
#include "platform/json_utils.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <optional>
#include <unordered_map>

class ProductProviderDelayed : public QObject
{
    Q_OBJECT
public:
    explicit ProductProviderDelayed(QObject *parent = nullptr);
    ~ProductProviderDelayed() override;

    // The one cache the root provides.
    static ProductProviderDelayed *instance();

    // Stores the product under its "producto_id" (an integer, or text or a
    // whole real holding one). A product without a usable id is not cached
    // (logged); returns whether it was.
    bool cacheProduct(const Json &product);
    std::optional<Json> cachedProduct(long long productoId) const;
    // Ids in the order they were first cached.
    QList<long long> productIds() const { return _order; }

signals:
    // Once per burst of cacheProduct calls, 1 ms after the last one.
    void changed();

private:
    void _scheduleNotification();

    std::unordered_map<long long, Json> _products;
    QList<long long> _order;
    QTimer _notifyTimer;
};
