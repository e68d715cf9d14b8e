#include "network_image.h"

#include "app_config.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QCoroFuture>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <cmath>
#include <limits>

namespace {
// Pictures are small and many: a few at a time keeps the backend and the
// decoders busy without flooding either.
constexpr int kParallelDownloads = 4;
// Decodes at once: each may briefly hold a whole picture of kMaxPixels.
constexpr int kDecodeThreads = 2;

QString downloadId(const QString &url, int diskMaxWidth)
{
    return url + QLatin1Char('|') + QString::number(diskMaxWidth);
}

// The size a picture of size original is decoded at under bound (never enlarged).
QSize decodedSize(const QSize &original, const QSize &bound)
{
    if (!original.isValid())
        return {};
    if (bound.width() > 0 && original.width() > bound.width())
        return {bound.width(), qMax(1, int(qint64(original.height()) * bound.width() / original.width()))};
    if (bound.height() > 0 && bound.width() <= 0 && original.height() > bound.height())
        return {qMax(1, int(qint64(original.width()) * bound.height() / original.height())), bound.height()};
    return original;
}

// A reader with the guards every picture gets; an empty text when its
// header is readable and within the pixel ceiling, else why not.
QString openPicture(QImageReader &reader)
{
    reader.setAllocationLimit(NetworkImageCache::kAllocationLimitMb);
    const QSize size = reader.size();
    if (!size.isValid())
        return QStringLiteral("no es una imagen");
    if (qint64(size.width()) * size.height() > NetworkImageCache::kMaxPixels)
        return QStringLiteral("%1 x %2 pixeles, más de los %3 permitidos")
            .arg(size.width())
            .arg(size.height())
            .arg(NetworkImageCache::kMaxPixels);
    return {};
}

// Whether a picture file ends the way its format ends: a body cut short
// (a chunked reply that stopped early) lacks its closing mark. Formats
// without one pass.
bool endsWhole(const QString &path, const QByteArray &format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const qint64 tail = qMin<qint64>(size, 64);
    if (!file.seek(size - tail))
        return false;
    const QByteArray end = file.read(tail);
    if (format == "png")
        return end.contains("IEND");
    if (format == "jpeg" || format == "jpg")
        return end.contains("\xFF\xD9");
    if (format == "gif")
        return end.contains('\x3B');
    return true;
}

// Worker: checks a downloaded body and gives it its place in the disk
// cache, narrowed to the disk's width where it is wider. The body's file
// goes in every case. An empty text when stored, else why not.
QString storePicture(const QString &part, const QString &finalPath, int diskMaxWidth, qint64 reserve)
{
    const auto discard = qScopeGuard([&part] { QFile::remove(part); });
    QImageReader reader(part);
    if (const QString why = openPicture(reader); !why.isEmpty())
        return why;
    if (!endsWhole(part, reader.format()))
        return QStringLiteral("la imagen llegó incompleta");
    const QSize size = reader.size();
    if (size.width() <= diskMaxWidth) {
        QFile::remove(finalPath);
        if (!QFile::rename(part, finalPath))
            return QStringLiteral("no se pudo guardar en disco");
        return {};
    }
    // Wider than the disk keeps: decoded at that width (straight, where the
    // format can) and encoded again, in PNG when it has transparency and
    // JPEG otherwise.
    reader.setScaledSize(decodedSize(size, QSize(diskMaxWidth, 0)));
    const QImage narrowed = reader.read();
    if (narrowed.isNull())
        return QStringLiteral("no se pudo leer: ") + reader.errorString();
    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    const bool alpha = narrowed.hasAlphaChannel();
    if (!narrowed.save(&out, alpha ? "PNG" : "JPG", alpha ? -1 : 88))
        return QStringLiteral("no se pudo reducir");
    if (!BoundedDownload::roomFor(finalPath, encoded.size(), reserve))
        return QStringLiteral("sin espacio en disco");
    QSaveFile file(finalPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(encoded) != encoded.size() || !file.flush()
        || file.error() != QFileDevice::NoError || !file.commit() || QFileInfo(finalPath).size() != encoded.size()) {
        QFile::remove(finalPath);
        return QStringLiteral("no se pudo guardar en disco");
    }
    return {};
}

// Worker: the disk copy decoded at its shown size under bound, and no larger
// than budget bytes. A copy that cannot be decoded is removed, so that the
// next showing fetches it again.
QImage decodePicture(const QString &path, const QSize &bound, qint64 budget, QString *failure)
{
    QImageReader reader(path);
    if (QString why = openPicture(reader); !why.isEmpty()) {
        QFile::remove(path);
        *failure = why;
        return {};
    }
    const QSize size = reader.size();
    QSize target = decodedSize(size, bound);
    const qint64 bytes = qint64(target.width()) * target.height() * 4;
    if (budget > 0 && bytes > budget) {
        // Too large for the memory cache at its shown size (a banner many
        // screens tall): decoded smaller, once, so that the cache keeps it.
        const double f = std::sqrt(double(budget) / double(bytes));
        target = QSize(qMax(1, int(target.width() * f)), qMax(1, int(target.height() * f)));
    }
    if (target != size)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) {
        QFile::remove(path);
        *failure = QStringLiteral("no se pudo leer: ") + reader.errorString();
        return {};
    }
    // In the format the screen draws from, so the UI thread only wraps it.
    const QImage::Format drawn = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != drawn)
        image = std::move(image).convertToFormat(drawn);
    return image;
}
// Worker: a downloaded body decoded exactly width wide (a smaller picture
// is enlarged), under the same guards as every picture. The body's file goes
// in every case.
QImage decodeToWidth(const QString &path, int width, QString *failure)
{
    const auto discard = qScopeGuard([&path] { QFile::remove(path); });
    QImageReader reader(path);
    if (QString why = openPicture(reader); !why.isEmpty()) {
        *failure = why;
        return {};
    }
    if (!endsWhole(path, reader.format())) {
        *failure = QStringLiteral("la imagen llegó incompleta");
        return {};
    }
    const QSize size = reader.size();
    const QSize target(width, qMax(1, int(qint64(size.height()) * width / qMax(1, size.width()))));
    // Straight at the target where the format can (a wide photo never
    // exists whole in memory), then the last step to the exact size.
    if (size.width() > width)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) {
        *failure = QStringLiteral("no se pudo leer: ") + reader.errorString();
        return {};
    }
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}
} // namespace

