// The ordering screen's data: the stored configuration and its PIN, the
// catalogue refresh and what it stores, schedules, the visible lists, the
// flash-offer strip, the quick add, colours, prices, the layout table and
// the card flags.
//
// The whole program runs in the America/Santiago zone, whose clock changes
// at midnight: in 2026 Sunday 6 September has no 00:00 to 00:59 and
// Saturday 4 April has 23:00 to 23:59 twice. Schedules must read the same
// on those days as on any other.
#include "tst_home_page_fixture.h"
#include "big_catalogue.h"
#include "gated_store.h"

#include "home_catalogue.h"

#include "configs_page.h"
#include "inactivity_timer_provider.h"
#include "login_page.h"
#include "platform/system_chrome.h"
#include "product_detail_screen.h"
#include "services/hybrid_session_service.h"

#include "utils/auth_guard.h"

#include <QLabel>
#include <ctime>

using namespace HomeTest;
using SetupTest::await;

namespace {
// A clock standing at a fixed local time.
void setNow(const QDateTime &t)
{
    // The lambda holds its own copy of t, so the page's clock stands still for as long as it is
    // installed. A test that needs a later time has to call setNow again; waiting in the event
    // loop does not move schedules on.
    HomePage::setClock([t] { return t; });
}
// Monday 2 March 2026.
QDateTime monday(int h, int m, int s = 0) { return QDateTime(QDate(2026, 3, 2), QTime(h, m, s)); }

// The day map is wrapped as a JSON string holding its own text, because that is the form
// parseRango decodes. Passed as a plain map it would count as no schedule, which means open at any
// hour, and rows expecting "closed" would fail.
Json scheduleText(const Json &days) { return Json(days.dump()); }

// A schedule of one day.
Json oneDay(const char *name, Json inicio, Json fin)
{
    // oneDay("Lunes", "09:00", "18:00") gives {"Lunes":{"inicio":"09:00","fin":"18:00"}}. With
    // both hours null the day is still present but its entry is an empty map; with one null the
    // entry keeps both keys, one of them null.
    Json entry = Json::object();
    if (!inicio.is_null() || !fin.is_null()) {
        entry["inicio"] = inicio;
        entry["fin"] = fin;
    }
    return Json{{name, entry}};
}

// An instant given by its local wall time and its offset from UTC in hours,
// for the hour that a change of clock shows twice.
QDateTime localAt(QDate d, QTime t, int offsetHours)
{
    // A wall time alone cannot say which pass of a doubled hour is meant, so the offset decides.
    // On 4 April 23:30 at -3 is 02:30 UTC and at -4 it is 03:30 UTC; after toLocalTime both read
    // 23:30 yet remain an hour apart.
    return QDateTime(d, t, Qt::OffsetFromUTC, offsetHours * 3600).toLocalTime();
}
} // namespace

// Lets a Json be a column type for QTest::addColumn and QFETCH. The declaration has to stand at
// global scope, ahead of the first use of Json as a column.
Q_DECLARE_METATYPE(Json)

class TstHomePage : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once, ahead of the first test. If a check in it fails, none of the test
    // functions run, which is why the time zone is verified here.
    void initTestCase();
    // Runs before each test function and, for a test with a data table, before each of its rows,
    // so one row's changes to the store or backend are not seen by the next.
    void init();
    // Called after each row too, including one whose check failed and returned early. Tests can
    // therefore leave their page and window open when they end.
    void cleanup() { f.tearDown(); }

    // configuration and PIN
    void storedConfiguration_data();
    void storedConfiguration();
    void configurationPin_data();
    void configurationPin();
    void layoutSettings();
    void printerReconnect();

    // catalogue refresh
    void refreshSendsAndStores();
    void refreshRefusals_data();
    void refreshRefusals();
    void refreshWithoutOptionalParts();
    void refresh401GoesToLogin();
    void secondRefreshSkipped();
    void refreshOnOpening();
    void firstFrameBeforeTheStoredCatalogue();
    void openingCategory_data();
    void openingCategory();

    // schedules and visible lists
    void parseRango_data();
    void parseRango();
    void firstCategoryRead_data();
    void firstCategoryRead();
    void linearReader_data();
    void linearReader();
    void scheduleOfFortyThousandKeys();
    void openNow_data();
    void openNow();
    void clockChangeDays_data();
    void clockChangeDays();
    void scheduledCategoryOnTheSpringChange();
    void sameNameCategories();
    void offerStrip_data();
    void offerStrip();

    // quick add
    void quickAddOneLine();
    void quickAddCaps_data();
    void quickAddCaps();
    void quickAddDecision_data();
    void quickAddDecision();
    void barcodeLookup_data();
    void barcodeLookup();
    void logoTapCount_data();
    void logoTapCount();
    void offerCapCountsTheWholeCart_data();
    void offerCapCountsTheWholeCart();
    void quickAddLookups();
    void countsFollowGroupOrder();
    void idleRestartInertOnceGone();

    // colours, prices, layout, cards
    void hexToColor_data();
    void hexToColor();
    void formatPrice_data();
    void formatPrice();
    void layoutTable_data();
    void layoutTable();
    void cardFlags_data();
    void cardFlags();

private:
    // Opens the screen over the given catalogue (and waits for its start-up).
    HomePage *openWith(const Json &categorias, const Json &rescate = Json(), const Json &config = Json())
    {
        // init has already set the fixture up with its defaults, so that set-up is taken down
        // before a new one is made with the given data. The catalogue must be in place before
        // open, because the page reads it during start-up.
        f.tearDown();
        f.setUp(config, categorias, rescate);
        return f.open({1280, 720});
    }
    // Shared by the tests: the key-value store, the fake backend, the fake USB layer, the window
    // and the page under test. What start-up should find has to be planted in f.store.values
    // between setUp and open; later changes are seen only by code that reads the store again.
    Fixture f;
};

// The zone is set for the whole process and stays in force for the entire run, so the local times
// built in the data functions are read in it as well.
void TstHomePage::initTestCase()
{
    // Before anything reads the local zone; the C library reads TZ again on tzset().
    qputenv("TZ", "America/Santiago");
    // Setting the variable alone may leave the C library with a zone it read earlier; this makes
    // it take up the new value.
    tzset();
    // Midnight of this date lies in the skipped hour, so an invalid QDateTime shows that the zone
    // and its rules are really in use. In UTC, for example, the same midnight would be valid.
    QVERIFY2(!QDateTime(QDate(2026, 9, 6), QTime(0, 0)).isValid(),
             "the zone's data for America/Santiago is missing: the clock-change rows would test nothing");
}

// The recorded system requests are static and outlive a fixture. Without clearing them,
// layoutSettings could find an orientation request made by an earlier test and pass on it.
void TstHomePage::init()
{
    f.setUp();
    SystemChrome::clearRequests();
}

// ---------------------------------------------------------------- configuration

void TstHomePage::storedConfiguration_data()
{
    QTest::addColumn<QString>("stored"); // "<absent>" for no key
    // True where the page should give way to the setup screen, false where it should stay on
    // screen and report an error.
    QTest::addColumn<bool>("setup");
    // Parsed, this text and the "[ ]" of the next row are the same empty list, yet they lead to
    // different outcomes. The decision for the setup thus rests on the exact stored text and not
    // on the parsed value.
    QTest::newRow("[] opens the setup") << "[]" << true;
    QTest::newRow("[ ] is no configuration") << "[ ]" << false;
    QTest::newRow("empty text") << "" << false;
    QTest::newRow("absent") << "<absent>" << false;
    QTest::newRow("not JSON") << "{oops" << false;
    // A list that is not empty is still refused when its first element cannot serve as the
    // configuration map.
    QTest::newRow("first not a map") << "[1]" << false;
}

void TstHomePage::storedConfiguration()
{
    QFETCH(QString, stored);
    QFETCH(bool, setup);
    // A marker is needed for the missing key because the empty text is a case of its own in this
    // table.
    if (stored == QLatin1String("<absent>"))
        f.store.values.remove(QStringLiteral("configuraciones"));
    else
        f.store.values[QStringLiteral("configuraciones")] = stored;
    // The window is built by hand here and not through f.open, as the page may replace itself
    // during start-up and the checks look at the navigator as well as at the page.
    f.win = std::make_unique<SetupTest::Window>();
    auto *page = new HomePage(std::nullopt, nullptr, false);
    f.win->nav->pushAndRemoveAll(page);
    if (setup) {
        // Start-up goes on in the event loop after the push, so the check is retried while events
        // run. A plain QCOMPARE here could look before the stored text had been read.
        QTRY_COMPARE(f.win->topName(), QStringLiteral("ConfigsPage"));
        // The page was pushed as the sole entry, so a depth of 1 shows that the setup screen took
        // its place. Had it been pushed on top, the depth would be 2 and the customer could go
        // back to an unconfigured screen.
        QCOMPARE(f.win->nav->depth(), 1);
        return;
    }
    QTRY_COMPARE(Notices::currentText(), QStringLiteral("Failed to retrieve configurations"));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Error);
    // After the error the page stays where it is, with an empty configuration, and does not fall
    // through to the setup.
    QCOMPARE(f.win->nav->top(), page);
    QVERIFY(page->config().empty());
}

// Each row pairs a PIN already in the store with one in the configuration and states both results:
// the PIN the page uses and the one left in the store. The two can differ, as when the default is
// in force but nothing is written.
void TstHomePage::configurationPin_data()
{
    QTest::addColumn<QString>("storedPin"); // "" for none stored
    QTest::addColumn<Json>("configured");   // the configuration's kiosk_admin_pin (null Json: key absent)
    QTest::addColumn<QString>("inForce");
    QTest::addColumn<QString>("storedAfter"); // "<absent>" when nothing is stored
    // A null Json stands for "leave the key out", so a key that is present with a JSON null needs
    // another sign; the rows use the text "<null>" for it.
    const Json absent;
    QTest::newRow("trimmed") << "" << Json("  4321 ") << "4321" << "4321";
    // A PIN given as a whole number is accepted and becomes text, both in force and in the store.
    QTest::newRow("whole number") << "" << Json(2468) << "2468" << "2468";
    // After trimming nothing is left, and an empty PIN must not overwrite the stored one.
    QTest::newRow("blank changes nothing") << "1111" << Json("   ") << "1111" << "1111";
    // JSON null must not turn into the text "null" and become the PIN. The built-in default stays
    // in force, and it is not written to the store.
    QTest::newRow("null is no PIN") << "" << Json("<null>") << "5087" << "<absent>";
    QTest::newRow("null keeps the stored one") << "1111" << Json("<null>") << "1111" << "1111";
    QTest::newRow("absent keeps the default") << "" << absent << "5087" << "<absent>";
    // When both are present the configuration wins, and the store is brought into line with it.
    QTest::newRow("configuration wins over stored") << "1111" << Json("9999") << "9999" << "9999";
}

