// The sale reply collector on its own: chunks in, one reply taken and
// acknowledged once; and the messages of the terminal's response codes.
#include "fake_terminal.h"
#include "services/sale_reply_collector.h"
#include "services/terminal_frame.h"

#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QByteArray kAck(1, TerminalBytes::ACK);

QByteArray framed(const QString &text)
{
    return TerminalFrame::build(text);
}
QByteArray unframed(const QString &text)
{
    return QByteArray(1, TerminalBytes::STX) + text.toUtf8();
}

// A collector whose ACKs are counted; the quiet time is short, and it is
// observed through the reply it takes, never through the clock.
struct Rig
{
    QByteArrayList written;
    SaleReplyCollector collector {[this](const QByteArray &b) {
                                      written << b;
                                      return true;
                                  },
        30ms};
    QSignalSpy taken {&collector, &SaleReplyCollector::taken};

    QString takenText(int i = 0) const { return taken.at(i).at(0).toString(); }
    int acks() const { return int(written.count(kAck)); }
};

} // namespace

class TstSaleReplyCollector : public QObject
{
    Q_OBJECT
private slots:
    void chunks_data();
    void chunks();
    void approvalWithoutEtxNeedsItsFields();
    void replyCutBeforeItsCode_data();
    void replyCutBeforeItsCode();
    void ackAndReplyInOneChunk();
    void bytesOutsideARequestAreIgnored();
    void lateBytesAfterTheReplyAreIgnored();
    void failedAckStillTakesTheReply();
    void responseCodes_data();
    void responseCodes();
};

// Each row: the chunks as the terminal sends them, whether the reply comes
// at once (ETX) or after the quiet time, and the text taken.
void TstSaleReplyCollector::chunks_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<bool>("atOnce");
    QTest::addColumn<QString>("text");

    const QString approval = FakeTerminal::approvalText();
    const QByteArray whole = framed(approval);
    QTest::newRow("one chunk with ETX") << QByteArrayList {kAck + whole} << true << approval;
    QTest::newRow("ETX in the last of several chunks")
        << QByteArrayList {kAck, whole.left(7), whole.mid(7, 30), whole.mid(37)} << true << approval;
    QTest::newRow("noise before the header") << QByteArrayList {QByteArray("\x15zz"), whole} << true << approval;

    const QString refusal = FakeTerminal::declineText(QStringLiteral("05"));
    const QByteArray r = unframed(refusal);
    QTest::newRow("refusal in three chunks without ETX")
        << QByteArrayList {r.left(4), r.mid(4, 10), r.mid(14)} << false << refusal;
    QTest::newRow("approval without ETX, all its fields")
        << QByteArrayList {unframed(approval).left(20), unframed(approval).mid(20)} << false << approval;
}

void TstSaleReplyCollector::chunks()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(bool, atOnce);
    QFETCH(QString, text);

    Rig rig;
    rig.collector.begin();
    for (const QByteArray &c : chunks)
        rig.collector.feed(c);
    if (atOnce)
        QCOMPARE(rig.taken.count(), 1); // no waiting for a quiet time
    else
        QTRY_COMPARE_WITH_TIMEOUT(rig.taken.count(), 1, 5000);
    QCOMPARE(rig.takenText(), text);
    QCOMPARE(rig.acks(), 1);
    QCOMPARE(rig.written.size(), 1);
    QVERIFY(rig.collector.finalized());
    QVERIFY(!rig.collector.pending());
}

void TstSaleReplyCollector::approvalWithoutEtxNeedsItsFields()
{
    Rig rig;
    rig.collector.begin();
    // Twelve fields of an approval and no ETX: not yet a reply, and no quiet
    // time is running that could take it.
    const QString partial = QStringLiteral("0210|00|01|597000000001|0|AUT123|0|4242|000123|CR|0|0");
    rig.collector.feed(unframed(partial));
    QCOMPARE(rig.taken.count(), 0);
    QVERIFY(!rig.collector.findChild<QTimer *>()->isActive());
    // The rest with its ETX completes it at once.
    rig.collector.feed(QByteArray("|20240131|101010|VOUCHER\x03") + char(0x11));
    QCOMPARE(rig.taken.count(), 1);
    QCOMPARE(rig.takenText(), partial + QStringLiteral("|20240131|101010|VOUCHER"));
}

void TstSaleReplyCollector::replyCutBeforeItsCode_data()
{
    QTest::addColumn<QByteArray>("cut");
    QTest::newRow("right after the header") << QByteArray("0210|");
    QTest::newRow("inside the code") << QByteArray("0210|0");
}

