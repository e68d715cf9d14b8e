// The translation table, its fall-back and placeholders, the localised
// catalogue names, and the language selector.
#include "services/kiosk_localization.h"
#include "widgets/language_selector.h"

#include "tap.h"
#include "widgets/kiosk_fonts.h"
#include "test_paths.h"

#include <QDir>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>


namespace {
// How many pixels of a picture are clearly coloured (not white, grey or black).
int colourfulPixels(const QImage &img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() > 128 && c.hsvSaturation() > 100 && c.value() > 60)
                ++n;
        }
    return n;
}
} // namespace

class TstLocalization : public QObject
{
    Q_OBJECT
private slots:
    void init() { KioskLocalization::instance().setLanguage(QStringLiteral("es")); }

    void everyKeyInEveryLanguage();
    void translationsKeepPlaceholdersAndLineBreaks();
    void trFallBack_data();
    void trFallBack();
    void placeholders();
    void setLanguage();
    void multiLanguageFlag_data();
    void multiLanguageFlag();
    void productNames_data();
    void productNames();
    void categoryGettersOnNonMaps();
    void selectorShowsAndSwitches();
    void flagsDrawInColour();
};

void TstLocalization::everyKeyInEveryLanguage()
{
    const QStringList keys = KioskLocalization::keys();
    QCOMPARE(keys.size(), 136);
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), 136); // no duplicates
    for (const QString &lang : KioskLocalization::languages())
        for (const QString &key : keys)
            QVERIFY2(!KioskLocalization::rawText(lang, key).trimmed().isEmpty(), qPrintable(lang + ":" + key));
    // A few texts as the kiosk must show them.
    QCOMPARE(KioskLocalization::rawText("es", "toca_para_iniciar"), QStringLiteral("Toca para\nIniciar"));
    QCOMPARE(KioskLocalization::rawText("en", "comer_aqui"), QStringLiteral("Dine In"));
    QCOMPARE(KioskLocalization::rawText("pt", "mayoreo"), QStringLiteral("ATACADO"));
    QCOMPARE(KioskLocalization::rawText("es", "agrega_mas_mayoreo"), QStringLiteral("💡 Agrega {n} más para pagar a {precio} c/u"));
}

void TstLocalization::translationsKeepPlaceholdersAndLineBreaks()
{
    static const QRegularExpression placeholder(QStringLiteral("\\{[a-z]+\\}"));
    auto placeholders = [](const QString &t) {
        QStringList out;
        for (auto it = placeholder.globalMatch(t); it.hasNext();)
            out << it.next().captured();
        out.sort();
        return out;
    };
    for (const QString &key : KioskLocalization::keys()) {
        const QString es = KioskLocalization::rawText("es", key);
        for (const char *lang : {"en", "pt"}) {
            const QString t = KioskLocalization::rawText(QLatin1String(lang), key);
            QVERIFY2(placeholders(t) == placeholders(es), qPrintable(QLatin1String(lang) + ":" + key));
            QVERIFY2(t.count(QLatin1Char('\n')) == es.count(QLatin1Char('\n')), qPrintable(QLatin1String(lang) + ":" + key));
        }
    }
}

void TstLocalization::trFallBack_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("es") << "es" << "total_a_pagar" << "TOTAL A PAGAR";
    QTest::newRow("en") << "en" << "mayoreo" << "WHOLESALE";
    QTest::newRow("pt") << "pt" << "para_llevar" << "Para viagem";
    QTest::newRow("unknown key es") << "es" << "no_such_key" << "no_such_key";
    QTest::newRow("unknown key pt") << "pt" << "no_such_key" << "no_such_key";
    QTest::newRow("unknown language falls to es") << "fr" << "total" << "Total";
}

void TstLocalization::trFallBack()
{
    QFETCH(QString, lang);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QCOMPARE(KioskLocalization::text(lang, key), text);
    KioskLocalization::instance().setLanguage(lang);
    if (KioskLocalization::instance().currentLanguage() == lang)
        QCOMPARE(KioskLocalization::instance().tr(key), text);
}

