#pragma once
// Pictures from the backend, kept on disk and in memory.
//
// A picture is fetched once per address: the download is written to the disk
// cache no wider than the caller's disk limit (600 pixels for logos and
// products, 1600 for banners), and each caller gets it decoded at the size at
// which it shows it, so a grid of many cards holds small pixmaps only. Decoded
// pixmaps live in a memory cache bounded by bytes; what falls out of it is
// decoded again from disk when it is shown again.
//
// Everything runs on the UI thread: the disk reads and decodes wait for the
// event loop between them (one per turn), so a screen that asks for fifty
// pictures at once still paints its frames between the decodes.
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
#include <deque>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// How a picture is asked for: its address, the size it is decoded at (a
// width or a height bound, 0 for the other side; both 0 decodes it whole) and
// the widest copy the disk keeps.
struct ImageRequest
{
    QString url;
    QSize decode;          // (w, 0): decode w wide; (0, h): h high; never enlarged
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

    // The disk file of an address at a disk width limit.
    QString diskPath(const QString &url, int diskMaxWidth) const;

signals:
    void ready(const QString &key);

private:
    explicit NetworkImageCache(QObject *parent = nullptr);
    struct Arrival
    {
        QString url;
        int diskMaxWidth;
        QByteArray bytes;
        QImage narrowed; // decoded at the disk's width, to be encoded and stored
    };

    void _startDownload(const QString &url, int diskMaxWidth);
    void _onDownloaded(QNetworkReply *reply, const QString &url, int diskMaxWidth);
    // One step of a download's check and storing; false when it needs another turn.
    bool _storeArrival(Arrival &arrival);
    void _pumpDownloads();
    void _queueDecode(const ImageRequest &request);
    void _decodeNext();
    void _fail(const QString &key);

    QString _folder;
    QCache<QString, QPixmap> _memory;
    QHash<QString, qint64> _readyAt;       // key -> _clock ms
    QHash<QString, qint64> _failedAt;      // key -> _clock ms
    QSet<QString> _inFlight;               // keys being loaded
    QHash<QString, QList<ImageRequest>> _waiting; // download id -> requests waiting on it
    std::deque<std::pair<QString, int>> _pendingDownloads;
    int _runningDownloads = 0;
    std::deque<ImageRequest> _decodes;
    std::deque<Arrival> _arrivals; // downloads waiting to be checked and stored
    QHash<QString, QByteArray> _fresh;     // key -> bytes just downloaded, until decoded
    QTimer *_decodeTimer = nullptr;
    QNetworkAccessManager *_network = nullptr;
    QElapsedTimer _clock;
    int _downloads = 0;
    qint64 _retryAfterMs = 30000;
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
