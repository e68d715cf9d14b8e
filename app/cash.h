#pragma once
// The payment-method screen: every way to pay the kiosk has (the card
// terminal on the serial link, each cloud card gateway, cash at the counter),
// or, opened by the card route with cardOnly, the card gateways alone.
//
// It shows at once with the gateways cached for the stored branch and then
// fetches them afresh. Each button opens its payment page over this screen;
// a button does nothing while this screen is already opening one, so a
// double tap opens one payment.
//
// Also here: the option button and the payment icons that this screen and
// the cash-or-card screen share.
#include "platform/json_utils.h"
#include "services/payment_router.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class Cart;
class QGridLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace PaymentUi {

enum class Glyph { CreditCard, CreditCardOutline, CloudCheck, Payment, Banknote, BanknoteStack };
void drawGlyph(QPainter &painter, Glyph glyph, const QRectF &rect, const QColor &colour);

// A large option: an icon and a name. Row: icon left, the name (cut with an
// ellipsis when long), a chevron right. Tile: a big icon over the name.
class OptionButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Style { Row, Tile };
    using IconPainter = std::function<void(QPainter &, const QRectF &)>;

    OptionButton(Style style, IconPainter icon, const QString &text, QColor textColour, QWidget *parent = nullptr);
    void setTextColour(QColor colour);
    // The row's chevron, on for options that lead on (off for "back").
    void setChevron(bool shown);
    // A spinner in place of the icon while the page is being opened.
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    Style _style;
    IconPainter _icon;
    QColor _textColour;
    bool _busy = false;
    bool _chevron = true;
    int _spinTimer = 0;
    int _angle = 0;
};

// The white card in the middle of a payment-method screen.
class Panel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// "TOTAL A PAGAR" and the amount as the cart writes it ("$ 19.448").
QWidget *totalBox(long long amount, QWidget *parent = nullptr);

// The top of a payment-method card: the shopping-bag icon (iconPx square,
// drawn for screen's pixel ratio) and the title in the display font at
// titlePx, added to col. Returns the title, whose text the screen sets.
QLabel *addHeading(QVBoxLayout *col, const QWidget *screen, int iconPx, int titlePx, const QString &titleName);

} // namespace PaymentUi

class CashPage : public QWidget
{
    Q_OBJECT
public:
    CashPage(std::shared_ptr<Cart> cart, bool cardOnly, QWidget *parent = nullptr);
    ~CashPage() override;

    std::shared_ptr<Cart> cart() const { return _cart; }
    bool cardOnly() const { return _cardOnly; }
    const QList<Json> &pasarelas() const { return _pasarelas; }
    const Json &configuracion() const { return _configuracion; }
    // The buttons shown now, top to bottom (back aside).
    const QList<PaymentOption> &opciones() const { return _opciones; }
    // The fresh list and the configuration have been read (or failed).
    bool isLoaded() const { return _loaded; }

signals:
    void loadingFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _startLoading();
    QCoro::Task<> _cargarDatos();
    void _rebuild(bool force = false);
    void _layOut();
    void _abrir(const PaymentOption &option);
    void _volver();
    void _retranslate();
    void _resetInactivityTimer();
    int _columns() const;

    std::shared_ptr<Cart> _cart;
    bool _cardOnly;
    QList<Json> _pasarelas;
    Json _configuracion = Json::object();
    QList<PaymentOption> _opciones;
    bool _loadingStarted = false;
    bool _loaded = false;
    bool _opening = false;
    int _laidOutColumns = 0;

    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    QLabel *_sinMedios = nullptr;
    QWidget *_panel = nullptr;
    QGridLayout *_grid = nullptr;
    QList<QPointer<QAbstractButton>> _buttons;
    QAbstractButton *_volverButton = nullptr;
    QScrollArea *_scroll = nullptr;
};
