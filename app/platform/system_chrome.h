#pragma once
// System bars and screen orientation. A desktop kiosk has neither bars nor a
// rotating screen: transparent bars and orientations are only recorded (tests
// read them, and can make an orientation request fail). The immersive mode,
// which on a tablet hides the bars for good, is the desktop's full screen: the
// kiosk's window fills its monitor as a kiosk stand shows it.
#include <QStringList>
#include <stdexcept>

class QWidget;

namespace SystemChrome {
enum class Orientation { PortraitUp, PortraitDown, LandscapeLeft, LandscapeRight };

void setTransparentSystemBars();
// Throws std::runtime_error when told to fail (failNextOrientationRequest).
void setPreferredOrientations(const QList<Orientation> &orientations);

// The window the kiosk's screens are shown in (the host's window), which the
// immersive mode acts on; set once the application starts in it. Without
// one (tests that build screens in windows of their own) the mode is only
// recorded.
void setKioskWindow(QWidget *window);
QWidget *kioskWindow();
// Immersive sticky: the kiosk's window goes full screen on its monitor and
// stays so (asked again, it returns to full screen if something took it
// out). With ORVANTA_WINDOWED=1 in the environment the window keeps its size
// and frame, for staff and development.
void setImmersiveSticky();
// Whether ORVANTA_WINDOWED asks to keep the window as it is.
bool keepsWindowed();

// What was asked, in order ("transparentBars", "immersiveSticky",
// "orientations:portraitUp,portraitDown").
QStringList requests();
void clearRequests();
void failNextOrientationRequest(const QString &message);
} // namespace SystemChrome