// Opens a page with the row's two PINs in place, checks what is in force and what is stored, then
// refreshes once and checks that the PIN in force has not moved.
void TstHomePage::configurationPin()
{
    QFETCH(QString, storedPin);
    QFETCH(Json, configured);
    QFETCH(QString, inForce);
    QFETCH(QString, storedAfter);
    // The entry comes from the demo catalogue so that the page has its usual settings, and the PIN
    // is the one key that varies between rows.
    Json config = DemoSetup::listaProductos(f.backend->baseUrl())["Configuraciones"][0];
    config.erase("kiosk_admin_pin");
    // Three cases: the marker puts a real JSON null under the key, a null Json leaves the key
    // erased, and other values go in as they are.
    if (configured.is_string() && configured.get<std::string>() == "<null>")
        config["kiosk_admin_pin"] = nullptr;
    else if (!configured.is_null())
        config["kiosk_admin_pin"] = configured;
    // The configuration has to be in the fixture before the page opens, so the set-up made by init
    // is replaced by one that carries it.
    f.tearDown();
    f.setUp(config);
    if (!storedPin.isEmpty())
        f.store.values[QStringLiteral("kiosk_admin_pin")] = storedPin;
    HomePage *page = f.open({1280, 720});
    QCOMPARE(page->kioskAdminPin(), inForce);
    // The fallback text tells a missing key from one stored with an empty value; the default of
    // value() would make the two look alike.
    QCOMPARE(f.store.values.value(QStringLiteral("kiosk_admin_pin"), QStringLiteral("<absent>")), storedAfter);
    // A refresh whose configuration has a null PIN leaves the PIN in force.
    QCOMPARE(await(page->_refreshproducts()), std::optional(HomePage::RefreshOutcome::Stored));
    QCOMPARE(page->kioskAdminPin(), inForce);
}

// The settings are stored as text, so each has to be read as a number or a word. This covers
// readable values, unreadable ones and a mode in the wrong case, and then what the layout makes of
// them.
void TstHomePage::layoutSettings()
{
    // An unreadable column count gives no value at all, which lets the configuration's Columns
    // decide further down. An unreadable banner height instead gives a number, 140.
    f.store.values[QStringLiteral("kiosk_columns_portrait")] = QStringLiteral("abc");
    f.store.values[QStringLiteral("kiosk_columns_landscape")] = QStringLiteral("6");
    f.store.values[QStringLiteral("kiosk_aspect_landscape")] = QStringLiteral("0.85");
    f.store.values[QStringLiteral("kiosk_banner_height_landscape")] = QStringLiteral("abc");
    f.store.values[QStringLiteral("kiosk_category_width_landscape")] = QStringLiteral("230");
    f.store.values[QStringLiteral("kiosk_orientation_mode")] = QStringLiteral("PORTRAIT");
    HomePage *page = f.open({1920, 1080});
    QCOMPARE(page->kioskColumnsPortrait(), std::nullopt);
    QCOMPARE(page->kioskColumnsLandscape(), std::optional(6));
    QCOMPARE(page->kioskBannerHeightLandscape(), 140.0);
    QCOMPARE(page->kioskCategoryWidthLandscape(), 230.0);
    const auto v = page->layoutValues({1920, 1080});
    // The stored 6 and 0.85 take the place of the 5 columns and 0.78 that layoutTable expects in
    // landscape when nothing is stored.
    QCOMPARE(v.columns, 6);
    QCOMPARE(v.aspect, 0.85);
    // The grid itself is checked as well, since a correct layout value is of no use if the widget
    // keeps another count.
    QCOMPARE(page->grid()->columns(), 6);
    // The word in capitals is no known mode: every orientation is allowed.
    QVERIFY(SystemChrome::requests().contains(QStringLiteral("orientations:portraitUp,portraitDown,landscapeLeft,landscapeRight")));
    // Portrait with no local count: the configuration's Columns (4 in the demo).
    QCOMPARE(page->layoutValues({1080, 1920}).columns, 4);
}

// Runs start-up twice, first with the remembered printer missing and then with it among the
// connected devices.
void TstHomePage::printerReconnect()
{
    // The stored printer unplugged: logged, and the start-up goes on.
    f.store.values[QStringLiteral("connectedPrinter")] = QStringLiteral("3");
    // In Qt Test an announced message that does not arrive fails the test, so this line also
    // checks that the log line is written. It must come before open, during which the message is
    // logged.
    QTest::ignoreMessage(QtDebugMsg, "Saved device not found in the current device list.");
    HomePage *page = f.open({1280, 720});
    QVERIFY(page->startupDone());
    // With no matching device no connection is tried, not even to some other printer.
    QVERIFY(f.usb->connectCalls.isEmpty());
    // Plugged in: the setup screen's connect is asked for that device.
    f.tearDown();
    f.setUp();
    f.store.values[QStringLiteral("connectedPrinter")] = QStringLiteral("3");
    // The wanted printer is second in the list, so code that took the first device and did not
    // compare identifiers would ask for "7" and fail below.
    f.usb->devices = {FakeUsbLayer::printer(QStringLiteral("7")), FakeUsbLayer::printer(QStringLiteral("3"), QStringLiteral("TM-T88"))};
    QTest::ignoreMessage(QtDebugMsg, "Reconnected to device: TM-T88");
    f.open({1280, 720});
    // Comparing the whole list checks both the identifier and that the connection was requested
    // exactly once.
    QCOMPARE(f.usb->connectCalls, QStringList({"3"}));
}

// ---------------------------------------------------------------- refresh

void TstHomePage::refreshSendsAndStores()
{
    // The backend's product order is kept all the way to the grid.
    const Json offer{{"precio_final", 500}, {"unidades_disponibles", 3}};
    // The ids 30, 4, 12 are in neither numeric order (4, 12, 30) nor text order (12, 30, 4). A
    // container that sorts its keys anywhere between the reply and the grid would therefore change
    // the result.
    Json cats = Json::array({category("Bebidas",
        {product(30, "Agua", 900), product(4, "Jugo", 1500, Json{{"rescate_flash", offer}}), product(12, "Té", 800)})});
    // This reply holds the required parts together with the optional ones;
    // refreshWithoutOptionalParts covers a reply that lacks the latter.
    Json reply{{"Configuraciones", Json::array({Json{{"Logo", ""}, {"kiosk_admin_pin", "2222"}}})},
               {"impresoras", Json::array({Json{{"direccion_ip", "10.0.0.9"}}})},
               {"categorias", cats},
               {"rescate_config", Json{{"habilitado", true}}},
               {"sugeridos_config", Json{{"activo", true}}}};
    f.backend->set("POST", QStringLiteral("/api/refreshProductosPorSucursal"), FakeReply::json(200, reply));
    // Opened on this category so that, after the refresh, visibleProducts lists the three products
    // of the new reply under the same name.
    HomePage *page = f.open({1280, 720}, QStringLiteral("Bebidas"));
    // Requests made during the opening are dropped, so the count of 1 below belongs to the refresh
    // alone.
    f.backend->clearRequests();
    QCOMPARE(await(page->_refreshproducts()), std::optional(HomePage::RefreshOutcome::Stored));

    const auto sent = f.backend->requestsTo(QStringLiteral("/api/refreshProductosPorSucursal"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].header("authorization"), QByteArray("Bearer tok"));
    QCOMPARE(sent[0].header("content-type"), QByteArray("application/json"));
    QVERIFY(sent[0].header("accept").isEmpty());
    // The body is compared byte for byte: the branch goes out as text, "1", and not as a number,
    // with no blanks and no further keys.
    QCOMPARE(sent[0].body, QByteArray(R"({"IdSucursal":"1"})"));

    // The store holds text, so the expected value goes through the same dump. This compares the
    // order of keys as well as their values.
    QCOMPARE(f.store.values.value(QStringLiteral("configuraciones")), JsonUtil::dump(reply["Configuraciones"]));
    QCOMPARE(f.store.values.value(QStringLiteral("impresoras")), JsonUtil::dump(reply["impresoras"]));
    QCOMPARE(f.store.values.value(QStringLiteral("categoriasProductos")), JsonUtil::dump(cats));
    QCOMPARE(f.store.values.value(QStringLiteral("rescateConfig")), QStringLiteral(R"({"habilitado":true})"));
    QCOMPARE(f.store.values.value(QStringLiteral("sugeridosConfig")), QStringLiteral(R"({"activo":true})"));
    QCOMPARE(page->kioskAdminPin(), QStringLiteral("2222"));
    // The page's own catalogue must be replaced along with the stored one, otherwise the screen
    // would show old products until it was opened again.
    QCOMPARE(page->categorias(), cats);
    QStringList order;
    // Ids are turned to text for the comparison, so 30 becomes "30".
    for (const Json &p : page->visibleProducts())
        order << JsonUtil::textForm(p["producto_id"]);
    QCOMPARE(order, QStringList({"30", "4", "12"}));
    // The offers come from the new catalogue.
    const Json strip = page->_getRescateProducts();
    // Of the three products one carries an offer. The list and the model behind the strip are
    // checked separately, so a strip that was not rebuilt after the refresh is noticed.
    QCOMPARE(int(strip.size()), 1);
    QCOMPARE(strip[0]["producto_nombre"], Json("Jugo"));
    QCOMPARE(page->offerList()->model()->rowCount(), 1);
}

void TstHomePage::refreshRefusals_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("log");
    // A well-formed categorias member that is spliced into several rows, so that the fault a row
    // names is the only reason for the refusal.
    const QByteArray cats = R"("categorias":[{"categoria_nombre":"X","productos":{}}])";
    // A reply with an error status is logged with its body as received and with a different prefix
    // from replies that arrived well but cannot be used.
    QTest::newRow("500") << 500 << QByteArray(R"({"message":"boom"})") << R"(Failed to refresh products: {"message":"boom"})";
    QTest::newRow("malformed") << 200 << QByteArray("{not json") << "Error refreshing products: the reply is not a JSON object";
    // Valid JSON of the wrong kind is refused with the same message as text that cannot be parsed,
    // because the reply has to be an object.
    QTest::newRow("a list") << 200 << QByteArray("[]") << "Error refreshing products: the reply is not a JSON object";
    QTest::newRow("no Configuraciones") << 200 << QByteArray("{" + cats + "}")
                                        << "Error refreshing products: the reply has no kiosk configuration (Configuraciones)";
    QTest::newRow("empty Configuraciones") << 200 << QByteArray(R"({"Configuraciones":[],)" + cats + "}")
                                           << "Error refreshing products: the reply has no kiosk configuration (Configuraciones)";
    // A missing list, an empty list and a first element that is not a map end in the same message:
    // in each case there is no configuration to use.
    QTest::newRow("configuration not a map") << 200 << QByteArray(R"({"Configuraciones":["x"],)" + cats + "}")
                                             << "Error refreshing products: the reply has no kiosk configuration (Configuraciones)";
    // The one-element Configuraciones with an empty map is accepted here, so the refusal comes
    // from categorias being a map instead of a list.
    QTest::newRow("categorias not a list") << 200 << QByteArray(R"({"Configuraciones":[{}],"categorias":{}})")
                                           << "Error refreshing products: categorias is not a list";
    QTest::newRow("impresoras not a list") << 200 << QByteArray(R"({"Configuraciones":[{}],"impresoras":"x",)" + cats + "}")
                                           << "Error refreshing products: impresoras is not a list";
}

