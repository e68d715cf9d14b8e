// The group order's status part: colour texts, the login headers, telling
// the backend a status, ending a group order here, applying snapshots to the
// fields and the bound cart, and the two controls the ordering screen shows.
#include "app_config.h"
#include "cart.h"
#include "fake_backend.h"
#include "platform/http_client.h"
#include "platform/secure_storage.h"
#include "services/hybrid_session_service.h"
#include "tap.h"
#include "task_wait.h"
#include "widgets/hybrid_session_widgets.h"
#include "test_paths.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

// Needed because the rows of setStatus_data hold whole replies: QTest keeps column values as
// QVariant, which takes a custom type only once it is declared here.
Q_DECLARE_METATYPE(FakeReply)

using namespace std::chrono_literals;

namespace {
// Only for literals known to be valid JSON, since the parse result is dereferenced as it comes.
Json j(const char *text)
{
    return *JsonUtil::parse(QByteArray(text));
}

// The tests count on the odd shapes in here: escaped slashes in the address, a third participant
// with neither alias nor colour, a price given as text, and one item of the kiosk's own (50)
// beside a guest's (51). Changing a value means changing the expectations in several tests, above
// all version 3, from which they count upwards.
const char *kSnapshot = R"json({
  "token": "T0k3n", "short_code": "AB12", "qr_url": "https:\/\/pedir.example\/g\/AB12",
  "totem_label": "Tótem Norte", "totem_color": "#16A34A", "status": "active", "version": 3,
  "last_activity_event": "Ana agregó Bebida",
  "participants": [{"id": 1, "alias": "Tú (Tótem)", "color_hex": "#F97316", "is_host": true},
                   {"id": 2, "alias": "Ana", "color_hex": "#0EA5E9", "is_host": false},
                   {"id": 3, "is_host": false}],
  "items": [{"id": 50, "producto_id": 7, "is_host": true, "participant_id": 1},
            {"id": 51, "producto_id": 9, "producto_nombre": "Bebida", "unit_price": "1490", "quantity": 2,
             "participant_id": 2, "participant_alias": "Ana", "participant_color": "#0EA5E9"}],
  "product_badges": {"9": [{"alias": "Ana", "color_hex": "#0EA5E9", "quantity": 2}]}
})json";

// Makes the folder first, because saving a pixmap does not create one. Neither result is checked,
// so a picture that cannot be written does not fail a test.
void saveShot(QWidget *w, const QString &name)
{
    QDir().mkpath(TestPaths::screenshots());
    w->grab().save(TestPaths::screenshots() + QStringLiteral("/") + name + QStringLiteral(".png"));
}
} // namespace

// The service under test is one shared instance that outlives each test, and the tests write its
// public fields directly. Whatever a test changes must therefore be put back in init() or
// cleanup(), which QTest runs around every test function and every data row.
class TstHybridSession : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void parseHybridColor_data();
    void parseHybridColor();
    void authHeaders();
    void setStatus_data();
    void setStatus();
    void setStatusAndEndWaitsForTheRequest();
    void endSessionLocal();
    void applySnapshot();
    void snapshotKeepsWhatItLacks();
    void syncHostAddProduct();
    void inviteButton();
    void headerBar();

private:
    HybridSessionService *svc() { return HybridSessionService::instance(); }
    MemoryStore store;
    std::unique_ptr<FakeBackend> backend;
};

void TstHybridSession::init()
{
    // The store is a member and lives through all the tests, so a login removed or blanked by one
    // test must not reach the next.
    store.values.clear();
    Storage::setStore(&store);
    // A new backend each time starts with no recorded requests and no replies set, which the exact
    // request counts in the tests rely on.
    backend = std::make_unique<FakeBackend>();
    QVERIFY(backend->start());
    AppConfig::setBaseUrl(backend->baseUrl());
    store.values.insert(QStringLiteral("auth_token"), QStringLiteral("tok-123"));
    // The silent row of setStatus cuts both limits to 300 ms; this brings back the normal ones
    // before the next test.
    svc()->setTimeouts(HybridSessionService::kStatusTimeout, HybridSessionService::kItemsTimeout);
}

