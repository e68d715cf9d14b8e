#pragma once
// The root's idle supervisor. Screens of an order re-arm it on opening and on
// every touch; 120 s without one opens "¿Aún sigues ahí?", which counts 15 s
// down and then brings the kiosk back to the welcome screen with an empty
// stack. It never notifies: screens use it without subscribing.
//
// It only acts while the screen that armed it is the one on top, so a timer
// left behind by a screen that is covered or gone does nothing; the payment
// screens stop it as they open so that no payment is ever interrupted.
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

#include <QCoroTask>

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
    // Cancels the idle timer; an open prompt is not affected.
    void stopInactivityTimer();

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

    QTimer *_idleTimer = nullptr;
    QPointer<QWidget> _armedScreen;
    bool _dialogShowing = false;
    std::chrono::milliseconds _idle = kIdleTimeout;
    std::chrono::milliseconds _tick = kCountdownTick;
    std::function<bool()> _groupActive;
    std::function<QCoro::Task<>()> _groupCancel;
};
