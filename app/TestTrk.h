#pragma once
// The device test screen for staff: lists the USB serial devices and tells the
// card terminal from scanners and printers, connects the terminal, sends each
// terminal message by hand (a $100 sale included), shows the raw traffic in a
// console (acknowledging complete replies) and tests the kitchen printers.
#include "platform/json_utils.h"
#include "platform/serial_link.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class PosService;
class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QWidget;

class TestTrk : public QWidget
{
    Q_OBJECT
public:
    explicit TestTrk(QWidget *parent = nullptr);
    // Over a given link service (tests); the screen does not own it.
    explicit TestTrk(PosService *pos, QWidget *parent = nullptr);
    ~TestTrk() override;

    // How one kitchen printer is tested: (station name, origin, address) -> sent.
    using KitchenTester = std::function<QCoro::Task<bool>(QString, QString, QString)>;
    void setKitchenTester(KitchenTester tester) { _kitchenTester = std::move(tester); }

    QStringList logLines() const { return _logLines; }
    bool isConnectedFlag() const { return _connected; }
    bool isScanning() const { return _scanning; }
    bool isKitchenTesting() const { return _kitchenTesting; }
    QList<SerialDeviceInfo> devices() const { return _devices; }

    // The kitchen's name shown for a stored printer entry.
    static QString kitchenName(const Json &entry);

private:
    void _build();
    void _refresh();
    void _rebuildDevices();
    void _rebuildKitchens();

    void _initListeners();
    void _log(const QString &text);
    QCoro::Task<> _detectDevices();
    QCoro::Task<> _autoDetectAndConnect();
    QCoro::Task<> _connectToDevice(SerialDeviceInfo device);
    bool _sendCommand(const QString &message, const QString &label);
    void _sendAck();
    QCoro::Task<> _sendVenta100();
    void _sendPollingBE();
    void _sendInit();
    void _sendInit2();
    void _sendLoadKeys();
    void _sendLastSale();
    void _sendCierre();
    void _disconnect();
    void _handleResponse(const QByteArray &chunk);
    void _loadKitchenPrinters();
    QCoro::Task<> _probarImpresoraCocina(std::optional<QString> ipEspecifica = {},
                                         std::optional<QString> nombreCocina = {});
    void _showApprovedDialog(const QString &frame);
    bool _connectedToTerminal() const;

    PosService *_pos;
    KitchenTester _kitchenTester;

    // state
    bool _connected = false;
    bool _scanning = false;
    bool _kitchenTesting = false;
    QList<SerialDeviceInfo> _devices;
    std::optional<SerialDeviceInfo> _currentDevice;
    Json _kitchenPrinters = Json::array();
    QStringList _logLines;
    QString _rxBuffer;

    // widgets
    QPushButton *_refreshButton = nullptr;
    QWidget *_statusCard = nullptr;
    QLabel *_statusLabel = nullptr;
    QLabel *_deviceLabel = nullptr;
    QPushButton *_detectButton = nullptr;
    QLabel *_devicesHeading = nullptr;
    QVBoxLayout *_devicesBox = nullptr;
    QPushButton *_disconnectButton = nullptr;
    QPushButton *_kitchenAllButton = nullptr;
    QVBoxLayout *_kitchenBox = nullptr;
    QListWidget *_console = nullptr;
};
