#include "print_capture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <cstdio>

PrintCapture::PrintCapture(QString folder, QObject *parent) : QObject(parent), _folder(std::move(folder))
{
    QDir().mkpath(_folder);
}

bool PrintCapture::startReceiptPrinter(const QHostAddress &address, quint16 port)
{
    return _listen(address, port, QStringLiteral("recibo"), true);
}

bool PrintCapture::startKitchenPrinter(const QHostAddress &address, const QString &name, quint16 port)
{
    return _listen(address, port, name, false);
}

bool PrintCapture::_listen(const QHostAddress &address, quint16 port, const QString &name, bool receipt)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        std::fprintf(stderr, "kiosk-sim: printer %s cannot listen on %s:%u: %s\n", qPrintable(name), qPrintable(address.toString()),
                     unsigned(port), qPrintable(server->errorString()));
        delete server;
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, [this, server, name, receipt] {
        while (QTcpSocket *s = server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(s, &QTcpSocket::readyRead, s, [s, buffer] { buffer->append(s->readAll()); });
            connect(s, &QTcpSocket::disconnected, this, [this, s, buffer, name, receipt] {
                s->deleteLater();
                if (!buffer->isEmpty())
                    _write(*buffer, name, receipt);
            });
        }
    });
    _servers << server;
    return true;
}

void PrintCapture::_write(const QByteArray &bytes, const QString &name, bool receipt)
{
    const DecodedTicket ticket = EscPosDecoder::decode(bytes);
    const QString base = QStringLiteral("%1/%2_%3_%4")
                             .arg(_folder)
                             .arg(++_sequence, 3, 10, QChar(u'0'))
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("HHmmss")), name);
    QFile text(base + QStringLiteral(".txt"));
    if (text.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        text.write(ticket.toText().toUtf8());
        if (!ticket.problems.isEmpty())
            text.write(("\n[decoder] " + ticket.problems.join(QStringLiteral("\n[decoder] ")) + "\n").toUtf8());
    }
    // Pictures need fonts, and fonts a QGuiApplication.
    const bool png = receipt && qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (png)
        ticket.savePng(base + QStringLiteral(".png"));
    _written << text.fileName();
    std::printf("kiosk-sim: %s ticket written: %s%s\n", qPrintable(name), qPrintable(text.fileName()), png ? " (+ .png)" : "");
    std::fflush(stdout);
    emit ticketWritten(text.fileName());
}

PrintCapture *PrintCapture::startDefault(QObject *parent)
{
    const QString folder = qEnvironmentVariable("KIOSK_SIM_PRINT_DIR", QStringLiteral("printed"));
    auto *capture = new PrintCapture(QDir(folder).absolutePath(), parent);
    const quint16 receiptPort = quint16(qEnvironmentVariableIntValue("KIOSK_SIM_RECEIPT_PORT") ?: 9199);
    const quint16 kitchenPort = quint16(qEnvironmentVariableIntValue("KIOSK_SIM_KITCHEN_PORT") ?: 9100);
    if (capture->startReceiptPrinter(QHostAddress::LocalHost, receiptPort))
        std::printf("kiosk-sim: receipt printer: run the kiosk with ORVANTA_SIM_USB_PRINTER=127.0.0.1:%u\n", unsigned(receiptPort));
    const QString kitchen = qEnvironmentVariable("KIOSK_SIM_KITCHEN_ADDRESS", QStringLiteral("127.0.0.1"));
    if (capture->startKitchenPrinter(QHostAddress(kitchen), QStringLiteral("cocina"), kitchenPort))
        std::printf("kiosk-sim: kitchen printer \"Cocina\" at %s:%u\n", qPrintable(kitchen), unsigned(kitchenPort));
    // A second station beside the default one only: a moved simulator keeps to its own address.
    if (kitchen == QLatin1String("127.0.0.1")
        && capture->startKitchenPrinter(QHostAddress(QStringLiteral("127.0.0.2")), QStringLiteral("barra"), kitchenPort))
        std::printf("kiosk-sim: kitchen printer \"Barra\" at 127.0.0.2:%u\n", unsigned(kitchenPort));
    std::printf("kiosk-sim: printed tickets go to %s\n", qPrintable(capture->folder()));
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        std::printf("kiosk-sim: (receipt pictures need a QGuiApplication; writing text only)\n");
    std::fflush(stdout);
    return capture;
}
