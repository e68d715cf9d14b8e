// The demo branch's welcome video: GET "/videos/welcome.mp4" serves the clip
// that scripts/setup makes from ffmpeg's test pattern, so that the demo kiosk
// downloads, caches and plays a real video.
//
// The clip is looked up as KIOSK_SIM_WELCOME_CLIP, else
// "${XDG_CACHE_HOME:-$HOME/.cache}/orvanta/welcome.mp4" (where the set-up
// script writes it). Without it the address answers 404 and the kiosk shows
// its standby card.
#include "demo_welcome.h"

#include "demo_backend.h"

#include <QFile>
#include <QStandardPaths>
#include <cstdio>

namespace DemoWelcome {

QString clipPath()
{
    const QString configured = qEnvironmentVariable("KIOSK_SIM_WELCOME_CLIP");
    if (!configured.isEmpty())
        return configured;
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/orvanta/welcome.mp4");
}

namespace {
void install(FakeBackend &backend)
{
    backend.on("GET", QString::fromLatin1(kPath), [](const RecordedRequest &) {
        QFile clip(clipPath());
        if (!clip.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "kiosk-sim: no welcome clip at %s (run scripts/setup)\n", qPrintable(clip.fileName()));
            return FakeReply::raw(404, "no welcome clip");
        }
        FakeReply reply = FakeReply::raw(200, clip.readAll());
        reply.contentType = "video/mp4";
        return reply;
    });
}
} // namespace

} // namespace DemoWelcome

static DemoBackend::Registrar g_welcomeArea("welcome", [](FakeBackend &backend) { DemoWelcome::install(backend); });
