#pragma once
// The demo branch's welcome video (see demo_welcome.cpp).
#include <QByteArray>
#include <QString>

class FakeBackend;

namespace DemoWelcome {
inline constexpr const char *kPath = "/videos/welcome.mp4";
// The stand-in for the video site's embed page: "<base>/embed/<id>" is a
// page whose <video> plays the clip at kPath, muted, as the site's player
// plays its video (ORVANTA_VIDEO_SITE_EMBED_URL=<base>/embed/).
inline constexpr const char *kEmbedPrefix = "/embed/";
// Where the clip served at kPath is read from.
QString clipPath();
// The stand-in page, its <video> playing clipPath (an address on the same
// server; an empty one gives a page whose video never starts).
QByteArray embedPage(const QString &clipPath = QString::fromLatin1(kPath));
// Serves the stand-in page under kEmbedPrefix.
void installEmbedPage(FakeBackend &backend, const QString &clipPath = QString::fromLatin1(kPath));
} // namespace DemoWelcome
