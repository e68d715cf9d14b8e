#include "navigator.h"

#include "late_taps.h"
#include "widgets/kiosk_fonts.h"
#include "widgets/kiosk_theme.h"
#include "widgets/touch_input.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QStyleHints>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace {
QPointer<Navigator> g_navigator;
QList<QPointer<ModalOverlay>> g_overlays;

// The bottom notice: a label that lets every tap through to what is under it.
class NoticeBar : public QLabel
{
public:
    explicit NoticeBar(QWidget *navigator) : QLabel(navigator)
    {
        setObjectName(QStringLiteral("notice"));
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { finish(); });
        hide();
    }

    void present(const QString &text, const QColor &colour, int milliseconds, int textPx)
    {
        _colour = colour;
        _duration = milliseconds;
        _textPx = textPx;
        setStyleSheet(QStringLiteral("QLabel#notice { background:%1; color:white; font-size:%2px; padding:14px 20px;"
                                     " border-radius:10px; }")
                          .arg(colour.name(QColor::HexArgb))
                          .arg(textPx));
        setText(text);
        place();
        show();
        raise();
        _timer.start(qMax(0, milliseconds));
    }

    void finish()
    {
        _timer.stop();
        hide();
        clear();
    }

    // Centred at the bottom of the window, at most 900 wide.
    void place()
    {
        const QWidget *nav = parentWidget();
        setFixedWidth(qMax(qMin(nav->width() - 40, 900), 200));
        adjustSize();
        move((nav->width() - width()) / 2, nav->height() - height() - 24);
    }

    QColor colour() const { return _colour; }
    int duration() const { return _duration; }
    int textPx() const { return _textPx; }

private:
    QTimer _timer;
    QColor _colour;
    int _duration = 0;
    int _textPx = Notices::kDefaultTextPx;
};

// The navigator's notice, if it has one yet (found by name and type: other
// labels may live on the navigator too).
NoticeBar *noticeOf(const QWidget *navigator)
{
    if (navigator)
        for (QLabel *label : navigator->findChildren<QLabel *>(QStringLiteral("notice"), Qt::FindDirectChildrenOnly))
            if (auto *notice = dynamic_cast<NoticeBar *>(label))
                return notice;
    return nullptr;
}

// A tap belongs to the surface (the top screen, or the topmost open overlay)
// that saw its press. Buttons that act on press, screens replaced by a
// click, dialogs that open on a release: each of them puts a new surface
// under a finger that is still down, or under the second tap of a double tap
// already on its way. Without this the new surface takes that release or
// that second tap as its own (a release opening the dine-in dialog over the
// welcome video, a second tap closing the dialog it just opened, "Volver"
// pressed on the screen beneath a cancelled payment).
//
// It watches the window's own mouse events, before the window hands them to
// a widget, so one decision holds for every screen and no screen's filter
// sees a swallowed event. Touches reach the widgets as mouse events made
// from them, so they pass here too. Times are the events' own timestamps.
//
// Before that, a tap that waited in the queue past the limit (the UI thread
// held) is dropped whole, press, moves and release (see LateTaps), and each
// stall's dropped taps are logged once: when the next tap is acted on, or
// after the limit's length without another late one.
class TapOwnership : public QObject
{
public:
    explicit TapOwnership(Navigator *navigator) : QObject(navigator), _navigator(navigator)
    {
        _stallReport.setSingleShot(true);
        _stallReport.setInterval(int(LateTaps::kLimitMs));
        QObject::connect(&_stallReport, &QTimer::timeout, this, [this] { _reportStall(); });
        qApp->installEventFilter(this);
    }
    ~TapOwnership() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        bool touch = false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            break;
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            touch = true;
            break;
        default:
            return false;
        }
        if (!watched->isWindowType() || !_navigator || !_navigator->isVisible()
            || static_cast<QWindow *>(watched) != _navigator->window()->windowHandle())
            return false;
        if (_late(static_cast<const QPointerEvent *>(event)))
            return true;
        if (touch)
            return false; // the mouse events made from it come here too
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        const ulong at = mouse->timestamp();
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            if (mouse->buttons() != mouse->button())
                return _swallowing; // another button of a press under way
            QWidget *surface = _surface();
            // The second tap of a double tap whose first tap ended on a
            // surface that is no longer the one in front.
            const bool restOfDoubleTap = _tapped && surface != _lastTapSurface
                && at - _lastReleaseAt < ulong(qMax(0, QGuiApplication::styleHints()->mouseDoubleClickInterval()));
            _swallowing = restOfDoubleTap;
            _pressSurface = restOfDoubleTap ? nullptr : surface;
            _pressAt = mouse->position().toPoint();
            // With no screen yet there is nothing to guard.
            _tracking = !restOfDoubleTap && surface;
            return _swallowing;
        }
        case QEvent::MouseButtonDblClick:
            return _swallowing || _lostSurface();
        case QEvent::MouseMove:
            // A finger dragging on a surface that did not see it go down.
            return mouse->buttons() != Qt::NoButton && (_swallowing || _lostSurface());
        case QEvent::MouseButtonRelease: {
            if (mouse->buttons() != Qt::NoButton)
                return _swallowing;
            const bool swallow = _swallowing || _lostSurface();
            const QPointer<QWidget> pressSurface = _pressSurface;
            // A swallowed second tap keeps counting from the surface of the
            // first, so a third quick tap is the same gesture.
            if (!_swallowing)
                _lastTapSurface = _pressSurface;
            _lastReleaseAt = at;
            _tapped = true;
            _swallowing = false;
            _tracking = false;
            _pressSurface = nullptr;
            if (swallow) {
                qDebug() << "[Navigator] Toque ignorado: empezó en otra pantalla";
                _releaseButtonUnder(pressSurface);
            }
            return swallow;
        }
        default:
            return false;
        }
    }

