#pragma once
// The dine-in or take-away question at checkout: stores the answer as the
// order's service mode and sends the customer on to payment by the same rule
// as the cart screen.
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class Cart;
class QAbstractButton;

class ServirLlevarPage : public QWidget
{
    Q_OBJECT
public:
    explicit ServirLlevarPage(std::shared_ptr<Cart> cart, QWidget *parent = nullptr);
    ~ServirLlevarPage() override;

    std::shared_ptr<Cart> cart() const { return _cart; }
    const Json &configuracion() const { return _configuracion; }
    bool cashMachineEnabled() const { return _cashMachineEnabled; }
    // The configuration and the cash-machine flag have been read.
    bool isLoaded() const { return _loaded; }
    // A choice is being routed (from the press until its route has returned).
    bool isRouting() const { return _routing; }

signals:
    void loadingFinished();
    void routeFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> _load();
    QCoro::Task<bool> getConfigs();
    QCoro::Task<> _loadCashMachineEnabled();
    void _elegir(const QString &modo);
    QCoro::Task<> _route(QString modo);
    void _resetInactivityTimer();
    void _updateButtons();

    std::shared_ptr<Cart> _cart;
    Json _configuracion = Json::object();
    bool _cashMachineEnabled = false;
    bool _loadingStarted = false;
    bool _loaded = false;
    bool _routing = false;
    std::optional<QString> _pendiente;
    QAbstractButton *_comerAqui = nullptr;
    QAbstractButton *_paraLlevar = nullptr;
};
