#pragma once
// Pictures from the backend, kept on disk and in memory.
//
// A picture is fetched once per address: the body is streamed to the disk
// cache within bounds (a ceiling of ORVANTA_PICTURE_MAX_MB, 15 MB, a time
// limit, a limit on silence, and the free space kept on the disk for the
// store and the sale queue), never held whole in memory, and stored no wider
// than the caller's disk limit (600 pixels for logos and products, 1600 for
// banners). Each caller gets it decoded at the size at which it shows it, so
// a grid of many cards holds small pixmaps only. Decoded pixmaps live in a
// memory cache bounded by bytes; what falls out of it is decoded again from
// disk when it is shown again.
//
// Checking, narrowing and decoding run in a small thread pool of their own,
// never on the UI thread: a picture's size is read from its header first and
// one of more than kMaxPixels is refused before anything is decoded (the
// reader's allocation limit is the last guard), and only the finished image
// at its shown size comes back, to become a pixmap. A picture that would not
// fit in the memory cache is decoded smaller, to fit, once: it is never
// decoded over and over because the cache cannot keep it.
#include "bounded_download.h"

#include <QCache>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QWidget>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QThreadPool;

// How a picture is asked for: its address, the size it is decoded at (a
// width or a height bound, 0 for the other side; both 0 decodes it whole) and
// the widest copy the disk keeps.
struct ImageRequest
{
    QString url;
    QSize decode; // (w, 0): decode w wide; (0, h): h high; never enlarged
    int diskMaxWidth = 600; // 600 for logos and products, 1600 for banners and backgrounds

    QString key() const;
};

class NetworkImageCache : public QObject
{
    Q_OBJECT
public:
    enum class State { Loading, Ready, Failed };

    static NetworkImageCache &instance();

    // The decoded picture when it is in memory. Otherwise it starts loading
    // it (once, however often it is asked) and gives a null pixmap; ready()
    // follows with the request's key when it has been decoded or has failed.
    // An empty address gives Failed at once, without a request.
    QPixmap get(const ImageRequest &request, State *state = nullptr);
    // The state without starting anything.
    State state(const ImageRequest &request) const;
    // Milliseconds since the request's picture became ready in this process
    // (for the fade-in); a large number when it was ready long ago or unknown.
    qint64 msSinceReady(const QString &key) const;

    // Where the disk copies go (the per-user cache folder by default).
    void setFolder(const QString &folder);
    QString folder() const { return _folder; }
    // The memory cache's bound in bytes (32 MiB by default).
    void setMemoryLimit(qint64 bytes);
    qint64 memoryUsed() const;
    // Forgets every decoded pixmap and failure (the disk copies stay).
    void clearMemory();
    // Network requests sent since start, for tests and benchmarks.
    int downloads() const { return _downloads; }
    // A failed address is tried again after this long (30 s by default).
    void setRetryAfter(qint64 ms) { _retryAfterMs = ms; }

    // A picture's header may declare at most this many pixels (a 6000 x 4000
    // photo passes; a small file that declares 20000 x 20000 does not), and
    // no decode may allocate more than this (the reader's own guard).
    static constexpr qint64 kMaxPixels = 24'000'000;
    static constexpr int kAllocationLimitMb = 128;
    // A picture is small: a minute is plenty even on a slow line.
    static constexpr std::chrono::milliseconds kTransferLimit {60 * 1000};
    static constexpr std::chrono::milliseconds kStallLimit {15 * 1000};
    // The bounds every picture download keeps; tests shorten them. nullopt
    // restores the defaults.
    DownloadLimits downloadLimits() const;
    void setDownloadLimits(std::optional<DownloadLimits> limits) { _limitsOverride = limits; }
    // Downloads, checks and decodes not yet finished (tests, benchmarks).
    int pendingWork() const { return _runningDownloads + int(_pendingDownloads.size()) + _jobs; }

    // The disk file of an address at a disk width limit.
    QString diskPath(const QString &url, int diskMaxWidth) const;

    // A picture wanted once, as an image rather than a pixmap (the receipt's
    // logo, printed off screen): fetched within the same bounds as every
    // other picture (with `total` as the whole transfer's limit when it is
    // shorter), checked and decoded in the pool under the same pixel and
    // allocation limits, and decoded exactly `width` wide, its height in
    // proportion. Nothing is kept on disk or in memory afterwards. A null
    // image for any failure, with the reason logged.
    QCoro::Task<QImage> fetchImage(QString url, int width, std::chrono::milliseconds total);

signals:
    void ready(const QString &key);

private:
    explicit NetworkImageCache(QObject *parent = nullptr);

    void _startDownload(const QString &url, int diskMaxWidth);
    QCoro::Task<> _download(QString url, int diskMaxWidth);
    void _stored(const QString &url, int diskMaxWidth, const QString &failure);
    void _pumpDownloads();
    void _queueDecode(const ImageRequest &request);
    void _decoded(const ImageRequest &request, QImage image, const QString &failure);
    void _fail(const QString &key);

    QString _folder;
    QCache<QString, QPixmap> _memory;
    QHash<QString, qint64> _readyAt; // key -> _clock ms
    QHash<QString, qint64> _failedAt; // key -> _clock ms
    QSet<QString> _inFlight; // keys being loaded
    QHash<QString, QList<ImageRequest>> _waiting; // download id -> requests waiting on it
    std::deque<std::pair<QString, int>> _pendingDownloads;
    int _runningDownloads = 0;
    int _jobs = 0; // checks and decodes in the pool
    QThreadPool *_pool = nullptr;
    QNetworkAccessManager *_network = nullptr;
    QElapsedTimer _clock;
    int _downloads = 0;
    qint64 _retryAfterMs = 30000;
    std::optional<DownloadLimits> _limitsOverride;
};

// A widget that shows one picture from the cache, fitted into itself.
class NetworkImage : public QWidget
{
    Q_OBJECT
public:
    enum class Fit { Cover, Contain, FitHeight };

    explicit NetworkImage(QWidget *parent = nullptr);

    // An empty address shows the fallback at once.
    void setSource(const ImageRequest &request);
    const ImageRequest &source() const { return _request; }
    void setFit(Fit fit);
    // Clip to a circle (the ordering screen's logo) or to rounded corners.
    void setCircle(bool circle);
    void setRadius(int radius);
    // Painters for the loading and failed states (nothing by default).
    void setPlaceholder(std::function<void(QPainter &, const QRect &)> paint);
    void setFallback(std::function<void(QPainter &, const QRect &)> paint);

    NetworkImageCache::State state() const;
    bool hasPicture() const { return !_pixmap.isNull(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _reload();

    ImageRequest _request;
    QPixmap _pixmap;
    Fit _fit = Fit::Cover;
    bool _circle = false;
    int _radius = 0;
    std::function<void(QPainter &, const QRect &)> _placeholder;
    std::function<void(QPainter &, const QRect &)> _fallback;
};

// Paints pixmap into target with the fit's rule (cropping what overflows).
void paintFitted(QPainter &painter, const QRect &target, const QPixmap &pixmap, NetworkImage::Fit fit);
