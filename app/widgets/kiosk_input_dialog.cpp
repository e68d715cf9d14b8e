/*
 * Builds a modal text prompt and hands its result back to a coroutine. show() creates the view,
 * places it in a ModalOverlay, fits it to the window and waits for the overlay to finish. Inside
 * the view, keys edit the TextController and the keyboard's callback runs _redraw(), which brings
 * the display, the clear button and the confirm button in line with the text. The view only emits
 * confirmed or cancelled; show() turns these into the overlay's done() or dismiss().
 */
#include "kiosk_input_dialog.h"

#include "dialog_card.h"
#include "kiosk_icons.h"
#include "kiosk_texts.h"
#include "touch_scroll.h"
#include "platform/navigator.h"
#include "utils/rut_validator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// A QPointer turns null by itself when the view is destroyed, so it needs no reset when a dialog
// ends. A later show() simply overwrites it.
QPointer<KioskInputDialogView> g_current;
}

// The controller is created first, already holding initialValue, because the keyboard and the
// closing _redraw() both depend on it. As a child of the view it lives as long as the keyboard
// that edits it.
KioskInputDialogView::KioskInputDialogView(const QString &hint, QColor accentColor, const QString &subtitle,
                                           const QString &title, const QString &initialValue, bool isPassword,
                                           KioskKeyboardType keyboardType)
    : _controller(new TextController(initialValue, this)), _hint(hint), _accent(accentColor), _isPassword(isPassword),
      _keyboardType(keyboardType)
{
    DialogCard::styleBox(this, QStringLiteral("kioskInputDialog"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // All content sits in a scroll area, so the buttons at the bottom can still be reached when
    // show() has to make the view shorter than its content.
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background:transparent; }"));
    auto *body = new QWidget;
    _body = body;
    body->setObjectName(QStringLiteral("inputBody"));
    body->setStyleSheet(QStringLiteral("#inputBody { background:transparent; }"));
    scroll->setWidget(body);
    // The scroll area, its viewport and the body all stay transparent, so that the box behind them
    // shows through.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(22, 18, 22, 18);
    col->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *t = new QLabel(title);
    t->setObjectName(QStringLiteral("inputTitle"));
    t->setWordWrap(true);
    t->setStyleSheet(QStringLiteral("font-size:20px; font-weight:700; color:#111827;"));
    auto *s = new QLabel(subtitle);
    s->setObjectName(QStringLiteral("inputSubtitle"));
    s->setWordWrap(true);
    s->setStyleSheet(QStringLiteral("font-size:13px; color:#757575;"));
    texts->addWidget(t);
    texts->addWidget(s);
    header->addLayout(texts, 1);
    auto *close = new QPushButton;
    close->setObjectName(QStringLiteral("inputClose"));
    close->setIcon(KioskIcons::icon(KioskIcons::Kind::Close, QColor(0x47, 0x55, 0x69), 22));
    close->setIconSize(QSize(22, 22));
    close->setFixedSize(40, 40);
    close->setFocusPolicy(Qt::NoFocus);
    close->setStyleSheet(QStringLiteral("QPushButton { border:none; font-size:20px; color:#475569; background:transparent; }"));
    header->addWidget(close, 0, Qt::AlignTop);
    col->addLayout(header);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color:#E5E7EB;"));
    col->addWidget(divider);

    auto *displayBox = new QWidget;
    displayBox->setObjectName(QStringLiteral("inputDisplayBox"));
    displayBox->setAttribute(Qt::WA_StyledBackground);
    displayBox->setStyleSheet(QStringLiteral("#inputDisplayBox { background:#F5F5F5; border:2px solid %1; border-radius:10px; }")
                                  .arg(_accent.name()));
    displayBox->setFixedHeight(64);
    auto *dl = new QHBoxLayout(displayBox);
    dl->setContentsMargins(16, 8, 10, 8);
    _display = new QLabel;
    _display->setObjectName(QStringLiteral("inputDisplay"));
    // Without this the label would guess the format, and a hint or value that looks like markup
    // would be rendered instead of shown as typed.
    _display->setTextFormat(Qt::PlainText);
    dl->addWidget(_display, 1);
    _clear = new QPushButton;
    _clear->setObjectName(QStringLiteral("inputClear"));
    _clear->setIcon(KioskIcons::icon(KioskIcons::Kind::Close, Qt::white, 16));
    _clear->setIconSize(QSize(16, 16));
    _clear->setFixedSize(30, 30);
    _clear->setFocusPolicy(Qt::NoFocus);
    _clear->setStyleSheet(QStringLiteral("QPushButton { border:none; border-radius:15px; background:#BDBDBD; color:white; font-size:14px; }"));
    dl->addWidget(_clear);
    col->addWidget(displayBox);

    if (_keyboardType == KioskKeyboardType::rut) {
        auto *note = new QLabel(QStringLiteral("ℹ  Formato DTE: 11111111-1 (sin puntos, con guión)"));
        note->setObjectName(QStringLiteral("inputRutNote"));
        note->setStyleSheet(QStringLiteral("font-size:12px; font-style:italic; color:#757575; margin-top:-6px;"));
        col->addWidget(note);
    }

    // The callback uses _display, _clear and _confirm, and _confirm does not exist yet. This works
    // because the keyboard's constructor never calls it; only key presses do.
    _keyboard = new KioskKeyboard(_controller, _keyboardType, [this] { _redraw(); }, _accent);
    // Keeps the keyboard at the height its rows ask for instead of letting it stretch with the
    // column.
    _keyboard->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    col->addWidget(_keyboard);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(14);
    auto *cancel = new QPushButton(kioskTr("cancelar"));
    cancel->setObjectName(QStringLiteral("inputCancel"));
    cancel->setMinimumHeight(52);
    cancel->setFocusPolicy(Qt::NoFocus);
    cancel->setStyleSheet(QStringLiteral("QPushButton { background:white; color:#334155; border:1.5px solid #CBD5E1; border-radius:12px;"
                                         " font-family:Poppins; font-size:16px; font-weight:600; }"));
    _confirm = new QPushButton(kioskTr("confirmar"));
    _confirm->setObjectName(QStringLiteral("inputConfirm"));
    _confirm->setMinimumHeight(52);
    _confirm->setFocusPolicy(Qt::NoFocus);
    _confirm->setStyleSheet(QStringLiteral("QPushButton { background:%1; color:white; border:none; border-radius:12px;"
                                           " font-family:Poppins; font-size:16px; font-weight:700; }"
                                           " QPushButton:disabled { background:#CFD8DC; color:#F5F5F5; }")
                                .arg(_accent.name()));
    buttons->addWidget(cancel, 1);
    buttons->addWidget(_confirm, 2);
    col->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &KioskInputDialogView::cancelled);
    connect(cancel, &QPushButton::clicked, this, &KioskInputDialogView::cancelled);
    // The keyboard's callback runs only for its own keys, so this button has to redraw by itself
    // after changing the text.
    connect(_clear, &QPushButton::clicked, this, [this] {
        _controller->clear();
        _redraw();
    });
    // Checked again here because the button's enabled state is only as fresh as the last
    // _redraw(). Text set directly through controller() does not trigger one.
    connect(_confirm, &QPushButton::clicked, this, [this] {
        if (canConfirm())
            emit confirmed(confirmedValue());
    });
    // Puts the first state on screen: the initial value or the hint, and the matching state of
    // both buttons.
    _redraw();
}