private:
    // Whether the event belongs to a tap that waited too long.
    bool _late(const QPointerEvent *event)
    {
        using Pointer = LateTaps::Pointer;
        const ulong at = event->timestamp();
        if (event->isSinglePointEvent()) {
            const auto *mouse = static_cast<const QMouseEvent *>(event);
            const bool fromTouch = mouse->device() && mouse->device()->type() == QInputDevice::DeviceType::TouchScreen;
            const Pointer pointer = fromTouch ? Pointer::TouchAsMouse : Pointer::Mouse;
            if (event->type() == QEvent::MouseButtonPress && mouse->buttons() == mouse->button())
                return _judgePress(pointer, at);
            const bool ends = event->type() == QEvent::MouseButtonRelease && mouse->buttons() == Qt::NoButton;
            return _lateTaps.follow(pointer, at, ends);
        }
        if (event->type() == QEvent::TouchBegin)
            return _judgePress(Pointer::Touch, at);
        return _lateTaps.follow(Pointer::Touch, at, event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel);
    }

    bool _judgePress(LateTaps::Pointer pointer, ulong at)
    {
        if (_lateTaps.press(pointer, at)) {
            _stallReport.start(); // once the stall's taps are all in
            return true;
        }
        _reportStall(); // before this tap acts
        return false;
    }

    void _reportStall()
    {
        _stallReport.stop();
        if (const auto stall = _lateTaps.takeStall())
            qDebug().noquote() << QStringLiteral("[Navigator] %1 toques descartados: esperaron %2 ms").arg(stall->taps).arg(stall->waitedMs);
    }

    // A button pressed on a surface that was then covered never sees its
    // release: it shows as pressed no more.
    void _releaseButtonUnder(QWidget *surface) const
    {
        if (!surface)
            return;
        const QPoint at = surface->mapFrom(_navigator->window(), _pressAt);
        for (QWidget *w = surface->childAt(at); w && w != surface; w = w->parentWidget())
            if (auto *button = qobject_cast<QAbstractButton *>(w)) {
                button->setDown(false);
                return;
            }
    }

    // The surface that saw the press is gone or covered.
    bool _lostSurface() const { return _tracking && (!_pressSurface || _pressSurface != _surface()); }

    // What a finger touches now: the topmost overlay open over the screens,
    // else the top screen.
    QWidget *_surface() const
    {
        const QList<ModalOverlay *> open = ModalOverlay::openOverlays();
        for (auto it = open.crbegin(); it != open.crend(); ++it)
            if ((*it)->isVisible() && _navigator->isAncestorOf(*it))
                return *it;
        return _navigator->top();
    }

    QPointer<Navigator> _navigator;
    LateTaps _lateTaps;
    QTimer _stallReport;
    QPointer<QWidget> _pressSurface;
    QPointer<QWidget> _lastTapSurface;
    QPoint _pressAt;
    ulong _lastReleaseAt = 0;
    bool _tapped = false;
    bool _swallowing = false;
    bool _tracking = false;
};
} // namespace

