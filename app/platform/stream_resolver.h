#pragma once
// Turns a video-site id into the addresses of its downloadable streams.
//
// The video site publishes its streams through a private protocol of its own
// that changes often; the cache relies only on what this interface gives: a
// manifest of muxed streams (sound and picture in one file) with resolution,
// frame rate, quality label and size, and an address from which the chosen
// stream's bytes come whole. The kiosk's resolver leaves the protocol to the
// yt-dlp program (YtDlpStreamResolver), which follows the site's changes far
// faster than any release of ours could; without it no muxed streams are
// found and the site's own player keeps playing. Tests install their own
// through VideoCacheService.
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <optional>

class QProcess;

struct MuxedStreamInfo
{
    int width = 0;
    int height = 0;
    double frameRate = 0;
    QString qualityLabel;
    qint64 totalBytes = 0; // 0 when the manifest does not say
    QUrl url; // where the stream's bytes are fetched (GET)
};

struct StreamManifest
{
    QList<MuxedStreamInfo> muxed;
};

class StreamResolver
{
public:
    virtual ~StreamResolver() = default;
    // The manifest of a video; nullopt with *error set when it cannot be had.
    virtual QCoro::Task<std::optional<StreamManifest>> getManifest(const QString &videoId, QString *error) = 0;
    // Ends whatever the resolver keeps open; called once it is no longer needed.
    virtual void close() { }
};

// A resolver that finds nothing: every manifest is empty.
class NoMuxedStreamResolver final : public StreamResolver
{
public:
    QCoro::Task<std::optional<StreamManifest>> getManifest(const QString &videoId, QString *error) override;
};

// Asks yt-dlp for a video's manifest ("yt-dlp -J"), as a child process that
// the UI thread never waits for. The formats that carry both sound and
// picture over plain http(s) are the muxed streams, best first (the largest
// picture, then the higher frame rate). When the program is missing, fails,
// runs past its time limit, prints more than a manifest could be or prints
// something that is not a manifest, the manifest has no muxed streams and
// the reason is logged. The program runs in a process group of its own, and
// a run that ends (its time limit, too much output, close()) ends the whole
// group, so nothing it started outlives it.
class YtDlpStreamResolver final : public StreamResolver
{
public:
    struct Settings
    {
        QString program; // empty: findProgram()
        std::chrono::milliseconds timeLimit {90 * 1000};
        qint64 maxOutputBytes = 32 * 1024 * 1024;
    };

    YtDlpStreamResolver() : YtDlpStreamResolver(Settings {}) { }
    explicit YtDlpStreamResolver(Settings settings);
    ~YtDlpStreamResolver() override;

    QCoro::Task<std::optional<StreamManifest>> getManifest(const QString &videoId, QString *error) override;
    // Ends a run still under way.
    void close() override;

    // ORVANTA_YTDLP when set (even when nothing is there: a kiosk told to use
    // a missing program finds no streams), else the program beside the kiosk
    // (Windows) or in the kiosk's own folder where the set-up puts its
    // current release, else yt-dlp on the PATH; empty when none exists.
    static QString findProgram();
    // The muxed streams of a manifest, best first; nullopt when the text is
    // not a manifest (*error says why).
    static std::optional<StreamManifest> parseManifest(const QByteArray &json, QString *error);
    // The arguments yt-dlp is run with for an id.
    static QStringList arguments(const QString &videoId);

private:
    Settings _settings;
    QPointer<QProcess> _process;
    qint64 _group = 0; // the process group of the run under way (its leader's id)
};