void TstLocalization::placeholders()
{
    auto &l = KioskLocalization::instance();
    QCOMPARE(l.tr("volviendo_en", {{"s", "7"}}), QStringLiteral("Volviendo al inicio en 7s"));
    QCOMPARE(l.tr("volviendo_en"), QStringLiteral("Volviendo al inicio en {s}s"));
    QCOMPARE(l.tr("agrega_mas_mayoreo", {{"n", "2"}, {"precio", "$ 1.990"}}),
             QStringLiteral("💡 Agrega 2 más para pagar a $ 1.990 c/u"));
    // Missing argument stays; extra arguments are ignored.
    QCOMPARE(l.tr("agrega_mas_mayoreo", {{"n", "2"}, {"x", "y"}}), QStringLiteral("💡 Agrega 2 más para pagar a {precio} c/u"));
    // Replacement runs entry after entry on the growing text.
    QCOMPARE(l.tr("agrega_mas_mayoreo", {{"n", "{precio}"}, {"precio", "9"}}), QStringLiteral("💡 Agrega 9 más para pagar a 9 c/u"));
    l.setLanguage("en");
    QCOMPARE(l.tr("ultimas_unidades", {{"n", "3"}}), QStringLiteral("LAST 3 LEFT!"));
}

void TstLocalization::setLanguage()
{
    auto &l = KioskLocalization::instance();
    QSignalSpy spy(&l, &KioskLocalizationNotifier::changed);
    for (const char *bad : {"fr", "ES", "", "es"})
        l.setLanguage(QString::fromLatin1(bad));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(l.currentLanguage(), QStringLiteral("es"));
    l.setLanguage("pt");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(l.tr("comer_aqui"), QStringLiteral("Comer aqui"));
    l.setLanguage("pt");
    QCOMPARE(spy.count(), 1);
}

void TstLocalization::multiLanguageFlag_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("on");
    QTest::newRow("empty") << QByteArray("{}") << false;
    QTest::newRow("absent") << QByteArray(R"({"x":1})") << false;
    QTest::newRow("null") << QByteArray(R"({"kiosk_multi_idioma_activo":null})") << false;
    QTest::newRow("false") << QByteArray(R"({"kiosk_multi_idioma_activo":false})") << false;
    QTest::newRow("0") << QByteArray(R"({"kiosk_multi_idioma_activo":0})") << false;
    QTest::newRow("2") << QByteArray(R"({"kiosk_multi_idioma_activo":2})") << false;
    QTest::newRow("yes") << QByteArray(R"({"kiosk_multi_idioma_activo":"yes"})") << false;
    QTest::newRow("true") << QByteArray(R"({"kiosk_multi_idioma_activo":true})") << true;
    QTest::newRow("1") << QByteArray(R"({"kiosk_multi_idioma_activo":1})") << true;
    QTest::newRow("\"1\"") << QByteArray(R"({"kiosk_multi_idioma_activo":"1"})") << true;
    QTest::newRow("\"true\"") << QByteArray(R"({"kiosk_multi_idioma_activo":"true"})") << true;
    QTest::newRow("not an object") << QByteArray("[1]") << false;
}

void TstLocalization::multiLanguageFlag()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, on);
    QCOMPARE(KioskLocalization::isMultiLanguageActive(*JsonUtil::parse(config)), on);
}

void TstLocalization::productNames_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<QString>("name");
    QTest::newRow("es") << "es" << QByteArray(R"({"producto_nombre":"Papas","producto_nombre_en":"Fries"})") << "Papas";
    QTest::newRow("en") << "en" << QByteArray(R"({"producto_nombre":"Papas","producto_nombre_en":"Fries"})") << "Fries";
    QTest::newRow("en blank falls to base") << "en" << QByteArray(R"({"producto_nombre":"Papas","producto_nombre_en":"  "})") << "Papas";
    QTest::newRow("en empty does not try Nombre_en")
        << "en" << QByteArray(R"({"producto_nombre":"Papas","producto_nombre_en":"","Nombre_en":"Chips"})") << "Papas";
    QTest::newRow("en null tries Nombre_en")
        << "en" << QByteArray(R"({"producto_nombre":"Papas","producto_nombre_en":null,"Nombre_en":"Chips"})") << "Chips";
    QTest::newRow("only Nombre and Nombre_en") << "en" << QByteArray(R"({"Nombre":"Jugo","Nombre_en":"Juice"})") << "Juice";
    QTest::newRow("pt") << "pt" << QByteArray(R"({"Nombre":"Jugo","Nombre_pt":"Suco"})") << "Suco";
    QTest::newRow("name key") << "pt" << QByteArray(R"({"name":"Té"})") << "Té";
    QTest::newRow("blank base kept") << "es" << QByteArray(R"({"producto_nombre":" ","Nombre":"X"})") << " ";
    QTest::newRow("number as text") << "es" << QByteArray(R"({"producto_nombre":12})") << "12";
    QTest::newRow("none") << "en" << QByteArray(R"({"precio":1})") << "";
    QTest::newRow("not a map") << "en" << QByteArray(R"("Papas")") << "";
    QTest::newRow("null") << "en" << QByteArray("null") << "";
}