// Opens a healthy page, gives the refresh a reply it must refuse, and compares the store and the
// configuration in memory with copies taken beforehand.
void TstHomePage::refreshRefusals()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, log);
    HomePage *page = f.open({1280, 720});
    // A recognisable old value is planted after the opening. If a refresh wrote or deleted the
    // printers before it had checked the rest of the reply, this value would change.
    f.store.values[QStringLiteral("impresoras")] = QStringLiteral("[\"old\"]");
    // A copy of the whole store, so that a write under an unexpected key is caught too. To pass, a
    // refresh has to finish its checks before its first write.
    const auto before = f.store.values;
    const Json config = page->config();
    f.backend->set("POST", QStringLiteral("/api/refreshProductosPorSucursal"), FakeReply::raw(status, body));
    // The text is matched in full, so the row also fixes which of the checks refused the reply.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(log));
    QCOMPARE(await(page->_refreshproducts()), std::optional(HomePage::RefreshOutcome::Failed));
    QCOMPARE(f.store.values, before); // nothing stored, nothing deleted
    QCOMPARE(page->config(), config);
    // These failures leave the user logged in, unlike the 401 in refresh401GoesToLogin, where the
    // token is removed.
    QVERIFY(!f.store.values.value(QStringLiteral("auth_token")).isEmpty());
}

// Parts that a reply leaves out are removed from the store and not kept from the previous refresh,
// so a feature switched off at the backend does not live on in the kiosk.
void TstHomePage::refreshWithoutOptionalParts()
{
    HomePage *page = f.open({1280, 720});
    // Shows that there is a setting to lose; without it the last check could pass on a page that
    // had none from the start.
    QVERIFY(page->rescateConfig());
    // Planted so that there is something to delete when the reply does not mention it.
    f.store.values[QStringLiteral("sugeridosConfig")] = QStringLiteral("{}");
    // About the least a reply may hold and still be stored: one configuration, even an empty map,
    // and a list of categories, even an empty one.
    const Json reply{{"Configuraciones", Json::array({Json::object()})}, {"categorias", Json::array()}};
    f.backend->set("POST", QStringLiteral("/api/refreshProductosPorSucursal"), FakeReply::json(200, reply));
    QCOMPARE(await(page->_refreshproducts()), std::optional(HomePage::RefreshOutcome::Stored));
    QVERIFY(!f.store.values.contains(QStringLiteral("rescateConfig")));
    QVERIFY(!f.store.values.contains(QStringLiteral("sugeridosConfig")));
    QCOMPARE(f.store.values.value(QStringLiteral("impresoras")), QStringLiteral("[]")); // absent: an empty list
    // The value in memory has to go as well as the stored one, or the open screen would still act
    // on it until the next start.
    QVERIFY(!page->rescateConfig());
}

// A 401 ends the session: the token is removed and the login screen comes up, without the notice
// that other failed refreshes show.
void TstHomePage::refresh401GoesToLogin()
{
    // Shortened so that the wait at the end of the test can outlast it.
    AuthGuard::setQuietWindow(std::chrono::milliseconds(10));
    HomePage *page = f.open({1280, 720});
    f.backend->set("POST", QStringLiteral("/api/refreshProductosPorSucursal"), FakeReply::json(401, Json{{"message", "no"}}));
    // The long press still answers true although its refresh was turned away.
    QCOMPARE(await(page->_onLogoLongPress()), true);
    QTRY_COMPARE(f.win->topName(), QStringLiteral("LoginPage"));
    QVERIFY(!f.store.values.contains(QStringLiteral("auth_token")));
    // The failure notice must not appear here, as the customer is already being taken to the login
    // screen.
    QVERIFY(Notices::currentText() != QStringLiteral("No se pudieron actualizar los productos"));
    // Waits longer than the 10 ms set above, so that the window has run out before another test
    // starts.
    QTest::qWait(30);
}

// One request is kept waiting at the backend while a second refresh and a long press are tried,
// then it is released. The later part checks the notices a long press shows after a stored and
// after a failed refresh.
void TstHomePage::secondRefreshSkipped()
{
    HomePage *page = f.open({1280, 720});
    f.backend->clearRequests();
    FakeReply slow = FakeReply::json(200, DemoSetup::listaProductos(f.backend->baseUrl()));
    slow.held = true; // answered once the second refresh and the long press are done
    f.backend->set("POST", QStringLiteral("/api/refreshProductosPorSucursal"), slow);
    // The refresh begins at the call and not at the await: the check that follows finds it in
    // progress before the event loop has run.
    auto first = page->_refreshproducts();
    QVERIFY(page->isRefreshing());
    QTest::ignoreMessage(QtDebugMsg, "Refresh already in progress, skipping...");
    // The second call comes back at once with its own outcome. It is neither queued behind the
    // first nor counted as a failure.
    QCOMPARE(await(page->_refreshproducts()), std::optional(HomePage::RefreshOutcome::Skipped));
    // The long press shows nothing for a skipped refresh.
    Notices::show(QStringLiteral("-"), Notices::Kind::Info, 5000);
    // The placeholder notice set just before must still be there afterwards; a message about
    // success or failure would have replaced it.
    QVERIFY(await(page->_onLogoLongPress()));
    QCOMPARE(Notices::currentText(), QStringLiteral("-"));
    // The request has to reach the backend before the prepared reply is changed. Otherwise it
    // might be answered at once with the new reply, and there would be nothing to release.
    QTRY_COMPARE(f.backend->heldCount(), 1);
    // Later requests, such as the one from the long press below, get an immediate answer; the one
    // already held is let go by releaseHeld.
    f.backend->set("POST", QStringLiteral("/api/refreshProductosPorSucursal"),
        FakeReply::json(200, DemoSetup::listaProductos(f.backend->baseUrl())));
    f.backend->releaseHeld();
    // The pending refresh is moved into await, so first must not be used after this line.
    QCOMPARE(await(std::move(first)), std::optional(HomePage::RefreshOutcome::Stored));
    // A single request in total shows that neither the skipped refresh nor the skipped long press
    // sent anything.
    QCOMPARE(f.backend->countTo(QStringLiteral("/api/refreshProductosPorSucursal")), 1);
    // A long press whose refresh stored a reply says so; a failed one says that.
    QVERIFY(await(page->_onLogoLongPress()));
    QCOMPARE(Notices::currentText(), QStringLiteral("Productos actualizados"));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Success);
    f.backend->set("POST", QStringLiteral("/api/refreshProductosPorSucursal"), FakeReply::json(500, Json::object()));
    QVERIFY(await(page->_onLogoLongPress()));
    QCOMPARE(Notices::currentText(), QStringLiteral("No se pudieron actualizar los productos"));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Error);
}

// Three openings or refreshes with different stored data: with a catalogue nothing is fetched,
// without one exactly one request is made, and without a branch a refresh fails before sending.
void TstHomePage::refreshOnOpening()
{
    f.backend->clearRequests();
    f.open({1280, 720});
    QCOMPARE(f.backend->countTo(QStringLiteral("/api/refreshProductosPorSucursal")), 0);
    f.tearDown();
    f.setUp();
    // Without this key there is no catalogue to show, so the start-up has to fetch one.
    f.store.values.remove(QStringLiteral("categoriasProductos"));
    f.backend->clearRequests();
    HomePage *page = f.open({1280, 720});
    QCOMPARE(f.backend->countTo(QStringLiteral("/api/refreshProductosPorSucursal")), 1);
    QVERIFY(!page->categorias().empty());
    // Compare scheduledCategoryOnTheSpringChange, where the catalogue was already stored and the
    // opening leaves the first visible category selected.
    QCOMPARE(page->categoriaSeleccionada(), std::nullopt); // the customer picks one
    // No branch stored: nothing is sent.
    f.store.values.remove(QStringLiteral("selectedSucursal"));
    f.backend->clearRequests();
    QTest::ignoreMessage(QtDebugMsg, "No selected sucursal found");
    // The branch was removed after the page had opened, so the refresh evidently looks it up in
    // the store at the time of the call and not in a value kept from start-up.
    QCOMPARE(await(page->_refreshproducts()), std::optional(HomePage::RefreshOutcome::Failed));
    QCOMPARE(f.backend->countTo(QStringLiteral("/api/refreshProductosPorSucursal")), 0);
}

void TstHomePage::firstFrameBeforeTheStoredCatalogue()
{
    // 50 MB of catalogue: the screen is up and painting while the store
    // reads it, nothing reads it on the UI thread, and it fills in once the
    // read lands. A screen closed meanwhile takes nothing.
    int categories = 0;
    // The generator also reports how many categories it wrote, which is the number the page has to
    // show in the end.
    f.store.values[QStringLiteral("categoriasProductos")] = BigCatalogue::text(50'000'000, &categories);
    GatedStore gated(f.store);
    Storage::setStore(&gated);
    // The first pass closes the window while a read is still held, the second lets the reads
    // finish. Both use the same large text.
    for (const bool closeFirst : {true, false}) {
        // Closed before the page exists, so that the reads its start-up makes are caught and the
        // state in between can be examined for as long as needed.
        gated.gate.setOpen(false);
        f.win = std::make_unique<SetupTest::Window>();
        f.win->window.resize(1280, 720);
        f.win->nav->resize(1280, 720);
        // The window destroys the page, so a guarded pointer is used: it turns null when the page
        // goes, which the closing pass waits for.
        QPointer<HomePage> page = new HomePage(std::nullopt, nullptr, false);
        PaintCount painted(page);
        f.win->nav->pushAndRemoveAll(page);
        QVERIFY(QTest::qWaitForWindowExposed(&f.win->window));
        // A held read shows that loading has begun and cannot finish. Frames painted under that
        // condition prove that the screen does not wait for the catalogue.
        QTRY_VERIFY(gated.gate.held > 0);
        QTRY_VERIFY(painted.frames > 0);
        QVERIFY(!page->startupDone());
        QVERIFY(page->categorias().empty());
        if (closeFirst) {
            // Destroys the window, and the page with it, while the read is still blocked. The gate
            // opens only once the page is gone, so the result arrives for a screen that no longer
            // exists.
            f.win.reset();
            QTRY_VERIFY(!page);
            gated.gate.setOpen(true);
            // Waits until the held reads have left the gate, so that none is still under way when
            // the next pass closes it again.
            QTRY_COMPARE_WITH_TIMEOUT(gated.gate.held, 0, 60000);
            // Gives results that were queued for the closed screen a chance to be delivered; a
            // callback that still used the page would show itself here.
            QCoreApplication::processEvents();
            continue;
        }
        // Each read held in turn (the configuration, then the catalogue).
        gated.gate.setOpen(true);
        // The limit is generous because 50 MB of text has to be parsed; the check ends as soon as
        // start-up is done.
        QTRY_VERIFY_WITH_TIMEOUT(page->startupDone(), 120000);
        QCOMPARE(int(page->categorias().size()), categories);
        QCOMPARE(HomeCatalogue::categoryName(page->categorias()[0]), QStringLiteral("Categoría 0"));
    }
    // The gated store counts direct reads by key. Zero for both keys means that the page used the
    // asynchronous way for each, which keeps the UI thread free.
    QCOMPARE(gated.syncReads.value(QStringLiteral("categoriasProductos")), 0);
    QCOMPARE(gated.syncReads.value(QStringLiteral("configuraciones")), 0);
    // The window goes first, while the store it was opened on still exists. Storage is then
    // pointed back at the fixture's store, because gated is a local and ends with this function.
    f.win.reset();
    Storage::setStore(&f.store);
}

