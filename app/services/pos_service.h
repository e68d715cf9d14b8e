#pragma once
// The kiosk's one link to the card terminal: finds it among the serial
// devices, opens it, keeps it alive, reopens it when lost, writes frames and
// bytes, and hands every received chunk and every change of the connection to
// whoever listens. It frames nothing it receives: each receiver assembles and
// acknowledges replies itself.
#include "platform/serial_link.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

class QTimer;

class PosService : public QObject
{
    Q_OBJECT
public:
    static PosService &instance();

    // The timings of the link; tests shorten them.
    struct Durations
    {
        std::chrono::milliseconds watchdog{15000};
        std::chrono::milliseconds keepAlive{45000};
        std::chrono::milliseconds handshake{350};
        std::chrono::milliseconds settleAfterConnected{600};
        std::chrono::milliseconds settleAfterIdle{300};
    };

    // A service over its own link (tests; the process uses instance()).
    explicit PosService(SerialLink *link, Durations durations, QObject *parent = nullptr);

    // Subscribes to the serial link's events and starts the watchdog and keep-alive. Never connects.
    void init();
    bool isConnected() const { return _isConnected; }
    bool isConnecting() const { return _isConnecting; }
    std::optional<SerialDeviceInfo> currentDevice() const { return _currentDevice; }

    // One attempt at a time; true when the terminal's port was opened. A
    // baud rate of 0 or less means 115200.
    QCoro::Task<bool> connect(int baudRate = kDefaultBaudRate);
    // The same with a chosen device (a peripheral is ignored and the terminal
    // is looked for among the devices instead).
    QCoro::Task<bool> connect(std::optional<SerialDeviceInfo> device, int baudRate = kDefaultBaudRate);
    void disconnect();

    bool write(const QByteArray &bytes);
    // Wraps the message in a frame and writes it.
    bool sendCommand(const QString &message);
    QList<SerialDeviceInfo> getAvailableDevices();

    static bool isNonPosDevice(const SerialDeviceInfo &device);
    static bool isLikelyPosDevice(const SerialDeviceInfo &device);
    // A port the fallbacks may take: a USB serial device (it has USB ids) or
    // a port the kiosk was told about (ORVANTA_EXTRA_SERIAL_PORTS). A
    // built-in COM or Bluetooth port is taken only as the stored port or by
    // the stored name.
    static bool mayBeGuessed(const SerialDeviceInfo &device);
    bool isBancoEstado() const;

    QString activeGateway() const { return _activeGateway; }
    void setActiveGateway(const QString &gateway);
    // The terminal is busy with a sale: the keep-alive and the greeting
    // after a connection stay silent, so nothing but the sale's own bytes
    // reaches the terminal.
    bool isProcessingSale() const { return _isProcessingSale || !_saleHolds.isEmpty(); }
    void setProcessingSale(bool busy);
    // A card sale whose reply may still come (in time or late) holds the
    // busy mark itself: a setProcessingSale(false) from elsewhere (the test
    // screen closing) does not release it. The hold ends with
    // releaseSale() or with the holder's destruction; holding twice is
    // holding once.
    void holdSale(QObject *holder);
    void releaseSale(QObject *holder);
    // The keep-alives and greetings that fell due during a sale and were
    // not written, since this service began.
    struct Withheld
    {
        int keepAlives = 0;
        int greetings = 0;
    };
    const Withheld &withheld() const { return _withheld; }

    // The stored choice of terminal.
    struct StoredSelection
    {
        QString name;       // "connectedPOS", else "selectedPOS"
        QString vid;        // "connectedPOS_vid"
        QString pid;        // "connectedPOS_pid"
        QString identifier; // "connectedPOS_identifier"
        static StoredSelection read();
    };
    enum class ChoiceReason { None, VidPid, Identifier, Name, Kind, First };
    struct Choice
    {
        int index = -1; // into the candidates; -1 when there are none
        ChoiceReason reason = ChoiceReason::None;
        bool forgetVidPid = false; // both ids stored and no candidate has them
    };
    // Picks the terminal among candidates (peripherals already left out).
    static Choice chooseDevice(const QList<SerialDeviceInfo> &candidates, const StoredSelection &stored);

    SerialLink *link() const { return _link; }
    const Durations &durations() const { return _durations; }
    void setDurations(const Durations &d);

    static constexpr int kDefaultBaudRate = 115200;

signals:
    // One signal per chunk, exactly as the port delivered it. Both signals
    // come after the step that caused them (queued), in order; a listener
    // that starts late reads isConnected() and currentDevice() itself.
    void onMessage(const QByteArray &chunk);
    void connectionChanged(bool connected);

private:
    class SettleTimer;
    PosService();
    void _startWatchdog();
    void _startKeepAlive();
    void _onWatchdogTick();
    void _onKeepAliveTick();
    void _handshake();
    void _notifyMessage(const QByteArray &chunk);
    void _notifyConnection(bool connected);
    void _busyChanged(bool wasBusy);

    SerialLink *_link = nullptr;
    Durations _durations;
    bool _isConnected = false;
    bool _isProcessingSale = false;
    QHash<QObject *, QMetaObject::Connection> _saleHolds; // holder, its destruction's watch
    bool _isConnecting = false;
    Withheld _withheld;
    QString _activeGateway = QStringLiteral("transbank_pos");
    std::optional<SerialDeviceInfo> _currentDevice;
    QTimer *_watchdog = nullptr;
    QTimer *_keepAlive = nullptr;
    SettleTimer *_settle = nullptr;
    QMetaObject::Connection _bytesSub;
    QMetaObject::Connection _stateSub;
};
