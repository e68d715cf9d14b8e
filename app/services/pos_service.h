#pragma once
// The card terminal's serial link. (Interface only; the terminal work fills it in.)
#include <QCoroTask>
#include <QObject>
#include <QString>

class PosService : public QObject
{
    Q_OBJECT
public:
    static PosService &instance();

    // Subscribes to the serial link's events and starts the watchdog and keep-alive. Never connects.
    void init();
    bool isConnected() const { return _isConnected; }
    // One attempt at a time; true when the terminal's port was opened.
    QCoro::Task<bool> connect(int baudRate = 115200);

    QString activeGateway() const { return _activeGateway; }
    void setActiveGateway(const QString &gateway) { _activeGateway = gateway; }
    bool isProcessingSale() const { return _isProcessingSale; }
    void setProcessingSale(bool busy) { _isProcessingSale = busy; }

signals:
    void connectionChanged(bool connected);

private:
    PosService() = default;
    bool _isConnected = false;
    bool _isProcessingSale = false;
    QString _activeGateway = QStringLiteral("transbank_pos");
};
