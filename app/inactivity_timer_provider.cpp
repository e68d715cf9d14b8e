#include "inactivity_timer_provider.h"

#include "main_app.h"
#include "platform/navigator.h"
#include "welcome_page.h"
#include "widgets/dialog_card.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

bool InactivityTimerProvider::touchesScreen(const QWidget *screen, QObject *watched, QEvent *event, bool withOverlays)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        break;
    default:
        return false;
    }
    if (!watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    if (w == screen || screen->isAncestorOf(w))
        return true;
    Navigator *nav = Navigator::instance();
    return withOverlays && nav && nav->isTop(screen) && nav->overlayLayer()->isAncestorOf(w);
}

InactivityTimerProvider *InactivityTimerProvider::instance() { return MainApp::inactivityTimerProvider(); }

InactivityTimerProvider::InactivityTimerProvider(QObject *parent) : QObject(parent)
{
    _idleTimer = new QTimer(this);
    _idleTimer->setSingleShot(true);
    connect(_idleTimer, &QTimer::timeout, this, &InactivityTimerProvider::_onIdle);
}

InactivityTimerProvider::~InactivityTimerProvider() { _idleTimer->stop(); }

void InactivityTimerProvider::setDurations(std::chrono::milliseconds idle, std::chrono::milliseconds tick)
{
    _idle = idle;
    _tick = tick;
}

void InactivityTimerProvider::setGroupOrderHooks(std::function<bool()> isActive, std::function<QCoro::Task<>()> cancelAndEnd)
{
    _groupActive = std::move(isActive);
    _groupCancel = std::move(cancelAndEnd);
}

bool InactivityTimerProvider::isArmed() const { return _idleTimer->isActive(); }

std::chrono::milliseconds InactivityTimerProvider::remainingIdleTime() const
{
    return _idleTimer->remainingTimeAsDuration();
}

void InactivityTimerProvider::startInactivityTimer(QWidget *screen)
{
    _idleTimer->stop();
    _armedScreen = screen;
    _heldBy = nullptr;
    if (screen && !_tookSupervisor(screen)) {
        _customerScreens.removeAll(nullptr);
        _customerScreens << screen;
    }
    _watchNavigator();
    _idleTimer->start(_idle);
}

void InactivityTimerProvider::_watchNavigator()
{
    Navigator *nav = Navigator::instance();
    if (!nav || nav == _watched)
        return;
    _watched = nav;
    // A customer screen that comes back on top (the cart after a product,
    // the payment choice after a failed payment) is opened again as far as
    // the customer can tell: it takes the supervisor again, unless a screen
    // still holds it off. Without this the supervisor stays with the screen
    // that closed, and a kiosk left there never returns to the video.
    connect(nav, &Navigator::topChanged, this, [this](QWidget *top) {
        if (top && !_dialogShowing && !(_heldBy && _isMounted(_heldBy)) && _tookSupervisor(top) && _armedScreen != top)
            startInactivityTimer(top);
    });
}

void InactivityTimerProvider::stopInactivityTimer(QWidget *holder)
{
    _idleTimer->stop();
    _armedScreen = nullptr;
    Navigator *nav = Navigator::instance();
    _heldBy = holder ? holder : (nav ? nav->top() : nullptr);
}

bool InactivityTimerProvider::_tookSupervisor(const QWidget *screen) const
{
    for (const auto &s : _customerScreens)
        if (s == screen)
            return true;
    return false;
}

void InactivityTimerProvider::restartForRemoteActivity()
{
    Navigator *nav = Navigator::instance();
    QWidget *top = nav ? nav->top() : nullptr;
    if (!top || (_heldBy && _isMounted(_heldBy)))
        return;
    if (_tookSupervisor(top))
        startInactivityTimer(top);
}

namespace {
// Dismisses an overlay after a period without a touch on it.
class IdleDismissal : public QObject
{
public:
    IdleDismissal(ModalOverlay *overlay, std::chrono::milliseconds period) : QObject(overlay), _overlay(overlay)
    {
        _timer.setSingleShot(true);
        _timer.setInterval(period);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            auto *overlay = static_cast<ModalOverlay *>(_overlay.data());
            if (overlay && !overlay->isDone()) {
                qDebug() << "[InactivityTimerProvider] Inactividad: se cierra el diálogo abierto";
                overlay->dismiss();
            }
        });
        _timer.start();
        qApp->installEventFilter(this);
    }
    ~IdleDismissal() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (_overlay && InactivityTimerProvider::touchesScreen(_overlay, watched, event))
            _timer.start();
        return false;
    }

private:
    // Held as a widget: the filter still sees events while the overlay's
    // own destructor runs, when it is no longer a ModalOverlay.
    QPointer<QWidget> _overlay;
    QTimer _timer;
};
} // namespace

void InactivityTimerProvider::dismissWhenIdle(ModalOverlay *overlay)
{
    if (overlay)
        new IdleDismissal(overlay, _idle);
}

