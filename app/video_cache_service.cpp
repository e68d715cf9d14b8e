#include "video_cache_service.h"

#include "app_config.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <algorithm>
#include <filesystem>

// One download shared by every caller that asks for the same address while it
// runs. Callers hold it by shared pointer, so it outlives the table's entry
// until the last of them has read the result.
class VideoDownloadShare : public QObject
{
    Q_OBJECT
public:
    bool finished = false;
    std::optional<QString> result;

    void finish(const std::optional<QString> &r)
    {
        result = r;
        finished = true;
        emit done();
    }

signals:
    void done();
};

namespace {

void log(const QString &line)
{
    qDebug().noquote() << line;
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 1);
}

} // namespace

VideoCacheService &VideoCacheService::instance()
{
    static VideoCacheService *service = new VideoCacheService; // lives for the process
    return *service;
}

const QRegularExpression &VideoCacheService::_ytRegex()
{
    // The watch host (or its privacy-mode twin) followed by a path whose last
    // step before the id is "<segment>/<anything>/", "v/", "e/", "embed/" or a
    // query's "v="; the short-link host; the watch host's "shorts/".
    static const QRegularExpression re(
        QStringLiteral(
            R"((?:youtube(?:-nocookie)?\.com/(?:[^/\s]+/\S+/|(?:v|e(?:mbed)?)/|\S*?[?&]v=)|youtu\.be/|youtube\.com/shorts/)([a-zA-Z0-9_-]{11}))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

std::optional<QString> VideoCacheService::extractYouTubeId(const QString &url)
{
    if (url.isEmpty())
        return std::nullopt;
    const QRegularExpressionMatch m = _ytRegex().match(url);
    if (m.hasMatch() && m.lastCapturedIndex() >= 1 && !m.captured(1).isEmpty())
        return m.captured(1);
    static const QRegularExpression bare(QStringLiteral(R"(^[A-Za-z0-9_-]{11}$)"));
    if (bare.match(url).hasMatch())
        return url;
    return std::nullopt;
}

bool VideoCacheService::isYouTubeUrl(const QString &url)
{
    if (url.isEmpty())
        return false;
    if (_ytRegex().match(url).hasMatch())
        return true;
    return url.contains(QLatin1String("youtube.com")) || url.contains(QLatin1String("youtu.be"));
}

QString VideoCacheService::getFileNameForUrl(const QString &url)
{
    if (const auto id = extractYouTubeId(url); id && !id->isEmpty())
        return QStringLiteral("yt_") + *id + QStringLiteral(".mp4");
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
    return QStringLiteral("vid_") + QString::fromLatin1(digest.left(16)) + QStringLiteral(".mp4");
}

QString VideoCacheService::_getCacheDirectory()
{
    QString path = _folderOverride;
    if (path.isEmpty())
        path = qEnvironmentVariable("ORVANTA_VIDEO_CACHE_DIR");
    if (path.isEmpty()) {
        // A store of its own (tests, the simulator's kiosk) keeps its videos
        // beside it rather than in the user's real documents.
        const QString store = qEnvironmentVariable("ORVANTA_STORE_DIR");
        if (!store.isEmpty())
            path = store + QLatin1Char('/') + kFolderName;
    }
    if (path.isEmpty())
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/') + kFolderName;
    QDir dir(path);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    return path;
}

std::optional<QString> VideoCacheService::getCachedVideoFile(const QString &url)
{
    if (url.trimmed().isEmpty())
        return std::nullopt;
    const QString candidate = _getCacheDirectory() + QLatin1Char('/') + getFileNameForUrl(url);
    const QFileInfo info(candidate);
    if (!info.exists())
        return std::nullopt;
    if (!info.isFile()) {
        log(QStringLiteral("⚠️ [VideoCacheService] Error al verificar caché local: ") + candidate
            + QStringLiteral(" no es un archivo"));
        return std::nullopt;
    }
    if (info.size() > kMinValidBytes) {
        log(QStringLiteral("🎬 [VideoCacheService] Video encontrado en caché local: %1 (%2 MB)")
                .arg(candidate, megabytes(info.size())));
        return candidate;
    }
    if (!QFile::remove(candidate))
        log(QStringLiteral("⚠️ [VideoCacheService] Error al verificar caché local: no se pudo borrar ")
            + candidate);
    return std::nullopt;
}

void VideoCacheService::precacheVideo(const std::optional<QString> &url)
{
    if (!url)
        return;
    const QString trimmed = url->trimmed();
    if (trimmed.isEmpty())
        return;
    // Started and left to run; _executeDownload never fails, so there is no
    // failure to report here.
    downloadAndCacheVideo(trimmed);
}

QCoro::Task<std::optional<QString>> VideoCacheService::downloadAndCacheVideo(const QString &urlArg)
{
    const QString url = urlArg; // the caller's text may not outlive the first wait
    if (url.trimmed().isEmpty())
        co_return std::nullopt;
    if (auto cached = getCachedVideoFile(url))
        co_return cached;

    if (auto it = _downloads.constFind(url); it != _downloads.constEnd()) {
        log(QStringLiteral("⏳ [VideoCacheService] Descarga ya en curso para: ") + url);
        const std::shared_ptr<VideoDownloadShare> share = *it;
        if (!share->finished)
            co_await qCoro(share.get(), &VideoDownloadShare::done);
        co_return share->result;
    }

    // Entered before the first wait, so a second request cannot start another.
    const auto share = std::make_shared<VideoDownloadShare>();
    _downloads.insert(url, share);
    const std::optional<QString> result = co_await _executeDownload(url);
    _downloads.remove(url);
    share->finish(result);
    co_return result;
}

DownloadLimits VideoCacheService::downloadLimits() const
{
    if (_limitsOverride)
        return *_limitsOverride;
    return {AppConfig::videoMaxBytes(), kTransferLimit, kStallLimit, AppConfig::diskReserveBytes()};
}

namespace {

// Reads the boxes of an MP4 file, each head checked against the span that
// holds it. Real videos have a few boxes, or a few thousand when fragmented;
// a file of endless tiny boxes is not read to its end.
class Mp4Boxes
{
public:
    explicit Mp4Boxes(QFile &file) : _file(file) {}

    struct Box
    {
        QByteArray type;
        qint64 at = 0; // where its head begins
        qint64 body = 0; // where its contents begin
        qint64 end = 0; // one past its last byte
    };

    // The boxes that fill [from, to) exactly, one after another; nullopt
    // when one runs past the span, says it runs "to the end" (which cannot
    // show that the end is there), or bytes are left over.
    std::optional<QList<Box>> children(qint64 from, qint64 to)
    {
        QList<Box> out;
        for (qint64 at = from; at < to;) {
            const std::optional<Box> box = _head(at, to);
            if (!box)
                return std::nullopt;
            out.append(*box);
            at = box->end;
        }
        return out;
    }

private:
    static constexpr int kMostBoxes = 20000;

    std::optional<Box> _head(qint64 at, qint64 to)
    {
        if (++_read > kMostBoxes || to - at < 8 || !_file.seek(at))
            return std::nullopt;
        const QByteArray head = _file.read(16);
        if (head.size() < 8)
            return std::nullopt;
        auto be = [&head](int from, int bytes) {
            quint64 v = 0;
            for (int i = 0; i < bytes; ++i)
                v = (v << 8) | quint8(head.at(from + i));
            return v;
        };
        Box box;
        box.type = head.mid(4, 4);
        if (!std::all_of(box.type.cbegin(), box.type.cend(), [](char c) { return c >= 0x20 && c <= 0x7e; }))
            return std::nullopt;
        quint64 size = be(0, 4);
        qint64 headSize = 8;
        if (size == 1) {
            if (head.size() < 16)
                return std::nullopt;
            size = be(8, 8);
            headSize = 16;
            if (size < 16)
                return std::nullopt;
        } else if (size < 8) {
            return std::nullopt; // 0 ("to the end") included
        }
        if (size > quint64(to - at))
            return std::nullopt;
        box.at = at;
        box.body = at + headSize;
        box.end = at + qint64(size);
        return box;
    }

    QFile &_file;
    int _read = 0;
};

const Mp4Boxes::Box *firstOf(const QList<Mp4Boxes::Box> &boxes, const char *type)
{
    for (const Mp4Boxes::Box &b : boxes)
        if (b.type == type)
            return &b;
    return nullptr;
}

} // namespace

bool VideoCacheService::isWholeMp4(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A body cut short ends inside a box; a body that is no MP4 at all (an
    // error page) has no chain of boxes. A body cut at a box's end (a broken
    // chunk size reads as the body's last chunk, so the download cannot tell)
    // still chains, but lacks what a player needs first: the movie box, whose
    // header and tracks say how to read the media, and the media itself.
    Mp4Boxes boxes(file);
    const std::optional<QList<Mp4Boxes::Box>> top = boxes.children(0, file.size());
    if (!top || top->isEmpty() || top->first().type != "ftyp" || !firstOf(*top, "mdat"))
        return false;
    const Mp4Boxes::Box *moov = firstOf(*top, "moov");
    if (!moov)
        return false;
    const std::optional<QList<Mp4Boxes::Box>> movie = boxes.children(moov->body, moov->end);
    if (!movie || !firstOf(*movie, "mvhd") || !firstOf(*movie, "trak"))
        return false;
    for (const Mp4Boxes::Box &trak : *movie) {
        if (trak.type != "trak")
            continue;
        const std::optional<QList<Mp4Boxes::Box>> track = boxes.children(trak.body, trak.end);
        if (!track || !firstOf(*track, "tkhd") || !firstOf(*track, "mdia"))
            return false;
    }
    return true;
}

std::optional<QString> VideoCacheService::_promote(
    const QString &tmpPath, const QString &finalPath, const char *successLine)
{
    // Whatever is not promoted goes at once: a refused download never
    // leaves its bytes on the disk the store needs.
    auto discard = qScopeGuard([&tmpPath] { QFile::remove(tmpPath); });
    const QFileInfo tmp(tmpPath);
    if (!tmp.exists() || tmp.size() <= kMinValidBytes)
        return std::nullopt;
    if (!isWholeMp4(tmpPath)) {
        log(QStringLiteral("❌ [VideoCacheService] Fallo en la descarga del video: el archivo no es un video MP4 completo"));
        return std::nullopt;
    }
    // One step that replaces the old copy (QFile::rename refuses an existing
    // target, and removing the old copy first would lose it when the rename
    // then fails): the good copy stays until the new one stands in its place.
    std::error_code renameError;
    std::filesystem::rename(std::filesystem::path(tmpPath.toStdU16String()),
                            std::filesystem::path(finalPath.toStdU16String()), renameError);
    if (renameError) {
        log(QStringLiteral("❌ [VideoCacheService] Fallo en la descarga del video: no se pudo renombrar ") + tmpPath
            + QStringLiteral(": ") + QString::fromLocal8Bit(renameError.message().c_str()));
        return std::nullopt;
    }
    discard.dismiss();
    log(QString::fromUtf8(successLine) + finalPath);
    _cleanupOldVideos(finalPath);
    return finalPath;
}

QCoro::Task<std::optional<QString>> VideoCacheService::_executeDownload(QString url)
{
    const QString folder = _getCacheDirectory();
    const QString finalPath = folder + QLatin1Char('/') + getFileNameForUrl(url);
    const QString tmpPath = finalPath + QStringLiteral(".tmp");
    if (QFile::exists(tmpPath))
        QFile::remove(tmpPath);
    const DownloadLimits limits = downloadLimits();

    const std::optional<QString> id = extractYouTubeId(url);
    if (!id || id->isEmpty()) {
        log(QStringLiteral("⬇️ [VideoCacheService] Descargando video directo: ") + url + QStringLiteral("..."));
        const QUrl address(url);
        if (!address.isValid() || address.scheme().isEmpty()) {
            log(QStringLiteral("❌ [VideoCacheService] Fallo en la descarga del video: dirección no válida: ") + url);
            co_return std::nullopt;
        }
        const DownloadResult got = co_await BoundedDownload::toFile(address, tmpPath, limits);
        if (got.outcome == DownloadResult::Outcome::HttpStatus) {
            log(QStringLiteral("❌ [VideoCacheService] Error HTTP %1 al descargar video").arg(got.status));
            co_return std::nullopt;
        }
        if (!got.ok()) {
            log(QStringLiteral("❌ [VideoCacheService] Fallo en la descarga del video: ") + got.describe());
            co_return std::nullopt;
        }
        co_return _promote(tmpPath, finalPath, "✅ [VideoCacheService] Video directo descargado con éxito en: ");
    }

    log(QStringLiteral("⬇️ [VideoCacheService] Extrayendo y descargando video de YouTube (ID: ") + *id
        + QStringLiteral(")..."));
    std::unique_ptr<StreamResolver> resolver
        = _resolverFactory ? _resolverFactory() : std::make_unique<YtDlpStreamResolver>();
    if (!resolver) {
        log(QStringLiteral("⚠️ [VideoCacheService] No se encontraron streams muxed para ") + *id);
        co_return std::nullopt;
    }
    QString error;
    const std::optional<StreamManifest> manifest = co_await resolver->getManifest(*id, &error);
    if (!manifest) {
        resolver->close();
        log(QStringLiteral("❌ [VideoCacheService] Fallo en la descarga del video: ") + error);
        co_return std::nullopt;
    }
    QList<MuxedStreamInfo> streams = manifest->muxed;
    std::stable_sort(streams.begin(), streams.end(), [](const MuxedStreamInfo &a, const MuxedStreamInfo &b) {
        if (a.width != b.width)
            return a.width > b.width;
        if (a.height != b.height)
            return a.height > b.height;
        return a.frameRate > b.frameRate;
    });
    if (streams.isEmpty()) {
        log(QStringLiteral("⚠️ [VideoCacheService] No se encontraron streams muxed para ") + *id);
        resolver->close();
        co_return std::nullopt;
    }
    const MuxedStreamInfo best = streams.first();
    log(QStringLiteral("📥 [VideoCacheService] Descargando stream: %1 (%2 MB)...")
            .arg(best.qualityLabel, QString::number(double(best.totalBytes) / 1048576.0, 'f', 1)));
    if (limits.maxBytes > 0 && best.totalBytes > limits.maxBytes) {
        // The best stream is what the welcome screen would play; a smaller
        // one is not taken in its place, and the site's player stays.
        resolver->close();
        log(QStringLiteral(
            "❌ [VideoCacheService] Fallo en la descarga del video: el stream pesa %1 bytes, más que los %2 permitidos")
                .arg(best.totalBytes)
                .arg(limits.maxBytes));
        co_return std::nullopt;
    }
    const DownloadResult got
        = co_await BoundedDownload::toFile(best.url, tmpPath, limits, best.totalBytes > 0 ? best.totalBytes : -1);
    resolver->close();
    if (!got.ok()) {
        const QString why = got.outcome == DownloadResult::Outcome::HttpStatus
            ? QStringLiteral("HTTP %1").arg(got.status)
            : got.describe();
        log(QStringLiteral("❌ [VideoCacheService] Fallo en la descarga del video: ") + why);
        co_return std::nullopt;
    }
    co_return _promote(tmpPath, finalPath, "✅ [VideoCacheService] Video de YouTube descargado con éxito en: ");
}

void VideoCacheService::_cleanupOldVideos(const QString &keepPath)
{
    const QDir dir(_getCacheDirectory());
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    const QString keep = QFileInfo(keepPath).absoluteFilePath();
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (path == keep || path.endsWith(QLatin1String(".tmp")))
            continue;
        if (!QFile::remove(path)) {
            log(QStringLiteral("⚠️ [VideoCacheService] Error durante limpieza de videos: no se pudo borrar ")
                + path);
            return;
        }
        log(QStringLiteral("🗑️ [VideoCacheService] Video antiguo eliminado: ") + path);
    }
}

#include "video_cache_service.moc"
