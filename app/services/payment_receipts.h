#pragma once
// What a paid sale's receipt is printed with, and the printing and printer
// reconnection that the card, cloud and cash payments share.
#include "services/payment_flow.h"
#include "services/ticket_printer_service.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>

// What the receipt of a card sale is printed with.
using CardReceipt = PaymentReceipt;
// What the receipt of a cash payment is printed with.
using CashReceipt = PaymentReceipt;

namespace PaymentReceipts {
// Prints the receipt, voucher and kitchen tickets through the kiosk's
// printing service.
QCoro::Task<> printWithService(PaymentReceipt job);
} // namespace PaymentReceipts

namespace CashScreens {
using Printer = std::function<QCoro::Task<>(CashReceipt)>;
// Prints through the kiosk's printing service.
using PaymentReceipts::printWithService;
// Reconnects the stored receipt printer ("connectedPrinter") through the USB
// layer; only logs when it is not found.
QCoro::Task<> reconnectToDevice(QString tag);
} // namespace CashScreens
