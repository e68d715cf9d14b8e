// The device test screen against the fake terminal on a pty.
#include "TestTrk.h"
#include "fake_terminal.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/serial_link.h"
#include "serial_devices.h"
#include "services/payment_flow.h"
#include "services/pos_service.h"
#include "tap.h"
#include "widgets/kiosk_fonts.h"
#include "widgets/touch_scroll.h"
#include "test_paths.h"

#include <QCoroTimer>
#include <QDir>
#include <QFontDatabase>
#include <QPainter>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

PosService::Durations quiet()
{
    // Keep-alive and watchdog far away: the screen's own traffic only.
    PosService::Durations d;
    d.watchdog = 60s;
    d.keepAlive = 60s;
    d.handshake = 20ms;
    d.settleAfterConnected = 10ms;
    d.settleAfterIdle = 10ms;
    return d;
}

using SerialTest::dev;

// A window with a navigator, a service over its own link, a fake terminal.
struct Rig
{
    MemoryStore store;
    FakeTerminal term;
    SerialLink link;
    PosService pos{&link, quiet()};
    Navigator nav;
    QList<SerialDeviceInfo> devices;
    QPointer<TestTrk> screen;

    Rig()
    {
        Storage::setStore(&store);
        devices = {dev("/nonexistent/ttyACM0", "Honeywell Barcode Scanner", "Honeywell", 0x0C2E, 0x0B61),
                   dev(term.path(), "PAX iM30", "PAX Technology", 0x2FB8, 0x2303),
                   dev("/nonexistent/ttyS4", "", "", std::nullopt, std::nullopt)};
        link.setLister([this] { return devices; });
        pos.init();
        nav.resize(1280, 800);
        nav.show();
        nav.push(new QWidget);
    }
    ~Rig()
    {
        delete screen;
        Storage::setStore(nullptr);
    }
    TestTrk *open()
    {
        screen = new TestTrk(&pos);
        nav.push(screen);
        return screen;
    }
    bool logged(const QString &text) const
    {
        for (const QString &l : screen->logLines())
            if (l.contains(text))
                return true;
        return false;
    }
    int countLogged(const QString &text) const
    {
        int n = 0;
        for (const QString &l : screen->logLines())
            n += l.contains(text) ? 1 : 0;
        return n;
    }
    void click(const char *name)
    {
        auto *b = screen->findChild<QPushButton *>(QString::fromLatin1(name));
        QVERIFY2(b, name);
        QVERIFY2(b->isEnabled(), name);
        QVERIFY(Tap::tap(b));
    }
    QString status() const { return screen->findChild<QLabel *>("statusLabel")->text(); }
    void shoot(const QString &state)
    {
        QDir().mkpath(TestPaths::screenshots());
        QCoreApplication::processEvents();
        QVERIFY(nav.grab().save((TestPaths::screenshots() + QStringLiteral("/TestTrk_%1.png")).arg(state)));
    }
};

} // namespace

class TstTestTrk : public QObject
{
    Q_OBJECT
private slots:
    void opensDetectsAndConnects();
    void alreadyConnectedIsNotReconnected();
    void saleApprovedInChunks();
    void saleWithoutTerminalConnectsFirst();
    void repliesAcknowledgedByCode();
    void declineAndNak();
    void unplugShowsDisconnected();
    void kitchenName_data();
    void kitchenName();
    void kitchenTests();
    void closingReleasesSale();
    void tapsReachTheScreenThroughNotices();
    void consoleEmojiInColour();
};

void TstTestTrk::opensDetectsAndConnects()
{
    Rig rig;
    rig.store.values["impresoras"] = R"([{"direccion_ip":"10.0.0.21","id_cocina":3,"cocina":{"nombre":"Parrilla"}},
                                         {"direccion_ip":"10.0.0.22","id_cocina":4}])";
    TestTrk *s = rig.open();
    QTRY_COMPARE(rig.status(), QStringLiteral("✔  ESTADO: CONECTADO"));
    QCOMPARE(s->devices().size(), 3);
    QVERIFY(rig.logged("¡PAX iM30 (Transbank) DETECTADO! (PAX iM30)"));
    QVERIFY(rig.logged("[PERIFÉRICO IGNORADO]"));
    QVERIFY(rig.logged("Conectando automáticamente al terminal POS: PAX iM30 (" + rig.term.path() + ")..."));
    QTRY_VERIFY(rig.logged("Conexión exitosa a PAX iM30"));
    QCOMPARE(rig.screen->findChild<QLabel *>("deviceLabel")->text(), "POS: PAX iM30 (" + rig.term.path() + ")");
    QVERIFY(rig.screen->findChild<QPushButton *>("cmdDisconnect")->isEnabled());
    QStringList badges;
    for (auto *l : s->findChildren<QLabel *>("deviceBadge"))
        if (!l->isHidden())
            badges << l->text();
    QCOMPARE(badges, (QStringList{"PERIFÉRICO / ESCÁNER", "POS DETECTADO"}));
    QTRY_VERIFY(rig.logged("TRAMA") || rig.logged("ACK (0x06) recibido")); // the handshake's ACK came back
    rig.shoot("connected");
}

