#pragma once
// A stream resolver whose manifests point at the fake backend: tests (and the
// simulator) say which muxed streams a video id has and where their bytes are
// served, and see how often manifests were asked for and resolvers closed.
#include "platform/stream_resolver.h"

#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>

class FakeStreamResolverState
{
public:
    // The manifest for an id; ids without one have no muxed streams.
    QHash<QString, StreamManifest> manifests;
    // Ids whose manifest request fails.
    QStringList failing;
    int manifestRequests = 0;
    int created = 0;
    int closed = 0;
    QStringList requestedIds;

    // A factory for VideoCacheService::setStreamResolverFactory; the state
    // must outlive every resolver it makes.
    std::function<std::unique_ptr<StreamResolver>()> factory();

    static MuxedStreamInfo stream(
        int width, int height, double fps, const QString &label, qint64 bytes, const QUrl &url)
    {
        MuxedStreamInfo s;
        s.width = width;
        s.height = height;
        s.frameRate = fps;
        s.qualityLabel = label;
        s.totalBytes = bytes;
        s.url = url;
        return s;
    }
};

class FakeStreamResolver final : public StreamResolver
{
public:
    explicit FakeStreamResolver(FakeStreamResolverState *state) : _state(state) { ++_state->created; }
    QCoro::Task<std::optional<StreamManifest>> getManifest(const QString &videoId, QString *error) override;
    void close() override { ++_state->closed; }

private:
    FakeStreamResolverState *_state;
};
