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

QByteArray embedPage(const QString &clipPath)
{
    QByteArray page = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>player</title>
<style>html,body{margin:0;height:100%;background:#000;overflow:hidden}
video{width:100%;height:100%;object-fit:contain;background:#000}</style></head>
<body><video id="player" muted playsinline preload="auto" @SRC@></video>
<script>
// Starts by itself, muted, when the address asks for it (as the site's own
// player does with autoplay=1&mute=1).
(function () {
  var v = document.getElementById('player');
  var q = new URLSearchParams(location.search);
  v.muted = q.get('mute') !== '0';
  if (q.get('autoplay') === '1') { var p = v.play(); if (p && p.catch) p.catch(function () {}); }
})();
</script></body></html>
)";
    const QByteArray src = clipPath.isEmpty() ? QByteArray() : "src=\"" + clipPath.toHtmlEscaped().toUtf8() + "\"";
    page.replace("@SRC@", src);
    return page;
}

void installEmbedPage(FakeBackend &backend, const QString &clipPath)
{
    const QByteArray page = embedPage(clipPath);
    backend.on("GET", QString::fromLatin1(kEmbedPrefix) + QLatin1Char('*'), [page](const RecordedRequest &) {
        FakeReply reply = FakeReply::raw(200, page);
        reply.contentType = "text/html; charset=utf-8";
        return reply;
    });
}

namespace {
void install(FakeBackend &backend)
{
    installEmbedPage(backend);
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
