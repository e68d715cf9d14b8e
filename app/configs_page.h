#pragma once
// The setup screen: staff choose the branch, the kiosk's name, the receipt
// printer and the card terminal, see the payment gateways assigned on the
// backend, and "Guardar" enrols the kiosk, downloads the branch's
// configuration and catalogue and moves on to the welcome screen. Opened at
// start with a stored configuration and an attached printer, it moves on by
// itself.
//
// A save stores nothing until the enrolment and the download have both
// succeeded, so a failed save leaves the previous configuration whole.
#include "platform/json_utils.h"
#include "platform/usb_layer.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class ConfigsPage : public QWidget
{
    Q_OBJECT
public:
    // autoAdvance: move on to the welcome screen by itself when everything is
    // stored and the printer answers. Opened from the administrator screen it
    // is off, so that staff can change the setup.
    explicit ConfigsPage(bool autoAdvance = true, QWidget *parent = nullptr);

    // The serial ports offered as card terminals (the terminal link's list by default),
    // as device entries: identifier = port name, product = its description.
    using SerialLister = std::function<QList<UsbDeviceEntry>()>;
    static void setSerialPortLister(SerialLister lister); // empty restores the default
    static QList<UsbDeviceEntry> listSerialPorts();
    // The pause the restore gives the device scan before it looks for the printer.
    static void setRestoreDelay(std::chrono::milliseconds delay);
    // Starts the welcome-video download for the configuration's address.
    static void setVideoPrecacher(std::function<void(const std::optional<QString> &)> precache);

    static constexpr std::chrono::seconds kDownloadTimeout{120};

    // State, for tests and for the screens' own drawing.
    std::optional<QString> selectedSucursalId() const { return _selectedSucursalId; }
    std::optional<UsbDeviceEntry> selectedPrinter() const { return _selectedPrinter; }
    std::optional<UsbDeviceEntry> selectedPosDevice() const { return _selectedPosDevice; }
    QList<Json> pasarelas() const { return _pasarelas; }
    bool loadingPasarelas() const { return _loadingPasarelas; }
    bool restoreFinished() const { return _restoreFinished; }
    QString nombre() const;

signals:
    void restoreDone();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> _open();
    QCoro::Task<> _loadSucursales();
    QCoro::Task<> _scan();
    QCoro::Task<> _loadSavedSelections();
    QCoro::Task<> _waitForScan();
    QCoro::Task<> _actualizarPasarelasSucursal(std::optional<QString> id);
    QCoro::Task<> _saveSelection();
    QCoro::Task<> _editName();
    QCoro::Task<> _mostrarDialogoServidor();
    void _showReconnectionError();
    void _logout();
    bool _isShown() const;
    void _goWelcome();

    QWidget *_buildTextField(QLineEdit *controller);
    void _build();
    void _refresh();

    bool _autoAdvance;
    QList<Json> _sucursales;
    std::optional<QString> _selectedSucursalId;
    QList<UsbDeviceEntry> _devices;
    QList<UsbDeviceEntry> _posDevices;
    bool _scanDone = false;
    std::optional<UsbDeviceEntry> _selectedPrinter;
    std::optional<UsbDeviceEntry> _selectedPosDevice;
    bool _posChoiceTouched = false;
    QList<Json> _pasarelas;
    bool _loadingPasarelas = false;
    int _pasarelasRequest = 0;
    bool _saving = false;
    bool _restoreFinished = false;

    QLabel *_serverUrl = nullptr;
    QComboBox *_branchCombo = nullptr;
    QLineEdit *_nombreController = nullptr;
    QComboBox *_printerCombo = nullptr;
    QWidget *_posSection = nullptr;
    QComboBox *_posCombo = nullptr;
    QLabel *_gatewaysText = nullptr;
    QWidget *_gatewaysSpinner = nullptr;
    QPushButton *_saveButton = nullptr;
};