void CompletionWaiter::finishLater(QObject *context)
{
    if (_done)
        return;
    _done = true;
    if (_waiter)
        QMetaObject::invokeMethod(context, [this] { _resume(); }, Qt::QueuedConnection);
}

void CompletionWaiter::finishNow()
{
    _done = true;
    _resume();
}

void CompletionWaiter::_resume()
{
    if (auto waiter = std::exchange(_waiter, {}))
        waiter.resume();
}

Route::~Route()
{
    // A screen deleted without being removed (its navigator torn down):
    // whoever waits for it ends now, with no value.
    _done = true;
    _completion.finishNow();
}

void Route::complete(const QVariant &result)
{
    if (_done)
        return;
    _done = true;
    _result = result;
    _completion.finishLater(this); // before the signal: a listener may delete us
    emit finished(result);
}

Navigator::Navigator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
    // Every kiosk window is a touch screen: taps take no keyboard focus and
    // nothing draws focus rectangles.
    TouchInput::install();
    // Emoji in texts draw in colour where the system has an emoji font.
    KioskFonts::installEmojiFallback();
    _stackHost = new QWidget(this);
    _stackHost->setObjectName(QStringLiteral("screenStack"));
    _layout = new QStackedLayout(_stackHost);
    _layout->setContentsMargins(0, 0, 0, 0);
    new TapOwnership(this);
    g_navigator = this;
}

Navigator::~Navigator()
{
    if (g_navigator == this)
        g_navigator = nullptr;
}

Navigator *Navigator::instance() { return g_navigator.data(); }

void Navigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _stackHost->setGeometry(rect());
    for (ModalOverlay *o : findChildren<ModalOverlay *>(QString(), Qt::FindDirectChildrenOnly))
        o->setGeometry(rect());
    if (NoticeBar *notice = noticeOf(this))
        notice->place();
}

static Route *routeOf(QWidget *screen) { return screen->findChild<Route *>(QStringLiteral("__route"), Qt::FindDirectChildrenOnly); }

QCoro::Task<QVariant> Navigator::push(QWidget *screen)
{
    auto *route = new Route(screen);
    route->setObjectName(QStringLiteral("__route"));
    QPointer<Route> guard(route);
    _stack.append(screen);
    _layout->addWidget(screen);
    _showTop();
    co_await route->completion(); // resumed by the route, also when it is deleted
    co_return guard ? guard->result() : QVariant();
}

void Navigator::pushReplacement(QWidget *screen)
{
    QWidget *old = top();
    push(screen);
    if (old)
        _remove(old, {});
    _showTop();
}

void Navigator::pushAndRemoveAll(QWidget *screen)
{
    const auto old = _stack;
    push(screen);
    for (const auto &w : old)
        if (w)
            _remove(w, {});
    _showTop();
    _closeOverlays();
}

void Navigator::_closeOverlays()
{
    // What was opened over the old screens belongs to them: a prompt left
    // over the new screen would catch its taps. Each awaiting task resumes
    // with "dismissed" on the next turn of the event loop, by which time its
    // screen is gone and it ends without acting.
    QList<QPointer<ModalOverlay>> open;
    for (ModalOverlay *o : findChildren<ModalOverlay *>(QString(), Qt::FindDirectChildrenOnly))
        if (!o->isDone())
            open << o;
    for (const auto &o : open)
        if (o)
            o->dismiss();
    if (NoticeBar *notice = noticeOf(this))
        notice->finish();
}

