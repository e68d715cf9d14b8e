/*
 * Lays out the keys for one of three keyboard types and turns each tap into an edit of a shared
 * TextController. A key's click runs _onKeyPress(), _onBackspace() or _onClear(), which change the
 * text and selection and then report through _changed(). The caps and mode keys leave the text
 * alone: they flip a flag and have _rebuild() replace all rows. The controller keeps the selection
 * within the text, and the edit methods rely on that when they cut and insert.
 */
#include "kiosk_keyboard.h"

#include "kiosk_icons.h"
#include "kiosk_texts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

// The switch has no default, so a compiler can warn when a new type is not handled. A value
// outside the enum gives an empty string.
QString toString(KioskKeyboardType type)
{
    switch (type) {
    case KioskKeyboardType::alphanumeric:
        return QStringLiteral("KioskKeyboardType.alphanumeric");
    case KioskKeyboardType::numeric:
        return QStringLiteral("KioskKeyboardType.numeric");
    case KioskKeyboardType::rut:
        return QStringLiteral("KioskKeyboardType.rut");
    }
    return {};
}

// ---------------------------------------------------------------- controller

TextController::TextController(const QString &text, QObject *parent) : QObject(parent) { setText(text); }

// Moves the caret to the end whatever it was before, so a caller that wants it elsewhere must set
// it afterwards. The signal is sent even if the text is the same.
void TextController::setText(const QString &text)
{
    _text = text;
    _start = _end = int(text.size());
    emit changed();
}

// Any negative end becomes -1 and anything past the text is cut to its length: in a text of four
// characters, (2, 9) becomes (2, 4). Start may be greater than end, so readers have to sort the
// two.
void TextController::setSelection(int start, int end)
{
    const int n = int(_text.size());
    _start = start < 0 ? -1 : qMin(start, n);
    _end = end < 0 ? -1 : qMin(end, n);
    emit changed();
}

// Leaves no valid selection, unlike setText() with an empty string, which leaves a caret at 0. The
// next key press is then appended.
void TextController::clear()
{
    _text.clear();
    _start = _end = -1;
    emit changed();
}

// ---------------------------------------------------------------- keyboard

namespace {
// %1 is the background and %2 the text colour, so each look of a key is made by filling in this
// one template.
const QString kKeyStyle = QStringLiteral(
    "QPushButton { background:%1; color:%2; border:none; border-bottom:2px solid #B8C0CC; border-radius:8px;"
    " font-family:Poppins; font-weight:600; font-size:20px; }"
    "QPushButton:pressed { background:#DDE3EA; border-bottom:0px; }");

// Keys must be separated by exactly one space, as a double space would produce an empty key. The
// text is read as UTF-8 because of the letter ñ.
QStringList split(const char *keys) { return QString::fromUtf8(keys).split(u' '); }
} // namespace

// The controller is neither owned nor checked: it must be valid and outlive the keyboard. The
// first layout shows capital letters, since _capitals starts as true.
KioskKeyboard::KioskKeyboard(TextController *controller, KioskKeyboardType keyboardType, std::function<void()> onChanged,
                             QColor accentColor, QWidget *parent)
    : QWidget(parent), _controller(controller), _keyboardType(keyboardType), _onChanged(std::move(onChanged)),
      _accentColor(accentColor)
{
    setObjectName(QStringLiteral("kioskKeyboard"));
    _rows = new QVBoxLayout(this);
    _rows->setContentsMargins(6, 8, 6, 8);
    _rows->setSpacing(0);
    _rebuild();
}

// Fills a background whose two top corners are rounded with a 16 px radius, while the bottom
// corners stay square.
void KioskKeyboard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    const qreal radius = 16;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    path.quadTo(r.left(), r.top(), r.left() + radius, r.top());
    path.lineTo(r.right() - radius, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + radius);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    p.fillPath(path, QColor(0xEC, 0xEF, 0xF1));
}