void TstTestTrk::alreadyConnectedIsNotReconnected()
{
    Rig rig;
    QVERIFY(QCoro::waitFor(rig.pos.connect()));
    QCoreApplication::processEvents(); // the connection's own event is delivered after its step
    QSignalSpy states(&rig.pos, &PosService::connectionChanged);
    rig.open();
    QTRY_VERIFY(rig.logged("POS ya se encuentra conectado: PAX iM30 (" + rig.term.path() + ")"));
    QCOMPARE(rig.status(), QStringLiteral("✔  ESTADO: CONECTADO"));
    QTest::qWait(50);
    QVERIFY(states.isEmpty());
}

void TstTestTrk::saleApprovedInChunks()
{
    Rig rig;
    rig.term.setChunkSize(9);
    rig.open();
    QTRY_VERIFY(rig.logged("Conexión exitosa"));
    QTRY_VERIFY(rig.term.framesWith("0070") == 1);
    rig.term.clearReceived();

    // The test sale takes the terminal's replies before it is written: a card
    // payment still listening for a late reply lets it go.
    QSignalSpy claimed(&PaymentFlowService::instance(), &PaymentFlowService::terminalClaimed);
    rig.click("ventaButton");
    QCOMPARE(claimed.count(), 1);
    QCOMPARE(claimed.first().first().value<QObject *>(), static_cast<QObject *>(rig.screen.data()));
    QVERIFY(rig.pos.isProcessingSale());
    QTRY_COMPARE(rig.term.frames(), QStringList{"0200|100|0|1|0"});
    QVERIFY(rig.logged("HEX enviado: 02 30 32 30 30 7c 31 30 30 7c 30 7c 31 7c 30 03 01"));
    // The reply arrives in pieces and is logged chunk by chunk, then once whole.
    QTRY_COMPARE(rig.countLogged("TRAMA COMPLETA: "), 1);
    QVERIFY(rig.countLogged("RESPUESTA RECIBIDA (HEX): ") > 3);
    QVERIFY(rig.logged("TRAMA COMPLETA: 0210|00|01|597000000001|0|AUT123|"));
    QVERIFY(rig.logged("¡VENTA APROBADA EXITOSAMENTE! (0210|00)"));
    QVERIFY(!rig.pos.isProcessingSale());
    QTRY_COMPARE(rig.term.acksReceived(), 1);
    QCOMPARE(ModalOverlay::openOverlays().size(), 1);
    QVERIFY(ModalOverlay::openOverlays().first()->findChild<QWidget *>("ventaAprobadaDialog"));
    rig.shoot("venta_aprobada");
    // The frame text scrolls by finger when long.
    QVERIFY(TouchScroll::isEnabledOn(ModalOverlay::openOverlays().first()->findChild<QScrollArea *>("dialogScroll")->viewport()));
    QVERIFY(Tap::tap(ModalOverlay::openOverlays().first()->findChild<QPushButton *>("dialogConfirm")));
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    // Nothing is left over the screen once the dialog has closed.
    rig.term.clearReceived();
    rig.click("cmdInit");
    QTRY_COMPARE(rig.term.framesWith("0070"), 1);
}

void TstTestTrk::saleWithoutTerminalConnectsFirst()
{
    Rig rig;
    const auto all = rig.devices;
    rig.devices = {all[0]}; // only the scanner at first
    rig.open();
    QTRY_VERIFY(rig.logged("No se detectaron terminales POS entre los dispositivos USB conectados."));
    QCOMPARE(rig.status(), QStringLiteral("✖  ESTADO: DESCONECTADO"));
    QVERIFY(!rig.screen->findChild<QPushButton *>("cmdDisconnect")->isEnabled());
    rig.shoot("disconnected");

    // Sale with the terminal still missing: detection, then the frame anyway.
    rig.click("ventaButton");
    QTRY_VERIFY(rig.logged("Venta por $100 enviado: false"));
    QVERIFY(rig.logged("Reconectando al terminal POS antes de enviar venta..."));
    QCOMPARE(Notices::currentText(), QStringLiteral("Error al enviar"));

    // Plugged in: the same button connects and sells.
    rig.devices = all;
    rig.click("ventaButton");
    QTRY_VERIFY(rig.term.framesWith("0200|100|0|1|0") == 1);
    QVERIFY(rig.logged("Venta por $100 enviado: true"));
}

