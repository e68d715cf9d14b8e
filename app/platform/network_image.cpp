#include "network_image.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <limits>

namespace {
// Pictures are small and many: a few at a time keeps the backend and the
// decoder queue busy without flooding either.
constexpr int kParallelDownloads = 4;
constexpr std::chrono::milliseconds kDownloadSilence{30000};

QString downloadId(const QString &url, int diskMaxWidth) { return url + QLatin1Char('|') + QString::number(diskMaxWidth); }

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
    _decodeTimer = new QTimer(this);
    _decodeTimer->setSingleShot(true);
    // 1 ms, not 0: a zero timer may run again before the event loop paints.
    _decodeTimer->setInterval(1);
    _decodeTimer->setTimerType(Qt::PreciseTimer);
    connect(_decodeTimer, &QTimer::timeout, this, &NetworkImageCache::_decodeNext);
    _network = new QNetworkAccessManager(this);
    _network->setAutoDeleteReplies(true);
    _network->setTransferTimeout(int(kDownloadSilence.count()));
    _clock.start();
}

void NetworkImageCache::setFolder(const QString &folder) { _folder = folder; }

void NetworkImageCache::setMemoryLimit(qint64 bytes) { _memory.setMaxCost(int(qMax<qint64>(1, bytes / 1024))); }

qint64 NetworkImageCache::memoryUsed() const { return qint64(_memory.totalCost()) * 1024; }

void NetworkImageCache::clearMemory()
{
    _memory.clear();
    _failedAt.clear();
}

QString NetworkImageCache::diskPath(const QString &url, int diskMaxWidth) const
{
    const QByteArray hash = QCryptographicHash::hash(downloadId(url, diskMaxWidth).toUtf8(), QCryptographicHash::Sha1).toHex();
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
    if (QFile::exists(diskPath(request.url, request.diskMaxWidth))) {
        _queueDecode(request);
        return {};
    }
    const QString id = downloadId(request.url, request.diskMaxWidth);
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
    if (!address.isValid() || address.scheme().isEmpty()) {
        QTimer::singleShot(0, this, [this, url, diskMaxWidth] { _onDownloaded(nullptr, url, diskMaxWidth); });
        return;
    }
    ++_runningDownloads;
    ++_downloads;
    QNetworkRequest req(address);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = _network->get(req);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, diskMaxWidth] {
        --_runningDownloads;
        _onDownloaded(reply, url, diskMaxWidth);
        _pumpDownloads();
    });
}

void NetworkImageCache::_onDownloaded(QNetworkReply *reply, const QString &url, int diskMaxWidth)
{
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (!reply || reply->error() != QNetworkReply::NoError || status != 200) {
        if (reply)
            qDebug().noquote() << "[NetworkImage] No se pudo cargar" << url << "-"
                               << (reply->error() != QNetworkReply::NoError ? reply->errorString() : QStringLiteral("status %1").arg(status));
        for (const ImageRequest &r : _waiting.take(downloadId(url, diskMaxWidth)))
            _fail(r.key());
        return;
    }
    // Checking, narrowing and storing the picture waits its turn with the
    // decodes, one step per turn of the event loop.
    _arrivals.push_back({url, diskMaxWidth, reply->readAll(), {}});
    if (!_decodeTimer->isActive())
        _decodeTimer->start();
}

bool NetworkImageCache::_storeArrival(Arrival &a)
{
    if (a.narrowed.isNull()) {
        QBuffer buffer(&a.bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (size.isValid() && size.width() > a.diskMaxWidth) {
            // Wider than the disk keeps: decode it at that width (straight,
            // where the format can), and encode it in the next turn.
            reader.setScaledSize(decodedSize(size, QSize(a.diskMaxWidth, 0)));
            a.narrowed = reader.read();
            if (!a.narrowed.isNull())
                return false;
        }
        if (!size.isValid() || size.width() > a.diskMaxWidth) {
            qDebug().noquote() << "[NetworkImage] No es una imagen:" << a.url;
            for (const ImageRequest &r : _waiting.take(downloadId(a.url, a.diskMaxWidth)))
                _fail(r.key());
            return true;
        }
    } else {
        // In PNG when it has transparency and JPEG otherwise.
        QByteArray encoded;
        QBuffer out(&encoded);
        out.open(QIODevice::WriteOnly);
        const bool alpha = a.narrowed.hasAlphaChannel();
        if (a.narrowed.save(&out, alpha ? "PNG" : "JPG", alpha ? -1 : 88))
            a.bytes = encoded;
        else
            qDebug().noquote() << "[NetworkImage] No se pudo reducir" << a.url;
    }
    const QList<ImageRequest> waiting = _waiting.take(downloadId(a.url, a.diskMaxWidth));
    if (QDir().mkpath(_folder)) {
        QSaveFile file(diskPath(a.url, a.diskMaxWidth));
        if (!file.open(QIODevice::WriteOnly) || file.write(a.bytes) != a.bytes.size() || !file.flush() ||
            file.error() != QFileDevice::NoError || !file.commit())
            qDebug().noquote() << "[NetworkImage] No se pudo guardar en disco" << a.url;
    }
    for (const ImageRequest &r : waiting) {
        _decodes.push_back(r);
        _fresh.insert(r.key(), a.bytes);
    }
    return true;
}

void NetworkImageCache::_queueDecode(const ImageRequest &request)
{
    _decodes.push_back(request);
    if (!_decodeTimer->isActive())
        _decodeTimer->start();
}

void NetworkImageCache::_decodeNext()
{
    if (!_arrivals.empty()) {
        if (_storeArrival(_arrivals.front()))
            _arrivals.pop_front();
        if (!_arrivals.empty() || !_decodes.empty())
            _decodeTimer->start();
        return;
    }
    if (_decodes.empty())
        return;
    const ImageRequest request = _decodes.front();
    _decodes.pop_front();
    if (!_decodes.empty())
        _decodeTimer->start(); // one decode per turn of the event loop

    const QString key = request.key();
    QByteArray bytes = _fresh.take(key);
    const QString path = diskPath(request.url, request.diskMaxWidth);
    if (bytes.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize target = decodedSize(reader.size(), request.decode);
    if (target.isValid() && target != reader.size())
        reader.setScaledSize(target);
    const QImage image = target.isValid() ? reader.read() : QImage();
    if (image.isNull()) {
        // A damaged disk copy is dropped so that the next showing fetches it again.
        QFile::remove(path);
        _fail(key);
        return;
    }
    auto *pixmap = new QPixmap(QPixmap::fromImage(image));
    const int cost = qMax(1, int(qint64(pixmap->width()) * pixmap->height() * 4 / 1024));
    _memory.insert(key, pixmap, cost);
    _inFlight.remove(key);
    _readyAt.insert(key, _clock.elapsed());
    emit ready(key);
}

void NetworkImageCache::_fail(const QString &key)
{
    _inFlight.remove(key);
    _fresh.remove(key);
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
    const QRectF rect(target.x() + (target.width() - drawn.width()) / 2, target.y() + (target.height() - drawn.height()) / 2,
                      drawn.width(), drawn.height());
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

NetworkImageCache::State NetworkImage::state() const { return NetworkImageCache::instance().state(_request); }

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