// Title and subtitle wrap, so the height depends on the width. The result is the largest of the
// height for that width, the size hint and the minimum size, plus 12 px of slack: 540, 520 and 480
// would give 552.
int KioskInputDialogView::contentHeight(int width) const
{
    QLayout *l = _body->layout();
    // Brings the layout up to date first, so that the sizes read below are current.
    l->activate();
    const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
    return std::max({h, l->totalSizeHint().height(), l->totalMinimumSize().height()}) + 12;
}

QString KioskInputDialogView::displayText() const { return _display->text(); }

// Text made only of spaces counts as empty here, although the display and the clear button treat
// it as text.
bool KioskInputDialogView::canConfirm() const { return !_controller->text().trimmed().isEmpty(); }

// The trim applies to passwords too: " abc " is given back as "abc". Only the RUT type is
// reformatted, and only here, so the display keeps showing what was typed.
QString KioskInputDialogView::confirmedValue() const
{
    const QString trimmed = _controller->text().trimmed();
    return _keyboardType == KioskKeyboardType::rut ? RutValidator::formatDte(trimmed) : trimmed;
}

// Must run after every change of the text, as nothing here listens to the controller's changed
// signal. A single space gives a display without the hint, a visible clear button and a disabled
// confirm button.
void KioskInputDialogView::_redraw()
{
    const QString text = _controller->text();
    const bool empty = text.isEmpty();
    const QString colour = empty ? QStringLiteral("#BDBDBD") : QStringLiteral("rgba(0,0,0,222)");
    if (_isPassword) {
        // A password prompt never shows its hint, and each character is one bullet.
        _display->setText(QString(text.size(), QChar(0x2022)));
        _display->setStyleSheet(QStringLiteral("font-size:26px; letter-spacing:4px; color:%1; background:transparent;").arg(colour));
    } else {
        _display->setText(empty ? _hint : text);
        _display->setStyleSheet(QStringLiteral("font-size:20px; letter-spacing:0.5px; color:%1; background:transparent;").arg(colour));
    }
    _clear->setVisible(!empty);
    _confirm->setEnabled(canConfirm());
}

