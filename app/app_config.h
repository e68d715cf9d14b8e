#pragma once
// The one backend base address of the process and every address built from it.
//
// The address survives restarts in the store under "custom_base_url"; when
// nothing usable is stored the kiosk talks to the default cloud backend.
#include "platform/json_utils.h"

#include <QString>

class AppConfig
{
public:
    AppConfig() = delete;

    // Deployment values. The default is used when nothing usable is stored
    // and replaces an address that still points at the retired backend.
    static constexpr const char *kDefaultBaseUrl = "https://api.orvanta.cl/public";
    static constexpr const char *kLocalPresetUrl = "http://192.168.1.100:8000";
    static constexpr const char *kLegacyHost = "backend.orvanta-old.cl";
    static constexpr const char *kStoreKey = "custom_base_url";

    static QString defaultBaseUrl() { return QString::fromLatin1(kDefaultBaseUrl); }
    static QString localPresetUrl() { return QString::fromLatin1(kLocalPresetUrl); }

    // The base address without a trailing "/".
    static QString baseUrl();

    // Settles baseUrl from the store. Never fails: any problem gives the default.
    static void init();
    // Sanitises and sets the address (empty -> default) and stores it; false
    // when the store write failed (baseUrl has been changed all the same).
    static bool setBaseUrl(const QString &url);

    // Trims blanks and removes every trailing "/"; nothing else.
    static QString _sanitizeUrl(const QString &url);

    static QString loginUrl() { return baseUrl() + QStringLiteral("/api/login"); }
    static QString listaProductosPorSucursalUrl() { return baseUrl() + QStringLiteral("/api/listaProductosPorSucursal2"); }
    static QString refreshCatalogUrl() { return baseUrl() + QStringLiteral("/api/refreshProductosPorSucursal"); }
    static QString dispositivosRegistrarUrl() { return baseUrl() + QStringLiteral("/api/dispositivos/registrar"); }
    static QString dispositivosHeartbeatUrl() { return baseUrl() + QStringLiteral("/api/dispositivos/heartbeat"); }
    static QString dispositivosPrinterTestResultUrl() { return baseUrl() + QStringLiteral("/api/dispositivos/printer-test-result"); }
    static QString hybridSessionsUrl() { return baseUrl() + QStringLiteral("/api/hybrid-sessions"); }
    static QString verificarStockUrl() { return baseUrl() + QStringLiteral("/api/verificarStock"); }
    static QString sugeridosConfigUrl() { return baseUrl() + QStringLiteral("/api/sugeridos-config"); }
    static QString pagosDisponiblesUrl() { return baseUrl() + QStringLiteral("/api/v1/pagos/disponibles"); }
    static QString pagosIniciarUrl() { return baseUrl() + QStringLiteral("/api/v1/pagos/iniciar"); }
    static QString pagosEstadoUrl() { return baseUrl() + QStringLiteral("/api/v1/pagos/estado"); }
    static QString pagosCancelarUrl() { return baseUrl() + QStringLiteral("/api/v1/pagos/cancelar"); }
    static QString pagosProsegurConfirmarUrl() { return baseUrl() + QStringLiteral("/api/v1/pagos/prosegur/confirmar"); }

    // Picture addresses: "" for no name, a full "http://"/"https://" address
    // unchanged, else baseUrl + folder + name (the name as given).
    static QString getLogoUrl(const QString &name) { return _pictureUrl("/img/logos/", name); }
    static QString getProductImageUrl(const QString &name) { return _pictureUrl("/img/productos/", name); }
    static QString getLeftBarBgUrl(const QString &name) { return _pictureUrl("/img/leftBars/", name); }
    static QString getBannerUrl(const QString &name) { return _pictureUrl("/img/banners/", name); }
    static QString getBackgroundUrl(const QString &name) { return _pictureUrl("/img/backgrounds/", name); }
    // The same for a backend value that may be null or absent (null -> "";
    // a number is used by its text form).
    static QString getLogoUrl(const Json &name) { return getLogoUrl(_pictureName(name)); }
    static QString getProductImageUrl(const Json &name) { return getProductImageUrl(_pictureName(name)); }
    static QString getLeftBarBgUrl(const Json &name) { return getLeftBarBgUrl(_pictureName(name)); }
    static QString getBannerUrl(const Json &name) { return getBannerUrl(_pictureName(name)); }
    static QString getBackgroundUrl(const Json &name) { return getBackgroundUrl(_pictureName(name)); }

    // Bounds on what the kiosk downloads, in bytes: the welcome video's
    // ceiling, one picture's ceiling, and the free space that every download
    // leaves on its disk for the store and the sale queue. Each is read from
    // the environment in megabytes (a branch whose promo video is larger sets
    // ORVANTA_VIDEO_MAX_MB on its kiosk); unset, unreadable or below 1, the
    // default.
    static constexpr qint64 kDefaultVideoMaxMb = 200;
    static constexpr qint64 kDefaultPictureMaxMb = 15;
    static constexpr qint64 kDefaultDiskReserveMb = 64;
    static qint64 videoMaxBytes();    // ORVANTA_VIDEO_MAX_MB
    static qint64 pictureMaxBytes();  // ORVANTA_PICTURE_MAX_MB
    static qint64 diskReserveBytes(); // ORVANTA_DISK_RESERVE_MB

private:
    static QString _pictureUrl(const char *folder, const QString &name);
    static QString _pictureName(const Json &name);
};