bool InactivityTimerProvider::_isMounted(const QWidget *screen) const
{
    Navigator *nav = Navigator::instance();
    return screen && nav && nav->screens().contains(const_cast<QWidget *>(screen));
}

bool InactivityTimerProvider::_groupOrderActive() const { return _groupActive && _groupActive(); }

void InactivityTimerProvider::_onIdle()
{
    QPointer<QWidget> screen = _armedScreen;
    Navigator *nav = Navigator::instance();
    // Only the screen the customer is looking at may be interrupted: a timer
    // armed by a screen that is now covered (a payment on top) or gone does nothing.
    if (!screen || !nav || !nav->isTop(screen) || _dialogShowing)
        return;
    _showStillHereDialog(screen);
}

QCoro::Task<> InactivityTimerProvider::_showStillHereDialog(QPointer<QWidget> screen)
{
    QPointer<InactivityTimerProvider> self(this);
    _dialogShowing = true;

    struct State
    {
        int secondsLeft = kCountdownSeconds;
        bool finished = false;
        bool goHome = false;
    };
    auto state = std::make_shared<State>();

    const DialogCard::Card dialog =
        DialogCard::build(QStringLiteral("idleDialog"), QStringLiteral("¿Aún sigues ahí?"), QString(),
                          {.width = 520,
                           .radius = 18,
                           .margins = {28, 26, 28, 22},
                           .spacing = 14,
                           .titleStyle = QStringLiteral("font-family:Poppins; font-size:24px; font-weight:800; color:#111827;"),
                           .messageStyle = QStringLiteral("font-family:Poppins; font-size:17px; color:#334155;")});
    QWidget *card = dialog.box;
    dialog.title->setObjectName(QStringLiteral("idleTitle"));
    QLabel *message = dialog.message;
    message->setObjectName(QStringLiteral("idleMessage"));
    auto *home = new QPushButton(QStringLiteral("Volver al inicio"));
    home->setObjectName(QStringLiteral("idleHome"));
    home->setStyleSheet(QStringLiteral("QPushButton { background:transparent; border:none; color:#64748B; font-family:Poppins;"
                                       " font-size:16px; font-weight:600; padding:12px 16px; }"));
    auto *cont = new QPushButton(QStringLiteral("Sí, seguir pidiendo"));
    cont->setObjectName(QStringLiteral("idleContinue"));
    cont->setStyleSheet(QStringLiteral("QPushButton { background:#F97316; color:white; border:none; border-radius:10px;"
                                       " font-family:Poppins; font-size:16px; font-weight:700; padding:12px 22px; }"));
    dialog.addButtons({home, cont});

    // The group order may end from the guests' phones while the prompt counts
    // down, so each tick asks again which warning applies.
    auto render = [self, message, state] {
        const bool group = self && self->_groupOrderActive();
        message->setText(group ? QStringLiteral("Tu pedido y la sesión grupal se cerrarán en %1 segundos si no respondes.").arg(state->secondsLeft)
                               : QStringLiteral("Tu pedido se cancelará en %1 segundos por inactividad.").arg(state->secondsLeft));
    };
    render();

    auto *overlay = new ModalOverlay(card, /*dismissible=*/false);
    auto *countdown = new QTimer(card);
    countdown->setInterval(_tick);

    // The first of the two endings wins; the other (and a late tick) does nothing.
    auto finish = [state, countdown, overlay](bool goHome) {
        if (state->finished)
            return;
        state->finished = true;
        state->goHome = goHome;
        countdown->stop();
        overlay->done(goHome);
    };
    QObject::connect(countdown, &QTimer::timeout, card, [state, render, finish] {
        if (state->secondsLeft <= 1) {
            finish(true);
            return;
        }
        --state->secondsLeft;
        render();
    });
    QObject::connect(home, &QPushButton::clicked, card, [finish] { finish(true); });
    QObject::connect(cont, &QPushButton::clicked, card, [finish] { finish(false); });
    // However the prompt closes, its count-down ends with it.
    QObject::connect(overlay, &ModalOverlay::finished, countdown, &QTimer::stop);
    countdown->start();

    co_await overlay->exec();
    if (!self)
        co_return;
    _dialogShowing = false;

    if (!state->goHome) {
        if (_isMounted(screen))
            startInactivityTimer(screen);
        co_return;
    }

    if (_groupOrderActive() && _groupCancel) {
        co_await _groupCancel();
        if (!self)
            co_return;
    }
    if (!_isMounted(screen))
        co_return;
    // Prompts the order left open (a name entry, a confirmation) go with it.
    for (ModalOverlay *o : ModalOverlay::openOverlays())
        o->dismiss();
    qDebug() << "[InactivityTimerProvider] Inactividad: volviendo a la pantalla de bienvenida";
    if (Navigator *nav = Navigator::instance())
        nav->pushAndRemoveAll(new WelcomePage);
}
