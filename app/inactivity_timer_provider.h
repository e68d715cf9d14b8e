#pragma once
// The root's idle supervisor. Screens of an order re-arm it on opening and on
// every touch; 120 s without one opens "¿Aún sigues ahí?", which counts 15 s
// down and then brings the kiosk back to the welcome screen with an empty
// stack. It never notifies: screens use it without subscribing.
//
// It only acts while the screen that armed it is the one on top, so a timer
// left behind by a screen that is covered or gone does nothing; the payment
// screens stop it as they open so that no payment is ever interrupted. A
// screen that armed it takes it again when it comes back on top, and a group
// order's remote activity re-arms it for the screen on top, so it is never
// left with a screen the customer no longer sees.
#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

#include <QCoroTask>

class ModalOverlay;
class QEvent;
class QTimer;
class QWidget;

class InactivityTimerProvider : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kIdleTimeout{120000};
    static constexpr std::chrono::milliseconds kCountdownTick{1000};
    static constexpr int kCountdownSeconds = 15;

    explicit InactivityTimerProvider(QObject *parent = nullptr);
    ~InactivityTimerProvider() override;

    // The root's instance.
    static InactivityTimerProvider *instance();

    // Whether an event an application-wide filter sees is a press, release
    // or move of a finger or the mouse on screen or inside it, the touches
    // that keep an order alive; withOverlays also counts those on anything
    // over the window (a picker) while screen is the one in front.
    static bool touchesScreen(const QWidget *screen, QObject *watched, QEvent *event, bool withOverlays = false);

    // (Re)arms the idle timer for this screen; a later call replaces both.
    void startInactivityTimer(QWidget *screen);
    // Cancels the idle timer; an open prompt is not affected. The screen on
    // top (or holder) holds the supervisor off from then on (a payment that must not be
    // interrupted) until something arms it again or that screen goes.
    void stopInactivityTimer(QWidget *holder = nullptr);

    // Activity that comes from elsewhere (a group order's guests on their
    // phones): re-arms the timer for the screen the customer sees, when that
    // is a screen that takes the supervisor, so a covered screen's timer is
    // never the one left running. Does nothing while a screen holds the
    // supervisor off or on a screen that never armed it (welcome, admin).
    void restartForRemoteActivity();

    // A prompt with no limit of its own (the dine-in question over the
    // welcome video) is dismissed after the idle period without a touch on it.
    void dismissWhenIdle(ModalOverlay *overlay);
    std::chrono::milliseconds idleDuration() const { return _idle; }

    bool isArmed() const;
    // What is left of the idle period; negative when not armed.
    std::chrono::milliseconds remainingIdleTime() const;
    bool isDialogShowing() const { return _dialogShowing; }
    QWidget *armedScreen() const { return _armedScreen.data(); }

    // Shorter durations for tests.
    void setDurations(std::chrono::milliseconds idle, std::chrono::milliseconds tick);

    // The running group order, when the ordering side has one: whether it is
    // active, and how to cancel and end it. Unset means no group orders.
    void setGroupOrderHooks(std::function<bool()> isActive, std::function<QCoro::Task<>()> cancelAndEnd);

signals:
    void changed(); // never emitted; kept for the notifier's shape

private:
    void _onIdle();
    QCoro::Task<> _showStillHereDialog(QPointer<QWidget> screen);
    bool _isMounted(const QWidget *screen) const;
    bool _groupOrderActive() const;
    bool _tookSupervisor(const QWidget *screen) const;
    void _watchNavigator();

    QTimer *_idleTimer = nullptr;
    QPointer<QWidget> _armedScreen;
    // The screen that stopped the supervisor, while it holds it off.
    QPointer<QWidget> _heldBy;
    QPointer<QObject> _watched;
    // Every screen that has armed the timer (the customer screens).
    QList<QPointer<QWidget>> _customerScreens;
    bool _dialogShowing = false;
    std::chrono::milliseconds _idle = kIdleTimeout;
    std::chrono::milliseconds _tick = kCountdownTick;
    std::function<bool()> _groupActive;
    std::function<QCoro::Task<>()> _groupCancel;
};
