#pragma once
// System bars and screen orientation. A desktop kiosk has neither, so this
// layer only records what it was asked (tests read it) and can be told to fail.
#include <QStringList>
#include <stdexcept>

namespace SystemChrome {
enum class Orientation { PortraitUp, PortraitDown, LandscapeLeft, LandscapeRight };

void setTransparentSystemBars();
// Throws std::runtime_error when told to fail (failNextOrientationRequest).
void setPreferredOrientations(const QList<Orientation> &orientations);

// What was asked, in order ("transparentBars", "orientations:portraitUp,portraitDown").
QStringList requests();
void clearRequests();
void failNextOrientationRequest(const QString &message);
} // namespace SystemChrome