// Makes a button without a parent; it gets one when addRow() puts it into a cell. The name becomes
// the object name by which the key can be found.
QPushButton *KioskKeyboard::_key(const QString &label, const QString &name, std::function<void()> action)
{
    // A button's text treats "&" as the mark of a shortcut letter; the "&"
    // key must show the character itself.
    auto *b = new QPushButton(QString(label).replace(u'&', QStringLiteral("&&")));
    b->setObjectName(name);
    b->setFixedHeight(54);
    b->setFocusPolicy(Qt::NoFocus);
    // The label's width is ignored, so a long text cannot widen its key; only the weights passed
    // to addRow() divide the row.
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    b->setStyleSheet(kKeyStyle.arg(QStringLiteral("white"), QStringLiteral("#1F2937")));
    connect(b, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    return b;
}

// Runs once from the constructor and again whenever the caps or mode key flips its flag. Layout
// and colours follow from _keyboardType, _symbols and _capitals alone, so a change to one of these
// shows only after a call to this method.
void KioskKeyboard::_rebuild()
{
    // Rows are rebuilt whole when a flag changes; the old ones go later,
    // since the key that changed the flag is still running its click.
    while (QLayoutItem *item = _rows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr); // out of the tree now, deleted once its click is over
            w->deleteLater();
        }
        // takeAt() hands the item over to the caller. Deleting it does not delete the widget it
        // pointed to.
        delete item;
    }
    // Each key sits in a cell with a 3 px margin, and the cells share the row by weight: weights
    // 2, 5 and 2 in a 450 px row give 100, 250 and 100 px. The gaps come from these margins, so
    // all spacings are zero.
    auto addRow = [this](const QList<QPair<QPushButton *, int>> &keys) {
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        for (const auto &[button, weight] : keys) {
            auto *cell = new QWidget;
            auto *cl = new QHBoxLayout(cell);
            cl->setContentsMargins(3, 3, 3, 3);
            cl->addWidget(button);
            cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            h->addWidget(cell, weight);
        }
        _rows->addWidget(row);
    };
    // The same string is the label, the end of the object name and the text typed. It is captured
    // by value because the click comes long after this method has returned.
    auto textKey = [this](const QString &t) {
        return qMakePair(_key(t, QStringLiteral("key_") + t, [this, t] { _onKeyPress(t); }), 1);
    };
    // The symbol keys draw their own icons: no font is needed for them.
    auto withIcon = [](QPushButton *b, KioskIcons::Kind kind, const QColor &colour) {
        b->setIcon(KioskIcons::icon(kind, colour, 26));
        b->setIconSize(QSize(26, 26));
    };
    auto backspace = [this, withIcon](int weight) {
        QPushButton *b = _key(QString(), QStringLiteral("key_backspace"), [this] { _onBackspace(); });
        b->setStyleSheet(kKeyStyle.arg(QStringLiteral("#FFEBEE"), QStringLiteral("#C62828")));
        withIcon(b, KioskIcons::Kind::Backspace, QColor(0xC6, 0x28, 0x28));
        return qMakePair(b, weight);
    };
    auto clearKey = [this](const QString &label, int weight, bool red) {
        QPushButton *b = _key(label, QStringLiteral("key_clear"), [this] { _onClear(); });
        if (red)
            b->setStyleSheet(kKeyStyle.arg(QStringLiteral("#FFEBEE"), QStringLiteral("#D32F2F")));
        return qMakePair(b, weight);
    };

    if (_keyboardType == KioskKeyboardType::alphanumeric) {
        QStringList r1, r2, r3;
        // Symbols take precedence over capitals. _capitals is kept meanwhile, so going back to
        // letters restores their case unless the caps key was tapped in between.
        if (_symbols) {
            r1 = split("1 2 3 4 5 6 7 8 9 0");
            r2 = split("@ # $ % & * - + ( )");
            r3 = split("! ? / : ; , .");
        } else if (_capitals) {
            r1 = split("Q W E R T Y U I O P");
            r2 = split("A S D F G H J K L Ñ");
            r3 = split("Z X C V B N M");
        } else {
            r1 = split("q w e r t y u i o p");
            r2 = split("a s d f g h j k l ñ");
            r3 = split("z x c v b n m");
        }
        QList<QPair<QPushButton *, int>> row;
        for (const QString &t : r1)
            row << textKey(t);
        addRow(row);
        row.clear();
        for (const QString &t : r2)
            row << textKey(t);
        addRow(row);
        row.clear();
        // This acts as a lock: typing a letter does not reset it, only another tap does.
        QPushButton *caps = _key(QString(), QStringLiteral("key_caps"), [this] {
            _capitals = !_capitals;
            _rebuild();
        });
        if (_capitals) {
            QColor tint = _accentColor;
            tint.setAlphaF(0.15);
            // The HexArgb form is needed to keep the 15 % opacity, as the plain name() leaves
            // alpha out.
            caps->setStyleSheet(kKeyStyle.arg(tint.name(QColor::HexArgb), _accentColor.name()));
            withIcon(caps, KioskIcons::Kind::CapsLock, _accentColor);
        } else {
            caps->setStyleSheet(kKeyStyle.arg(QStringLiteral("#CFD8DC"), QStringLiteral("#37474F")));
            withIcon(caps, KioskIcons::Kind::Shift, QColor(0x37, 0x47, 0x4F));
        }
        row << qMakePair(caps, 1);
        for (const QString &t : r3)
            row << textKey(t);
        row << backspace(1);
        addRow(row);
        row.clear();
        // The label names the set the key leads to, not the one on screen.
        row << qMakePair(_key(_symbols ? QStringLiteral("ABC") : QStringLiteral("?123"), QStringLiteral("key_mode"), [this] {
                             _symbols = !_symbols;
                             _rebuild();
                         }),
                         2);
        QPushButton *space = _key(QStringLiteral(" ") + kioskTr("espacio"), QStringLiteral("key_space"),
                                  [this] { _onKeyPress(QStringLiteral(" ")); });
        withIcon(space, KioskIcons::Kind::SpaceBar, QColor(0x1F, 0x29, 0x37));
        row << qMakePair(space, 5);
        row << clearKey(kioskTr("limpiar"), 2, false);
        addRow(row);
        return;
    }

    // Both number layouts share these three rows and differ only in what follows.
    for (const char *keys : {"1 2 3", "4 5 6", "7 8 9"}) {
        QList<QPair<QPushButton *, int>> row;
        for (const QString &t : split(keys))
            row << textKey(t);
        addRow(row);
    }
    if (_keyboardType == KioskKeyboardType::numeric) {
        addRow({clearKey(QStringLiteral("C"), 1, true), textKey(QStringLiteral("0")), backspace(1)});
    } else {
        // The RUT layout adds K and the hyphen to the digits. Its clear key has weight 2, so the
        // last row still lines up with the three columns above.
        addRow({textKey(QStringLiteral("K")), textKey(QStringLiteral("0")), backspace(1)});
        addRow({textKey(QStringLiteral("-")), clearKey(kioskTr("borrar_todo"), 2, true)});
    }
}