void TstLocalization::productNames()
{
    QFETCH(QString, lang);
    QFETCH(QByteArray, product);
    QFETCH(QString, name);
    KioskLocalization::instance().setLanguage(lang);
    QCOMPARE(KioskLocalization::instance().getLocalizedProductName(*JsonUtil::parse(product)), name);
}

void TstLocalization::categoryGettersOnNonMaps()
{
    auto &l = KioskLocalization::instance();
    l.setLanguage("en");
    for (const Json &v : {Json(), Json("x"), Json::array({1})}) {
        QCOMPARE(l.getLocalizedCategoryName(v), QString());
        QCOMPARE(l.getLocalizedCategoryDescription(v), QString());
        QCOMPARE(l.getLocalizedProductDescription(v), QString());
    }
    const Json cat = {{"categoria_nombre", "Bebidas"}, {"Nombre_en", "Drinks"}, {"categoria_descripcion", "Frías"},
                      {"Descripcion_en", "Cold"}};
    QCOMPARE(l.getLocalizedCategoryName(cat), QStringLiteral("Drinks"));
    QCOMPARE(l.getLocalizedCategoryDescription(cat), QStringLiteral("Cold"));
    l.setLanguage("pt");
    QCOMPARE(l.getLocalizedCategoryName(cat), QStringLiteral("Bebidas"));
}

void TstLocalization::selectorShowsAndSwitches()
{
    KioskLanguageSelector hidden(Json{{"kiosk_multi_idioma_activo", 0}});
    QVERIFY(hidden.findChildren<QPushButton *>().isEmpty());
    QCOMPARE(hidden.sizeHint().isValid() ? hidden.maximumSize() : QSize(0, 0), QSize(0, 0));

    KioskLanguageSelector selector(Json{{"kiosk_multi_idioma_activo", "1"}});
    const auto buttons = selector.findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 3);
    QCOMPARE(buttons[0]->accessibleName(), QStringLiteral("🇨🇱 ES"));
    QCOMPARE(buttons[0]->text(), QStringLiteral("ES"));
    QVERIFY(!buttons[0]->icon().isNull()); // the flag, drawn
    QSignalSpy spy(&KioskLocalization::instance(), &KioskLocalizationNotifier::changed);
    selector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    QVERIFY(Tap::tap(selector.findChild<QPushButton *>("lang_en")));
    QCOMPARE(KioskLocalization::instance().currentLanguage(), QStringLiteral("en"));
    QCOMPARE(spy.count(), 1);
    QVERIFY(Tap::tap(selector.findChild<QPushButton *>("lang_en"))); // the current one: nothing
    QCOMPARE(spy.count(), 1);

    // A picture of it on a dark welcome screen, once the fill has moved.
    QWidget backdrop;
    backdrop.setStyleSheet("background: #1F2A37;");
    backdrop.resize(320, 80);
    selector.setParent(&backdrop);
    selector.move(20, 18);
    selector.adjustSize();
    backdrop.show();
    QTest::qWait(260);
    QDir().mkpath(TestPaths::screenshots());
    QVERIFY(backdrop.grab().save(TestPaths::screenshots() + QStringLiteral("/language_selector_en.png")));
    selector.setParent(nullptr);
}

void TstLocalization::flagsDrawInColour()
{
    // From the system's emoji font where there is one, drawn otherwise:
    // either way a coloured flag, never letters or an empty box.
    KioskLanguageSelector selector(Json{{"kiosk_multi_idioma_activo", true}});
    for (QPushButton *b : selector.findChildren<QPushButton *>()) {
        const QImage flag = b->icon().pixmap(QSize(22, 15), 2.0).toImage();
        QVERIFY2(colourfulPixels(flag) > 60, qPrintable(b->objectName()));
    }
    if (KioskFonts::emojiFamily().isEmpty())
        QSKIP("no colour emoji font on this machine: the drawn flags are used");
    QVERIFY(!KioskFonts::emojiIcon(QStringLiteral("🇨🇱"), QSize(22, 15)).isNull());
}

QTEST_MAIN(TstLocalization)
#include "tst_localization.moc"