QString ImageRequest::key() const
{
    return QStringLiteral("%1|%2x%3|%4").arg(url).arg(decode.width()).arg(decode.height()).arg(diskMaxWidth);
}

// ---------------------------------------------------------------- cache

NetworkImageCache &NetworkImageCache::instance()
{
    static auto *cache = new NetworkImageCache;
    return *cache;
}

NetworkImageCache::NetworkImageCache(QObject *parent) : QObject(parent)
{
    const QString fromEnv = qEnvironmentVariable("ORVANTA_IMAGE_CACHE_DIR");
    _folder = !fromEnv.isEmpty()
        ? fromEnv
        : QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/pictures");
    _memory.setMaxCost(32 * 1024); // KiB: a few screenfuls of cards; the disk has the rest
    _pool = new QThreadPool(this);
    _pool->setMaxThreadCount(kDecodeThreads);
    // No decode outlives the application: what one would hand back could
    // never be delivered.
    qAddPostRoutine([] {
        QThreadPool *pool = NetworkImageCache::instance()._pool;
        pool->clear();
        pool->waitForDone();
    });
    _network = new QNetworkAccessManager(this);
    _network->setAutoDeleteReplies(false); // each download lets its own reply go
    _clock.start();
}

void NetworkImageCache::setFolder(const QString &folder)
{
    _folder = folder;
}