void KioskKeyboard::_changed()
{
    if (_onChanged)
        _onChanged();
}

// Replaces the selection, or inserts at the caret when both ends are equal. With "abcd" and 1 to 3
// selected, "x" gives "axd" with the caret at 2. Without a valid selection the text is appended.
void KioskKeyboard::_onKeyPress(const QString &text)
{
    QString t = _controller->text();
    if (_controller->hasValidSelection()) {
        const int a = qMin(_controller->selectionStart(), _controller->selectionEnd());
        const int b = qMax(_controller->selectionStart(), _controller->selectionEnd());
        t.replace(a, b - a, text);
        _controller->setText(t);
        // Has to follow setText(), which has just moved the caret to the end.
        _controller->setCaret(a + int(text.size()));
    } else {
        _controller->setText(t + text);
    }
    _changed();
}

// On empty text it returns without reporting a change. With a caret it removes the character
// before it: "abc" with the caret at 2 becomes "ac" with the caret at 1. A selection is removed
// whole, and without a valid one the last character goes.
void KioskKeyboard::_onBackspace()
{
    QString t = _controller->text();
    if (t.isEmpty())
        return;
    const int s = _controller->selectionStart();
    const int e = _controller->selectionEnd();
    if (!_controller->hasValidSelection() || s == e) {
        const int pos = _controller->hasValidSelection() ? s : int(t.size());
        // At position 0 there is nothing to remove, but the callback below still runs.
        if (pos > 0) {
            t.remove(pos - 1, 1);
            _controller->setText(t);
            _controller->setCaret(pos - 1);
        }
    } else {
        const int a = qMin(s, e);
        const int b = qMax(s, e);
        t.remove(a, b - a);
        _controller->setText(t);
        _controller->setCaret(a);
    }
    _changed();
}

void KioskKeyboard::_onClear()
{
    _controller->clear();
    _changed();
}
