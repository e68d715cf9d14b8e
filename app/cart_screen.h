#pragma once
// The cart screen: the order's lines, the tip and document, the customer's
// name, cross-selling, the stock check and the route to payment.
#include "checkout_flow.h"
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class Cart;
class QLabel;
class QScrollArea;
class QBoxLayout;
class QVBoxLayout;
class CartRowWidget;
class CartParticipantHeader;
class CartBoxFrame;
namespace CartUi {
class PaintedButton;
class ModeChip;
class PictureBox;
class TapField;
} // namespace CartUi

class CartScreen : public QWidget
{
    Q_OBJECT
public:
    // The order's cart itself, not a copy. Its route completes with no value
    // when the customer goes back to the ordering screen.
    explicit CartScreen(std::shared_ptr<Cart> cart, QWidget *parent = nullptr);
    ~CartScreen() override;

    std::shared_ptr<Cart> cart() const { return _cart; }

    static constexpr std::chrono::milliseconds kSugeridosTimeout{1800};
    static constexpr std::chrono::milliseconds kStockCheckTimeout = CheckoutFlow::kStockCheckTimeout;
    // A shorter stock-check limit for tests; zero or less restores the default.
    static void setStockCheckTimeout(std::chrono::milliseconds limit);
    // The out-of-stock dialog's text for the reply's shortages: the first
    // hundred lines, then "y N más".
    static QString faltantesText(const Json &faltantes);

    // The screen's state (the choices belong to this screen; the cart keeps
    // its own fields).
    const Json &config() const { return _config; }
    QString nombreCliente() const { return _nombreCliente; }
    QString modalidad() const { return _modalidad; }
    bool nombreValido() const { return _nombreValido; }
    bool cashMachineEnabled() const { return _cashMachineEnabled; }
    // The stock check is out.
    bool isProcessing() const { return _checkout->isCheckingStock(); }
    bool esFactura() const { return _esFactura; }
    int propinaPorcentaje() const { return _propinaPorcentaje; }
    bool crossSellMostrado() const { return _checkout->suggestionsShown(); }
    const Json &categorias() const { return _categorias; }
    const std::optional<Json> &crossSellConfig() const { return _crossSellConfig; }
    // Whether the cross-selling settings are being fetched from the backend.
    bool isRefreshingCrossSellSettings() const { return _refreshingSugeridos; }
    bool porPersona() const { return _porPersona; }
    QString rutText() const { return _rutText; }
    // The three loading steps after the first frame are done.
    bool isLoaded() const { return _loaded; }
    // From a press of "Proceder al Pago" until checkout has ended.
    bool isCheckoutRunning() const { return _checkout->isRunning(); }
    // The checkout's steps, which this screen starts and observes.
    const CheckoutFlow &checkout() const { return *_checkout; }

    // What the rows show, for tests and the benchmark: the line keys in
    // display order, the participant headers, and one row's texts.
    QStringList displayedKeys() const;
    QStringList headerTexts() const;
    QStringList rowTexts(const QString &lineKey) const;
    // The summary's lines that show now, top to bottom.
    QStringList summaryTexts() const;

    // The screens' money text: nothing is "$0", text is read as a number.
    static QString formatPrice(const Json &value);

signals:
    void loadingFinished();
    void checkoutFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Opening.
    void _startLoading();
    QCoro::Task<> _load();
    QCoro::Task<bool> getConfigs();
    QCoro::Task<> _refreshSugeridosConfigRemote();
    QCoro::Task<> _loadCashMachineEnabled();
    void _loadServirLlevar();

    // Actions.
    void _resetInactivityTimer();
    void _volverAlHome();
    void _cambiarModalidad(const QString &modo);
    QCoro::Task<> _abrirTecladoNombre();
    enum class Campo { Rut, RazonSocial, Giro };
    QCoro::Task<> _abrirCampoFactura(Campo campo);
    void _elegirPropina(int porcentaje);
    void _elegirFactura(bool factura);
    void _sumar(const QString &key);
    void _restar(const QString &key);
    void _abrirEditor(const QString &key);
    void _lineasCambiaron();