bool Navigator::pop(const QVariant &result)
{
    if (depth() <= 1)
        return false;
    _remove(top(), result);
    _showTop();
    return true;
}

void Navigator::popUntil(const std::function<bool(QWidget *)> &predicate)
{
    while (depth() > 1 && !predicate(top()))
        _remove(top(), {});
    _showTop();
}

void Navigator::_remove(QWidget *screen, const QVariant &result)
{
    _stack.removeAll(screen);
    _layout->removeWidget(screen);
    screen->hide();
    if (Route *route = routeOf(screen))
        route->complete(result);
    screen->deleteLater();
}

void Navigator::_showTop()
{
    _stack.removeAll(nullptr);
    if (QWidget *t = top()) {
        _layout->setCurrentWidget(t);
        t->show();
        t->setFocus();
        emit topChanged(t);
    }
    // The screens stay below every overlay.
    _stackHost->lower();
}

QWidget *Navigator::top() const { return _stack.isEmpty() ? nullptr : _stack.last().data(); }

int Navigator::depth() const { return int(_stack.size()); }

QList<QWidget *> Navigator::screens() const
{
    QList<QWidget *> out;
    for (const auto &w : _stack)
        if (w)
            out << w;
    return out;
}

QWidget *Navigator::screenOf(const QWidget *widget) const
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        for (const auto &s : _stack)
            if (s == w)
                return s;
    return nullptr;
}

// ---------------------------------------------------------------- notices

namespace Notices {

QColor colourOf(Kind kind)
{
    switch (kind) {
    case Kind::Success:
        return Theme::color(Theme::kNoticeGreen);
    case Kind::Error:
        return Theme::color(Theme::kNoticeRed);
    case Kind::Warning:
        return Theme::color(Theme::kNoticeOrange);
    case Kind::Info:
        break;
    }
    return Theme::color(Theme::kNoticeDefault);
}

namespace {
Kind g_kind = Kind::Info;

NoticeBar *bar(bool create)
{
    Navigator *nav = Navigator::instance();
    if (!nav)
        return nullptr;
    NoticeBar *notice = noticeOf(nav);
    if (!notice && create)
        notice = new NoticeBar(nav);
    return notice;
}
} // namespace

void show(const QString &text, Kind kind, int milliseconds, const QColor &colour, int textPx)
{
    qDebug().noquote() << "[Notice]" << text;
    g_kind = kind;
    if (NoticeBar *notice = bar(true))
        notice->present(text, colour.isValid() ? colour : colourOf(kind), milliseconds, qBound(8, textPx, 64));
}

void hide()
{
    if (NoticeBar *notice = bar(false))
        notice->finish();
}

// A notice clears its text when it ends, so the text alone tells.
QString currentText()
{
    const NoticeBar *notice = bar(false);
    return notice ? notice->text() : QString();
}
Kind currentKind() { return g_kind; }
QColor currentColour()
{
    const NoticeBar *notice = bar(false);
    return notice && !notice->text().isEmpty() ? notice->colour() : QColor();
}
int currentDuration()
{
    const NoticeBar *notice = bar(false);
    return notice && !notice->text().isEmpty() ? notice->duration() : 0;
}
int currentTextPx()
{
    const NoticeBar *notice = bar(false);
    return notice && !notice->text().isEmpty() ? notice->textPx() : 0;
}
} // namespace Notices

// ---------------------------------------------------------------- overlays

ModalOverlay::ModalOverlay(QWidget *content, bool dismissible, QWidget *layer)
    : QWidget(layer ? layer : (Navigator::instance() ? Navigator::instance()->overlayLayer() : nullptr)), _content(content),
      _dismissible(dismissible)
{
    setObjectName(QStringLiteral("modalOverlay"));
    setAttribute(Qt::WA_StyledBackground);
    content->setParent(this);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    auto *row = new QHBoxLayout;
    row->addStretch();
    // Aligned, the content keeps the height it asks for: a dialog holding a
    // scroll area would otherwise share the overlay's spare height with the
    // stretches and pad its text on a tall portrait screen.
    row->addWidget(content, 0, Qt::AlignVCenter);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    if (parentWidget()) {
        setGeometry(parentWidget()->rect());
        parentWidget()->installEventFilter(this);
    }
    hide();
}

