#pragma once
// The pieces the product screen and the line editor are built from: the white
// card, the product picture, labels cut after a number of lines, a wrapping
// row of buttons, the variant and option buttons, the note field with its
// on-screen keyboard and the quantity control.
#include <QAbstractButton>
#include <QCoroTask>
#include <QLayout>
#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "platform/json_utils.h"
#include "platform/network_image.h"

class CambioOptionsDialog;
class ProductSelection;

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class QVariantAnimation;
class KioskKeyboard;
class TextController;

namespace ProductParts {

enum class Icon { Category, CheckCircle, Bolt, FastFood, Minus, Plus };
QPixmap iconPixmap(Icon icon, const QColor &color, int size);

// A font of a family at a pixel size.
QFont pixelFont(const QString &family, int px, bool bold = false);
QFont pixelFont(int px, bool bold = false);
// Sets a label's text colour.
void setInk(QWidget *widget, const QColor &color);

// A button painted in code: a rounded fill (darker while pressed), an optional
// frame, its text or icon centred. Cheaper to build and paint than a styled
// button, which matters on screens that open with a tap.
class FlatButton : public QPushButton
{
    Q_OBJECT
public:
    struct Look
    {
        QColor fill = Qt::transparent;
        QColor frame = Qt::transparent;
        qreal frameWidth = 0;
        qreal radius = 5;
        QColor ink = Qt::black;
        QMargins padding {16, 10, 16, 10};
    };
    explicit FlatButton(const QString &text, const Look &look, QWidget *parent = nullptr);
    void setLook(const Look &look);
    const Look &look() const { return _look; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look _look;
};

// The white card (corner radius 10, soft shadow below) holding a scrolling
// column; content() is the column's widget, its layout has a margin of 20.
// An optional footer stays pinned inside the card under the scrolling part:
// when the column is taller than the card can be, the column scrolls and the
// footer stays in view, and a fade along the scrolling part's lower edge
// shows that more lies below.
class ScrollCard : public QWidget
{
    Q_OBJECT
public:
    explicit ScrollCard(QWidget *parent = nullptr);
    QWidget *content() const { return _content; }
    QVBoxLayout *column() const { return _column; }
    QScrollArea *scrollArea() const { return _scroll; }
    // The pinned footer's layout (20 at the sides and below, 10 above, as
    // the column would have it); made on first use.
    QVBoxLayout *footer();
    // The fade over the scrolling part's lower edge, shown while more lies
    // below.
    QWidget *scrollHint() const { return _hint; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _placeHint();
    QVBoxLayout *_outer;
    QScrollArea *_scroll;
    QWidget *_content;
    QVBoxLayout *_column;
    QWidget *_footer = nullptr;
    QWidget *_hint = nullptr;
};

// A label that wraps over at most maxLines lines and ends the last one with
// an ellipsis when the text does not fit.
class ElidedLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ElidedLabel(int maxLines, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return _text; }
    void setColor(const QColor &color);
    void setAlignment(Qt::Alignment alignment);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines as painted at the current width (for tests).
    QStringList visibleLines() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QStringList _layoutLines(int width) const;
    QString _text;
    int _maxLines;
    QColor _color = Qt::black;
    Qt::Alignment _alignment = Qt::AlignLeft | Qt::AlignTop;
};

// Items left to right, wrapping onto new rows.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget *parent = nullptr, int hSpacing = 8, int vSpacing = 8);
    ~FlowLayout() override;
    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int _doLayout(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> _items;
    int _hSpacing;
    int _vSpacing;
};

// The product picture in a 400 x 400 box: a small progress ring while it
// loads, the picture fading in over 120 ms, the category icon when there is
// no picture or it cannot be had. It comes through the shared picture cache,
// as the ordering grid's do: downloaded within bounds to the disk, checked
// and decoded at the box's height off the UI thread.
class ProductPicture : public QWidget
{
    Q_OBJECT
public:
    enum class State { None, Loading, Shown, Failed };

