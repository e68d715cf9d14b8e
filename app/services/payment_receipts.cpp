#include "services/payment_receipts.h"

#include "platform/secure_storage.h"
#include "platform/usb_layer.h"

#include <QDebug>

namespace PaymentReceipts {

QCoro::Task<> printWithService(PaymentReceipt job)
{
    co_await TicketPrinterService::instance().imprimirComprobanteYComandas(
        std::move(job.order), job.medioPago, job.venta, job.ticketNumber, job.total, job.pago);
}

} // namespace PaymentReceipts

namespace CashScreens {

QCoro::Task<> reconnectToDevice(QString tag)
{
    const auto stored = Storage::read(QStringLiteral("connectedPrinter"));
    if (!stored) {
        qDebug().noquote() << tag + "No connected device found in secure storage.";
        co_return;
    }
    const QList<UsbDeviceEntry> devices = co_await UsbLayer::instance().getDevicesWithDescription();
    for (const UsbDeviceEntry &d : devices) {
        if (d.identifier != *stored)
            continue;
        if (!co_await PaymentKit::connectPrinter(d))
            qDebug().noquote() << tag + "Error finding saved device: la impresora no se pudo conectar";
        co_return;
    }
    qDebug().noquote() << tag + "Error finding saved device: " + *stored + " no está conectada";
}

} // namespace CashScreens
