#pragma once
// A kitchen printer on the network: a TCP server on 127.0.0.1 (port 0) that
// keeps the bytes of each connection as one ticket once the peer closes it.
// UnresponsivePrinter is an address that never completes a connection (its
// accept queue is full), as a switched-off printer behind a switch behaves.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

class FakeKitchenPrinter : public QObject
{
    Q_OBJECT
public:
    explicit FakeKitchenPrinter(QObject *parent = nullptr);
    quint16 port() const { return _server.serverPort(); }
    // Listens on this port instead (a printer switched on late, at the
    // address the kiosk already tries); false when the port is taken.
    bool listenOn(quint16 port);

    // The bytes of every closed connection, in the order they closed.
    QList<QByteArray> tickets;
    int connections = 0;

signals:
    void ticketReceived(const QByteArray &bytes);

private:
    QTcpServer _server;
};

class UnresponsivePrinter
{
public:
    UnresponsivePrinter();
    ~UnresponsivePrinter();
    quint16 port() const { return _port; }
    bool isValid() const { return _port != 0; }

private:
    int _listener = -1;
    QList<int> _fillers;
    quint16 _port = 0;
};

// A local port with nothing listening: connections are refused at once. The
// port stays taken (bound, not listening) until the test releases it, so
// that only the test itself can start listening there.
quint16 closedLocalPort();
void releaseClosedLocalPort(quint16 port);