    explicit ProductPicture(int side = 400, QWidget *parent = nullptr);
    // Loads the picture at url; an empty url shows the category icon.
    void load(const QUrl &url);
    // The progress ring alone, for a screen still reading what it shows.
    void showLoading() { _setState(State::Loading); }
    State state() const { return _state; }
    QSize sizeHint() const override { return {_side, _side}; }

signals:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _onReady(const QString &key);
    void _show(const QPixmap &picture);
    void _setState(State state);
    int _side;
    State _state = State::None;
    ImageRequest _request; // the picture loading or shown
    QPixmap _pixmap;
    qreal _opacity = 1;
    int _spin = 0;
    QTimer *_spinner = nullptr;
    QVariantAnimation *_fade = nullptr;
};

// A variant button: a radio mark and "name - $ price"; green when chosen.
class VariantButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit VariantButton(const QString &text, QWidget *parent = nullptr);
    void setChosen(bool chosen);
    bool isChosen() const { return _chosen; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _chosen = false;
};

// An option-group button: the group's name and what is chosen in it.
QPushButton *optionButton(const QString &text);

// The outlined note field: a label on its frame, the note at text size 26
// over at most `lines` lines, the count typed against maxLength below it. A
// tap opens the on-screen keyboard under it; the keyboard's "cerrar" closes
// it. Keys beyond maxLength characters are refused.
class NoteField : public QWidget
{
    Q_OBJECT
public:
    NoteField(const QString &label, int maxLength, int lines, QColor accent, QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &text);
    bool isKeyboardOpen() const;
    void setKeyboardOpen(bool open);
    // The on-screen keyboard; built the first time it opens.
    KioskKeyboard *keyboard() const { return _keyboard; }
    QWidget *display() const { return _display; }
    int maxLength() const { return _maxLength; }

signals:
    void textEdited(const QString &text);
    void keyboardToggled(bool open);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _buildKeyboard();
    void _onKeyboardChange();
    void _redraw();
    int _maxLength;
    QColor _accent;
    TextController *_controller;
    QString _accepted; // the text as it stood after the last accepted key
    int _acceptedStart = -1;
    int _acceptedEnd = -1;
    QWidget *_display;
    QLabel *_counter;
    QWidget *_keyboardBox = nullptr;
    KioskKeyboard *_keyboard = nullptr;
};

// The variant section: "Variaciones: " (with "(Obligatorio seleccionar una)"
// while none is chosen) over one button per variant that has a name and a
// price. onTap gets the variant's name.
class VariantSection : public QWidget
{
    Q_OBJECT
public:
    VariantSection(const Json &variants, std::function<void(const QString &)> onTap, QWidget *parent = nullptr);
    void refresh(const ProductSelection &selection);
    QList<VariantButton *> buttons() const;
    QLabel *requiredLabel() const { return _required; }

private:
    QLabel *_required;
    QList<QPair<QString, VariantButton *>> _buttons;
};

// The option section: "Opciones: " over one button per option group (each
// key but "Tipo" of each group map). onTap gets the group's name, its option
// list (empty when the key holds no list) and a copy of its group map.
//
// A product may come with thousands of groups: the first kButtonsAtOnce
// buttons are made at once, the rest kButtonsAtOnce at a time on later turns
// of the event loop, so the screen shows and answers taps while they come.
class OptionSection : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kButtonsAtOnce = 60;
    using Tap = std::function<void(const QString &, const Json &, const Json &)>;
    OptionSection(const Json &optionGroups, Tap onTap, QWidget *parent = nullptr);
    // Labels every button from the selection, and the buttons still to come
    // as they are made (the selection must outlive the section).
    void refresh(const ProductSelection &selection);
    QList<QPushButton *> buttons() const;
    // Every group has its button.
    bool isComplete() const { return _nextGroup >= _groups.size(); }

signals:
    void completed();

private:
    void _addButtons(int count);

