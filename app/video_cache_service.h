#pragma once
// One copy of the welcome video on the kiosk's disk, so that the welcome
// screen plays it at once and without network.
//
// The video is named by the kiosk configuration's "WelcomePage" value: a
// video-site link (or a bare 11-character id) or the web address of a file.
// Downloads are streamed to "<name>.tmp" and take their final name only when
// they arrived whole: without an error, with exactly the length the server
// announced (when it announced one), an MP4 whose boxes run to its last byte
// and hold a movie box with its tracks (nothing else replaces a copy: a
// chunked body's end cannot be told from a broken chunk, so only the file's
// own structure vouches for it), and longer than 51200 bytes. Every download is bounded: a ceiling on its
// size (ORVANTA_VIDEO_MAX_MB, 200 MB), a time limit for the whole transfer, a
// limit on silence, and the free space it leaves on the disk for the store
// and the sale queue (ORVANTA_DISK_RESERVE_MB, 64 MB). A refused or failed
// download removes its temporary file at once and leaves the cached copy as
// it was. A finished download sweeps away the older videos. Requests for the
// same address while its download runs share that download.
//
// The folder is "kiosk_welcome_videos" in the user's documents. Tests and the
// simulator point it elsewhere: setCacheDirectory, or ORVANTA_VIDEO_CACHE_DIR,
// or, when ORVANTA_STORE_DIR names a store of its own, a folder inside it.
#include "platform/bounded_download.h"
#include "platform/stream_resolver.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class VideoDownloadShare;

class VideoCacheService : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMinValidBytes = 51200; // a usable copy is longer than this
    // A branch's promo video over a slow line takes minutes; a server that
    // sends nothing for half a minute has stopped.
    static constexpr std::chrono::milliseconds kTransferLimit {20 * 60 * 1000};
    static constexpr std::chrono::milliseconds kStallLimit {30 * 1000};
    static inline const QString kFolderName = QStringLiteral("kiosk_welcome_videos");

    static VideoCacheService &instance();

    // Starts a background download of the trimmed address; null or blank does nothing.
    void precacheVideo(const std::optional<QString> &url);
    // The cached file's path (an existing copy, else a fresh download), or nullopt.
    QCoro::Task<std::optional<QString>> downloadAndCacheVideo(const QString &url);
    // The path of a usable cached copy, or nullopt; a copy too short is deleted.
    std::optional<QString> getCachedVideoFile(const QString &url);

    static bool isYouTubeUrl(const QString &url);
    static std::optional<QString> extractYouTubeId(const QString &url);
    static QString getFileNameForUrl(const QString &url);
    static const QRegularExpression &_ytRegex();

    // The cache folder, created when missing.
    QString _getCacheDirectory();
    // Deletes every file of the folder except keepPath and ".tmp" files.
    void _cleanupOldVideos(const QString &keepPath);

    // Seams for tests and the simulator. An empty folder restores the default.
    void setCacheDirectory(const QString &folder) { _folderOverride = folder; }
    QString cacheDirectoryOverride() const { return _folderOverride; }
    // A resolver per download; an empty function restores the shipped one.
    using ResolverFactory = std::function<std::unique_ptr<StreamResolver>()>;
    void setStreamResolverFactory(ResolverFactory factory) { _resolverFactory = std::move(factory); }

    // The bounds every download keeps (the settings' and the limits above);
    // tests shorten them. nullopt restores the defaults.
    DownloadLimits downloadLimits() const;
    void setDownloadLimits(std::optional<DownloadLimits> limits) { _limitsOverride = limits; }
    // Whether the file is a whole MP4 that a player can start, as far as its
    // own structure tells: it begins with a file-type box, its top-level
    // boxes run exactly to its last byte, it holds media and a movie box with
    // its header and tracks, and every box inside the movie box stays within
    // the box that holds it. Any other file fails.
    static bool isWholeMp4(const QString &path);

    // Downloads under way (tests).
    int downloadsInProgress() const { return int(_downloads.size()); }
    bool isDownloading(const QString &url) const { return _downloads.contains(url); }

private:
    VideoCacheService() = default; // _internal

    QCoro::Task<std::optional<QString>> _executeDownload(QString url);
    // Gives a whole temporary file its final name and sweeps the older videos.
    std::optional<QString> _promote(const QString &tmpPath, const QString &finalPath, const char *successLine);

    QHash<QString, std::shared_ptr<VideoDownloadShare>> _downloads;
    QString _folderOverride;
    ResolverFactory _resolverFactory;
    std::optional<DownloadLimits> _limitsOverride;
};
