#pragma once
// The serial-port layer under the card terminal service: list the USB serial
// devices, open one by its port name, write bytes, raise DTR/RTS, purge, and
// report received bytes and a lost port.
//
// Listing is kept apart from opening (a replaceable lister) because a
// pseudo-terminal can be opened by path but is never listed by
// QSerialPortInfo; tests list their pty themselves and open it for real.
//
// A port that goes away (cable pulled, pty master closed) raises a storm of
// read or resource errors: the link closes on the first one and reports the
// port down at once, so the service can reconnect instead of writing into a
// dead handle.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QSerialPort;

// One serial device as the terminal service sees it.
struct SerialDeviceInfo
{
    std::optional<int> deviceId;
    QString version;
    QString deviceName;     // the port name; the device is opened by it
    QString systemLocation; // the full path ("/dev/ttyUSB0", "\\\\.\\COM3"); "" when unknown
    QString manufacturerName;
    QString productName;
    std::optional<int> productId;
    std::optional<int> vendorId;
    QString serialNumber;
    bool operator==(const SerialDeviceInfo &) const = default;
};

class SerialLink : public QObject
{
    Q_OBJECT
public:
    using Lister = std::function<QList<SerialDeviceInfo>()>;

    explicit SerialLink(QObject *parent = nullptr);
    ~SerialLink() override;

    // The serial devices present now, in the system's order.
    QList<SerialDeviceInfo> listDevices() const;
    // Replaces how devices are listed (tests); an empty function restores QSerialPortInfo.
    void setLister(Lister lister) { _lister = std::move(lister); }
    static QList<SerialDeviceInfo> systemDevices();

    // Opens the port (closing any open one first) at 8N1, no flow control.
    bool open(const QString &portName, int baudRate);
    // Closes the port if open; reports nothing (the caller asked for it).
    void close();
    bool isOpen() const;
    QString portName() const;
    int baudRate() const;

    // true when every byte was queued to the port.
    bool write(const QByteArray &bytes);
    // nullopt on success, else the port's error text.
    std::optional<QString> setDataTerminalReady(bool on);
    std::optional<QString> setRequestToSend(bool on);
    std::optional<QString> purge();
    QString lastError() const { return _lastError; }

signals:
    // Bytes exactly as the port delivered them, one signal per read.
    void bytesReceived(const QByteArray &chunk);
    // false when the port was lost (not when close() was asked for).
    void connectionChanged(bool connected);

private:
    void _onReadyRead();
    void _onError(int error);

    QSerialPort *_port = nullptr;
    Lister _lister;
    QString _lastError;
};