void TstHybridSession::cleanup()
{
    svc()->endSessionLocal();
    // endSessionLocal() keeps the callback and the kiosk's label and colour, so they are reset by
    // hand. The callbacks capture counters local to a test by reference and must not be called
    // once that test has returned.
    svc()->onRemoteActivity = nullptr;
    svc()->totemLabel = QStringLiteral("Tótem 1");
    svc()->totemColor = QStringLiteral("#2563EB");
    backend.reset();
    // A poll still on its way ends now, against the closed backend: left
    // open past the last test, it would keep Qt's network thread running
    // into the process's exit.
    QTRY_COMPARE(Http::exchangesInFlight(), 0);
    Storage::setStore(nullptr);
}

// Accepted is exactly six hex digits, in either case, with at most one # in front and blanks
// around; every other row expects the fallback.
void TstHybridSession::parseHybridColor_data()
{
    QTest::addColumn<QVariant>("text"); // null QVariant for nothing
    QTest::addColumn<QColor>("expected");
    const QColor blue(0x25, 0x63, 0xEB);
    const QColor fallback(0x0D, 0x94, 0x88);
    QTest::newRow("#RRGGBB") << QVariant("#2563EB") << blue;
    QTest::newRow("no #") << QVariant("2563EB") << blue;
    QTest::newRow("lower case") << QVariant("#2563eb") << blue;
    QTest::newRow("blanks around") << QVariant("  #2563EB ") << blue;
    QTest::newRow("nothing") << QVariant() << fallback;
    QTest::newRow("empty") << QVariant("") << fallback;
    QTest::newRow("eight digits") << QVariant("FF2563EB") << fallback;
    QTest::newRow("not hex") << QVariant("#25G3EB") << fallback;
    QTest::newRow("three digits") << QVariant("#FFF") << fallback;
    // Six characters long, so a length check alone would let it through, and a number parser may
    // take the minus sign.
    QTest::newRow("sign") << QVariant("-25630") << fallback;
    // With one # taken off, "#2563EB" is left: seven characters, not six digits.
    QTest::newRow("two #") << QVariant("##2563EB") << fallback;
}

void TstHybridSession::parseHybridColor()
{
    QFETCH(QVariant, text);
    QFETCH(QColor, expected);
    // Keeps "nothing" and "empty" apart: an invalid QVariant becomes nullopt, while "" is passed
    // on as a present but empty text.
    const std::optional<QString> arg = text.isValid() ? std::optional<QString>(text.toString()) : std::nullopt;
    // The leading :: is required, because inside this class the plain name means the test method.
    const QColor got = ::parseHybridColor(arg);
    QCOMPARE(got, expected);
    QCOMPARE(got.alpha(), 255);
    // A fallback passed by the caller takes the place of the built-in teal.
    QCOMPARE(::parseHybridColor(std::nullopt, QColor(0x25, 0x63, 0xEB)), QColor(0x25, 0x63, 0xEB));
}

// The headers depend on the stored login alone, as no group order is running here. Without a
// usable login there is no header set at all, rather than one lacking its authorization.
void TstHybridSession::authHeaders()
{
    const auto headers = HybridSessionService::_authHeaders();
    QVERIFY(headers);
    QCOMPARE(headers->size(), 3);
    QCOMPARE(headers->value("authorization"), QByteArray("Bearer tok-123"));
    QCOMPARE(headers->value("content-type"), QByteArray("application/json"));
    QCOMPARE(headers->value("accept"), QByteArray("application/json"));
    // An empty token counts as not logged in, just like a missing one.
    store.values.insert(QStringLiteral("auth_token"), QString());
    QVERIFY(!HybridSessionService::_authHeaders());
    store.values.remove(QStringLiteral("auth_token"));
    QVERIFY(!HybridSessionService::_authHeaders());
}

// The first three flags are the conditions for sending anything; each of the last three rows
// switches off one of them and expects no request. The status moves to "checkout" only on the 200
// row, so a refused, late or dropped request leaves it at "active".
void TstHybridSession::setStatus_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("hasToken");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("status"); // afterwards
    const FakeReply ok = FakeReply::json(200, {{"ok", true}});
    QTest::newRow("200") << true << true << true << ok << true << "checkout";
    QTest::newRow("500") << true << true << true << FakeReply::json(500, {{"message", "x"}}) << true << "active";
    QTest::newRow("no answer in time") << true << true << true << FakeReply::silence() << true << "active";
    QTest::newRow("dropped") << true << true << true << FakeReply::dropped() << true << "active";
    QTest::newRow("not active") << false << true << true << ok << false << "active";
    QTest::newRow("no token") << true << false << true << ok << false << "active";
    QTest::newRow("no login") << true << true << false << ok << false << "active";
}

