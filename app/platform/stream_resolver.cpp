#include "stream_resolver.h"

QCoro::Task<std::optional<StreamManifest>> NoMuxedStreamResolver::getManifest(const QString &, QString *)
{
    co_return StreamManifest {};
}
