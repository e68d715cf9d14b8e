#pragma once
// The one place that makes the payment screens. Every screen that opens a
// payment screen asks here, so tests can record what would open (setFactory).
#include "order_success_screen.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class Cart;

namespace PaymentPages {

QWidget *pagoPage(std::shared_ptr<Cart> cart, int baudRate, std::optional<QString> gateway);
QWidget *pagoCloudPage(std::shared_ptr<Cart> cart, QString gatewayCode, QString displayName,
                       std::optional<QString> terminalId);
QWidget *pagoCash(std::shared_ptr<Cart> cart);
QWidget *pagoCashMachine(std::shared_ptr<Cart> cart);
QWidget *cashPage(std::shared_ptr<Cart> cart, bool cardOnly);
QWidget *comoPagaPage(std::shared_ptr<Cart> cart);
QWidget *orderSuccess(OrderSuccessArgs args);
// The ordering screen for a category, a new cart, refreshing the catalogue.
QWidget *homePage(std::optional<QString> category);

// Replaces any of the makers above; an empty function keeps the default.
struct Factory
{
    std::function<QWidget *(std::shared_ptr<Cart>, int, std::optional<QString>)> pagoPage;
    std::function<QWidget *(std::shared_ptr<Cart>, QString, QString, std::optional<QString>)> pagoCloudPage;
    std::function<QWidget *(std::shared_ptr<Cart>)> pagoCash;
    std::function<QWidget *(std::shared_ptr<Cart>)> pagoCashMachine;
    std::function<QWidget *(std::shared_ptr<Cart>, bool)> cashPage;
    std::function<QWidget *(std::shared_ptr<Cart>)> comoPagaPage;
    std::function<QWidget *(OrderSuccessArgs)> orderSuccess;
};
void setFactory(Factory factory);
void resetFactory();

} // namespace PaymentPages