void TstHomePage::openingCategory_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("selected"); // "" for none
    QTest::newRow("open category") << "Postres" << "Postres";
    // The closed category is first in the catalogue, so falling back to the first entry without
    // looking at schedules would give Desayunos and not Bebidas.
    QTest::newRow("closed category: first visible") << "Desayunos" << "Bebidas";
    QTest::newRow("unknown: first visible") << "Nada" << "Bebidas";
}

void TstHomePage::openingCategory()
{
    QFETCH(QString, asked);
    QFETCH(QString, selected);
    setNow(monday(12, 0));
    // Open from 07:00 to 11:00, so at the fixed noon this category is closed although its day
    // matches.
    const Json closed = scheduleText(Json{{"Lunes", Json{{"inicio", "07:00"}, {"fin", "11:00"}}}});
    const Json cats = Json::array({category("Desayunos", {product(1, "Café", 1000)}, Json{{"categoria_rango", closed}}),
                                   category("Bebidas", {product(2, "Agua", 900)}), category("Postres", {product(3, "Helado", 1500)})});
    f.tearDown();
    // Repeated after the tear-down so that the time in force during the opening does not depend on
    // what the tear-down does with the clock.
    setNow(monday(12, 0));
    f.setUp(Json(), cats);
    HomePage *page = f.open({1280, 720}, asked);
    QCOMPARE(page->categoriaSeleccionada().value_or(QString()), selected);
}

// ---------------------------------------------------------------- schedules

void TstHomePage::firstCategoryRead_data()
{
    // The readers that need only the first category build only it; the rest
    // of the text is still read and must be JSON.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept"); // compact JSON, "" for a text refused
    // The first category comes out complete, nested lists included, while the second one and the
    // stray list are read and dropped.
    QTest::newRow("categories")
        << R"([{"categoria_nombre":"A","productos":{"1":{"producto_id":1,"cambios":[[1],{"a":[]}]}}},{"categoria_nombre":"B"},[3]])"
        << R"([{"categoria_nombre":"A","productos":{"1":{"producto_id":1,"cambios":[[1],{"a":[]}]}}}])";
    // The first element is kept whatever its kind; checking that it is a map is left to the
    // caller.
    QTest::newRow("a first element that is not a map") << R"([1,{"categoria_nombre":"B"}])" << "[1]";
    QTest::newRow("empty list") << "[]" << "[]";
    // Valid JSON that is not a list yields an empty map, which differs from a text that is
    // refused.
    QTest::newRow("not a list") << R"({"categoria_nombre":"A"})" << "{}";
    // The fault lies after the part that is kept, and still the whole text is refused. Stopping at
    // the end of the first element would miss it.
    QTest::newRow("not JSON after the first") << R"([{"categoria_nombre":"A"},{"x":])" << "";
    // 300 nested lists exceed the limit of 256 levels. The limit has to hold for the skipped part
    // too, although nothing is built from it.
    QTest::newRow("too deep after the first")
        << QStringLiteral(R"([{"categoria_nombre":"A"},)") + QString(300, QLatin1Char('[')) + QString(300, QLatin1Char(']'))
            + QLatin1Char(']')
        << "";
}

void TstHomePage::firstCategoryRead()
{
    QFETCH(QString, text);
    QFETCH(QString, kept);
    // The warning is announced for this row alone, because an announced message that does not come
    // would fail the others.
    if (QTest::currentDataTag() == QByteArray("too deep after the first"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("nested deeper than 256 levels refused"));
    const std::optional<Json> parsed = HomeCatalogue::parseFirstCategory(QString(text));
    // An empty text can stand for a refusal because the dump of an accepted value has at least two
    // characters here, as in "[]".
    QCOMPARE(parsed ? JsonUtil::dump(*parsed) : QString(), kept);
}

void TstHomePage::parseRango_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<bool>("decoded");
    // Hides the function of the same name within this table; here monday is a schedule and not a
    // time.
    const Json monday = Json{{"Lunes", Json{{"inicio", "09:00"}, {"fin", "18:00"}}}};
    const std::string once = monday.dump();
    QTest::newRow("absent") << Json() << false;
    QTest::newRow("empty") << Json("") << false;
    QTest::newRow("blanks") << Json("  ") << false;
    QTest::newRow("null text") << Json("null") << false;
    // An empty map names no days, and it is treated as having no schedule at all and not as a shop
    // that is closed all week.
    QTest::newRow("{}") << Json("{}") << false;
    QTest::newRow("[]") << Json("[]") << false;
    QTest::newRow("not JSON") << Json("Lunes 9-18") << false;
    QTest::newRow("a JSON list") << Json("[1,2]") << false;
    QTest::newRow("empty object text") << Json("{ }") << false;
    // Only text is decoded. A map that is already decoded counts as no schedule, which is why the
    // tests pass their schedules through scheduleText.
    QTest::newRow("decoded object") << monday << false;
    QTest::newRow("once") << Json(once) << true;
    // Each further dump wraps the text in another pair of quotes and escapes the inner ones, so
    // this value needs two rounds of decoding before the map appears.
    QTest::newRow("twice") << Json(Json(once).dump()) << true;
    QTest::newRow("three times") << Json(Json(Json(once).dump()).dump()) << true;
    // Three rounds are the limit. After the third this value is still a text, so it counts as no
    // schedule.
    QTest::newRow("four times") << Json(Json(Json(Json(once).dump()).dump()).dump()) << false;
}

void TstHomePage::parseRango()
{
    QFETCH(Json, value);
    QFETCH(bool, decoded);
    // A new cache for each row makes the first call decode the value and the second one answer
    // from what was kept.
    HomeCatalogue::RangoCache cache;
    const auto r = HomeCatalogue::parseRango(value, cache);
    QCOMPARE(r.has_value(), decoded);
    if (decoded)
        QCOMPARE((*r)["Lunes"]["fin"], Json("18:00"));
    QCOMPARE(HomeCatalogue::parseRango(value, cache).has_value(), decoded); // the cached answer is the same
    // The schedule names Monday alone, so at this time a decoded one means closed, while a value
    // that could not be decoded means open. The expected answer is therefore the opposite of
    // decoded.
    const QDateTime wednesdayNight(QDate(2026, 3, 4), QTime(3, 0));
    QCOMPARE(HomeCatalogue::isWithinTimeRange(value, cache, wednesdayNight), !decoded); // no schedule: always open
}

void TstHomePage::linearReader_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("object") << QByteArray(R"({"b":1,"a":[true,null,2.5,"x"],"c":{"d":-3}})");
    // The expected shape is {"a":{"z":3},"b":2}: the key keeps its first place and takes the later
    // value, even one of another kind.
    QTest::newRow("a key again keeps its place and takes the last value") << QByteArray(R"({"a":1,"b":2,"a":{"z":3}})");
    // Past the point where the keys get an index of their own.
    QString many = QStringLiteral("{");
    // i % 25 makes k0 to k24 and then repeats k0 to k14. k0 thus ends with 25 and k14 with 39,
    // while k15 to k24 keep their first values.
    for (int i = 0; i < 40; ++i)
        many += QStringLiteral("\"k%1\":%2,").arg(i % 25).arg(i);
    // The nested map repeats a key as well, so an index that belongs to the outer map must not be
    // mixed up with the inner one.
    many += QStringLiteral("\"last\":{\"k1\":1,\"k1\":2}}");
    QTest::newRow("many keys, repeated") << many.toUtf8();
    QTest::newRow("list of objects") << QByteArray(R"([{"a":1},{"a":2,"a":3},[]])");
    QTest::newRow("text") << QByteArray(R"("{\"Lunes\":{}}")");
    // The two numbers are the largest unsigned and the smallest signed 64-bit integer. They would
    // lose digits if they passed through a double.
    QTest::newRow("unicode and escapes") << QByteArray(R"({"Miércoles":"\u00e9\n","big":18446744073709551615,"neg":-9223372036854775808})");
    QTest::newRow("not JSON") << QByteArray(R"({"a":1,})");
    QTest::newRow("two values") << QByteArray(R"({} {})");
    QTest::newRow("too deep") << QByteArray(300, '[') + QByteArray(300, ']');
    // The byte 0xFF cannot occur in UTF-8, so the text is malformed even though its quotes match.
    QTest::newRow("invalid UTF-8") << QByteArray("\"\xff\"");
}

// The table has no column of expected results. JsonUtil::parse serves as the reference, and the
// linear reader has to agree with it both on the value and on whether there is one.
void TstHomePage::linearReader()
{
    // The same value as the ordered parser gives, or the same refusal.
    QFETCH(QByteArray, text);
    const QByteArray &bytes = text;
    const std::optional<Json> ordered = JsonUtil::parse(bytes);
    // The view does not copy the bytes; they belong to text, which lives until the end of the
    // test.
    const std::optional<Json> linear = HomeCatalogue::parseLinear(std::string_view(bytes.constData(), bytes.size()));
    QCOMPARE(linear.has_value(), ordered.has_value());
    // Dumps are compared and not the values, so a different order of keys counts as a difference
    // too.
    if (ordered)
        QCOMPARE(JsonUtil::dump(*linear), JsonUtil::dump(*ordered));
}

