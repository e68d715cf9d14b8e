#include "fake_kitchen_printer.h"

#include <QHash>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

FakeKitchenPrinter::FakeKitchenPrinter(QObject *parent) : QObject(parent)
{
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = _server.nextPendingConnection()) {
            ++connections;
            auto *buffer = new QByteArray;
            connect(s, &QTcpSocket::readyRead, s, [s, buffer] { buffer->append(s->readAll()); });
            connect(s, &QTcpSocket::disconnected, this, [this, s, buffer] {
                if (s->isOpen())
                    buffer->append(s->readAll());
                tickets << *buffer;
                const QByteArray done = *buffer;
                delete buffer;
                s->deleteLater();
                emit ticketReceived(done);
            });
        }
    });
}

bool FakeKitchenPrinter::listenOn(quint16 port)
{
    _server.close();
    return _server.listen(QHostAddress::LocalHost, port);
}

static sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

UnresponsivePrinter::UnresponsivePrinter()
{
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    if (_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(_listener, 0) != 0)
        return;
    socklen_t len = sizeof a;
    ::getsockname(_listener, reinterpret_cast<sockaddr *>(&a), &len);
    // A listener that never accepts, with its queue filled: further SYNs are
    // dropped and a connect waits for the system's time-out.
    for (int i = 0; i < 3; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(c, F_SETFL, O_NONBLOCK);
        ::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
        _fillers << c;
    }
    ::usleep(100 * 1000);
    _port = ntohs(a.sin_port);
}

UnresponsivePrinter::~UnresponsivePrinter()
{
    for (const int c : _fillers)
        ::close(c);
    if (_listener >= 0)
        ::close(_listener);
}

namespace {
// The closed ports handed out, with their bound descriptors.
QHash<quint16, int> &heldPorts()
{
    static QHash<quint16, int> held;
    return held;
}
} // namespace

quint16 closedLocalPort()
{
    // The port stays bound (never listening) until the process ends, so that
    // no other test's listener can take it in between: a port merely closed
    // again may be handed to the next program that asks for port 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd);
        return 0;
    }
    const quint16 port = ntohs(addr.sin_port);
    heldPorts().insert(port, fd);
    return port;
}

void releaseClosedLocalPort(quint16 port)
{
    if (const int fd = heldPorts().take(port); fd > 0)
        ::close(fd);
}
