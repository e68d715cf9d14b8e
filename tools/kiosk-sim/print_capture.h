#pragma once
// The simulator's printers: a receipt printer (the kiosk reaches it when run
// with ORVANTA_SIM_USB_PRINTER=127.0.0.1:<port>) and kitchen printers on port
// 9100 of loopback addresses. Receipt pictures need a QGuiApplication
// (QT_QPA_PLATFORM=offscreen will do); otherwise only text is written. Every ticket they receive is written to a folder
// as text (48 columns, as printed) and, for the receipt printer, as a PNG.
#include "escpos_decoder.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <memory>

class PrintCapture : public QObject
{
    Q_OBJECT
public:
    explicit PrintCapture(QString folder, QObject *parent = nullptr);

    // The receipt printer; false when the port cannot be had.
    bool startReceiptPrinter(const QHostAddress &address, quint16 port);
    // A kitchen printer ("direccion_ip" = the address) on port 9100 unless told.
    bool startKitchenPrinter(const QHostAddress &address, const QString &name, quint16 port = 9100);

    // What kiosk-sim's main calls: the receipt printer on 127.0.0.1 and
    // KIOSK_SIM_RECEIPT_PORT (9199 by default), kitchen printers "Cocina" on
    // 127.0.0.1 (the demo branch's printer) and "Barra" on 127.0.0.2 (port
    // KIOSK_SIM_KITCHEN_PORT, 9100 by default), tickets into KIOSK_SIM_PRINT_DIR (default "printed" in the
    // working folder). Prints what it started and how to point the kiosk at it.
    static PrintCapture *startDefault(QObject *parent = nullptr);

    QString folder() const { return _folder; }
    QStringList written() const { return _written; }

signals:
    void ticketWritten(const QString &textPath);

private:
    bool _listen(const QHostAddress &address, quint16 port, const QString &name, bool receipt);
    void _write(const QByteArray &bytes, const QString &name, bool receipt);

    QString _folder;
    QList<QTcpServer *> _servers;
    QStringList _written;
    int _sequence = 0;
};