void TstHomePage::scheduleOfFortyThousandKeys()
{
    // A hostile schedule: 40,000 keys of nothing before the one day that
    // matters, shared by a category and all its products.
    std::string text = "{";
    // These keys match no day name, so they cannot affect the answer. They only make the map large
    // enough for a reader that searches all earlier keys at each new one to become very slow.
    for (int i = 0; i < 40000; ++i)
        text += "\"k" + std::to_string(i) + "\":{\"inicio\":\"00:00\",\"fin\":\"24:00\"},";
    text += R"("Lunes":{"inicio":"09:00","fin":"18:00"}})";
    // The inner Json(text).dump() turns the text into a quoted JSON string and the outer Json
    // holds that as a value, so two rounds of decoding are needed.
    const Json rango = Json(Json(text).dump()); // sent as a text twice over, as the backend may
    Json products = Json::object();
    // The same text is given to 50 products and to their category, 51 places in all.
    for (int i = 1; i <= 50; ++i)
        products[std::to_string(i)] = Json {{"producto_id", i}, {"producto_rango", rango}};
    const Json catalogue = Json::array({Json {{"categoria_nombre", "Todo"}, {"categoria_rango", rango}, {"productos", products}}});

    // Fills the cache from the whole catalogue in one go, before the lookups that follow.
    HomeCatalogue::RangoCache cache = HomeCatalogue::decodeSchedules(catalogue);
    QCOMPARE(int(cache.size()), 1); // one text, decoded once
    // The result is a pointer and null when the schedule is not found, hence the check before it
    // is used.
    const HomeCatalogue::Rango *decoded = HomeCatalogue::findRango(rango, cache);
    QVERIFY(decoded);
    // The 40,000 filler keys and Lunes.
    QCOMPARE(int(decoded->schedule.size()), 40001);
    // The first and last entries show that the order of the text was kept; a sorted map would put
    // "Lunes" in front, as capitals sort before small letters.
    QCOMPARE(QString::fromStdString(decoded->schedule.begin().key()), QStringLiteral("k0"));
    QVERIFY(decoded->schedule.back() == Json({{"inicio", "09:00"}, {"fin", "18:00"}}));
    // Every later lookup is the same decoded schedule, not a copy or a new decoding.
    for (const Json &p : catalogue[0]["productos"])
        QCOMPARE(HomeCatalogue::findRango(p["producto_rango"], cache), decoded);
    // The lookups above have not added anything to the cache.
    QCOMPARE(int(cache.size()), 1);
    // Three times around the Monday entry: its opening minute, a minute after its last, and the
    // same noon on Tuesday, for which the schedule has no entry.
    QVERIFY(HomeCatalogue::isWithinTimeRange(rango, cache, monday(9, 0)));
    QVERIFY(!HomeCatalogue::isWithinTimeRange(rango, cache, monday(18, 1)));
    QVERIFY(!HomeCatalogue::isWithinTimeRange(rango, cache, monday(12, 0).addDays(1)));
    // Two products are enough here; both share the schedule and are open at noon, so both come
    // back.
    QCOMPARE(int(HomeCatalogue::visibleProducts(Json::array({products["1"], products["2"]}), cache, monday(12, 0)).size()), 2);
    QCOMPARE(int(HomeCatalogue::parseRango(rango, cache)->size()), 40001);
    // A copy lives elsewhere and is still found by its text, as the same schedule.
    const Json copy = Json(rango.get<std::string>());
    // Comparing pointers shows that the entry is found by the content of the text and not by the
    // address of the Json that holds it.
    QCOMPARE(HomeCatalogue::findRango(copy, cache), decoded);
    // The shown products are copied without the megabyte of schedule text.
    const Json shown = HomeCatalogue::categoryProducts(catalogue, QStringLiteral("Todo"), cache, monday(12, 0));
    // The 50 products are open at noon, so none is filtered out; what is missing from them is the
    // schedule field alone.
    QCOMPARE(int(shown.size()), 50);
    for (const Json &p : shown)
        QVERIFY(!p.contains("producto_rango") && p.contains("producto_id"));
}

void TstHomePage::openNow_data()
{
    QTest::addColumn<Json>("days");
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<bool>("open");
    const auto day = oneDay;
    const Json mon = day("Lunes", "09:00", "18:00");
    QTest::newRow("Monday 09:00 opens") << mon << monday(9, 0) << true;
    // The closing time is included, but just to the second: 18:00:00 is open and the next row's
    // 18:00:01 is closed.
    QTest::newRow("Monday 18:00 still open") << mon << monday(18, 0) << true;
    QTest::newRow("Monday 18:00:01 closed") << mon << monday(18, 0, 1) << false;
    // Taken at 08:59:59, the last second before opening.
    QTest::newRow("Monday 08:59 closed") << mon << monday(8, 59, 59) << false;
    QTest::newRow("Tuesday closed") << mon << monday(12, 0).addDays(1) << false;
    QTest::newRow("Sunday closed") << mon << monday(12, 0).addDays(6) << false;
    // Day names must match with their accent. The entry covers the whole Wednesday, so the name is
    // the only thing that can keep it closed; the next row differs in nothing else.
    QTest::newRow("Miercoles without accent never") << day("Miercoles", "00:00", "24:00") << monday(12, 0).addDays(2) << false;
    QTest::newRow("Miércoles") << day("Miércoles", "00:00", "24:00") << monday(12, 0).addDays(2) << true;
    // Missing minutes are read as 0, so "9" to "10" is the hour from 09:00 to 10:00.
    QTest::newRow("inicio 9 is 09:00") << day("Lunes", "9", "10") << monday(9, 0) << true;
    // Seconds in the text are dropped. If they counted, the opening would be at 08:30:59 and
    // 08:30:00 would still be closed.
    QTest::newRow("inicio 08:30:59 is 08:30") << day("Lunes", "08:30:59", "09:00") << monday(8, 30) << true;
    // "24:00" is the midnight at the end of the day, so the last second of Monday is still inside.
    QTest::newRow("fin 24:00 till midnight") << day("Lunes", "20:00", "24:00") << monday(23, 59, 59) << true;
    // An end before the start is not carried over midnight. No time lies after 22:00 and before
    // 02:00 of the same day, so the entry is closed both late in the evening and, in the next row,
    // after midnight.
    QTest::newRow("22:00 to 02:00 never") << day("Lunes", "22:00", "02:00") << monday(23, 0) << false;
    QTest::newRow("22:00 to 02:00 not after midnight") << day("Lunes", "22:00", "02:00") << monday(1, 0) << false;
    // Half a range does not mean open from midnight onwards: without a closing time the day stays
    // closed.
    QTest::newRow("inicio without fin closed") << Json{{"Lunes", Json{{"inicio", "00:00"}}}} << monday(12, 0) << false;
    // The valid Tuesday entry shows that the schedule as a whole is usable; the null alone closes
    // Monday and does not turn the schedule into "always open".
    QTest::newRow("null entry closed") << Json{{"Lunes", nullptr}, {"Martes", Json{{"inicio", "0"}, {"fin", "24"}}}} << monday(12, 0) << false;
    QTest::newRow("entry of another kind closed") << Json{{"Lunes", "09:00-18:00"}} << monday(12, 0) << false;
    // Parts that are not numbers become 0, so "xx" is 00:00 and "yy:30" is 00:30. The time 00:10
    // lies between them.
    QTest::newRow("unreadable hours count 0") << day("Lunes", "xx", "yy:30") << monday(0, 10) << true;
}

void TstHomePage::openNow()
{
    QFETCH(Json, days);
    QFETCH(QDateTime, at);
    QFETCH(bool, open);
    HomeCatalogue::RangoCache cache;
    // Each row gets a new cache, so the answer comes from decoding this row's text.
    QCOMPARE(HomeCatalogue::isWithinTimeRange(scheduleText(days), cache, at), open);
}

// The same checks are made on two Sundays touched by a clock change and on an ordinary one,
// followed by the hours that are skipped or doubled.
void TstHomePage::clockChangeDays_data()
{
    QTest::addColumn<Json>("days");
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<bool>("open");
    const QDate spring(2026, 9, 6); // Sunday: 00:00 to 00:59 do not exist
    const QDate autumnEve(2026, 4, 4); // Saturday: 23:00 to 23:59 come twice
    const QDate autumn(2026, 4, 5); // Sunday after the change
    const QDate ordinary(2026, 3, 1); // an ordinary Sunday
    const Json allDay = oneDay("Domingo", "00:00", "24:00");
    const Json lunch = oneDay("Domingo", "09:00", "18:00");
    const Json evening = oneDay("Sábado", "20:00", "24:00");
    const Json early = oneDay("Domingo", "00:30", "08:00");
    // Running one set of rows over the three dates shows that the answers are those of a normal
    // Sunday. A row that fails on one date alone points to the arithmetic around the change.
    for (const auto &[label, d] : {std::pair{"spring change", spring}, std::pair{"after autumn change", autumn},
                                   std::pair{"ordinary", ordinary}}) {
        const QString l = QString::fromLatin1(label);
        // On the spring date 01:00 is the first local time that exists, so this is the very start
        // of that day.
        QTest::newRow(qPrintable(l + ": all day at 01:00")) << allDay << QDateTime(d, QTime(1, 0)) << true;
        QTest::newRow(qPrintable(l + ": all day at noon")) << allDay << QDateTime(d, QTime(12, 0)) << true;
        QTest::newRow(qPrintable(l + ": all day at 23:59:59")) << allDay << QDateTime(d, QTime(23, 59, 59)) << true;
        // On the spring date the day starts at 01:00, so adding nine hours to its start would give
        // 10:00 and this row would be closed. The hours have to be taken as wall time.
        QTest::newRow(qPrintable(l + ": 09:00 opens")) << lunch << QDateTime(d, QTime(9, 0)) << true;
        QTest::newRow(qPrintable(l + ": 08:59:59 closed")) << lunch << QDateTime(d, QTime(8, 59, 59)) << false;
        QTest::newRow(qPrintable(l + ": 18:00 open")) << lunch << QDateTime(d, QTime(18, 0)) << true;
        QTest::newRow(qPrintable(l + ": 18:00:01 closed")) << lunch << QDateTime(d, QTime(18, 0, 1)) << false;
        // The following day is a Monday, for which the schedule has no entry.
        QTest::newRow(qPrintable(l + ": next day closed")) << allDay << QDateTime(d.addDays(1), QTime(12, 0)) << false;
    }
    // The skipped hour: a time inside it counts as the day's first instant.
    QTest::newRow("spring change: 00:30 opening at the day's start") << early << QDateTime(spring, QTime(1, 0)) << true;
    // startOfDay gives the first instant that exists, 01:00 on this date, where a QDateTime built
    // for 00:00 would be invalid.
    QTest::newRow("spring change: 00:00 opening at the day's start") << allDay << spring.startOfDay() << true;
    // The doubled hour of the Saturday before the autumn change: both of them
    // lie before the midnight that "24:00" names.
    QTest::newRow("autumn eve: first 23:30") << evening << localAt(autumnEve, QTime(23, 30), -3) << true;
    // Midnight at the end of this Saturday is 04:00 UTC and this instant is 03:30 UTC, so it is
    // still inside. Adding 24 hours to the start of the day would end at 03:00 UTC and close the
    // shop too early.
    QTest::newRow("autumn eve: second 23:30") << evening << localAt(autumnEve, QTime(23, 30), -4) << true;
    QTest::newRow("autumn eve: second 23:59:59") << evening << localAt(autumnEve, QTime(23, 59, 59), -4) << true;
    // One minute before the evening opens. This time occurs once, so it needs no offset.
    QTest::newRow("autumn eve: 19:59 closed") << evening << QDateTime(autumnEve, QTime(19, 59)) << false;
}

void TstHomePage::clockChangeDays()
{
    QFETCH(Json, days);
    QFETCH(QDateTime, at);
    QFETCH(bool, open);
    // Guards against a row whose time falls in the skipped hour; an invalid time could not test
    // the schedule.
    QVERIFY(at.isValid());
    HomeCatalogue::RangoCache cache;
    QCOMPARE(HomeCatalogue::isWithinTimeRange(scheduleText(days), cache, at), open);
}

