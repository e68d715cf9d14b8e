#pragma once
// The running group order: guests add items to the kiosk's order from their
// phones. One process-wide notifier; screens follow changed().
//
// This header is the interface the ordering, welcome and cart screens build
// on. Starting a group order, the poll, the realtime socket and the QR dialog
// come with the group-order work; until then startSession gives false.
// Tests make a group order active with activate(), the step a successful
// start takes.
#include "platform/json_utils.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Cart;
class QTimer;
class QWebSocket;
class QWidget;

// Reads a group-order colour text ("#RRGGBB", blanks allowed); anything else
// gives fallback. Never transparent.
QColor parseHybridColor(const std::optional<QString> &text, QColor fallback = QColor(0xFF0D9488u));

class HybridSessionService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStatusTimeout {6000};
    static constexpr std::chrono::milliseconds kItemsTimeout {6000};

    static HybridSessionService *instance();

    bool isActive = false;
    bool isStarting = false;
    std::optional<QString> token;
    QString shortCode;
    QString qrUrl;
    QString totemLabel = QStringLiteral("Tótem 1");
    QString totemColor = QStringLiteral("#2563EB");
    QString status = QStringLiteral("idle");
    long long version = 0;
    std::optional<QString> lastActivityEvent;
    Json items = Json::array();
    Json productBadges = Json::object();
    std::shared_ptr<Cart> cart;
    std::function<void()> onRemoteActivity;

    // A copy of the participant list; later snapshots do not change it.
    Json participants() const { return _participants; }

    // The login headers of the group-order requests, or nullopt without a token.
    static std::optional<QMap<QByteArray, QByteArray>> _authHeaders();
    // Tells the backend the group order's status; never fails.
    QCoro::Task<> setStatus(const QString &newStatus);
    // Forgets the running group order here (timers, socket, fields).
    void endSessionLocal();
    // setStatus, then endSessionLocal once the request has completed, unless
    // another group order has begun meanwhile. Owned by the service, so it
    // finishes even when the screen that asked for it is gone.
    QCoro::Task<> setStatusAndEnd(const QString &newStatus);

    // Group-order start and sync (filled in by the group-order work).
    void bindCart(std::shared_ptr<Cart> cart, std::function<void()> activity);
    QCoro::Task<bool> startSession(
        std::shared_ptr<Cart> cart, std::function<void()> activity, const QString &tipoServicio);
    QCoro::Task<> syncHostAddProduct(long long productoId, double unitPrice);

    // Applies one snapshot (HybridSessionSnapshot) to the fields and the bound
    // cart; remote says whether it came from the backend's poll or socket.
    void applySnapshot(const Json &snapshot, bool remote);
    // A start has succeeded: the group order is active with this snapshot.
    void activate(const Json &session);

    // The payment mark: while a payment runs, snapshots leave the bound cart
    // alone (the payment charges its own copy and empties the cart after the
    // sale); when the last payment ends unpaid the cart catches up.
    void beginPayment();
    void endPayment(bool paid);
    bool paymentInProgress() const { return _paymentsRunning > 0; }

    // Shorter limits for tests.
    void setTimeouts(std::chrono::milliseconds status, std::chrono::milliseconds items);

signals:
    void changed();

protected:
    Json _participants = Json::array();

private:
    // The running group order's poll timer, realtime socket and the socket's
    // subscription (set up by a start; dropped by endSessionLocal).
    QPointer<QTimer> _pollTimer;
    QPointer<QWebSocket> _socket;
    QMetaObject::Connection _socketSubscription;
    std::chrono::milliseconds _statusTimeout = kStatusTimeout;
    std::chrono::milliseconds _itemsTimeout = kItemsTimeout;
    int _paymentsRunning = 0;
};

// Opens the group order's QR dialog over context; completes when it closes.
QCoro::Task<> showHybridQrModal(QWidget *context);
