#include "system_chrome.h"

#include <QDebug>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <utility>

namespace SystemChrome {
namespace {
QStringList g_requests;
QString g_failNext;
QPointer<QWidget> g_window;

QString name(Orientation o)
{
    switch (o) {
    case Orientation::PortraitUp: return QStringLiteral("portraitUp");
    case Orientation::PortraitDown: return QStringLiteral("portraitDown");
    case Orientation::LandscapeLeft: return QStringLiteral("landscapeLeft");
    case Orientation::LandscapeRight: return QStringLiteral("landscapeRight");
    }
    return {};
}
} // namespace

void setTransparentSystemBars() { g_requests << QStringLiteral("transparentBars"); }

void setPreferredOrientations(const QList<Orientation> &orientations)
{
    if (!g_failNext.isEmpty()) {
        const QString message = std::exchange(g_failNext, QString());
        throw std::runtime_error(message.toStdString());
    }
    QStringList names;
    for (Orientation o : orientations)
        names << name(o);
    g_requests << QStringLiteral("orientations:") + names.join(QLatin1Char(','));
}

void setKioskWindow(QWidget *window) { g_window = window ? window->window() : nullptr; }

QWidget *kioskWindow() { return g_window.data(); }

bool keepsWindowed()
{
    const QByteArray value = qgetenv("ORVANTA_WINDOWED").trimmed().toLower();
    return !value.isEmpty() && value != "0" && value != "false" && value != "no";
}

void setImmersiveSticky()
{
    g_requests << QStringLiteral("immersiveSticky");
    QWidget *window = g_window.data();
    if (!window || keepsWindowed() || window->windowState().testFlag(Qt::WindowFullScreen))
        return;
    qDebug().noquote() << "[SystemChrome] Ventana a pantalla completa";
    if (window->isVisible())
        window->showFullScreen();
    else // shown later (the host shows its window with the first frame) in this state
        window->setWindowState(window->windowState() | Qt::WindowFullScreen);
    // Without a window manager (an X server of its own on a kiosk stand, a
    // virtual screen) nobody acts on the full-screen state: the window takes
    // its monitor's rectangle itself.
    if (const QScreen *screen = window->screen())
        window->setGeometry(screen->geometry());
}

QStringList requests() { return g_requests; }
void clearRequests() { g_requests.clear(); }
void failNextOrientationRequest(const QString &message) { g_failNext = message; }
} // namespace SystemChrome