void NetworkImageCache::setMemoryLimit(qint64 bytes)
{
    _memory.setMaxCost(int(qMax<qint64>(1, bytes / 1024)));
}

qint64 NetworkImageCache::memoryUsed() const
{
    return qint64(_memory.totalCost()) * 1024;
}

void NetworkImageCache::clearMemory()
{
    _memory.clear();
    _failedAt.clear();
}

DownloadLimits NetworkImageCache::downloadLimits() const
{
    if (_limitsOverride)
        return *_limitsOverride;
    return {AppConfig::pictureMaxBytes(), kTransferLimit, kStallLimit, AppConfig::diskReserveBytes()};
}

QString NetworkImageCache::diskPath(const QString &url, int diskMaxWidth) const
{
    const QByteArray hash
        = QCryptographicHash::hash(downloadId(url, diskMaxWidth).toUtf8(), QCryptographicHash::Sha1).toHex();
    return _folder + QLatin1Char('/') + QString::fromLatin1(hash) + QStringLiteral(".img");
}

NetworkImageCache::State NetworkImageCache::state(const ImageRequest &request) const
{
    if (request.url.isEmpty())
        return State::Failed;
    const QString key = request.key();
    if (_memory.contains(key))
        return State::Ready;
    if (_inFlight.contains(key))
        return State::Loading;
    // The last outcome; whether a failure is tried again is get()'s to decide.
    if (_failedAt.contains(key))
        return State::Failed;
    return State::Loading;
}

qint64 NetworkImageCache::msSinceReady(const QString &key) const
{
    const auto it = _readyAt.constFind(key);
    return it == _readyAt.constEnd() ? std::numeric_limits<qint64>::max() / 2 : _clock.elapsed() - *it;
}

QPixmap NetworkImageCache::get(const ImageRequest &request, State *state)
{
    auto report = [state](State s) {
        if (state)
            *state = s;
    };
    if (request.url.isEmpty()) {
        report(State::Failed);
        return {};
    }
    const QString key = request.key();
    if (QPixmap *hit = _memory.object(key)) {
        report(State::Ready);
        return *hit;
    }
    if (_inFlight.contains(key)) {
        report(State::Loading);
        return {};
    }
    if (const auto failed = _failedAt.constFind(key); failed != _failedAt.constEnd()) {
        if (_clock.elapsed() - *failed < _retryAfterMs) {
            report(State::Failed);
            return {};
        }
        _failedAt.remove(key);
    }
    report(State::Loading);
    _inFlight.insert(key);
    const QString id = downloadId(request.url, request.diskMaxWidth);
    if (!_waiting.contains(id) && QFile::exists(diskPath(request.url, request.diskMaxWidth))) {
        _queueDecode(request);
        return {};
    }
    const bool started = _waiting.contains(id);
    _waiting[id].append(request);
    if (!started) {
        _pendingDownloads.emplace_back(request.url, request.diskMaxWidth);
        _pumpDownloads();
    }
    return {};
}

void NetworkImageCache::_pumpDownloads()
{
    while (_runningDownloads < kParallelDownloads && !_pendingDownloads.empty()) {
        const auto [url, width] = _pendingDownloads.front();
        _pendingDownloads.pop_front();
        _startDownload(url, width);
    }
}

void NetworkImageCache::_startDownload(const QString &url, int diskMaxWidth)
{
    const QUrl address(url);
    if (!address.isValid() || address.scheme().isEmpty() || address.host().isEmpty()) {
        // Answered in a later turn: the caller of get() is not called back
        // from inside its own call.
        QTimer::singleShot(
            0, this, [this, url, diskMaxWidth] { _stored(url, diskMaxWidth, QStringLiteral("dirección no válida")); });
        return;
    }
    ++_runningDownloads;
    ++_downloads;
    _download(url, diskMaxWidth);
}