// A reply cut before its two-character code is no refusal: no quiet time
// starts that could take it, and the approval that follows is taken whole.
void TstSaleReplyCollector::replyCutBeforeItsCode()
{
    QFETCH(QByteArray, cut);
    Rig rig;
    QSignalSpy read(&rig.collector, &SaleReplyCollector::replyRead);
    rig.collector.begin();
    rig.collector.feed(kAck + QByteArray(1, TerminalBytes::STX) + cut);
    QVERIFY(!rig.collector.findChild<QTimer *>()->isActive());
    QCOMPARE(rig.taken.count(), 0);

    const QString approval = FakeTerminal::approvalText();
    rig.collector.feed(framed(approval).mid(1 + cut.size()));
    QCOMPARE(rig.taken.count(), 1);
    QCOMPARE(rig.takenText(), approval);
    QCOMPARE(read.count(), 1); // read once, before its ACK
    QCOMPARE(rig.acks(), 1);

    // With its code the refusal is one, and the quiet time takes it.
    Rig refused;
    refused.collector.begin();
    refused.collector.feed(QByteArray(1, TerminalBytes::STX) + "0210|");
    refused.collector.feed("05");
    QVERIFY(refused.collector.findChild<QTimer *>()->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(refused.taken.count(), 1, 5000);
    QCOMPARE(refused.takenText(), QStringLiteral("0210|05"));
}

void TstSaleReplyCollector::ackAndReplyInOneChunk()
{
    Rig rig;
    rig.collector.begin();
    rig.collector.feed(kAck + QByteArray(1, TerminalBytes::STX) + "0210|01|");
    QVERIFY(rig.collector.ackReceived());
    QVERIFY(rig.collector.hasResponseHeader());
    QCOMPARE(rig.taken.count(), 0);
}

void TstSaleReplyCollector::bytesOutsideARequestAreIgnored()
{
    Rig rig;
    // Before any request: a keep-alive's ACK and a stray reply.
    rig.collector.feed(kAck + framed(FakeTerminal::approvalText()));
    QCOMPARE(rig.taken.count(), 0);
    QVERIFY(rig.written.isEmpty());
    // An abandoned request takes nothing either.
    rig.collector.begin();
    rig.collector.abandon();
    rig.collector.feed(framed(FakeTerminal::approvalText()));
    QCOMPARE(rig.taken.count(), 0);
    QVERIFY(rig.written.isEmpty());
}

void TstSaleReplyCollector::lateBytesAfterTheReplyAreIgnored()
{
    Rig rig;
    rig.collector.begin();
    rig.collector.feed(framed(FakeTerminal::declineText()));
    rig.collector.feed(framed(FakeTerminal::approvalText())); // a repeat, or another reply
    rig.collector.feed(kAck);
    QCOMPARE(rig.taken.count(), 1);
    QCOMPARE(rig.takenText(), FakeTerminal::declineText());
    QCOMPARE(rig.acks(), 1);
    // The next request starts clean.
    rig.collector.begin();
    QVERIFY(!rig.collector.ackReceived());
    QVERIFY(rig.collector.buffer().isEmpty());
    rig.collector.feed(framed(FakeTerminal::approvalText()));
    QCOMPARE(rig.taken.count(), 2);
    QCOMPARE(rig.acks(), 2);
}

void TstSaleReplyCollector::failedAckStillTakesTheReply()
{
    SaleReplyCollector collector([](const QByteArray &) { return false; }, 30ms);
    QSignalSpy taken(&collector, &SaleReplyCollector::taken);
    collector.begin();
    collector.feed(framed(FakeTerminal::approvalText()));
    QCOMPARE(taken.count(), 1);
}

void TstSaleReplyCollector::responseCodes_data()
{
    QTest::addColumn<QString>("response");
    QTest::addColumn<bool>("bancoEstado");
    QTest::addColumn<QString>("message");
    const auto row = [](const char *name, const char *response, bool be, const char *message) {
        QTest::newRow(name) << QString::fromUtf8(response) << be << QString::fromUtf8(message);
    };
    row("00", "0210|00|x", false, "Aprobado");
    row("01", "0210|01|x", false, "Rechazado");
    row("02 Transbank", "0210|02|x", false, "Autorizador no responde");
    row("02 BancoEstado", "0210|02|x", true, "Pago rechazado");
    row("03 Transbank", "0210|03", false, "Conexión falló");
    row("03 BancoEstado", "0210|03", true, "Comercio inválido");
    row("04 Transbank", "0210|04", false, "Transacción no soportada");
    row("04 BancoEstado", "0210|04", true, "Retener tarjeta");
    row("05 either", "0210|05|", true, "No existe transacción para anular");
    row("07", "0210|07|", false, "Transacción cancelada desde el terminal");
    row("12", "0210|12|", false, "Transacción no soportada");
    row("14", "0210|14|", false, "Error de comunicación");
    row("31", "0210|31|", false, "Banco no soportado");
    row("33", "0210|33|", true, "Tarjeta expirada");
    row("42 unknown", "0210|42|", false, "Código de respuesta: 42");
    row("one field", "0210", false, "Código de respuesta: ");
}

void TstSaleReplyCollector::responseCodes()
{
    QFETCH(QString, response);
    QFETCH(bool, bancoEstado);
    QFETCH(QString, message);
    QCOMPARE(TerminalResponseCode::message(TerminalResponseCode::of(response), bancoEstado), message);
}

QTEST_GUILESS_MAIN(TstSaleReplyCollector)
#include "tst_sale_reply_collector.moc"