void TstHomePage::scheduledCategoryOnTheSpringChange()
{
    // A category open all Sunday shows on the Sunday whose midnight the clock skips.
    const Json sunday = scheduleText(oneDay("Domingo", "00:00", "24:00"));
    // The schedule is set on the category and on its product, so both the tile and the card depend
    // on reading it correctly on this date.
    const Json cats = Json::array({category("Desayunos", {product(1, "Café", 1800, Json{{"producto_rango", sunday}})},
                                            Json{{"categoria_rango", sunday}}),
                                   category("Bebidas", {product(2, "Agua", 900)})});
    f.tearDown();
    f.setUp(Json(), cats);
    // Set after the fixture is in place and before the page opens, since the opening picks the
    // category by the time of day.
    setNow(QDateTime(QDate(2026, 9, 6), QTime(10, 0)));
    HomePage *page = f.open({1280, 720});
    // The second category has no schedule and is shown in any case; the count of 2 depends on
    // Desayunos being open.
    QCOMPARE(page->categoryList()->model()->rowCount(), 2);
    QCOMPARE(page->categoriaSeleccionada(), std::optional<QString>(QStringLiteral("Desayunos")));
    // The u suffix matches the unsigned type of size(), because QCOMPARE wants both sides to be of
    // one type.
    QCOMPARE(page->visibleProducts().size(), 1u);
}

void TstHomePage::sameNameCategories()
{
    setNow(monday(12, 0));
    // Open on Tuesday only, so on the Monday used here whatever carries this schedule is closed.
    const Json closed = scheduleText(Json{{"Martes", Json{{"inicio", "00:00"}, {"fin", "24:00"}}}});
    // The first Bebidas is closed and the second has no schedule, which is enough for the name to
    // get a tile. Postres is open while its single product is closed.
    const Json cats = Json::array({category("Bebidas", {product(1, "Agua", 900)}, Json{{"categoria_rango", closed}}),
                                   category("Bebidas", {product(2, "Jugo", 1500)}),
                                   category("Postres", {product(3, "Helado", 1500, Json{{"producto_rango", closed}})})});
    HomePage *page = openWith(cats);
    // openWith takes the fixture down and sets it up again, so the time is fixed once more before
    // the taps.
    setNow(monday(12, 0));
    QCOMPARE(page->categoryList()->model()->rowCount(), 2); // one tile per name
    QVERIFY(f.tapCategory(QStringLiteral("Bebidas")));
    QCOMPARE(page->categoriaSeleccionada(), std::optional<QString>(QStringLiteral("Bebidas")));
    // A category's schedule decides whether its name gets a tile, but the products are gathered by
    // name. The tile stands for both categories and shows the products of each.
    QCOMPARE(page->visibleProducts().size(), 2u); // both categories of the name, the closed one too
    // A product closed by its own schedule is not shown.
    QVERIFY(f.tapCategory(QStringLiteral("Postres")));
    // The tile is there although it has nothing to show, so the page puts up a notice in place of
    // an empty grid.
    QVERIFY(page->visibleProducts().empty());
    QVERIFY(page->findChild<QLabel *>(QStringLiteral("emptyCategoryNotice"))->isVisible());
}

void TstHomePage::offerStrip_data()
{
    QTest::addColumn<Json>("rescate");
    QTest::addColumn<int>("offers");
    // Only the boolean false hides the strip. The text "false" and the number 0, in the next rows,
    // do not count as switched off.
    QTest::newRow("habilitado false hides") << Json{{"habilitado", false}} << 0;
    QTest::newRow("habilitado \"false\" shows") << Json{{"habilitado", "false"}} << 2;
    QTest::newRow("habilitado 0 shows") << Json{{"habilitado", 0}} << 2;
    // The word is a marker for the fixture, as a null Json is already the default that openWith
    // passes on.
    QTest::newRow("no settings show") << Json("absent") << 2;
}

void TstHomePage::offerStrip()
{
    QFETCH(Json, rescate);
    QFETCH(int, offers);
    const Json offer{{"precio_final", 500}, {"unidades_disponibles", 3}};
    // Four products carry an offer: 7, 0, 7 again and 8. The id 0 and the second 7 are left out,
    // so two remain; product 9 has no offer.
    const Json cats = Json::array({category("A", {product(7, "Uno", 900, Json{{"rescate_flash", offer}}),
                                                  product(0, "Cero", 900, Json{{"rescate_flash", offer}})}),
                                   category("B", {product(7, "Uno otra vez", 900, Json{{"rescate_flash", offer}}),
                                                  product(8, "Dos", 900, Json{{"rescate_flash", offer}}),
                                                  product(9, "Sin oferta", 900)})});
    HomePage *page = openWith(cats, rescate);
    const Json strip = page->_getRescateProducts();
    QCOMPARE(int(strip.size()), offers);
    QCOMPARE(page->offerList()->model()->rowCount(), offers);
    // With no offers the whole section is hidden, so no empty band stays above the products.
    QCOMPARE(page->findChild<QWidget *>(QStringLiteral("rescateSection"))->isVisible(), offers > 0);
    // The rows without offers have an empty list, where there is no first element to look at.
    if (offers) {
        QCOMPARE(strip[0]["producto_nombre"], Json("Uno")); // the first of an id wins
        QCOMPARE(strip[1]["producto_id"], Json(8));
    }
}

// ---------------------------------------------------------------- quick add

void TstHomePage::quickAddOneLine()
{
    // The numeric cocina and the second name are there for the checks below on what the cart line
    // and the message contain.
    const Json cats = Json::array({category("A", {product(12, "Empanada", 1990, Json{{"cocina", 3}, {"producto_nombre_en", "Pie"}})})});
    HomePage *page = openWith(cats);
    for (int i = 0; i < 3; ++i)
        QVERIFY(f.tapCard(12, true));
    const auto &items = page->cart()->items;
    QCOMPARE(items.size(), 1);
    // The three taps produced the same key, which is why there is one line. If the key changed
    // from tap to tap, the cart would have three lines of one unit.
    QCOMPARE(items.keys(), QStringList({"12-1-663241962"}));
    const CartLine line = items.value(QStringLiteral("12-1-663241962"));
    QCOMPARE(line["quantity"], Json(3));
    // The number 3 from the catalogue is held as text in the cart line.
    QCOMPARE(line["cocina"], Json("3"));
    // The message uses producto_nombre and not the name in producto_nombre_en.
    QCOMPARE(page->floatingText(), QStringLiteral("¡Empanada agregado al pedido!"));
    // The total, the count for the product and the quantity of the line are held or computed in
    // different places, and after a quick add they have to agree.
    QCOMPARE(page->getTotalQuantity(), 3);
    QCOMPARE(page->productQuantities().at(12), 3);
}

void TstHomePage::quickAddCaps_data()
{
    QTest::addColumn<int>("cap");
    QTest::addColumn<int>("added");
    QTest::newRow("cap 2") << 2 << 2;
    QTest::newRow("cap 0") << 0 << 0;
    // The column holds the whole number that the notice should show. The real 2.9 is put in by the
    // test body, which recognises this row by its name, so renaming the row here would quietly
    // test 2.
    QTest::newRow("cap 2.9 counts 2") << 2 << 2;
}

void TstHomePage::quickAddCaps()
{
    QFETCH(int, cap);
    QFETCH(int, added);
    // The row's name decides whether the offer gets the fractional 2.9 or the cap as it stands.
    const Json offer{{"precio_final", 500}, {"unidades_disponibles", QTest::currentDataTag() == QByteArray("cap 2.9 counts 2") ? Json(2.9) : Json(cap)}};
    const Json cats = Json::array({category("A", {product(5, "Dona", 900, Json{{"rescate_flash", offer}})})});
    HomePage *page = openWith(cats);
    // The refused tap comes last: once a bottom notice has shown, the
    // navigator's overlay layer takes the window's taps.
    for (int i = 0; i <= added; ++i)
        QVERIFY(f.tapCard(5, true));
    // The loop above taps once more than the cap allows. With a cap of 2 that is three taps, of
    // which two add a unit and the third is refused.
    QCOMPARE(page->getTotalQuantity(), added);
    // With a cap of 0 the first tap is already refused, and no line of quantity 0 may be left in
    // the cart.
    QCOMPARE(page->cart()->items.size(), added > 0 ? 1 : 0);
    // The notice names the cap in whole units, so 2.9 is shown as 2.
    QCOMPARE(Notices::currentText(), QStringLiteral("Máximo %1 unidades disponibles para esta oferta").arg(cap));
}

void TstHomePage::quickAddDecision_data()
{
    using Outcome = HomeCatalogue::QuickAddDecision::Outcome;
    QTest::addColumn<Json>("offer");
    QTest::addColumn<int>("inCart");
    // The outcome is carried as an int, so the enum needs no metatype declaration of its own.
    QTest::addColumn<int>("outcome");
    // Without an offer the number already in the cart does not matter, however large; the same
    // holds for an offer that names no units.
    QTest::newRow("no offer") << Json() << 50 << int(Outcome::Add);
    QTest::newRow("offer without units") << Json{{"precio_final", 500}} << 50 << int(Outcome::Add);
    QTest::newRow("below the cap") << Json{{"unidades_disponibles", 2}} << 1 << int(Outcome::Add);
    // The count in the cart is the one before the tap, so being equal to the cap is enough to
    // refuse another unit.
    QTest::newRow("at the cap") << Json{{"unidades_disponibles", 2}} << 2 << int(Outcome::AtCap);
    QTest::newRow("above the cap") << Json{{"unidades_disponibles", 2}} << 5 << int(Outcome::AtCap);
    // The fraction is cut off and not rounded: rounding would give a cap of 3 and allow this unit.
    QTest::newRow("2.9 caps at 2") << Json{{"unidades_disponibles", 2.9}} << 2 << int(Outcome::AtCap);
    // Zero is a real cap and must not be mistaken for a missing one.
    QTest::newRow("0 refuses the first") << Json{{"unidades_disponibles", 0}} << 0 << int(Outcome::AtCap);
    QTest::newRow("numeric text") << Json{{"unidades_disponibles", "3"}} << 3 << int(Outcome::AtCap);
    // Text that is not a number sets no limit, where reading it as 0 would block the product
    // entirely.
    QTest::newRow("unreadable: no cap") << Json{{"unidades_disponibles", "muchas"}} << 9 << int(Outcome::Add);
    // The value does not fit an integer, so it must be caught before a conversion; it counts as no
    // cap.
    QTest::newRow("beyond any count: no cap") << Json{{"unidades_disponibles", 1e300}} << 9 << int(Outcome::Add);
}

void TstHomePage::quickAddDecision()
{
    QFETCH(Json, offer);
    QFETCH(int, inCart);
    QFETCH(int, outcome);
    const Json p = product(5, "Dona", 900, offer.is_null() ? Json::object() : Json{{"rescate_flash", offer}});
    // A null offer becomes an empty map of extra fields, so the product has no rescate_flash key
    // at all.
    QCOMPARE(int(HomeCatalogue::decideQuickAdd(&p, inCart).outcome), outcome);
    // The decision takes a pointer, and null stands for a product that was not found. It has an
    // outcome of its own and is not treated as a product without an offer.
    QCOMPARE(int(HomeCatalogue::decideQuickAdd(nullptr, 0).outcome), int(HomeCatalogue::QuickAddDecision::Outcome::NotFound));
}

