#pragma once
// Cross-selling at checkout: which products of the stored catalogue to offer
// before payment, by the branch's settings (pinned products, flash offers,
// category rules, categories missing from the order, best sellers), and the
// dialog in which the customer adds them.
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class Cart;
class QLabel;
class QVBoxLayout;
namespace CartUi {
class PaintedButton;
}

namespace CrossSell {

inline constexpr int kDefaultMax = 4;

// The line key of an added suggestion: the product id followed by "-crosssell".
QString lineKey(long long productoId);

// An id of the settings, the catalogue or the cart: its text form read as a
// decimal integer; 0 when absent or not one.
long long readId(const Json &value);

// The suggestions for the order, copies of catalogue products, in order, at
// most the settings' maximum. categorias is the stored catalogue list,
// settings the CrossSellConfig (nullopt when none is stored). Walks the
// catalogue once, then takes candidates by look-ups; changes nothing.
QList<Json> buscarSugerencias(const Json &categorias, const std::optional<Json> &settings, const Cart &cart);

// Lower case with the Spanish accents and "ñ" plain, for the keyword fallback.
QString normalizar(const QString &text);

// The units of a product the cart holds, over all its lines.
long long unidadesEnCarrito(const Cart &cart, long long productoId);
// The flash offer's cap of a product or line: "unidades_disponibles" of its
// "rescate_flash" map, fraction cut off; nullopt without one.
std::optional<long long> capOferta(const Json &productOrLine);
// Whether one more unit of the product stays within its flash offer, counting
// what the cart already holds. When it does not, shows the cap notice.
bool admiteOtraUnidad(const Cart &cart, long long productoId, const Json &productOrLine);

} // namespace CrossSell

// The dialog's content: the header, one tile per suggestion and the footer
// button. Every control restarts the idle timer first and afterwards calls
// onCartChanged (the cart screen redraws) and redraws the dialog.
class CrossSellDialog : public QWidget
{
    Q_OBJECT
public:
    CrossSellDialog(QList<Json> sugerencias, std::shared_ptr<Cart> cart, Json config, std::optional<Json> settings,
                    std::function<void()> onCartChanged, std::function<void()> resetIdle, QWidget *parent = nullptr);

    // Reads the quantities from the cart again.
    void refresh();
    // The footer's text now ("No, ir al pago" or "Proceder al Pago").
    QString footerText() const;
    int tileCount() const { return int(_tiles.size()); }
    // Makes the dialog no taller than room at its present width: the list of
    // tiles gives up height (it scrolls), the headings and the footer never.
    void fitInto(int room);

signals:
    void closeRequested();

private:
    struct Tile
    {
        long long id = 0;
        Json product;
        QWidget *box = nullptr;
        CartUi::PaintedButton *add = nullptr;
        QWidget *stepper = nullptr;
        CartUi::PaintedButton *minus = nullptr;
        CartUi::PaintedButton *plus = nullptr;
        QLabel *quantity = nullptr;
    };
    void _agregar(const Tile &tile, bool first);
    void _quitar(const Tile &tile);
    void _changed();

    std::shared_ptr<Cart> _cart;
    Json _config;
    std::function<void()> _onCartChanged;
    std::function<void()> _resetIdle;
    QList<Tile> _tiles;
    CartUi::PaintedButton *_footer = nullptr;
    QWidget *_list = nullptr;
};

// Shows the suggestions over the window and completes with true however the
// dialog is closed (its close button, the footer button, a tap outside).
QCoro::Task<bool> mostrarModalCrossSelling(QList<Json> sugerencias, std::shared_ptr<Cart> cart, Json config,
                                           std::optional<Json> settings, std::function<void()> onCartChanged,
                                           std::function<void()> resetIdle);
