#pragma once
// The video site's embeddable player in a web view (plug-in library
// "orvanta_webplayer"). The application finds the one entry point below with
// QLibrary and calls it for every video-site player it needs; everything
// else of the web engine stays inside this library.
//
// The page address comes from the application (the configured embed page
// plus the video id and the player's options). The view loads that page and
// nothing else: navigation elsewhere, new windows, file access and requests
// to any host other than the page's own and the video site's player hosts are
// refused. Each player has an off-the-record profile of its own, which goes
// with the player: nothing of the page is kept on disk.
#include "platform/video_player.h"

#include <QUrl>

// The name the application resolves.
#define ORVANTA_WEB_PLAYER_ENTRY "orvanta_web_player_create"

extern "C" {
// A new player for videoId showing pageUrl; the caller owns it. nullptr when
// none can be made.
Q_DECL_EXPORT VideoSitePlayer *orvanta_web_player_create(
    const QString &videoId, const VideoSitePlayer::Options &options, const QUrl &pageUrl);
}