void TstHybridSession::setStatus()
{
    QFETCH(bool, active);
    QFETCH(bool, hasToken);
    QFETCH(bool, loggedIn);
    QFETCH(FakeReply, reply);
    QFETCH(bool, sent);
    QFETCH(QString, status);
    const QString path = QStringLiteral("/api/hybrid-sessions/T0k3n/status");
    backend->set("POST", path, reply);
    // Only the peer that never answers needs the limit to run out soon; an
    // answer must not race a short limit on a slow machine.
    if (reply.silent)
        svc()->setTimeouts(300ms, 300ms);
    // Activation sets both the flag and the token, so it has to come before the lines that take
    // them away for the row.
    svc()->activate(j(kSnapshot));
    svc()->isActive = active;
    if (!hasToken)
        svc()->token.reset();
    if (!loggedIn)
        store.values.remove(QStringLiteral("auth_token"));
    // Must be announced before the call. QTest also fails the test if an announced message never
    // comes, so this checks that the failure is logged.
    if (reply.silent)
        QTest::ignoreMessage(QtDebugMsg, "HybridSession setStatus error: timeout");
    else if (reply.drop)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^HybridSession setStatus error: .+")));
    // Created after activate(), whose own change signal would otherwise be counted.
    QSignalSpy changes(svc(), &HybridSessionService::changed);

    QVERIFY(TaskWait::finished(svc()->setStatus(QStringLiteral("checkout"))));
    QCOMPARE(svc()->status, status);
    QCOMPARE(changes.count(), status == QLatin1String("checkout") ? 1 : 0);
    // (A dropped connection is tried once more by the network layer itself.)
    QCOMPARE(backend->countTo(path) > 0, sent);
    // Nothing went to any other path.
    QCOMPARE(backend->requests().size(), backend->countTo(path));
    if (!sent)
        return;
    const RecordedRequest r = backend->requestsTo(path).first();
    QCOMPARE(r.method, QByteArray("POST"));
    // Compared byte for byte, so the body may hold no blanks and no further keys.
    QCOMPARE(r.body, QByteArray(R"({"status":"checkout"})"));
    QCOMPARE(r.header("authorization"), QByteArray("Bearer tok-123"));
    QCOMPARE(r.header("content-type"), QByteArray("application/json"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
}

// Covers the order of the two steps, request first and local end second, and then that the end
// applies only to the group order the request was made for.
void TstHybridSession::setStatusAndEndWaitsForTheRequest()
{
    FakeReply slow = FakeReply::json(200, {{"ok", true}});
    // The delay opens a window in which the group order can be seen still active after
    // setStatusAndEnd() has returned.
    slow.delayMs = 200;
    backend->set("POST", "/api/hybrid-sessions/T0k3n/status", slow);
    svc()->activate(j(kSnapshot));
    svc()->setStatusAndEnd(QStringLiteral("cancelled"));
    QVERIFY(svc()->isActive); // the status goes first
    QTRY_VERIFY(!svc()->isActive);
    // Ending resets the status, so "cancelled" is not what remains here.
    QCOMPARE(svc()->status, QStringLiteral("idle"));
    QCOMPARE(
        backend->requestsTo("/api/hybrid-sessions/T0k3n/status").first().body, QByteArray(R"({"status":"cancelled"})"));

    // A group order begun while the request ran is not the one to end.
    svc()->activate(j(kSnapshot));
    svc()->setStatusAndEnd(QStringLiteral("cancelled"));
    Json next = j(kSnapshot);
    // A different token is what marks this as another group order; the rest of the snapshot is the
    // same.
    next["token"] = "N3w";
    svc()->activate(next);
    // A fixed wait, because the expected outcome is that nothing changes. 400 ms is twice the
    // reply's delay, so the late answer should have arrived before the checks.
    QTest::qWait(400);
    QVERIFY(svc()->isActive);
    QCOMPARE(svc()->token, std::optional<QString>(QStringLiteral("N3w")));
    QCOMPARE(svc()->status, QStringLiteral("active")); // the late 200 was for the other one
}

void TstHybridSession::endSessionLocal()
{
    auto cart = std::make_shared<Cart>();
    int activity = 0;
    svc()->bindCart(cart, [&] { ++activity; });
    svc()->activate(j(kSnapshot));
    // Taken before the end, to show below that the reset does not reach into a list already handed
    // out.
    const Json handedOut = svc()->participants();
    QSignalSpy changes(svc(), &HybridSessionService::changed);

    svc()->endSessionLocal();
    // The whole reset is announced once, not field by field.
    QCOMPARE(changes.count(), 1);
    QVERIFY(!svc()->isActive);
    QVERIFY(!svc()->token);
    QCOMPARE(svc()->status, QStringLiteral("idle"));
    QCOMPARE(svc()->shortCode, QString());
    QCOMPARE(svc()->qrUrl, QString());
    QCOMPARE(svc()->version, 0LL);
    QVERIFY(!svc()->lastActivityEvent);
    QVERIFY(svc()->participants().empty());
    QVERIFY(svc()->items.empty());
    QVERIFY(svc()->productBadges.empty());
    // The test still owns the cart, so an expired pointer means the service let go of it, not that
    // the cart is gone.
    QVERIFY(svc()->cart.expired());
    QCOMPARE(svc()->totemLabel, QStringLiteral("Tótem Norte")); // kept
    QCOMPARE(svc()->totemColor, QStringLiteral("#16A34A"));
    QVERIFY(svc()->onRemoteActivity); // kept
    QCOMPARE(handedOut.size(), size_t(3)); // a copy handed out earlier is unchanged
    // Ending here is purely local: the backend is told nothing. Telling it is the part of
    // setStatusAndEnd().
    QCOMPARE(backend->requests().size(), 0);

    // With nothing running it resets the same and notifies again.
    svc()->endSessionLocal();
    QCOMPARE(changes.count(), 2);
}

void TstHybridSession::applySnapshot()
{
    auto cart = std::make_shared<Cart>();
    // Put in before the snapshot so that the kiosk's item 50, also product 7, finds a line to tag
    // with its id instead of being a line of its own.
    cart->addUniqueItemWithAdicionales(QStringLiteral("7-1-1-1"), 7, QStringLiteral("Hamburguesa"), {}, {}, 5990, {},
        Json::object(), Json::object(), 1, QStringLiteral("1"), std::nullopt, std::nullopt, std::nullopt);
    int activity = 0;
    svc()->bindCart(cart, [&] { ++activity; });
    QSignalSpy changes(svc(), &HybridSessionService::changed);
    svc()->activate(j(kSnapshot));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(activity, 0); // not from the backend's poll or socket
    QVERIFY(svc()->isActive);
    QCOMPARE(svc()->token, std::optional<QString>(QStringLiteral("T0k3n")));
    QCOMPARE(svc()->shortCode, QStringLiteral("AB12"));
    QCOMPARE(svc()->qrUrl, QStringLiteral("https://pedir.example/g/AB12"));
    QCOMPARE(svc()->totemLabel, QStringLiteral("Tótem Norte"));
    QCOMPARE(svc()->totemColor, QStringLiteral("#16A34A"));
    QCOMPARE(svc()->status, QStringLiteral("active"));
    QCOMPARE(svc()->version, 3LL);
    QCOMPARE(svc()->lastActivityEvent, std::optional<QString>(QStringLiteral("Ana agregó Bebida")));
    QCOMPARE(svc()->participants().size(), size_t(3));
    QVERIFY(svc()->participants()[1]["alias"] == "Ana");
    QCOMPARE(svc()->items.size(), size_t(2));
    QVERIFY(svc()->productBadges["9"][0]["quantity"] == 2);
    // The bound cart: the kiosk's own line tagged, the guest's line added at the end.
    QCOMPARE(cart->items.keys(), QStringList({QStringLiteral("7-1-1-1"), QStringLiteral("hybrid_guest_51")}));
    // The kiosk's line keeps its own key and gains the backend's item id, whereas a guest's line
    // gets a key built from that id: item 51 becomes "hybrid_guest_51".
    QVERIFY(cart->items.value(QStringLiteral("7-1-1-1"))["hybrid_item_id"] == 50);
    QVERIFY(cart->items.value(QStringLiteral("hybrid_guest_51"))["quantity"] == 2);
    // The snapshot gives the price as the text "1490"; the cart line holds it as a number.
    QVERIFY(cart->items.value(QStringLiteral("hybrid_guest_51"))["price"] == 1490.0);

    // From the backend: the callback runs when the version moves, not otherwise.
    Json next = j(kSnapshot);
    // Still version 3, the one already applied, so even a remote snapshot does not count as
    // activity.
    svc()->applySnapshot(next, /*remote=*/true);
    QCOMPARE(activity, 0);
    next["version"] = 4;
    // Item 50 disappears from the list as well, yet the kiosk's line stays in the cart: only guest
    // lines are taken out when their item is missing.
    next["items"] = Json::array();
    svc()->applySnapshot(next, /*remote=*/true);
    QCOMPARE(activity, 1);
    QCOMPARE(cart->items.keys(), QStringList({QStringLiteral("7-1-1-1")})); // the guest's item left
    // The version moves from 4 to 5, but the snapshot is not remote, so the count stays at 1. Both
    // conditions are needed.
    next["version"] = 5;
    svc()->applySnapshot(next, /*remote=*/false);
    QCOMPARE(activity, 1);
    // A callback that throws is caught.
    svc()->onRemoteActivity = [] { throw std::runtime_error("boom"); };
    next["version"] = 6;
    QTest::ignoreMessage(QtDebugMsg, "HybridSession onRemoteActivity error: boom");
    svc()->applySnapshot(next, /*remote=*/true);
    // The snapshot was applied in spite of the throwing callback.
    QCOMPARE(svc()->version, 6LL);
}

void TstHybridSession::snapshotKeepsWhatItLacks()
{
    svc()->activate(j(kSnapshot));
    const Json before = svc()->participants();
    // One snapshot with three kinds of gaps: a version as text, which is read as 9; a null status,
    // which keeps "active"; and a participants value that is not a list. Single fields such as the
    // short code and token survive being absent, while the lists and the last activity are
    // replaced every time.
    svc()->applySnapshot(j(R"({"version": "9", "status": null, "participants": "oops"})"), false);
    QCOMPARE(svc()->version, 9LL);
    QCOMPARE(svc()->shortCode, QStringLiteral("AB12"));
    QCOMPARE(svc()->status, QStringLiteral("active"));
    QCOMPARE(svc()->token, std::optional<QString>(QStringLiteral("T0k3n")));
    QVERIFY(!svc()->lastActivityEvent); // replaced on every snapshot
    QVERIFY(svc()->participants().empty()); // rebuilt: not a list is none
    QVERIFY(svc()->items.empty());
    QVERIFY(svc()->productBadges.empty());
    QCOMPARE(before.size(), size_t(3));
    // Anything but an object is ignored whole, so the fields stay as the previous snapshot left
    // them.
    svc()->applySnapshot(Json("not a snapshot"), true);
    QCOMPARE(svc()->version, 9LL);
}

void TstHybridSession::syncHostAddProduct()
{
    // Nothing without a running group order.
    QVERIFY(TaskWait::finished(svc()->syncHostAddProduct(7, 5990)));
    QCOMPARE(backend->requests().size(), 0);

    // The backend answers an added item with the full snapshot under "session". Version 8 tells
    // that answer apart from the version 3 activated below.
    Json reply = {{"session", j(kSnapshot)}};
    reply["session"]["version"] = 8;
    backend->set("POST", "/api/hybrid-sessions/T0k3n/items", FakeReply::json(201, reply));
    svc()->activate(j(kSnapshot));
    int activity = 0;
    // Set directly rather than through bindCart(), as no cart is needed here.
    svc()->onRemoteActivity = [&] { ++activity; };
    QVERIFY(TaskWait::finished(svc()->syncHostAddProduct(7, 5990.5)));
    const auto sent = backend->requestsTo("/api/hybrid-sessions/T0k3n/items");
    QCOMPARE(sent.size(), 1);
    // Compared as parsed JSON, so the order of the keys does not matter. The quantity is 1 without
    // the caller giving one, and the half in the price is kept.
    QVERIFY(sent.first().json() == j(R"({"producto_id":7,"quantity":1,"unit_price":5990.5})"));
    QCOMPARE(sent.first().header("authorization"), QByteArray("Bearer tok-123"));
    QCOMPARE(svc()->version, 8LL);
    QCOMPARE(activity, 0); // the kiosk's own add is not remote activity

    // Replaces the 201 set for the same route. The failure is logged and swallowed: the task still
    // finishes and the last good snapshot stays.
    backend->set("POST", "/api/hybrid-sessions/T0k3n/items", FakeReply::json(500, {}));
    QTest::ignoreMessage(QtDebugMsg, "HybridSession syncHostAddProduct error: status 500");
    QVERIFY(TaskWait::finished(svc()->syncHostAddProduct(7, 5990)));
    QCOMPARE(svc()->version, 8LL);
}

void TstHybridSession::inviteButton()
{
    QWidget window;
    window.resize(360, 120);
    int taps = 0;
    auto *button = new HybridInviteButton(
        false, [&] { ++taps; }, &window);
    button->resize(button->sizeHint());
    button->move(40, 40);
    window.show();
    // The taps and pictures below need a window that is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(Tap::tap(button));
    QCOMPARE(taps, 1);
    saveShot(&window, QStringLiteral("hybrid_invite_button"));
    button->setBusy(true);
    // The tap still reaches the button while it is busy; only the callback is held back.
    QVERIFY(Tap::tap(button));
    QCOMPARE(taps, 1); // ignored while busy
    QTest::qWait(120);
    saveShot(&window, QStringLiteral("hybrid_invite_button_busy"));
    // The pill's fill: the gradient's orange at its left end.
    const QImage img = button->grab().toImage();
    // Checked as ranges, because a gradient has no single exact colour near its end. #F97316, for
    // example, is 249, 115, 22 and would pass. The button is still busy at this point, so the fill
    // must hold in that state too.
    const QColor left = img.pixelColor(6, img.height() / 2);
    QVERIFY2(left.red() > 240 && left.green() > 90 && left.green() < 140 && left.blue() < 80, qPrintable(left.name()));
}

void TstHybridSession::headerBar()
{
    QWidget window;
    window.resize(900, 140);
    window.setStyleSheet(QStringLiteral("background:#F1F5F9;"));
    // Activated before the bar is built, so the first checks show that the bar reads the service's
    // present state and does not wait for a change.
    svc()->activate(j(kSnapshot));
    int taps = 0;
    auto *bar = new HybridSessionHeaderBar(
        svc(), [&] { ++taps; }, &window);
    // 876 is the window's width of 900 less 12 on either side.
    bar->setGeometry(12, 20, 876, bar->sizeHint().height());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(
        bar->findChild<QLabel *>(QStringLiteral("hybridTag"))->text(), QStringLiteral("Tótem Norte · Grupo #AB12"));
    QStringList aliases;
    for (QLabel *l : bar->findChildren<QLabel *>(QStringLiteral("hybridChipAlias")))
        aliases << l->text();
    // The third participant has no alias in the snapshot and is shown as "Invitado".
    QCOMPARE(aliases, QStringList({QStringLiteral("Tú (Tótem)"), QStringLiteral("Ana"), QStringLiteral("Invitado")}));
    const auto chips = bar->findChildren<QWidget *>(QStringLiteral("hybridChip"));
    QCOMPARE(chips.size(), 3);
    QCOMPARE(chips[2]->property("participantColor").value<QColor>(), QColor(0x0D, 0x94, 0x88)); // no colour given
    QCOMPARE(chips[1]->property("participantColor").value<QColor>(), QColor(0x0E, 0xA5, 0xE9));
    QVERIFY(bar->findChild<QLabel *>(QStringLiteral("hybridQr"))->isVisible());
    saveShot(&window, QStringLiteral("hybrid_header_bar"));

    // The tag and the QR box lead to the same callback, hence two taps in total.
    QVERIFY(Tap::tap(bar->findChild<QLabel *>(QStringLiteral("hybridTag"))));
    QVERIFY(Tap::tap(bar->findChild<QWidget *>(QStringLiteral("hybridQrBox"))));
    QCOMPARE(taps, 2);

    // Without a QR address only the "Ampliar" line stays; the bar follows the service.
    Json next = j(kSnapshot);
    next["qr_url"] = "";
    next["short_code"] = "ZZ99";
    // The checks that follow do not wait, so the bar has to be up to date by the time this call
    // returns.
    svc()->applySnapshot(next, false);
    // The label is hidden, not deleted; the lookup must still find it.
    QVERIFY(!bar->findChild<QLabel *>(QStringLiteral("hybridQr"))->isVisible());
    QVERIFY(bar->findChild<QLabel *>(QStringLiteral("hybridExpand"))->isVisible());
    QCOMPARE(
        bar->findChild<QLabel *>(QStringLiteral("hybridTag"))->text(), QStringLiteral("Tótem Norte · Grupo #ZZ99"));
    saveShot(&window, QStringLiteral("hybrid_header_bar_no_qr"));
    // The drawing helper is checked by itself, apart from the bar.
    QVERIFY(!hybridQrImage(QStringLiteral("https://pedir.example/g/AB12"), 56).isNull());
}

// Supplies main() with the application object that widgets need. The .moc include after it must
// stay, because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstHybridSession)
#include "tst_hybrid_session.moc"
