#pragma once
// The kiosk's one top-level window: titled "orvanta", its outer rectangle
// (frame included) at (10, 10) and 1280 x 720 logical pixels (the content area
// is that less the frame; device pixels are logical ones times the monitor's
// scale, DPI / 96, truncated), and hidden until the application has put its
// first screen up, so that nobody sees an empty window.
#include <QElapsedTimer>
#include <QMargins>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace Host {

class HostWindow : public QWidget
{
    Q_OBJECT
public:
    // When the application draws nothing at all the window is shown anyway
    // after this long: a kiosk with no window cannot even be closed.
    static constexpr std::chrono::milliseconds kFirstFrameFallback{5000};

    explicit HostWindow(QWidget *parent = nullptr);

    // Where the application builds its root.
    QWidget *contentArea() const { return _content; }

    // Creates the native window (still hidden); false when the window system
    // gives none.
    bool createNativeWindow();

    // Shows the window as soon as the content area holds the application's
    // first screen, or after `fallback` whatever it holds.
    void showWhenFirstFrameReady(std::chrono::milliseconds fallback = kFirstFrameFallback);

    bool isFirstFramePainted() const { return _painted; }

    // The platform layer has put the window in place in device pixels
    // itself (Windows); the toolkit then leaves its place and size alone.
    void setPlacedNatively() { _placedNatively = true; }

signals:
    // The window was shown (the first frame is ready).
    void firstFrameReady();
    // The first frame has been painted into the shown window.
    void firstFramePainted();
    // The window was closed: the program ends.
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void _contentChanged();
    void _show(bool fallback);
    void _exposed();
    void _placeOuter();

    QWidget *_content = nullptr;
    QTimer _fallback;
    bool _armed = false;
    bool _pending = false;
    bool _shown = false;
    bool _painted = false;
    bool _placedNatively = false;
    QMargins _placedMargins;
};

} // namespace Host
