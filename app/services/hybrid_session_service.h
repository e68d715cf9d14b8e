#pragma once
// The running group order: guests add items to the kiosk's order from their
// phones. One process-wide notifier; screens follow changed().
//
// A started group order is followed by a poll every 1.5 s and, when the
// backend offers one, a realtime socket (publish-subscribe protocol 7); each
// snapshot rewrites the guests' lines of the bound cart. Every reply is tied
// to the group order that asked for it: one that comes back after that order
// ended here (or another began) is dropped. Tests make a group order active
// with activate(), the step a successful start takes.
#include "platform/http_client.h"
#include "platform/json_utils.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Cart;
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
    static constexpr std::chrono::milliseconds kStartTimeout {10000};
    static constexpr std::chrono::milliseconds kPollTimeout {5000};
    static constexpr std::chrono::milliseconds kPollInterval {1500};
    static constexpr std::chrono::milliseconds kSocketConnectTimeout {5000};
    // The "client" the socket names in its address.
    static constexpr const char *kSocketClient = "qt";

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
    // The bound cart is only borrowed: it belongs to the order, and one that
    // went with its screens is never written.
    std::weak_ptr<Cart> cart;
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

    // Keeps the cart and the callback; with a group order running the cart's
    // guest lines are rewritten at once and one poll starts.
    void bindCart(std::shared_ptr<Cart> cart, std::function<void()> activity);
    // Opens a group order with the kiosk's lines of cart; true when it runs.
    QCoro::Task<bool> startSession(
        std::shared_ptr<Cart> cart, std::function<void()> activity, const QString &tipoServicio);
    QCoro::Task<> syncHostAddProduct(long long productoId, double unitPrice);
    QCoro::Task<> kickParticipant(long long participantId);

    // Starts the poll and, when the realtime block offers it, the socket.
    void _startRealtime(const Json &reverb);
    QCoro::Task<> _connectReverb(Json reverb);
    // One poll (POST sync, with the snapshot GET as its fallback).
    QCoro::Task<> _fetchSnapshot();
    // One socket message (a text frame of the publish-subscribe protocol).
    void _onSocketMessage(const QString &message);
    // Applies one snapshot (HybridSessionSnapshot) to the fields and the bound
    // cart; remote says whether it came from the backend's poll or socket.
    void _applySnapshot(const Json &snapshot, bool remote);
    void applySnapshot(const Json &snapshot, bool remote) { _applySnapshot(snapshot, remote); }
    // A start has succeeded: the group order is active with this snapshot.
    void activate(const Json &session);

    // The socket's address for a realtime block; an empty URL when the block
    // cannot give one (no host, a port out of range).
    static QUrl reverbUrl(const Json &reverb, QString *why = nullptr);

    // The payment mark, set by the payment flows while they run. A flow that
    // ends without a sale puts a group order left in "checkout" back to
    // "active"; while one runs the cart screen leaves that to it. Snapshots
    // keep rewriting the live cart meanwhile: a flow charges its own copy.
    void beginPayment();
    void endPayment(bool paid);
    bool paymentInProgress() const { return _paymentsRunning > 0; }

    // The realtime socket while one is open or opening (tests look at it).
    QWebSocket *socket() const { return _socket; }
    bool pollRunning() const;

    // Shorter limits for tests.
    void setTimeouts(std::chrono::milliseconds status, std::chrono::milliseconds items);
    struct Timings
    {
        std::chrono::milliseconds start = kStartTimeout;
        std::chrono::milliseconds poll = kPollTimeout;
        std::chrono::milliseconds pollInterval = kPollInterval;
        std::chrono::milliseconds socketConnect = kSocketConnectTimeout;
    };
    void setTimings(const Timings &timings) { _timings = timings; }

signals:
    void changed();

protected:
    Json _participants = Json::array();

private:
    QCoro::Task<HttpResult> _fallbackGet(QString token, long long version);
    void _closeSocket();
    void _sendPong();

    // The running group order's poll timer, realtime socket and the socket's
    // subscription (set up by a start; dropped by endSessionLocal).
    QPointer<QTimer> _pollTimer;
    QPointer<QWebSocket> _socket;
    QMetaObject::Connection _socketSubscription;
    std::chrono::milliseconds _statusTimeout = kStatusTimeout;
    std::chrono::milliseconds _itemsTimeout = kItemsTimeout;
    Timings _timings;
    int _paymentsRunning = 0;
    bool _fetching = false;
    // Which group order a reply belongs to: raised by every start and every
    // local end, so a reply that finds another value belongs to none.
    quint64 _epoch = 0;
    // The group order for which "paid" has gone out; nothing follows it.
    std::optional<quint64> _paidEpoch;
};

// Opens the group order's QR dialog over context; completes when it closes.
QCoro::Task<> showHybridQrModal(QWidget *context);