    Json _groups = Json::array(); // the group maps, in order
    Tap _onTap;
    FlowLayout *_flow = nullptr;
    size_t _nextGroup = 0; // the first group without its buttons
    const ProductSelection *_selection = nullptr;
    QList<QPair<QString, QPushButton *>> _buttons;
};

// The return button: `label` in Staatliches 26, white on grey, 60 high.
QPushButton *backButton(const QString &label);
// The add (or update) button; styleActionButton gives it its look and text.
QPushButton *actionButton();
// The add (or update) button, 60 high; grey with "SELECCIONA UNA VARIANTE"
// while a required variant is missing, else in the emphasis colour.
void styleActionButton(QPushButton *button, bool variantMissing, const QColor &emphasis, const QString &label);

// "−", the quantity, "+".
class QuantityControl : public QWidget
{
    Q_OBJECT
public:
    explicit QuantityControl(QWidget *parent = nullptr);
    void setQuantity(long long quantity);
    QPushButton *minus() const { return _minus; }
    QPushButton *plus() const { return _plus; }
    QLabel *label() const { return _label; }

private:
    QPushButton *_minus;
    QPushButton *_plus;
    QLabel *_label;
};

// The text size of the notice that asks for a variant (the theme's dark red).
inline constexpr int kVariantNoticeTextPx = 20;
// "Por favor, selecciona una variante antes de agregar al pedido.", dark red,
// text size 20, for 3 s.
void showVariantRequiredNotice();

// The quantity steps of the product screen and the line editor: step +1 or
// -1 on the selection's quantity. One less stops at one; one more stops at a
// flash offer's units (flash is the offer's "rescate_flash"), counting
// unitsInCart() units the cart already holds elsewhere, and says so in a
// notice. True when the quantity changed.
bool stepQuantity(ProductSelection &selection, int step, const Json &flash = Json(),
                  const std::function<long long()> &unitsInCart = {});

// What the product screen's and the line editor's note field and bottom row
// differ in.
struct OrderControlsSpec
{
    // The screen whose return button goes back (when it is the one in front).
    QWidget *screen = nullptr;
    QString noteLabel;
    int noteMaxLength = 46;
    int noteLines = 2;
    // The focused note's frame, its keyboard, and the ready action button.
    QColor emphasis;
    QString backName; // object names, for tests
    QString backLabel;
    QString actionName;
    // The action button's label once nothing is missing.
    QString actionLabel;
    // Run with the screen as context: nothing runs once it is gone.
    std::function<void(const QString &)> onNoteEdited;
    std::function<void()> onMinus;
    std::function<void()> onPlus;
    std::function<void()> onAction;
};

// The note field at the end of a card's column and, pinned in its footer,
// the bottom row: the return button (half the free width), the quantity
// control and the add or update button (the other half), 20 apart.
class OrderControls
{
public:
    OrderControls(ScrollCard *card, OrderControlsSpec spec);
    NoteField *note() const { return _note; }
    QPushButton *back() const { return _back; }
    QuantityControl *quantity() const { return _quantity; }
    QPushButton *action() const { return _action; }
    // Shows the quantity and the action button's look for the choices.
    void refresh(long long quantity, bool variantMissing);

private:
    QColor _emphasis;
    QString _actionLabel;
    NoteField *_note;
    QPushButton *_back;
    QuantityControl *_quantity;
    QPushButton *_action;
    int _look = -1; // 0: a variant is missing, 1: ready
};

// Opens the option picker for one group of the selection, unless one is
// already open. A pick or a clear goes into the selection and refresh() runs;
// a single choice (and a clear) closes the picker at once, a multiple-choice
// picker closes itself when it applies. Nothing reaches the selection once
// owner (the screen holding it) is gone. Returns the picker, or null when one
// was open already.
CambioOptionsDialog *presentCambioPicker(QObject *owner, ProductSelection *selection,
    QPointer<CambioOptionsDialog> &current, const QString &groupName, const Json &options, const Json &groupDef,
    std::function<void()> refresh);

} // namespace ProductParts
