#include "services/hybrid_session_service.h"

#include "cart.h"

HybridSessionService *HybridSessionService::instance()
{
    static HybridSessionService service;
    return &service;
}

QColor parseHybridColor(const std::optional<QString> &text, QColor fallback)
{
    Q_UNUSED(text);
    return fallback;
}

std::optional<QMap<QByteArray, QByteArray>> HybridSessionService::_authHeaders() { return std::nullopt; }

QCoro::Task<> HybridSessionService::setStatus(const QString &) { co_return; }

void HybridSessionService::endSessionLocal()
{
    isActive = false;
    emit changed();
}

void HybridSessionService::bindCart(std::shared_ptr<Cart> c, std::function<void()> activity)
{
    cart = std::move(c);
    onRemoteActivity = std::move(activity);
}

QCoro::Task<bool> HybridSessionService::startSession(std::shared_ptr<Cart>, std::function<void()>, const QString &)
{
    co_return false;
}

QCoro::Task<> HybridSessionService::syncHostAddProduct(long long, double) { co_return; }

void HybridSessionService::applySnapshot(const Json &, bool) {}

QCoro::Task<> showHybridQrModal(QWidget *) { co_return; }