QCoro::Task<> NetworkImageCache::_download(QString url, int diskMaxWidth)
{
    const QString finalPath = diskPath(url, diskMaxWidth);
    // Each download's body has a file of its own until it has been checked.
    const QString part = finalPath + QStringLiteral(".%1.part").arg(_downloads);
    const DownloadLimits limits = downloadLimits();
    DownloadResult got;
    if (QDir().mkpath(_folder))
        got = co_await BoundedDownload::toFile(QUrl(url), part, limits, -1, _network);
    else
        got.error = QStringLiteral("no se pudo crear ") + _folder;
    --_runningDownloads;
    if (!got.ok()) {
        _stored(url, diskMaxWidth, got.describe());
    } else {
        ++_jobs;
        const qint64 reserve = limits.diskReserve;
        _pool->start([this, url, diskMaxWidth, part, finalPath, reserve] {
            const QString failure = storePicture(part, finalPath, diskMaxWidth, reserve);
            QMetaObject::invokeMethod(
                this,
                [this, url, diskMaxWidth, failure] {
                    --_jobs;
                    _stored(url, diskMaxWidth, failure);
                },
                Qt::QueuedConnection);
        });
    }
    _pumpDownloads();
}

QCoro::Task<QImage> NetworkImageCache::fetchImage(QString url, int width, std::chrono::milliseconds total)
{
    const QUrl address(url);
    if (width <= 0 || !address.isValid() || address.scheme().isEmpty() || address.host().isEmpty())
        co_return QImage();
    QPointer<NetworkImageCache> self(this);
    DownloadLimits limits = downloadLimits();
    if (total.count() > 0 && (limits.total.count() <= 0 || total < limits.total))
        limits.total = total;
    ++_downloads;
    const QString part = _folder + QStringLiteral("/once-%1-%2.part").arg(QCoreApplication::applicationPid()).arg(_downloads);
    DownloadResult got;
    if (QDir().mkpath(_folder))
        got = co_await BoundedDownload::toFile(address, part, limits, -1, _network);
    else
        got.error = QStringLiteral("no se pudo crear ") + _folder;
    if (!self) {
        QFile::remove(part);
        co_return QImage();
    }
    if (!got.ok()) {
        qDebug().noquote() << "[NetworkImage] No se pudo cargar" << url << "-" << got.describe();
        co_return QImage();
    }
    ++_jobs;
    auto decoding = std::make_shared<QPromise<std::pair<QImage, QString>>>();
    QFuture<std::pair<QImage, QString>> decoded = decoding->future();
    decoding->start();
    _pool->start([decoding, part, width] {
        QString failure;
        QImage image = decodeToWidth(part, width, &failure);
        decoding->addResult(std::make_pair(std::move(image), failure));
        decoding->finish();
    });
    const std::pair<QImage, QString> result = co_await decoded;
    if (!self)
        co_return QImage();
    --_jobs;
    if (result.first.isNull())
        qDebug().noquote() << "[NetworkImage] No se pudo mostrar" << url << "-" << result.second;
    co_return result.first;
}

void NetworkImageCache::_stored(const QString &url, int diskMaxWidth, const QString &failure)
{
    const QList<ImageRequest> waiting = _waiting.take(downloadId(url, diskMaxWidth));
    if (!failure.isEmpty()) {
        qDebug().noquote() << "[NetworkImage] No se pudo cargar" << url << "-" << failure;
        for (const ImageRequest &r : waiting)
            _fail(r.key());
        return;
    }
    for (const ImageRequest &r : waiting)
        _queueDecode(r);
}

void NetworkImageCache::_queueDecode(const ImageRequest &request)
{
    ++_jobs;
    const QString path = diskPath(request.url, request.diskMaxWidth);
    // Half the memory cache: a picture that fits is kept, and another beside it.
    const qint64 budget = qint64(_memory.maxCost()) * 1024 / 2;
    _pool->start([this, request, path, budget] {
        QString failure;
        QImage image = decodePicture(path, request.decode, budget, &failure);
        QMetaObject::invokeMethod(
            this,
            [this, request, image = std::move(image), failure]() mutable {
                --_jobs;
                _decoded(request, std::move(image), failure);
            },
            Qt::QueuedConnection);
    });
}

