// The backend base address: sanitising, start-up reading, changing it, and
// the address builders.
#include "app_config.h"
#include "platform/secure_storage.h"

#include <QtTest>

class TstAppConfig : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        _store = MemoryStore();
        Storage::setStore(&_store);
    }
    void cleanup() { Storage::setStore(nullptr); }

    void sanitize_data();
    void sanitize();
    void initFromStore_data();
    void initFromStore();
    void initStoreUnreadableGivesDefault();
    void setBaseUrl_data();
    void setBaseUrl();
    void setBaseUrlStoreFailureReachesCaller();
    void pictures_data();
    void pictures();
    void endpoints();

private:
    MemoryStore _store;
};

void TstAppConfig::sanitize_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("plain") << "http://h:8000" << "http://h:8000";
    QTest::newRow("blanks and two slashes") << "  http://h/api//  " << "http://h/api";
    QTest::newRow("only slashes") << "///" << "";
    QTest::newRow("blanks") << "   " << "";
    QTest::newRow("case and scheme kept") << "HTTP://Host" << "HTTP://Host";
    QTest::newRow("no scheme added") << "192.168.1.5/" << "192.168.1.5";
    QTest::newRow("inner slash kept") << "http://h//x" << "http://h//x";
    QTest::newRow("blank between slashes") << "http://h/ / " << "http://h";
}

void TstAppConfig::sanitize()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(AppConfig::_sanitizeUrl(in), out);
}

void TstAppConfig::initFromStore_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<QString>("base");
    QTest::addColumn<QVariant>("storedAfter");
    const QString def = AppConfig::defaultBaseUrl();
    QTest::newRow("nothing") << QVariant() << def << QVariant();
    QTest::newRow("blanks only, not rewritten") << QVariant("   ") << def << QVariant("   ");
    QTest::newRow("blanks and slashes, not rewritten")
        << QVariant("  http://10.0.0.2:8000//  ") << "http://10.0.0.2:8000" << QVariant("  http://10.0.0.2:8000//  ");
    const QString legacy = QStringLiteral("https://") + QLatin1String(AppConfig::kLegacyHost) + QStringLiteral("/public");
    QTest::newRow("legacy host replaced and written back") << QVariant(legacy) << def << QVariant(def);
    QTest::newRow("only slashes") << QVariant("//") << def << QVariant("//");
}

void TstAppConfig::initFromStore()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, base);
    QFETCH(QVariant, storedAfter);
    AppConfig::setBaseUrl(QStringLiteral("http://previous"));
    _store.values.clear();
    if (stored.isValid())
        _store.values.insert(QLatin1String(AppConfig::kStoreKey), stored.toString());
    AppConfig::init();
    QCOMPARE(AppConfig::baseUrl(), base);
    const auto after = Storage::read(QLatin1String(AppConfig::kStoreKey));
    QCOMPARE(after.has_value(), storedAfter.isValid());
    if (after)
        QCOMPARE(*after, storedAfter.toString());
}

void TstAppConfig::initStoreUnreadableGivesDefault()
{
    // A legacy address whose write-back fails still gives the default.
    _store.values.insert(QLatin1String(AppConfig::kStoreKey), QStringLiteral("http://") + QLatin1String(AppConfig::kLegacyHost));
    _store.failWrites = true;
    AppConfig::init();
    QCOMPARE(AppConfig::baseUrl(), AppConfig::defaultBaseUrl());
}

void TstAppConfig::setBaseUrl_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("base");
    QTest::newRow("blanks") << "   " << AppConfig::defaultBaseUrl();
    QTest::newRow("slash only") << "/" << AppConfig::defaultBaseUrl();
    QTest::newRow("trailing slash") << " http://192.168.0.9:8000/ " << "http://192.168.0.9:8000";
    const QString legacy = QStringLiteral("https://") + QLatin1String(AppConfig::kLegacyHost);
    QTest::newRow("legacy accepted until next start") << legacy << legacy;
}

void TstAppConfig::setBaseUrl()
{
    QFETCH(QString, in);
    QFETCH(QString, base);
    QVERIFY(AppConfig::setBaseUrl(in));
    QCOMPARE(AppConfig::baseUrl(), base);
    QCOMPARE(Storage::readOr(QLatin1String(AppConfig::kStoreKey)), base);
    QCOMPARE(AppConfig::loginUrl(), base + "/api/login");
}

void TstAppConfig::setBaseUrlStoreFailureReachesCaller()
{
    _store.failWrites = true;
    QVERIFY(!AppConfig::setBaseUrl(QStringLiteral("http://new-host")));
    QCOMPARE(AppConfig::baseUrl(), QStringLiteral("http://new-host")); // set before the write
}

void TstAppConfig::pictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("file") << "a.png" << "http://b/img/logos/a.png";
    QTest::newRow("https kept") << "https://cdn/x.png" << "https://cdn/x.png";
    QTest::newRow("http kept") << "http://cdn/x.png" << "http://cdn/x.png";
    QTest::newRow("capital scheme is a file name") << "HTTPS://cdn/x.png" << "http://b/img/logos/HTTPS://cdn/x.png";
    QTest::newRow("leading slash gives two") << "/x.png" << "http://b/img/logos//x.png";
    QTest::newRow("not trimmed") << " x.png" << "http://b/img/logos/ x.png";
}

void TstAppConfig::pictures()
{
    QFETCH(QString, name);
    QFETCH(QString, url);
    AppConfig::setBaseUrl(QStringLiteral("http://b"));
    QCOMPARE(AppConfig::getLogoUrl(name), url);
    QString product = url;
    product.replace(QStringLiteral("/img/logos/"), QStringLiteral("/img/productos/"));
    QCOMPARE(AppConfig::getProductImageUrl(name), product);
}

void TstAppConfig::endpoints()
{
    AppConfig::setBaseUrl(QStringLiteral("http://b/"));
    QCOMPARE(AppConfig::getLogoUrl(Json()), QString());
    QCOMPARE(AppConfig::getBannerUrl(Json("x.jpg")), QStringLiteral("http://b/img/banners/x.jpg"));
    QCOMPARE(AppConfig::getLeftBarBgUrl(QStringLiteral("l.jpg")), QStringLiteral("http://b/img/leftBars/l.jpg"));
    QCOMPARE(AppConfig::getBackgroundUrl(QStringLiteral("f.jpg")), QStringLiteral("http://b/img/backgrounds/f.jpg"));
    QCOMPARE(AppConfig::listaProductosPorSucursalUrl(), QStringLiteral("http://b/api/listaProductosPorSucursal2"));
    QCOMPARE(AppConfig::dispositivosHeartbeatUrl(), QStringLiteral("http://b/api/dispositivos/heartbeat"));
    QCOMPARE(AppConfig::pagosProsegurConfirmarUrl(), QStringLiteral("http://b/api/v1/pagos/prosegur/confirmar"));
}

QTEST_GUILESS_MAIN(TstAppConfig)
#include "tst_app_config.moc"
