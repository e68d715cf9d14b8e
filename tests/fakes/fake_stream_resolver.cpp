/*
 * Makes resolvers that share one state object, which scripts their manifests and failures and
 * counts their requests.
 */
#include "fake_stream_resolver.h"

std::function<std::unique_ptr<StreamResolver>()> FakeStreamResolverState::factory()
{
    return [this] { return std::make_unique<FakeStreamResolver>(this); };
}

QCoro::Task<std::optional<StreamManifest>> FakeStreamResolver::getManifest(const QString &videoId, QString *error)
{
    ++_state->manifestRequests;
    _state->requestedIds << videoId;
    if (_state->failing.contains(videoId)) {
        if (error)
            *error = QStringLiteral("manifest unavailable for ") + videoId;
        co_return std::nullopt;
    }
    // An id without an entry yields a default-built manifest, not nullopt.
    co_return _state->manifests.value(videoId);
}
