#pragma once
// The last screen of every payment: the pickup number, the dine-in or
// take-away mode, the buyer's name, the tax document's folio and a QR code,
// then back to the welcome video after 12 s.
#include <QString>
#include <QWidget>
#include <optional>

// What a payment hands the success screen.
struct OrderSuccessArgs
{
    // The sale id left-padded with "0" to 7 characters, "0000000" when none.
    QString orderNumber = QStringLiteral("0000000");
    std::optional<QString> linkPdf;
    std::optional<long long> folio;
    std::optional<QString> comprador;
    // 1 take-away, anything else dine-in.
    int servirLlevar = 0;
    // false only for a sale to be paid at the counter: the pay-at-counter
    // request shows only then.
    bool paid = true;
    // The sale could not even be put in the queue of unsent sales: the screen
    // sends the customer with the printed receipt to staff.
    bool saleNotRecorded = false;
};

class OrderSuccessScreen : public QWidget
{
    Q_OBJECT
public:
    explicit OrderSuccessScreen(OrderSuccessArgs args, QWidget *parent = nullptr);
    const OrderSuccessArgs &args() const { return _args; }

private:
    OrderSuccessArgs _args;
};
