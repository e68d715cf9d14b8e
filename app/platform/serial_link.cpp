/*
 * Wraps one QSerialPort as a raw byte pipe: callers open it by name and baud rate, write bytes,
 * and receive whatever arrives through bytesReceived, with no framing. A failed open or write, or
 * a lost device, leaves its text in _lastError, while the line-control calls and purge return
 * theirs directly. Losing the device closes the port and emits connectionChanged(false); a plain
 * open or close emits nothing, so callers rely on the call itself.
 */
#include "serial_link.h"

#include <QDebug>
#include <QSerialPort>
#include <QSerialPortInfo>

SerialLink::SerialLink(QObject *parent) : QObject(parent), _port(new QSerialPort(this))
{
    QObject::connect(_port, &QSerialPort::readyRead, this, &SerialLink::_onReadyRead);
    QObject::connect(_port, &QSerialPort::errorOccurred, this,
                     [this](QSerialPort::SerialPortError e) { _onError(static_cast<int>(e)); });
}

SerialLink::~SerialLink() = default;

QList<SerialDeviceInfo> SerialLink::systemDevices()
{
    QList<SerialDeviceInfo> out;
    for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts()) {
        SerialDeviceInfo d;
        d.deviceName = p.portName();
        d.systemLocation = p.systemLocation();
        d.manufacturerName = p.manufacturer();
        d.productName = p.description();
        d.serialNumber = p.serialNumber();
        // Without a reported identifier the field keeps its default, so a missing id is not
        // mistaken for a real one.
        if (p.hasVendorIdentifier())
            d.vendorId = p.vendorIdentifier();
        if (p.hasProductIdentifier())
            d.productId = p.productIdentifier();
        out << d;
    }
    // Ports the system does not enumerate (pseudo-terminals, virtual COM
    // ports of a simulator): ORVANTA_EXTRA_SERIAL_PORTS lists them as
    // "path|product|vendorId|productId" entries separated by ";" (ids in hex,
    // everything after the path optional).
    const QString extra = qEnvironmentVariable("ORVANTA_EXTRA_SERIAL_PORTS");
    // For example, "COM9|Scale|04b8" gives vendorId 1208 and leaves productId at its default:
    // value(3) is then an empty string, so toInt sets ok to false.
    for (const QString &entry : extra.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList f = entry.split(QLatin1Char('|'));
        SerialDeviceInfo d;
        d.deviceName = f.value(0).trimmed();
        if (d.deviceName.isEmpty())
            continue;
        d.systemLocation = d.deviceName;
        d.productName = f.value(1).trimmed();
        bool ok = false;
        if (const int vid = f.value(2).toInt(&ok, 16); ok)
            d.vendorId = vid;
        if (const int pid = f.value(3).toInt(&ok, 16); ok)
            d.productId = pid;
        out << d;
    }
    return out;
}

QList<SerialDeviceInfo> SerialLink::listDevices() const { return _lister ? _lister() : systemDevices(); }

bool SerialLink::open(const QString &portName, int baudRate)
{
    // QSerialPort refuses to open twice, so a repeated call drops the current connection first,
    // even if the new open then fails.
    if (_port->isOpen())
        _port->close();
    _port->clearError();
    _lastError.clear();
    _port->setPortName(portName);
    if (!_port->open(QIODevice::ReadWrite)) {
        _lastError = _port->errorString();
        return false;
    }
    // A pty refuses some of these; the line still carries bytes, so only note it.
    if (!_port->setBaudRate(baudRate) || !_port->setDataBits(QSerialPort::Data8) || !_port->setParity(QSerialPort::NoParity)
        || !_port->setStopBits(QSerialPort::OneStop) || !_port->setFlowControl(QSerialPort::NoFlowControl))
        qDebug() << "[SerialLink] Aviso al configurar el puerto:" << _port->errorString();
    // Settings refused above would otherwise leave a stale error on a port that counts as open.
    _port->clearError();
    return true;
}

void SerialLink::close()
{
    if (_port->isOpen())
        _port->close();
    _port->clearError();
}

bool SerialLink::isOpen() const { return _port->isOpen(); }

QString SerialLink::portName() const { return _port->isOpen() ? _port->portName() : QString(); }

int SerialLink::baudRate() const { return _port->baudRate(); }

bool SerialLink::write(const QByteArray &bytes)
{
    if (!_port->isOpen()) {
        _lastError = QStringLiteral("port not open");
        return false;
    }
    // The bytes are only queued here and go out later from the event loop, so true does not mean
    // the device received them.
    const qint64 n = _port->write(bytes);
    if (n != bytes.size()) {
        _lastError = _port->errorString();
        return false;
    }
    return true;
}

// Returns nullopt on success, else the error text, copied before clearError wipes it.
std::optional<QString> SerialLink::setDataTerminalReady(bool on)
{
    if (_port->setDataTerminalReady(on))
        return std::nullopt;
    const QString e = _port->errorString();
    _port->clearError();
    return e;
}

std::optional<QString> SerialLink::setRequestToSend(bool on)
{
    if (_port->setRequestToSend(on))
        return std::nullopt;
    const QString e = _port->errorString();
    _port->clearError();
    return e;
}

// Discards both unread input and output still waiting to be sent.
std::optional<QString> SerialLink::purge()
{
    if (_port->clear(QSerialPort::AllDirections))
        return std::nullopt;
    const QString e = _port->errorString();
    _port->clearError();
    return e;
}

void SerialLink::_onReadyRead()
{
    // Chunks follow arrival timing, so one message may be split or joined with the next.
    const QByteArray chunk = _port->readAll();
    if (!chunk.isEmpty())
        emit bytesReceived(chunk);
}

void SerialLink::_onError(int error)
{
    const auto e = static_cast<QSerialPort::SerialPortError>(error);
    // Other errors, such as a failed open or a timeout, do not mean the device is gone.
    if (e != QSerialPort::ReadError && e != QSerialPort::ResourceError)
        return;
    if (!_port->isOpen())
        return;
    // Built before close, which clears the port's error string.
    _lastError = QStringLiteral("%1 (%2)")
                     .arg(e == QSerialPort::ReadError ? QStringLiteral("ReadError") : QStringLiteral("ResourceError"),
                          _port->errorString());
    qDebug().noquote() << "[SerialLink] Puerto perdido:" << _port->portName() << _lastError;
    _port->close();
    // Emitted last, so listeners already see isOpen() as false and may reopen.
    emit connectionChanged(false);
}