// The texts and the colour are taken by value because a coroutine outlives the call that starts
// it: a reference to a caller's temporary could dangle once the coroutine is suspended.
QCoro::Task<std::optional<QString>> KioskInputDialog::show(QWidget *context, QString hint, QColor accentColor,
                                                           QString subtitle, QString title, QString initialValue,
                                                           bool isPassword, KioskKeyboardType keyboardType)
{
    Q_UNUSED(context);
    auto *view = new KioskInputDialogView(hint, accentColor, subtitle, title, initialValue, isPassword, keyboardType);
    auto *overlay = new ModalOverlay(view, /*dismissible=*/false);
    // 24 px from the window's edges, at most 580 px wide.
    if (QWidget *layer = overlay->parentWidget()) {
        // The width is fixed before the height is measured, since wrapping depends on it. A 1080
        // px layer gives 580, a 480 px one gives 432, and a 300 px one gives the minimum of 280.
        view->setFixedWidth(qMin(580, qMax(280, layer->width() - 48)));
        const int wanted = view->contentHeight(view->width());
        const int room = qMax(200, layer->height() - 48);
        // If 700 px are wanted, an 800 px high layer leaves 752, so the view gets 700 and no
        // scrolling. A 600 px layer leaves 552, so the view gets 552 and scrolls.
        view->setFixedHeight(qMin(wanted, room));
        // Scrolls only on a screen too short for it.
        // Scrolled by finger only then: the keys answer at once while nothing
        // scrolls, rather than after a scroller's wait to tell tap from drag.
        if (auto *scroll = view->findChild<QScrollArea *>()) {
            scroll->setVerticalScrollBarPolicy(wanted <= room ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
            if (wanted > room)
                TouchScroll::enable(scroll);
        }
    } else {
        // Without a layer there is no height to fit into, so the view takes its full content
        // height at the maximum width.
        view->setFixedWidth(580);
        view->setFixedHeight(view->contentHeight(580));
    }
    QPointer<ModalOverlay> guard(overlay);
    // The overlay is the context object of both connections, so they end with it and the captured
    // pointer is not used after it is gone.
    QObject::connect(view, &KioskInputDialogView::confirmed, overlay, [overlay](const QString &v) { overlay->done(v); });
    QObject::connect(view, &KioskInputDialogView::cancelled, overlay, [overlay] { overlay->dismiss(); });
    // Set before the wait below, so that current() finds the view while the dialog is open.
    g_current = view;
    // The coroutine is suspended here until the overlay finishes. The code after it reads only r,
    // so it does not depend on the view or the overlay still existing.
    const std::optional<QVariant> r = co_await overlay->exec();
    if (r)
        co_return r->toString();
    co_return std::nullopt;
}

KioskInputDialogView *KioskInputDialog::current() { return g_current.data(); }
