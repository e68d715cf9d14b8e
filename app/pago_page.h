#pragma once
// Card payment on the kiosk's serial card terminal.
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class Cart;

class PagoPage : public QWidget
{
    Q_OBJECT
public:
    // baudRate of 0 or less means 115200; gateway is the gateway code
    // ("transbank_pos" or "bancoestado_pos").
    PagoPage(std::shared_ptr<Cart> cart, int baudRate, std::optional<QString> gateway, QWidget *parent = nullptr);

private:
    std::shared_ptr<Cart> _cart;
    int _baudRate;
    std::optional<QString> _gateway;
};