void TstHomePage::barcodeLookup_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<long long>("found"); // the product's id, 0 for none
    QTest::addColumn<QString>("inCategory");
    // The blanks around the scanned code are removed before it is compared.
    QTest::newRow("text code, blanks around both") << " 780000101 " << 101LL << "Hamburguesas";
    // The catalogue holds this code as a number, so it is compared by its text form.
    QTest::newRow("a number as code") << "780000301" << 301LL << "Bebidas";
    // Products 103 and 302 share this code; the one that comes first in the catalogue is taken.
    QTest::newRow("the first of two with one code") << "777" << 103LL << "Hamburguesas";
    // The code exists, but the product's schedule ended at 11:00 and the lookup is made at noon.
    // Scanning must not get round a schedule that hides the product on screen.
    QTest::newRow("a product closed now") << "780000102" << 0LL << "";
    QTest::newRow("a category closed now") << "780000501" << 0LL << "";
    // Product 104 has a null code. Turned to text it would read "null" and match this input.
    QTest::newRow("a null code is no code") << "null" << 0LL << "";
    QTest::newRow("unknown") << "123" << 0LL << "";
    QTest::newRow("empty") << "" << 0LL << "";
}

void TstHomePage::barcodeLookup()
{
    QFETCH(QString, code);
    QFETCH(long long, found);
    QFETCH(QString, inCategory);
    const QDateTime mondayNoon(QDate(2026, 3, 2), QTime(12, 0));
    const Json closed = Json(Json{{"Lunes", Json{{"inicio", "07:00"}, {"fin", "11:00"}}}}.dump());
    // The first element is a plain text and not a category, so the search has to step over it to
    // reach the real ones.
    const Json cats = Json::array(
        {"not a category",
         category("Hamburguesas", {product(101, "Clásica", 5990, Json{{"producto_codigo", "780000101"}}),
                                   product(102, "Nocturna", 6990, Json{{"producto_codigo", "780000102"}, {"producto_rango", closed}}),
                                   product(103, "Doble", 6990, Json{{"producto_codigo", "777"}}),
                                   product(104, "Sin código", 6990, Json{{"producto_codigo", nullptr}})}),
         category("Bebidas", {product(301, "Agua", 1290, Json{{"producto_codigo", 780000301}}),
                              product(302, "Jugo", 1290, Json{{"producto_codigo", "777"}})}),
         category("Desayunos", {product(501, "Café", 1890, Json{{"producto_codigo", "780000501"}})},
                  Json{{"categoria_rango", closed}})});
    HomeCatalogue::RangoCache cache;
    const HomeCatalogue::BarcodeMatch m = HomeCatalogue::findByBarcode(cats, code, cache, mondayNoon);
    // The product is given as a pointer, null when nothing matches, and 0 then takes the place of
    // its id.
    QCOMPARE(m.product ? JsonUtil::readInt(*m.product, "producto_id", 0) : 0LL, found);
    QCOMPARE(m.category, inCategory);
    // Without a catalogue the search finds nothing instead of failing on a value that is not a
    // list.
    QVERIFY(!HomeCatalogue::findByBarcode(Json(), code, cache, mondayNoon).product); // no catalogue at all
}

void TstHomePage::logoTapCount_data()
{
    QTest::addColumn<QList<int>>("gapsMs"); // before each tap after the first
    QTest::addColumn<QList<bool>>("opens"); // what each tap answers
    const bool o = true, n = false;
    QTest::newRow("five quick") << QList<int>{100, 100, 100, 100} << QList<bool>{n, n, n, n, o};
    // The four pauses add up to 11,996 ms, far beyond the 3000 ms. The window is measured from one
    // tap to the next and not from the first.
    QTest::newRow("just inside the window") << QList<int>{2999, 2999, 2999, 2999} << QList<bool>{n, n, n, n, o};
    // The pause of exactly 3000 ms is already too long. The four taps before it are forgotten, the
    // fifth counts as the first of a new run, and the ninth completes it.
    QTest::newRow("a pause of the window starts again")
        << QList<int>{100, 100, 100, 3000, 100, 100, 100, 100} << QList<bool>{n, n, n, n, n, n, n, n, o};
    // After opening, the count starts again from zero: the sixth tap does not open anything and
    // the tenth does.
    QTest::newRow("ten: twice") << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1} << QList<bool>{n, n, n, n, o, n, n, n, n, o};
    // A negative pause is shorter than the window, so the count goes on when the clock is set back
    // and the fifth tap still opens.
    QTest::newRow("a clock set back counts on") << QList<int>{100, -60000, 100, 100} << QList<bool>{n, n, n, n, o};
}

void TstHomePage::logoTapCount()
{
    QFETCH(QList<int>, gapsMs);
    QFETCH(QList<bool>, opens);
    HomeCatalogue::LogoTapCounter taps;
    QDateTime at(QDate(2026, 3, 2), QTime(12, 0));
    // The first tap has no pause before it, so it is answered here; the list of answers is
    // therefore one longer than the list of pauses.
    QList<bool> answers{taps.tap(at, std::chrono::milliseconds(3000))};
    for (int gap : gapsMs) {
        at = at.addMSecs(gap);
        answers << taps.tap(at, std::chrono::milliseconds(3000));
    }
    QCOMPARE(answers, opens);
}

void TstHomePage::offerCapCountsTheWholeCart_data()
{
    QTest::addColumn<bool>("fromStrip");
    // The two rows reach the quick add by different routes, and both have to respect the same cap.
    QTest::newRow("offer strip") << true;
    QTest::newRow("product card") << false;
}

void TstHomePage::offerCapCountsTheWholeCart()
{
    QFETCH(bool, fromStrip);
    // Both units of a 2-unit offer are in the cart already, added on the
    // product screen (a line of its own key) before this screen opened.
    const Json offer{{"precio_final", 500}, {"unidades_disponibles", 2}};
    const Json dona = product(5, "Dona", 900, Json{{"rescate_flash", offer}});
    auto cart = std::make_shared<Cart>();
    // Two units are added under a key that differs from those of the quick add. A check that
    // looked only at its own cart line would find 0 units and let a third one in.
    cart->addUniqueItemWithAdicionales(QStringLiteral("5-7-11"), 5, QStringLiteral("Dona"), {}, {}, 900, {}, Json::object(),
                                       Json::object(), 2, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, Json(), Json(), offer);
    f.tearDown();
    f.setUp(Json(), Json::array({category("A", {dona})}));
    HomePage *page = f.open({1280, 720}, std::nullopt, cart);
    QCOMPARE(page->offerList()->model()->rowCount(), 1);
    if (fromStrip) {
        QListView *strip = page->offerList();
        // visualRect is given in the coordinates of the viewport, which is why the tap goes to the
        // viewport and not to the list itself.
        const QRect card = strip->visualRect(strip->model()->index(0, 0));
        QVERIFY(Tap::tapAt(strip->viewport(), card.center()));
    } else {
        QVERIFY(f.tapCard(5, true));
    }
    QTRY_COMPARE(Notices::currentText(), QStringLiteral("Máximo 2 unidades disponibles para esta oferta"));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Info); // a plain notice, not a warning
    // unitsInCart counts by product id, here 5, whatever key the line has.
    QCOMPARE(cart->unitsInCart(5), 2);
    QCOMPARE(cart->items.size(), 1);
    QCOMPARE(page->floatingText(), QString()); // no confirmation
}

void TstHomePage::quickAddLookups()
{
    const Json variant = Json::array({Json{{"nombre", "Grande"}, {"precio", 2500}}});
    // An empty list of adicionales and an empty map of cambios count as nothing to choose, so
    // product 1 can be added directly.
    const Json cats = Json::array({category("A", {product(1, "Simple", 1000, Json{{"adicionales", Json::array()}, {"cambios", Json::object()}}),
                                                  product(2, "Con variante", 2000, Json{{"adicionales", variant}}),
                                                  Json{{"producto_id", "12"}, {"producto_nombre", "Texto"}, {"producto_precio", 100}}})});
    HomePage *page = openWith(cats);
    QVERIFY(f.tapCard(1, true));
    QCOMPARE(page->getTotalQuantity(), 1);
    // An id given as text is found by neither lookup: nothing, and no confirmation.
    f.win->window.findChild<QLabel *>(QStringLiteral("homeFloating"))->hide();
    // The third product is handed over directly, as its card could not be found by a numeric id
    // either.
    page->_quickAddProduct(page->visibleProducts()[2]);
    QCOMPARE(page->getTotalQuantity(), 1);
    QCOMPARE(page->floatingText(), QString());
    // An id that is not in the catalogue is refused and reported through the return value.
    QVERIFY(!page->increaseQuantity(99)); // not in the catalogue
    // A product with a variant opens the product screen instead.
    QVERIFY(f.tapCard(2, true));
    QTRY_COMPARE(f.win->topName(), QStringLiteral("ProductDetailScreen"));
    // The cast is sound because the line above returns from the test unless the top screen is a
    // ProductDetailScreen.
    auto *detail = static_cast<ProductDetailScreen *>(f.win->nav->top());
    QCOMPARE(detail->product()["producto_id"], Json(2));
    // Both screens hold the same cart and not a copy, so what is added on the product screen is
    // there when the customer returns.
    QCOMPARE(detail->cart(), page->cart());
    QCOMPARE(detail->categoriaNombre(), std::optional<QString>(QStringLiteral("A")));
    // Opening the product screen adds nothing by itself; the unit counted is the one of product 1.
    QCOMPARE(page->getTotalQuantity(), 1);
}

void TstHomePage::countsFollowGroupOrder()
{
    auto cart = std::make_shared<Cart>();
    // Two units are in the cart before the page opens, so a count of 0 right after the opening
    // cannot come from an empty cart.
    cart->addUniqueItemWithAdicionales(QStringLiteral("202-1-663241962"), 202, QStringLiteral("Aros"), {}, {}, 2790, {}, Json::object(),
                                       Json::object(), 2, {}, std::nullopt, std::nullopt, std::nullopt);
    HomePage *page = f.open({1280, 720}, std::nullopt, cart);
    QCOMPARE(page->productQuantities().at(202), 0); // counts start at zero on every opening
    // The signal makes the page count the cart again. The result is checked without a retry, so
    // the recount has to happen during the emit.
    emit HybridSessionService::instance()->changed();
    QCOMPARE(page->productQuantities().at(202), 2);
}

