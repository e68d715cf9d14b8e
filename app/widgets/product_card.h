#pragma once
// The ordering screen's product grid: a model over the visible products, a
// delegate that paints each product card (picture with its stock, wholesale
// and group-order badges, name, price, quick-add button), and the grid view
// that lays the cards out by columns and card shape and scrolls by finger.
//
// Cards are painted, not built: a change of state repaints the cards on
// screen and never creates or destroys anything per card.
#include "platform/json_utils.h"
#include "platform/network_image.h"
#include "platform/shrink_label.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QStyledItemDelegate>
#include <functional>

class QTimer;
class QPainter;

// The small line icons of the ordering screen, drawn in code.
namespace CardIcons {
enum class Icon {
    Category, Lightning, Plus, Bag, Cutlery, Swap, ArrowForward, Home, Wheelchair, Close, PriceTag,
    FastFood, CheckCircle, Warning, Chevron, Storefront, QrCode
};
void paint(QPainter &painter, Icon icon, const QRectF &rect, const QColor &color);
} // namespace CardIcons

// What the cards take from the ordering screen.
struct CardContext
{
    QColor cardColor = Qt::white;
    QColor emphasis = QColor(0xFF16A34Au); // quick-add button
    bool highContrast = false;
    bool hybridActive = false;
    Json productBadges = Json::object(); // product id text -> list of {alias, color_hex, quantity}
    int decodeHeight = 220;              // picture decode height in device pixels
};

class ProductListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setProducts(const Json &products); // a JSON list of product maps
    const Json &product(int row) const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    Json _products = Json::array();
};

// The flags a card derives from its product.
struct CardFlags
{
    bool wholesale = false; // precio_mayoreo and cantidad_mayoreo both present and above 0
    bool soldOut = false;   // stock present and at most 0
    bool lowStock = false;  // stock present, above 0 and at most 5
    long long stockUnits = 0;
    long long wholesaleQuantity = 0;
    bool offerPrice = false; // rescate_flash is a map with precio_final
    static CardFlags of(const Json &product);
};

class ProductCardDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ProductCardDelegate(const CardContext *context, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Parts of a card in its cell.
    static QRect pictureBand(const QRect &card);
    static QRect nameBand(const QRect &card);
    static QRect priceBand(const QRect &card);
    static QRect quickAddRect(const QRect &card);
    // The card's texts as painted (for tests).
    static QString nameText(const Json &product);
    // The picture the card asks for (an empty address when it has none),
    // decoded at the height of a picture band of bandHeight device pixels
    // (never above the context's decode height), so a card never scales it.
    static ImageRequest pictureRequest(const Json &product, const CardContext &context, int bandHeight = 0);
    void clearTextCache() { _texts.clear(); }
    const CardContext &context() const { return *_context; }

signals:
    // A card showed a picture that is still loading (the view animates it).
    void loadingShown() const;

private:
    const QPixmap &_frame(const QSize &card, const QRect &picture, qreal dpr) const;
    const QPixmap &_plusButton(qreal dpr) const;

    const CardContext *_context;
    mutable ShrinkText::Cache _texts;
    // The card's frame (its colour, rim and a rounded hole for the picture)
    // and the quick-add button, drawn once per size and look.
    mutable QString _frameKey;
    mutable QPixmap _framePixmap;
    mutable QString _plusKey;
    mutable QPixmap _plusPixmap;
};

class ProductGridView : public QAbstractItemView
{
    Q_OBJECT
public:
    explicit ProductGridView(QWidget *parent = nullptr);

    // Columns, card shape (width over height), outer margins and the space
    // between cards both ways.
    void setGrid(int columns, double aspect, QMargins margins, int spacing);
    // Cards no taller than the grid's visible height (less its margins), so
    // that one whole row always shows on a short window; the shape given
    // to setGrid holds whenever a row fits.
    void setFitOneRow(bool fit);
    int columns() const { return _columns; }
    double aspect() const { return _aspect; }
    QMargins gridMargins() const { return _margins; }

    // A card's rectangle in the viewport, and the card under a viewport point (-1 for none).
    QRect cardRect(int row) const;
    // The picture a card of this row asks for at the grid's card size.
    ImageRequest pictureRequestFor(int row) const;
    // Paints what lies behind the grid (the screen's background) into a
    // rectangle of the viewport; with it set the viewport is opaque, so that
    // scrolling does not repaint the widgets behind it.
    void setBackgroundPainter(std::function<void(QPainter &, const QRect &)> paint);
    int rowAt(const QPoint &viewportPos) const;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    // Repaints the cards whose picture just became ready.
    void onPictureReady(const QString &key);

signals:
    // A tap on a card; quickAdd when it landed on the card's "+" button.
    void cardTapped(int row, bool quickAdd);

protected:
    QModelIndex moveCursor(CursorAction, Qt::KeyboardModifiers) override { return {}; }
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection &) const override { return {}; }
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QSize _cellSize() const;
    double _rowHeight(double cellWidth) const;
    int _contentHeight() const;

    int _columns = 3;
    double _aspect = 0.68;
    QMargins _margins{20, 20, 20, 20};
    int _spacing = 5;
    bool _fitOneRow = false;
    int _pressRow = -1;
    QPoint _pressPos;
    QTimer *_animation = nullptr; // repaints while pictures load or fade in
    bool _animate = false;
    std::function<void(QPainter &, const QRect &)> _background;
};
