#include "app_config.h"

#include "platform/secure_storage.h"

namespace {
QString g_baseUrl = AppConfig::defaultBaseUrl();

qint64 megabytesFromEnvironment(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 mb = qEnvironmentVariable(name).trimmed().toLongLong(&ok);
    // Past a terabyte is no bound at all and would overflow in bytes.
    return (ok && mb >= 1 && mb <= (qint64(1) << 20) ? mb : fallback) * 1024 * 1024;
}
} // namespace

QString AppConfig::baseUrl() { return g_baseUrl; }

QString AppConfig::_sanitizeUrl(const QString &url)
{
    // Blanks between trailing slashes go too: "http://h/ /" must not leave
    // "http://h/ " for every request path to be glued onto.
    QString out = url.trimmed();
    while (out.endsWith(QLatin1Char('/')))
        out = out.chopped(1).trimmed();
    return out;
}

void AppConfig::init()
{
    const std::optional<QString> stored = Storage::read(QString::fromLatin1(kStoreKey));
    if (!stored || stored->trimmed().isEmpty()) {
        g_baseUrl = defaultBaseUrl();
        return;
    }
    const QString clean = _sanitizeUrl(*stored);
    if (clean.contains(QLatin1String(kLegacyHost))) {
        // An address of the retired backend: move the kiosk to the current one.
        g_baseUrl = defaultBaseUrl();
        Storage::write(QString::fromLatin1(kStoreKey), g_baseUrl);
        return;
    }
    // An empty result here means the stored text was only slashes.
    g_baseUrl = clean.isEmpty() ? defaultBaseUrl() : clean;
}

bool AppConfig::setBaseUrl(const QString &url)
{
    QString clean = _sanitizeUrl(url);
    if (clean.isEmpty())
        clean = defaultBaseUrl();
    g_baseUrl = clean;
    return Storage::write(QString::fromLatin1(kStoreKey), clean);
}

QString AppConfig::_pictureUrl(const char *folder, const QString &name)
{
    if (name.isEmpty())
        return {};
    if (name.startsWith(QLatin1String("http://")) || name.startsWith(QLatin1String("https://")))
        return name;
    return baseUrl() + QLatin1String(folder) + name;
}

QString AppConfig::_pictureName(const Json &name)
{
    if (name.is_null())
        return {};
    return JsonUtil::textForm(name);
}

qint64 AppConfig::videoMaxBytes() { return megabytesFromEnvironment("ORVANTA_VIDEO_MAX_MB", kDefaultVideoMaxMb); }

qint64 AppConfig::pictureMaxBytes() { return megabytesFromEnvironment("ORVANTA_PICTURE_MAX_MB", kDefaultPictureMaxMb); }

qint64 AppConfig::diskReserveBytes()
{
    return megabytesFromEnvironment("ORVANTA_DISK_RESERVE_MB", kDefaultDiskReserveMb);
}