void TstHomePage::idleRestartInertOnceGone()
{
    InactivityTimerProvider *idle = InactivityTimerProvider::instance();
    HomePage *page = f.open({1280, 720});
    // Disarmed by nothing on screen (a plain stop is the top screen holding
    // it, which activity must respect): a holder no longer shown.
    QWidget gone;
    idle->stopInactivityTimer(&gone);
    // Guests' activity on their phones keeps the kiosk awake while the screen is shown ...
    auto activity = HybridSessionService::instance()->onRemoteActivity;
    // activity is a copy of the callback that is installed while the page is shown. It can still
    // be called after the page is destroyed, as the end of this test does.
    QVERIFY(activity);
    activity();
    QCOMPARE(idle->armedScreen(), page);
    // ... and a touch anywhere on it does too.
    idle->stopInactivityTimer(&gone);
    // The heading has no action of its own, which shows that a touch counts wherever it lands and
    // not just on a control.
    QVERIFY(Tap::tap(page->findChild<QWidget *>(QStringLiteral("categoriesHeading"))));
    QCOMPARE(idle->armedScreen(), page);
    // Once the screen is gone, the callback it left behind does nothing.
    f.win->nav->pushAndRemoveAll(new QLabel(QStringLiteral("next")));
    // Waits for the page to be really destroyed, since being off the navigator's stack is not
    // enough for this check.
    QTRY_VERIFY(!f.page);
    // Disarmed again, so that if the timer were armed at the end it could only be through the
    // callback.
    idle->stopInactivityTimer(&gone);
    activity();
    QVERIFY(!idle->isArmed());
}

// ---------------------------------------------------------------- colours, prices, layout, cards

void TstHomePage::hexToColor_data()
{
    QTest::addColumn<Json>("text");
    // Written as 0xAARRGGBB, with the alpha in the first two digits.
    QTest::addColumn<QRgb>("argb");
    QTest::newRow("nothing") << Json() << QRgb(0x00000000);
    QTest::newRow("empty") << Json("") << QRgb(0x00000000);
    // Six digits carry no alpha, so FF is put in front and the colour is opaque.
    QTest::newRow("#E65100") << Json("#E65100") << QRgb(0xFFE65100);
    QTest::newRow("lower case, no #") << Json("e65100") << QRgb(0xFFE65100);
    QTest::newRow("every # removed") << Json("##e6#5100") << QRgb(0xFFE65100);
    QTest::newRow("eight digits keep alpha") << Json("#80112233") << QRgb(0x80112233);
    // Three digits are not widened to six as they would be in CSS. FFF is read as the number
    // 0x00000FFF, whose alpha is 0, so the result is invisible.
    QTest::newRow("three digits: alpha 0") << Json("#FFF") << QRgb(0x00000FFF);
    QTest::newRow("not hex: transparent") << Json("#GGHHII") << QRgb(0x00000000);
}

void TstHomePage::hexToColor()
{
    QFETCH(Json, text);
    QFETCH(QRgb, argb);
    // rgba() includes the alpha, which rgb() would replace with FF; the transparent rows depend on
    // it.
    QCOMPARE(HomePage::_hexToColor(text).rgba(), argb);
}

void TstHomePage::formatPrice_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<QString>("text");
    // A missing price gives "$0" without a blank, while "abc" in the last row gives "$ 0" with
    // one.
    QTest::newRow("nothing") << Json() << "$0";
    // Thousands are separated by a dot.
    QTest::newRow("number") << Json(1500) << "$ 1.500";
    QTest::newRow("text 1500") << Json("1500") << "$ 1.500";
    // Rounded to whole units, with a half going up: 1990.5 becomes 1991.
    QTest::newRow("decimal text") << Json("1990.5") << "$ 1.991";
    QTest::newRow("not a number") << Json("abc") << "$ 0";
}

void TstHomePage::formatPrice()
{
    QFETCH(Json, value);
    QFETCH(QString, text);
    QCOMPARE(HomePage::formatPrice(value), text);
}

void TstHomePage::layoutTable_data()
{
    QTest::addColumn<Json>("config");   // Columns and AspectRatio
    QTest::addColumn<QString>("banner"); // stored kiosk_banner_height_landscape ("" for none)
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("aspect");
    QTest::addColumn<int>("bannerHeight");
    QTest::addColumn<int>("logoSize");
    QTest::addColumn<int>("logoTop");
    // The wider size uses the landscape figures and the taller one the portrait figures; a row
    // below adds a square to settle the case between them.
    const QSize portrait(1080, 1920), landscape(1920, 1080);
    QTest::newRow("Columns text 4") << Json{{"Columns", "4"}} << "" << portrait << 4 << 0.68 << 230 << 200 << 70;
    QTest::newRow("Columns number 4") << Json{{"Columns", 4}} << "" << portrait << 4 << 0.68 << 230 << 200 << 70;
    // As text, 1.2 changes the aspect to 0.9. The same value as a number, in the next row, has no
    // effect and leaves 0.68.
    QTest::newRow("AspectRatio text 1.2") << Json{{"AspectRatio", "1.2"}} << "" << portrait << 3 << 0.9 << 230 << 200 << 70;
    QTest::newRow("AspectRatio number 1.2") << Json{{"AspectRatio", 1.2}} << "" << portrait << 3 << 0.68 << 230 << 200 << 70;
    // Columns that cannot be read as a whole number, here letters and in the next row 4.5, leave
    // the 3 that portrait has without a setting.
    QTest::newRow("Columns letters") << Json{{"Columns", "tres"}} << "" << portrait << 3 << 0.68 << 230 << 200 << 70;
    QTest::newRow("Columns 4.5") << Json{{"Columns", 4.5}} << "" << portrait << 3 << 0.68 << 230 << 200 << 70;
    QTest::newRow("Columns absent") << Json::object() << "" << portrait << 3 << 0.68 << 230 << 200 << 70;
    QTest::newRow("square is portrait") << Json::object() << "" << QSize(1000, 1000) << 3 << 0.68 << 230 << 200 << 70;
    // The configured 4 columns have no effect here: landscape keeps 5.
    QTest::newRow("landscape") << Json{{"Columns", 4}} << "" << landscape << 5 << 0.78 << 140 << 110 << 15;
    // In the landscape rows the logo's top fits (banner - logo) / 2: (140 - 110) / 2 = 15, (120 -
    // 80) / 2 = 20 and (200 - 110) / 2 = 45. A banner of 0 would give -40, and the expected value
    // is 10.
    QTest::newRow("landscape banner 120") << Json::object() << "120" << landscape << 5 << 0.78 << 120 << 80 << 20;
    QTest::newRow("landscape banner 0") << Json::object() << "0" << landscape << 5 << 0.78 << 0 << 80 << 10;
    QTest::newRow("landscape banner 200") << Json::object() << "200" << landscape << 5 << 0.78 << 200 << 110 << 45;
}

void TstHomePage::layoutTable()
{
    QFETCH(Json, config);
    QFETCH(QString, banner);
    QFETCH(QSize, size);
    QFETCH(int, columns);
    QFETCH(double, aspect);
    QFETCH(int, bannerHeight);
    QFETCH(int, logoSize);
    QFETCH(int, logoTop);
    f.tearDown();
    f.setUp(config);
    // The empty text means that no height is stored, which is not the same as the stored "0" of
    // one row.
    if (!banner.isEmpty())
        f.store.values[QStringLiteral("kiosk_banner_height_landscape")] = banner;
    // The page is opened at the very size that is then passed to layoutValues, so the widgets
    // below can be compared with the same figures.
    HomePage *page = f.open(size);
    const auto v = page->layoutValues(size);
    QCOMPARE(v.columns, columns);
    QCOMPARE(v.aspect, aspect);
    QCOMPARE(int(v.bannerHeight), bannerHeight);
    QCOMPARE(v.logoSize, logoSize);
    QCOMPARE(v.logoTop, logoTop);
    QCOMPARE(v.categoryWidth, 200.0);
    // What the screen draws follows the table.
    QCOMPARE(page->grid()->columns(), columns);
    QCOMPARE(page->grid()->aspect(), aspect);
    // The logo widget extends 8 pixels beyond the drawn logo on each side, so a logo of 110 sits
    // in a widget of 126. The position is corrected by the same 8 below.
    QCOMPARE(page->logo()->geometry().adjusted(8, 8, -8, -8).size(), QSize(logoSize, logoSize));
    QCOMPARE(page->logo()->y() + 8, logoTop);
    QCOMPARE(page->findChild<QWidget *>(QStringLiteral("categoryColumn"))->width(), 200);
}

void TstHomePage::cardFlags_data()
{
    QTest::addColumn<Json>("fields");
    QTest::addColumn<bool>("soldOut");
    QTest::addColumn<bool>("lowStock");
    QTest::addColumn<int>("units");
    QTest::addColumn<bool>("wholesale");
    QTest::addColumn<bool>("offerPrice");
    QTest::newRow("stock 0") << Json{{"stock", 0}} << true << false << 0 << false << false;
    // A negative stock counts as sold out, and its number is passed on as it is.
    QTest::newRow("stock -3") << Json{{"stock", -3}} << true << false << -3 << false << false;
    // The highest stock that still counts as low; the row with 6 has neither flag.
    QTest::newRow("stock 5") << Json{{"stock", 5}} << false << true << 5 << false << false;
    // The fraction is cut off, so the card speaks of 2 units.
    QTest::newRow("stock 2.7") << Json{{"stock", 2.7}} << false << true << 2 << false << false;
    QTest::newRow("stock 6") << Json{{"stock", 6}} << false << false << 6 << false << false;
    // A null stock means that the amount is not known. It must not be read as 0, which would mark
    // the product as sold out.
    QTest::newRow("no stock") << Json{{"stock", nullptr}} << false << false << 0 << false << false;
    QTest::newRow("wholesale") << Json{{"precio_mayoreo", 1500}, {"cantidad_mayoreo", 6}} << false << false << 0 << true << false;
    // Wholesale needs both a price and a quantity above 0; this row and the next each lack one of
    // them.
    QTest::newRow("wholesale quantity 0") << Json{{"precio_mayoreo", 1500}, {"cantidad_mayoreo", 0}} << false << false << 0 << false << false;
    QTest::newRow("wholesale price absent") << Json{{"cantidad_mayoreo", 6}} << false << false << 0 << false << false;
    QTest::newRow("offer with price") << Json{{"rescate_flash", Json{{"precio_final", 900}}}} << false << false << 0 << false << true;
    // An offer without a final price, even with a label, does not change the price on the card.
    QTest::newRow("offer without price") << Json{{"rescate_flash", Json{{"etiqueta", "x"}}}} << false << false << 0 << false << false;
}

void TstHomePage::cardFlags()
{
    QFETCH(Json, fields);
    QFETCH(bool, soldOut);
    QFETCH(bool, lowStock);
    QFETCH(int, units);
    QFETCH(bool, wholesale);
    QFETCH(bool, offerPrice);
    const CardFlags flags = CardFlags::of(product(1, "P", 1000, fields));
    QCOMPARE(flags.soldOut, soldOut);
    QCOMPARE(flags.lowStock, lowStock);
    // The unit count is compared only for cards that are sold out or low, so the 6 in the row
    // "stock 6" is not checked.
    if (lowStock || soldOut)
        QCOMPARE(flags.stockUnits, units);
    QCOMPARE(flags.wholesale, wholesale);
    // The one wholesale row uses a quantity of 6. A new row with another quantity would need a
    // column of its own here.
    if (wholesale)
        QCOMPARE(flags.wholesaleQuantity, 6);
    QCOMPARE(flags.offerPrice, offerPrice);
}

// Supplies main(), which creates the application object that widgets need and then runs the
// private slots. The moc output is included after it because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_MAIN(TstHomePage)
#include "tst_home_page.moc"
