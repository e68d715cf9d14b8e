#pragma once
// The stack of screens, the bottom notices and the modal overlays.
//
// There is one Navigator per window (the root creates it); code outside any
// screen reaches it through Navigator::instance(), the equivalent of the
// application's navigator key. A screen is any QWidget; the navigator owns it
// while it is on the stack and deletes it later (deleteLater) once removed, so
// a screen's own code is never deleted while it runs.
//
// Overlays (dialogs, the idle prompt, notices) sit above the stack and are
// awaited as QCoro tasks, never with a nested event loop. Only a modal
// overlay that is showing takes the pointer: a notice never does, and a closed
// dialog, a replaced screen or a replaced stack leave nothing behind that
// would swallow the next tap.
#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <coroutine>
#include <functional>
#include <optional>

class QStackedLayout;
class QLabel;

// The one coroutine waiting for an object (a route, an overlay) to end. The
// object resumes it itself rather than through a signal: a wait on a signal
// resumes through a queued call bound to the object, which is lost when the
// object is deleted first, leaving the waiting coroutines allocated for good.
class CompletionWaiter
{
public:
    // co_await gives a small awaiter pointing here (an awaiter that is the
    // object itself may be copied by the compiler, and the copy would hold
    // the waiting coroutine).
    struct Awaiter
    {
        CompletionWaiter *completion;
        bool await_ready() const noexcept { return completion->_done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { completion->_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() noexcept { return Awaiter{this}; }

    // Ends the wait from the event loop, as a signal would (context owns this).
    void finishLater(QObject *context);
    // Ends the wait now: for the owner's destructor, the last moment it can.
    void finishNow();

private:
    void _resume();
    bool _done = false;
    std::coroutine_handle<> _waiter;
};

// One pushed screen's completion: finished(result) when it is popped or
// removed, and with no value when the screen is deleted while still on a stack.
class Route : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~Route() override;
    bool isDone() const { return _done; }
    QVariant result() const { return _result; }
    void complete(const QVariant &result);
    CompletionWaiter &completion() { return _completion; }
signals:
    void finished(const QVariant &result);

private:
    bool _done = false;
    QVariant _result;
    CompletionWaiter _completion;
};

class Navigator : public QWidget
{
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The window's navigator; nullptr before the root exists.
    static Navigator *instance();

    // Pushes a screen over the current one; the task completes with the value
    // given to pop() (an invalid QVariant when removed without one). Callers
    // that do not care about the result drop the task.
    QCoro::Task<QVariant> push(QWidget *screen);
    // Replaces the top screen (its route completes with no value).
    void pushReplacement(QWidget *screen);
    // Removes every screen and shows this one alone. Whatever was open above
    // the old screens goes with them: open dialogs end as dismissed and the
    // notice showing is hidden.
    void pushAndRemoveAll(QWidget *screen);
    // Pops the top screen, completing its route with result. Never pops the last one.
    bool pop(const QVariant &result = {});
    // Pops until predicate(top) holds or one screen is left.
    void popUntil(const std::function<bool(QWidget *)> &predicate);

    QWidget *top() const;
    int depth() const;
    QList<QWidget *> screens() const;
    bool isTop(const QWidget *screen) const { return screen && top() == screen; }
    // The screen (on the stack) that contains widget, or nullptr.
    QWidget *screenOf(const QWidget *widget) const;

    // Where overlays live: the navigator itself, above its stack of screens
    // (which always stays at the bottom). It has no input of its own, so what
    // a finger reaches is decided by the overlays' own visibility alone: a
    // hidden or closed overlay is never hit, a notice lets taps through.
    QWidget *overlayLayer() const { return const_cast<Navigator *>(this); }

signals:
    void topChanged(QWidget *top);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _remove(QWidget *screen, const QVariant &result);
    void _showTop();
    void _closeOverlays();

    QList<QPointer<QWidget>> _stack;
    QWidget *_stackHost = nullptr;
    QStackedLayout *_layout = nullptr;
};

// Bottom notices, timed, one at a time (a new one replaces the old). The kind
// gives the usual colour (green success 0xFF4CAF50, red error 0xFFF44336,
// orange warning 0xFFFF9800, dark grey for a plain notice); a call that names
// a shade of its own passes it as colour. A notice never takes a tap: what is
// under it stays reachable while it shows.
namespace Notices {
enum class Kind { Success, Error, Warning, Info };
// How long a notice shows when the caller gives no time.
inline constexpr int kDefaultMs = 4000;
// The notice's text size, in pixels, when the caller gives none.
inline constexpr int kDefaultTextPx = 18;
// The colour of a kind when the call names none.
QColor colourOf(Kind kind);
// An invalid colour means the kind's own.
void show(const QString &text, Kind kind = Kind::Info, int milliseconds = kDefaultMs, const QColor &colour = QColor(),
          int textPx = kDefaultTextPx);
inline void success(const QString &text, int ms = kDefaultMs, const QColor &colour = QColor()) { show(text, Kind::Success, ms, colour); }
inline void error(const QString &text, int ms = kDefaultMs, const QColor &colour = QColor(), int textPx = kDefaultTextPx)
{
    show(text, Kind::Error, ms, colour, textPx);
}
inline void warning(const QString &text, int ms = kDefaultMs, const QColor &colour = QColor()) { show(text, Kind::Warning, ms, colour); }
// Hides the notice showing now, if any.
void hide();
// The notice showing now ("" when none) and how it was asked for, for tests.
QString currentText();
Kind currentKind();
QColor currentColour();
int currentDuration();
int currentTextPx();
} // namespace Notices

// A modal overlay: a dimmed backdrop over the whole window with the content
// centred on it. It ends with done(value) or dismiss(); a tap on the backdrop
// dismisses it only when dismissible.
class ModalOverlay : public QWidget
{
    Q_OBJECT
public:
    // content becomes a child of the overlay.
    explicit ModalOverlay(QWidget *content, bool dismissible = false, QWidget *layer = nullptr);
    // Deleted while open (its window or layer torn down), it ends as dismissed.
    ~ModalOverlay() override;
    QWidget *content() const { return _content; }
    bool isDone() const { return _done; }

    // Shows the overlay and waits until it ends; the value given to done(), or
    // nullopt when dismissed. The overlay deletes itself afterwards.
    QCoro::Task<std::optional<QVariant>> exec();

    // All overlays open now, topmost last (for tests and the idle supervisor).
    static QList<ModalOverlay *> openOverlays();

public slots:
    void done(const QVariant &value);
    void dismiss();

signals:
    void finished(bool accepted, const QVariant &value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _finish(bool accepted, const QVariant &value);
    QWidget *_content;
    bool _dismissible;
    bool _done = false;
    bool _accepted = false;
    bool _destroying = false;
    QVariant _value;
    CompletionWaiter _completion;
};

namespace Dialogs {
// A confirmation with a title, a message and two buttons; true for confirm.
QCoro::Task<bool> confirm(const QString &title, const QString &message, const QString &confirmText,
                          const QString &cancelText);
// A message with one button.
QCoro::Task<> message(const QString &title, const QString &message, const QString &buttonText = QStringLiteral("OK"));
} // namespace Dialogs