    // Checkout.
    void _onProcederPressed();
    CheckoutFlow::Hooks _checkoutHooks();
    void _onCheckoutOrderChanged();
    void _onCheckoutFinished();
    QCoro::Task<> _route(CheckoutFlow::Route route);
    void _mostrarFaltantes(const Json &faltantes);
    QCoro::Task<bool> _mostrarModalCrossSelling(QList<Json> sugerencias);
    bool _isShown() const;

    // Drawing.
    void _build();
    void _rebuild();
    void _rebuildRows();
    void _rebuildSummary();
    void _rebuildSection();
    void _updateButtons();
    void _placeOverlays();
    void _fitLowerBlock();
    QStringList _displayOrder() const;
    bool _grouped() const;
    bool _landscape() const { return width() > height(); }
    // A wide landscape window: the lines at the left, everything else (the
    // total, the name, tip, document and the buttons) in a column at the right,
    // so that neither pushes the other out of a short window.
    bool _twoColumns() const { return _landscape() && width() >= kTwoColumnMinWidth; }
    static constexpr int kTwoColumnMinWidth = 1100;

    std::shared_ptr<Cart> _cart;
    CheckoutFlow *_checkout = nullptr;

    Json _config = Json::object();
    QString _nombreCliente;
    QString _modalidad = QStringLiteral("comer aquí");
    QString _nombreText;
    QString _rutText;
    QString _razonSocialText;
    QString _giroText;
    bool _nombreValido = true;
    bool _cashMachineEnabled = false;
    bool _esFactura = false;
    int _propinaPorcentaje = 0;
    Json _categorias = Json::array();
    std::optional<Json> _crossSellConfig;
    bool _refreshingSugeridos = false;
    bool _porPersona = true;

    bool _loadingStarted = false;
    bool _loaded = false;
    bool _laidOutLandscape = false;
    bool _laidOutTwoColumns = false;

    // Widgets.
    QWidget *_card = nullptr;
    QWidget *_topSpace = nullptr;
    QWidget *_groupBar = nullptr;
    CartUi::ModeChip *_chipPorPersona = nullptr;
    CartUi::ModeChip *_chipListaCompleta = nullptr;
    CartUi::PaintedButton *_groupBadge = nullptr;
    QScrollArea *_listArea = nullptr;
    QWidget *_listContent = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    QBoxLayout *_body = nullptr; // the lines, then (or beside them) _side
    QWidget *_side = nullptr;    // _lowerArea and the two buttons
    QScrollArea *_lowerArea = nullptr;
    QWidget *_lowerContent = nullptr;
    QWidget *_ahorroRow = nullptr;
    QLabel *_ahorroLabel = nullptr;
    QLabel *_subtotalLabel = nullptr;
    QLabel *_propinaLabel = nullptr;
    QLabel *_totalLabel = nullptr;
    QWidget *_summaryNameRow = nullptr;
    QBoxLayout *_summaryLayout = nullptr;
    CartUi::TapField *_nameField = nullptr;
    QLabel *_nameError = nullptr;
    QWidget *_section = nullptr;
    CartBoxFrame *_tipBox = nullptr;
    QLabel *_tipHeading = nullptr;
    CartUi::PaintedButton *_tipButtons[3] = {};
    CartBoxFrame *_docBox = nullptr;
    QLabel *_docHeading = nullptr;
    CartUi::PaintedButton *_chipBoleta = nullptr;
    CartUi::PaintedButton *_chipFactura = nullptr;
    CartBoxFrame *_facturaFields = nullptr;
    CartUi::TapField *_rutField = nullptr;
    CartUi::TapField *_razonSocialField = nullptr;
    CartUi::TapField *_giroField = nullptr;
    CartUi::PaintedButton *_seguir = nullptr;
    CartUi::PaintedButton *_proceder = nullptr;
    CartUi::PaintedButton *_back = nullptr;
    QWidget *_modeBox = nullptr;
    CartUi::ModeChip *_chipComerAqui = nullptr;
    CartUi::ModeChip *_chipParaLlevar = nullptr;
    CartUi::PictureBox *_logo = nullptr;

    // Rows made for the first frame (as many as the window can show, at most
    // kFirstFrameRows); the others follow right after it, so a long cart
    // opens as fast as a short one.
    static constexpr int kFirstFrameRows = 12;
    int _rowBudget = kFirstFrameRows;
    QHash<QString, CartRowWidget *> _rows;
    std::vector<CartParticipantHeader *> _headers;
    QStringList _layoutSignature;
};