ModalOverlay::~ModalOverlay()
{
    _destroying = true;
    g_overlays.removeAll(this);
    if (!_done) {
        _done = true;
        emit finished(false, {});
    }
    // exec() resumes here and returns nullopt: the dialog was dismissed.
    _completion.finishNow();
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

QList<ModalOverlay *> ModalOverlay::openOverlays()
{
    QList<ModalOverlay *> out;
    for (const auto &o : g_overlays)
        if (o && !o->isDone())
            out << o;
    return out;
}

QCoro::Task<std::optional<QVariant>> ModalOverlay::exec()
{
    QPointer<ModalOverlay> self(this);
    g_overlays.append(this);
    show();
    raise();
    _content->setFocus();
    co_await _completion; // resumed by the overlay, also from its destructor
    if (!self || _destroying)
        co_return std::nullopt;
    std::optional<QVariant> out;
    if (_accepted)
        out = _value;
    deleteLater();
    co_return out;
}

void ModalOverlay::done(const QVariant &value) { _finish(true, value); }

void ModalOverlay::dismiss() { _finish(false, {}); }

void ModalOverlay::_finish(bool accepted, const QVariant &value)
{
    if (_done)
        return;
    _done = true;
    _accepted = accepted;
    _value = value;
    g_overlays.removeAll(this);
    hide();
    _completion.finishLater(this); // before the signal: a listener may delete us
    emit finished(accepted, value);
}

void ModalOverlay::mousePressEvent(QMouseEvent *event)
{
    if (_dismissible && !_content->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void ModalOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 140));
}

// ---------------------------------------------------------------- dialogs

namespace Dialogs {
namespace {
QWidget *card(const QString &title, const QString &message)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("dialogCard"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#dialogCard { background:white; border-radius:18px; } QLabel { color:#111827; }"));
    box->setMinimumWidth(420);
    box->setMaximumWidth(640);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(14);
    auto *t = new QLabel(title);
    t->setObjectName(QStringLiteral("dialogTitle"));
    t->setStyleSheet(QStringLiteral("font-size:22px; font-weight:700;"));
    t->setWordWrap(true);
    auto *m = new QLabel(message);
    m->setObjectName(QStringLiteral("dialogMessage"));
    m->setStyleSheet(QStringLiteral("font-size:17px;"));
    m->setWordWrap(true);
    layout->addWidget(t);
    layout->addWidget(m);
    return box;
}
} // namespace

QCoro::Task<bool> confirm(const QString &title, const QString &message, const QString &confirmText, const QString &cancelText)
{
    QWidget *box = card(title, message);
    auto *row = new QHBoxLayout;
    auto *cancel = new QPushButton(cancelText);
    cancel->setObjectName(QStringLiteral("dialogCancel"));
    auto *ok = new QPushButton(confirmText);
    ok->setObjectName(QStringLiteral("dialogConfirm"));
    row->addStretch();
    row->addWidget(cancel);
    row->addWidget(ok);
    static_cast<QVBoxLayout *>(box->layout())->addLayout(row);
    auto *overlay = new ModalOverlay(box);
    QObject::connect(ok, &QPushButton::clicked, overlay, [overlay] { overlay->done(true); });
    QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->done(false); });
    const auto r = co_await overlay->exec();
    co_return r && r->toBool();
}

QCoro::Task<> message(const QString &title, const QString &text, const QString &buttonText)
{
    QWidget *box = card(title, text);
    auto *ok = new QPushButton(buttonText);
    ok->setObjectName(QStringLiteral("dialogConfirm"));
    box->layout()->addWidget(ok);
    auto *overlay = new ModalOverlay(box);
    QObject::connect(ok, &QPushButton::clicked, overlay, [overlay] { overlay->done(true); });
    co_await overlay->exec();
}
} // namespace Dialogs
