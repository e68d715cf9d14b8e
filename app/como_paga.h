#pragma once
// The cash-or-card screen: two big buttons, cash in the cash machine or a
// card (the card route picks the gateway). Opened at checkout when the kiosk
// takes no cash at the counter and its cash machine is on.
//
// Either button does nothing while the screen is already opening a payment,
// so a double tap opens one; the card button shows a spinner while the card
// route fetches the gateways.
#include <QCoroTask>
#include <QWidget>
#include <memory>

class Cart;
class QLabel;
namespace PaymentUi {
class OptionButton;
}

class ComoPagaPage : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kConfigErrorText = QStringLiteral("Failed to retrieve configurations");
    static constexpr int kConfigErrorMs = 4000;

    explicit ComoPagaPage(std::shared_ptr<Cart> cart, QWidget *parent = nullptr);
    ~ComoPagaPage() override;

    std::shared_ptr<Cart> cart() const { return _cart; }
    // The stored configuration has been checked.
    bool isChecked() const { return _checked; }
    // A button is opening its payment now.
    bool isOpening() const { return _opening; }

signals:
    void configChecked();
    void cardRouteFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> _startCheck();
    QCoro::Task<bool> getConfigs();
    void _efectivo();
    QCoro::Task<> _tarjeta();
    void _volver();
    void _retranslate();
    void _resetInactivityTimer();
    void _layOut();

    std::shared_ptr<Cart> _cart;
    bool _checkStarted = false;
    bool _checked = false;
    bool _opening = false;
    QWidget *_panel = nullptr;
    QLabel *_title = nullptr;
    PaymentUi::OptionButton *_efectivoButton = nullptr;
    PaymentUi::OptionButton *_tarjetaButton = nullptr;
};