void TstTestTrk::repliesAcknowledgedByCode()
{
    Rig rig;
    rig.open();
    QTRY_VERIFY(rig.logged("Conexión exitosa"));
    QTRY_VERIFY(rig.term.framesWith("0070") == 1);
    QTest::qWait(30);
    // Init: the terminal only ACKs; nothing is acknowledged back.
    rig.click("cmdInit");
    QTRY_COMPARE(rig.term.framesWith("0070"), 2);
    QTest::qWait(50);
    QCOMPARE(rig.term.acksReceived(), 0);
    // Last sale: a 0260 reply, acknowledged once complete.
    rig.click("cmdLastSale");
    QTRY_COMPARE(rig.term.acksReceived(), 1);
    QVERIFY(rig.logged("TRAMA COMPLETA: 0260|00|"));
    rig.click("cmdCierre");
    QTRY_COMPARE(rig.term.acksReceived(), 2);
    rig.click("cmdLoadKeys");
    QTRY_COMPARE(rig.term.acksReceived(), 3);
    // The ACK button writes one byte.
    rig.click("cmdAck");
    QTRY_COMPARE(rig.term.acksReceived(), 4);
    QVERIFY(rig.logged("ACK (0x06) enviado."));
}

void TstTestTrk::declineAndNak()
{
    Rig rig;
    rig.open();
    QTRY_VERIFY(rig.logged("Conexión exitosa"));
    rig.term.setSaleReply(FakeTerminal::SaleReply::Decline);
    rig.click("ventaButton");
    QTRY_VERIFY(rig.logged("Respuesta de venta (No aprobada / Cancelada): 0210|01|"));
    QVERIFY(ModalOverlay::openOverlays().isEmpty());
    rig.term.setSaleReply(FakeTerminal::SaleReply::Nak);
    rig.click("ventaButton");
    QTRY_VERIFY(rig.logged("-> NAK (0x15) recibido del POS: Comando o LRC rechazado."));
}

void TstTestTrk::unplugShowsDisconnected()
{
    Rig rig;
    rig.open();
    QTRY_COMPARE(rig.status(), QStringLiteral("✔  ESTADO: CONECTADO"));
    rig.term.unplug();
    QTRY_COMPARE(rig.status(), QStringLiteral("✖  ESTADO: DESCONECTADO"));
    QVERIFY(rig.logged("Estado de conexión USB Serial: DESCONECTADO"));
    // The command buttons stay usable; the write decides the notice.
    rig.click("cmdPolling");
    QVERIFY(rig.logged("Pooling BancoEstado (0100) enviado: false"));
    QCOMPARE(Notices::currentText(), QStringLiteral("Error al enviar"));
}

void TstTestTrk::kitchenName_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("name");
    QTest::newRow("named") << R"({"id_cocina":3,"cocina":{"nombre":"Parrilla"}})" << "Parrilla";
    QTest::newRow("numeric name") << R"({"cocina":{"nombre":12}})" << "12";
    QTest::newRow("no nombre") << R"({"id_cocina":"7","cocina":{}})" << "Cocina #7";
    QTest::newRow("cocina not a map") << R"({"id_cocina":5,"cocina":"x"})" << "Cocina #5";
    QTest::newRow("nothing") << R"({})" << "Cocina #";
}

void TstTestTrk::kitchenName()
{
    QFETCH(QString, entry);
    QFETCH(QString, name);
    QCOMPARE(TestTrk::kitchenName(*JsonUtil::parse(entry)), name);
}

