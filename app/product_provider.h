#pragma once
// The root's product cache. (Interface only; the order-core work fills it in.)
#include <QObject>

class ProductProviderDelayed : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    static ProductProviderDelayed *instance();
signals:
    void changed();
};
