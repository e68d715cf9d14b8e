#pragma once
// Turns a video-site id into the addresses of its downloadable streams.
//
// The video site publishes its streams through a private protocol of its own
// that changes often; the cache relies only on what this interface gives: a
// manifest of muxed streams (sound and picture in one file) with resolution,
// frame rate, quality label and size, and an address from which the chosen
// stream's bytes come whole. The resolver shipped here knows no such protocol
// and finds no muxed streams, so video-site links are never cached by it;
// tests and other builds install their own through VideoCacheService.
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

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

// The resolver of this build: every manifest is empty.
class NoMuxedStreamResolver final : public StreamResolver
{
public:
    QCoro::Task<std::optional<StreamManifest>> getManifest(const QString &videoId, QString *error) override;
};