void TstTestTrk::kitchenTests()
{
    Rig rig;
    rig.devices.clear();
    rig.store.values["impresoras"] = R"([{"id_cocina":1,"cocina":{"nombre":"Sin IP"}}, "basura",
        {"direccion_ip":" 10.0.0.21 ","cocina":{"nombre":"Parrilla"}},
        {"direccion_ip":"10.0.0.99","cocina":{"nombre":"Bar"}}])";
    TestTrk *s = rig.open();
    QStringList tested;
    s->setKitchenTester([&tested](QString name, QString origin, QString address) -> QCoro::Task<bool> {
        tested << name + "|" + origin + "|" + address;
        co_await QCoro::sleepFor(5ms);
        co_return address.endsWith("21");
    });
    QTRY_VERIFY(rig.logged("Impresoras de cocina configuradas en sucursal: 4"));
    QCOMPARE(s->findChildren<QWidget *>(QRegularExpression("^kitchenCard")).size(), 3);

    rig.click("kitchenAllButton");
    QVERIFY(s->isKitchenTesting());
    QVERIFY(!s->findChild<QPushButton *>("kitchenAllButton")->isEnabled());
    QTRY_VERIFY(!s->isKitchenTesting());
    QCOMPARE(tested, (QStringList{"Parrilla|TestTrk (Tótem)|10.0.0.21", "Bar|TestTrk (Tótem)|10.0.0.99"}));
    QCOMPARE(Notices::currentText(), QStringLiteral("Prueba cocinas finalizada: 1 exitosas, 1 fallidas."));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Warning);
    rig.shoot("kitchen_tests"); // the console's check and cross marks in colour

    // One card's own button tests that printer alone.
    auto cardButton = [s](const QString &name) -> QPushButton * {
        for (auto *b : s->findChildren<QPushButton *>("kitchenTestButton"))
            if (b->isVisible() && b->parentWidget()->findChild<QLabel *>("kitchenName")->text() == name)
                return b;
        return nullptr;
    };
    tested.clear();
    QTRY_VERIFY(cardButton("Bar")); // the rebuilt cards show on the next turn
    QVERIFY(Tap::tap(cardButton("Bar")));
    QTRY_VERIFY(!s->isKitchenTesting());
    QCOMPARE(tested, QStringList{"Bar|TestTrk (Tótem)|10.0.0.99"});
    QCOMPARE(Notices::currentText(), QStringLiteral("Fallo al conectar con Bar (10.0.0.99:9100)"));
    // A card without address runs the test of all printers.
    tested.clear();
    QTRY_VERIFY(cardButton("Sin IP"));
    QVERIFY(Tap::tap(cardButton("Sin IP")));
    QTRY_VERIFY(!s->isKitchenTesting());
    QCOMPARE(tested.size(), 2);
}

void TstTestTrk::closingReleasesSale()
{
    Rig rig;
    rig.store.values["impresoras"] = R"([{"id_cocina":1}])"; // every entry skipped
    TestTrk *s = rig.open();
    QTRY_VERIFY(rig.logged("Conexión exitosa"));
    rig.click("kitchenAllButton");
    QTRY_COMPARE(Notices::currentText(), QStringLiteral("Prueba cocinas finalizada: 0 exitosas, 0 fallidas."));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Success);

    rig.term.setSaleReply(FakeTerminal::SaleReply::Silent);
    rig.click("ventaButton");
    QVERIFY(rig.pos.isProcessingSale());
    Q_UNUSED(s);
    rig.nav.pop();
    QTRY_VERIFY(!rig.screen);
    QVERIFY(!rig.pos.isProcessingSale());
}

void TstTestTrk::tapsReachTheScreenThroughNotices()
{
    Rig rig;
    rig.open();
    QTRY_VERIFY(rig.logged("Conexión exitosa"));
    QTRY_VERIFY(rig.term.framesWith("0070") == 1);
    rig.term.clearReceived();
    // The connection's notice is showing: the commands still take taps, and
    // the spot under the notice belongs to the screen.
    QCOMPARE(Notices::currentText(), QStringLiteral("Conectado a PAX iM30"));
    auto *notice = rig.nav.findChild<QLabel *>("notice");
    QVERIFY(rig.screen->isAncestorOf(rig.nav.childAt(notice->geometry().center())));
    rig.click("cmdInit");
    QTRY_COMPARE(rig.term.framesWith("0070"), 1);
    QCOMPARE(Notices::currentText(), QStringLiteral("Init TBK (0070) enviado"));
    QCOMPARE(Notices::currentDuration(), 2000);
    QCOMPARE(Notices::currentKind(), Notices::Kind::Success);
    // Once it has timed out, too.
    QTRY_VERIFY_WITH_TIMEOUT(Notices::currentText().isEmpty(), 4000);
    rig.click("cmdInit");
    QTRY_COMPARE(rig.term.framesWith("0070"), 2);
}

void TstTestTrk::consoleEmojiInColour()
{
    Navigator nav; // the kiosk's font fallbacks come with its navigator
    if (KioskFonts::emojiFamily().isEmpty())
        QSKIP("no colour emoji font on this machine");
    QCOMPARE(QFont::substitutes(QStringLiteral("Poppins")).last().toLower(), KioskFonts::emojiFamily().toLower());
    // The console's lines, in its own monospaced font: the check mark draws
    // as the green emoji, not a box or a grey glyph.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    QVERIFY(KioskFonts::canShow(QStringLiteral("✅ ❌"), mono));
    QImage img(80, 40, QImage::Format_ARGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setFont(mono);
    p.setPen(Qt::white);
    p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("✅"));
    p.end();
    int green = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            green += c.green() > 120 && c.green() > c.red() + 40 && c.green() > c.blue() + 40 ? 1 : 0;
        }
    QVERIFY2(green > 40, qPrintable(QString::number(green)));
}

QTEST_MAIN(TstTestTrk)
#include "tst_testtrk.moc"