void NetworkImageCache::_decoded(const ImageRequest &request, QImage image, const QString &failure)
{
    const QString key = request.key();
    if (image.isNull()) {
        qDebug().noquote() << "[NetworkImage] No se pudo mostrar" << request.url << "-" << failure;
        _fail(key);
        return;
    }
    auto *pixmap = new QPixmap(QPixmap::fromImage(std::move(image)));
    const int cost = qMax(1, int(qint64(pixmap->width()) * pixmap->height() * 4 / 1024));
    _memory.insert(key, pixmap, cost);
    _inFlight.remove(key);
    _readyAt.insert(key, _clock.elapsed());
    emit ready(key);
}

void NetworkImageCache::_fail(const QString &key)
{
    _inFlight.remove(key);
    _failedAt.insert(key, _clock.elapsed());
    emit ready(key);
}

// ---------------------------------------------------------------- widget

void paintFitted(QPainter &painter, const QRect &target, const QPixmap &pixmap, NetworkImage::Fit fit)
{
    if (pixmap.isNull() || target.isEmpty())
        return;
    const QSizeF src = pixmap.deviceIndependentSize();
    double scale = 1;
    switch (fit) {
    case NetworkImage::Fit::Cover:
        scale = qMax(target.width() / src.width(), target.height() / src.height());
        break;
    case NetworkImage::Fit::Contain:
        scale = qMin(target.width() / src.width(), target.height() / src.height());
        break;
    case NetworkImage::Fit::FitHeight:
        scale = target.height() / src.height();
        break;
    }
    const QSizeF drawn = src * scale;
    const QRectF rect(target.x() + (target.width() - drawn.width()) / 2,
        target.y() + (target.height() - drawn.height()) / 2, drawn.width(), drawn.height());
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect, pixmap, QRectF(QPointF(0, 0), pixmap.size()));
    painter.restore();
}

NetworkImage::NetworkImage(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&NetworkImageCache::instance(), &NetworkImageCache::ready, this, [this](const QString &key) {
        if (!_request.url.isEmpty() && key == _request.key())
            _reload();
    });
}

void NetworkImage::setSource(const ImageRequest &request)
{
    if (request.key() == _request.key() && (hasPicture() || state() != NetworkImageCache::State::Ready))
        return;
    _request = request;
    _reload();
}

void NetworkImage::setFit(Fit fit)
{
    _fit = fit;
    update();
}

void NetworkImage::setCircle(bool circle)
{
    _circle = circle;
    update();
}

void NetworkImage::setRadius(int radius)
{
    _radius = radius;
    update();
}

void NetworkImage::setPlaceholder(std::function<void(QPainter &, const QRect &)> paint)
{
    _placeholder = std::move(paint);
    update();
}

void NetworkImage::setFallback(std::function<void(QPainter &, const QRect &)> paint)
{
    _fallback = std::move(paint);
    update();
}

NetworkImageCache::State NetworkImage::state() const
{
    return NetworkImageCache::instance().state(_request);
}

void NetworkImage::_reload()
{
    _pixmap = NetworkImageCache::instance().get(_request);
    update();
}

void NetworkImage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r = rect();
    if (_circle || _radius > 0) {
        QPainterPath clip;
        if (_circle)
            clip.addEllipse(QRectF(r));
        else
            clip.addRoundedRect(QRectF(r), _radius, _radius);
        p.setClipPath(clip);
    }
    if (!_pixmap.isNull()) {
        paintFitted(p, r, _pixmap, _fit);
        return;
    }
    const bool failed = _request.url.isEmpty() || state() == NetworkImageCache::State::Failed;
    if (failed ? bool(_fallback) : bool(_placeholder))
        (failed ? _fallback : _placeholder)(p, r);
}
