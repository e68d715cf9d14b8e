#include "host_window.h"

#include "window_geometry.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace Host {

HostWindow::HostWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("orvantaWindow"));
    setWindowTitle(QStringLiteral("orvanta"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _content = new QWidget(this);
    _content->setObjectName(QStringLiteral("contentArea"));
    _content->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(_content);
    // Until the frame is known the content takes the whole size.
    move(HostGeometry::kOriginX, HostGeometry::kOriginY);
    resize(HostGeometry::kWidth, HostGeometry::kHeight);

    _fallback.setSingleShot(true);
    connect(&_fallback, &QTimer::timeout, this, [this] { _show(true); });
}

bool HostWindow::createNativeWindow()
{
    winId(); // creates the platform window without showing it
    if (QWindow *native = windowHandle()) {
        native->installEventFilter(this);
        _placeOuter();
        return true;
    }
    return false;
}

void HostWindow::_placeOuter()
{
    // Full screen (the application's immersive mode) the monitor decides
    // the size; the kiosk's own place is for a framed window only.
    if (_placedNatively || !windowHandle() || windowState().testFlag(Qt::WindowFullScreen))
        return;
    // 1280 x 720 is the outer size: the frame comes out of it.
    const QMargins frame = windowHandle()->frameMargins();
    _placedMargins = frame;
    HostGeometry::PixelRect outer{HostGeometry::kOriginX, HostGeometry::kOriginY, HostGeometry::kWidth, HostGeometry::kHeight};
    if (const QScreen *s = screen()) {
        const QRect avail = s->availableGeometry();
        outer = HostGeometry::fittedTo(outer, avail.x() + avail.width(), avail.y() + avail.height());
    }
    resize(outer.width - frame.left() - frame.right(), outer.height - frame.top() - frame.bottom());
    move(outer.x, outer.y); // the frame's corner
}

void HostWindow::showWhenFirstFrameReady(std::chrono::milliseconds fallback)
{
    if (_armed)
        return;
    _armed = true;
    _content->installEventFilter(this);
    _fallback.start(fallback);
    if (!_content->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
        _contentChanged();
}

bool HostWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _content && event->type() == QEvent::ChildAdded) {
        // A layout alone draws nothing; the first widget is the first screen.
        if (static_cast<QChildEvent *>(event)->child()->isWidgetType())
            _contentChanged();
    } else if (watched == windowHandle() && event->type() == QEvent::Expose && _shown) {
        // A window manager frames the window only once it is shown: keep the
        // outer size once the frame is known.
        if (!_placedNatively && !windowState().testFlag(Qt::WindowFullScreen)
            && windowHandle()->frameMargins() != _placedMargins)
            QMetaObject::invokeMethod(this, &HostWindow::_placeOuter, Qt::QueuedConnection);
        // The widgets paint while this event is delivered; look once it is.
        if (!_painted)
            QMetaObject::invokeMethod(this, &HostWindow::_exposed, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

void HostWindow::_contentChanged()
{
    if (_shown || _pending)
        return;
    // The application builds its first screen in one go (root, navigator,
    // the screen itself); show once that step is over, not at its first child.
    _pending = true;
    QMetaObject::invokeMethod(this, [this] { _show(false); }, Qt::QueuedConnection);
}

void HostWindow::_show(bool fallback)
{
    if (_shown)
        return;
    _shown = true;
    _fallback.stop();
    _content->removeEventFilter(this);
    if (fallback)
        qWarning("[Host] the application showed nothing within %lld ms; showing the window anyway",
                 static_cast<long long>(_fallback.interval()));
    // The application may have asked for full screen before there was
    // anything to show; it is kept then.
    if (windowState().testFlag(Qt::WindowFullScreen))
        show();
    else
        showNormal();
    emit firstFrameReady();
}

void HostWindow::_exposed()
{
    if (_painted || !windowHandle() || !windowHandle()->isExposed())
        return;
    _painted = true;
    emit firstFramePainted();
}

} // namespace Host
