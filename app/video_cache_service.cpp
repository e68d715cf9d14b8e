#include "video_cache_service.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QStandardPaths>
#include <algorithm>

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

// How a stream into the temporary file ended.
struct StreamOutcome
{
    enum Kind { Whole, HttpStatus, Failed } kind = Failed;
    int status = 0;
    QString error;
};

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

std::optional<QString> VideoCacheService::_promote(
    const QString &tmpPath, const QString &finalPath, const char *successLine)
{
    const QFileInfo tmp(tmpPath);
    if (!tmp.exists() || tmp.size() <= kMinValidBytes)
        return std::nullopt;
    if (QFile::exists(finalPath) && !QFile::remove(finalPath)) {
        log(QStringLiteral("❌ [VideoCacheService] Fallo en la descarga del video: no se pudo reemplazar ") + finalPath);
        return std::nullopt;
    }
    if (!QFile::rename(tmpPath, finalPath)) {
        log(QStringLiteral("❌ [VideoCacheService] Fallo en la descarga del video: no se pudo renombrar ") + tmpPath);
        return std::nullopt;
    }
    log(QString::fromUtf8(successLine) + finalPath);
    _cleanupOldVideos(finalPath);
    return finalPath;
}

namespace {

// Streams the body of a GET for url into the file at path, chunk by chunk as
// it arrives (never the whole video in memory). Whole only when the exchange
// ended without error with status 200, every byte reached the disk, and the
// file's length equals each length announced for it: the server's
// Content-Length and the stream's own size from its manifest.
QCoro::Task<StreamOutcome> streamToFile(const QUrl url, const QString path, const qint64 manifestBytes)
{
    StreamOutcome out;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        out.error = QStringLiteral("no se pudo abrir %1: %2").arg(path, file.errorString());
        co_return out;
    }
    // A client for this download alone. It and its reply are let go after
    // the reply's own signal has returned, never from inside it.
    auto *manager = new QNetworkAccessManager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = manager->get(request);
    QMetaObject::Connection reading;
    const auto release = qScopeGuard([manager, &reading] {
        QObject::disconnect(reading);
        manager->deleteLater();
    });
    bool writeFailed = false;
    auto statusOf = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    auto drain = [&] {
        if (writeFailed || statusOf() != 200) {
            reply->readAll(); // not the video: nothing of it goes to disk
            return;
        }
        const QByteArray chunk = reply->readAll();
        if (!chunk.isEmpty() && file.write(chunk) != chunk.size()) {
            writeFailed = true;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    };
    reading = QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    drain();

    const int status = statusOf();
    if (status != 0 && status != 200) {
        out.kind = StreamOutcome::HttpStatus;
        out.status = status;
        co_return out;
    }
    if (writeFailed || !file.flush()) {
        out.error = QStringLiteral("no se pudo escribir %1: %2").arg(path, file.errorString());
        co_return out;
    }
    file.close();
    if (reply->error() != QNetworkReply::NoError) {
        out.error = reply->errorString();
        co_return out;
    }
    const qint64 written = QFileInfo(path).size();
    // A compressed body announces the length of what travelled, not of the
    // file; only a plain body's header says how long the file must be.
    const bool plainBody = reply->rawHeader("Content-Encoding").isEmpty()
        || reply->rawHeader("Content-Encoding").compare("identity", Qt::CaseInsensitive) == 0;
    const QVariant header = reply->header(QNetworkRequest::ContentLengthHeader);
    if (plainBody && header.isValid() && header.toLongLong() != written) {
        out.error = QStringLiteral("llegaron %1 de %2 bytes anunciados").arg(written).arg(header.toLongLong());
        co_return out;
    }
    if (manifestBytes > 0 && manifestBytes != written) {
        out.error = QStringLiteral("llegaron %1 de %2 bytes del stream").arg(written).arg(manifestBytes);
        co_return out;
    }
    out.kind = StreamOutcome::Whole;
    co_return out;
}

} // namespace

QCoro::Task<std::optional<QString>> VideoCacheService::_executeDownload(QString url)
{
    const QString folder = _getCacheDirectory();
    const QString finalPath = folder + QLatin1Char('/') + getFileNameForUrl(url);
    const QString tmpPath = finalPath + QStringLiteral(".tmp");
    if (QFile::exists(tmpPath))
        QFile::remove(tmpPath);

    const std::optional<QString> id = extractYouTubeId(url);
    if (!id || id->isEmpty()) {
        log(QStringLiteral("⬇️ [VideoCacheService] Descargando video directo: ") + url + QStringLiteral("..."));
        const QUrl address(url);
        if (!address.isValid() || address.scheme().isEmpty()) {
            log(QStringLiteral("❌ [VideoCacheService] Fallo en la descarga del video: dirección no válida: ") + url);
            co_return std::nullopt;
        }
        const StreamOutcome got = co_await streamToFile(address, tmpPath, 0);
        if (got.kind == StreamOutcome::HttpStatus) {
            log(QStringLiteral("❌ [VideoCacheService] Error HTTP %1 al descargar video").arg(got.status));
            co_return std::nullopt;
        }
        if (got.kind != StreamOutcome::Whole) {
            log(QStringLiteral("❌ [VideoCacheService] Fallo en la descarga del video: ") + got.error);
            co_return std::nullopt;
        }
        co_return _promote(tmpPath, finalPath, "✅ [VideoCacheService] Video directo descargado con éxito en: ");
    }

    log(QStringLiteral("⬇️ [VideoCacheService] Extrayendo y descargando video de YouTube (ID: ") + *id
        + QStringLiteral(")..."));
    std::unique_ptr<StreamResolver> resolver
        = _resolverFactory ? _resolverFactory() : std::make_unique<NoMuxedStreamResolver>();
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
    const StreamOutcome got = co_await streamToFile(best.url, tmpPath, best.totalBytes);
    resolver->close();
    if (got.kind != StreamOutcome::Whole) {
        const QString why
            = got.kind == StreamOutcome::HttpStatus ? QStringLiteral("HTTP %1").arg(got.status) : got.error;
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
