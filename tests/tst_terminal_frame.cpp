// Terminal frames, the frame assembler and the sale response parser.
#include "services/pos_0210_parser.h"
#include "services/terminal_frame.h"

#include <QtTest>

using Event = TerminalFrameAssembler::Event;

namespace {
// fromHex() skips characters that are not hex digits, so the bytes can be written with blanks
// between them.
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }
// Builds the event expected for a payload. The check byte covers the payload and the ETX: for
// "0070" the digits combine to 07, and 07 with 03 gives 04, as in the first row of
// frameBytes_data().
Event frame(const QByteArray &payload, bool ok = true)
{
    QByteArray f = payload;
    f.append(TerminalBytes::ETX);
    return Event{Event::Kind::Frame, payload, calculateLRC(f), ok};
}
// Single-byte events have no payload and no check byte, so they are expected with 0 and checkOk
// set.
Event ack() { return Event{Event::Kind::Ack, {}, 0, true}; }
Event nak() { return Event{Event::Kind::Nak, {}, 0, true}; }
// Builds a response of n fields, counted from 0, with "0210" in field 0. Unset fields stay empty
// but keep their bars, so later fields hold their positions. Each index in set must be below n.
QString fields(int n, std::initializer_list<std::pair<int, QString>> set)
{
    QStringList f;
    for (int i = 0; i < n; ++i)
        f << QString();
    f[0] = QStringLiteral("0210");
    for (const auto &[i, v] : set)
        f[i] = v;
    return f.join(u'|');
}
} // namespace

class TstTerminalFrame : public QObject
{
    Q_OBJECT
private slots:
    void frameBytes_data();
    void frameBytes();
    void lrc();
    void saleRequestRange();

    void assemblerChunkings_data();
    void assemblerChunkings();
    void assemblerNoiseAndResync();
    void assemblerBadCheckByte();

    void header_data();
    void header();
    void decode();
    void clean();

    void parse_data();
    void parse();
    void voucherLines_data();
    void voucherLines();
};

void TstTerminalFrame::frameBytes_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0070") << "0070" << hex("02 30 30 37 30 03 04");
    QTest::newRow("0080") << "0080" << hex("02 30 30 38 30 03 0B");
    // The check byte is an XOR and does not depend on the order of the digits, so "0080" and
    // "0800" share 0B.
    QTest::newRow("0800") << "0800" << hex("02 30 38 30 30 03 0B");
    // The digits combine to 01, and with the ETX, 03, that gives 02, the value of STX. A reader
    // must not take this byte for the start of a new frame.
    QTest::newRow("0100 check=STX") << "0100" << hex("02 30 31 30 30 03 02");
    QTest::newRow("sale 100") << "0200|100|0|1|0" << hex("02 30 32 30 30 7C 31 30 30 7C 30 7C 31 7C 30 03 01");
    QTest::newRow("0250|1") << "0250|1" << hex("02 30 32 35 30 7C 31 03 49");
    QTest::newRow("0500|1") << "0500|1" << hex("02 30 35 30 30 7C 31 03 4B");
    // The digits of "0110" cancel out, so the check byte is the ETX itself.
    QTest::newRow("check=ETX") << "0110" << hex("02 30 31 31 30 03 03");
}

void TstTerminalFrame::frameBytes()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, bytes);
    // Compared as hex text, so that a mismatch shows readable bytes.
    QCOMPARE(TerminalFrame::toHex(TerminalFrame::build(message)), TerminalFrame::toHex(bytes));
}

void TstTerminalFrame::lrc()
{
    QCOMPARE(calculateLRC({}), 0);
    // STX is left out of the sum: alone it gives 0, and in front of 30 31 it changes nothing.
    QCOMPARE(calculateLRC(hex("02")), 0);
    QCOMPARE(calculateLRC(hex("30 31")), 0x01);
    QCOMPARE(calculateLRC(hex("02 30 31")), 0x01);
    QCOMPARE(calculateLRC(hex("FF 0F")), 0xF0);
}

void TstTerminalFrame::saleRequestRange()
{
    // Both ends of the range are tested from inside and outside: 50 and 999999999 are accepted,
    // while 49 and 1000000000 give no message at all.
    QCOMPARE(TerminalMessages::saleRequest(49), std::nullopt);
    QCOMPARE(TerminalMessages::saleRequest(50), QStringLiteral("0200|50|0|1|0"));
    QCOMPARE(TerminalMessages::saleRequest(10370), QStringLiteral("0200|10370|0|1|0"));
    QCOMPARE(TerminalMessages::saleRequest(999999999), QStringLiteral("0200|999999999|0|1|0"));
    QCOMPARE(TerminalMessages::saleRequest(1000000000), std::nullopt);
    QCOMPARE(TerminalMessages::saleRequest(-100), std::nullopt);
}

void TstTerminalFrame::assemblerChunkings_data()
{
    QTest::addColumn<int>("chunk"); // 0: everything in one chunk
    QTest::newRow("whole") << 0;
    // The small steps put the cuts at different places, among them between STX and payload and
    // between ETX and check byte, so the assembler has to carry its state from one feed() to the
    // next.
    for (int n : {1, 2, 3, 5, 7, 13})
        QTest::newRow(qPrintable(QStringLiteral("by %1").arg(n))) << n;
}

void TstTerminalFrame::assemblerChunkings()
{
    QFETCH(int, chunk);
    // ACK glued to a frame whose check byte is STX, glued to one whose check
    // byte is ETX, a NAK and a sale response with a voucher.
    const QByteArray sale = "0210|00|x|x|x|123456|x|1234|99|CR|||||||VOUCHER\nline 2";
    // After the first frame's ETX come two bytes 02: the first is that frame's check byte, the
    // second opens the next frame. That one ends in 03 03, where only the first is the ETX. The
    // byte after an ETX therefore has to be read by position, not by value.
    const QByteArray stream = QByteArray(1, TerminalBytes::ACK) + TerminalFrame::build("0100")
                              + TerminalFrame::build("0110") + QByteArray(1, TerminalBytes::NAK)
                              + TerminalFrame::build(QString::fromUtf8(sale));
    const QList<Event> want{ack(), frame("0100"), frame("0110"), nak(), frame(sale)};

    TerminalFrameAssembler a;
    QList<Event> got;
    const int step = chunk == 0 ? stream.size() : chunk;
    // mid() stops at the end of the stream, so the last piece may be shorter than the step.
    for (qsizetype i = 0; i < stream.size(); i += step)
        got += a.feed(stream.mid(i, step));
    QCOMPARE(got, want);
    QVERIFY(!a.inFrame());
    // No byte may be left over. A check byte read as the start of a frame, or as stray input,
    // would show in one of these two checks.
    QCOMPARE(a.noiseBytes(), 0);
}

void TstTerminalFrame::assemblerNoiseAndResync()
{
    TerminalFrameAssembler a(16);
    // Noise before a frame, a frame cut short by a new STX, and an endless
    // frame that passes the size limit.
    QList<Event> got = a.feed("zz\x01" + QByteArray("\x02" "0070") + TerminalFrame::build("0080"));
    QCOMPARE(got, QList<Event>{frame("0080")});
    // The three are "z", "z" and 01. The digits of the frame that was cut short do not count as
    // noise; that frame is counted in droppedFrames() instead.
    QCOMPARE(a.noiseBytes(), 3);
    QCOMPARE(a.droppedFrames(), 1);
    // Forty bytes without an ETX exceed the limit of 16 given to the constructor. The frame is
    // given up, and the assembler must be ready for the intact frame fed at the end.
    got = a.feed("\x02" + QByteArray(40, 'A'));
    QVERIFY(got.isEmpty());
    QVERIFY(!a.inFrame());
    QCOMPARE(a.droppedFrames(), 2);
    QCOMPARE(a.feed(TerminalFrame::build("0100")), QList<Event>{frame("0100")});
}

void TstTerminalFrame::assemblerBadCheckByte()
{
    QByteArray f = TerminalFrame::build("0070");
    // Replaces the correct check byte, 04. The frame is still delivered, with the byte as received
    // and checkOk false, so the receiver decides what to do with it.
    f[f.size() - 1] = char(0x55);
    TerminalFrameAssembler a;
    const QList<Event> got = a.feed(f);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].payload, QByteArray("0070"));
    QCOMPARE(got[0].checkByte, 0x55);
    QVERIFY(!got[0].checkOk);
}

void TstTerminalFrame::header_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("etx");
    QTest::addColumn<QString>("text"); // "<none>" for nothing
    // The four digits alone do not count as a header; the rows that find one have a bar and more
    // behind it.
    QTest::newRow("short") << QByteArray("0210") << -1 << false << "<none>";
    QTest::newRow("short header-like") << hex("30 32 31 30") << -1 << false << "<none>";
    QTest::newRow("ack stx prefix") << hex("06 02 30 32 31 30 7C 30 30") << 2 << false << "0210|00";
    // The index is 2 because ACK and STX come first. The text ends before the ETX, so the check
    // byte "Z" is not part of it.
    QTest::newRow("with etx and check") << QByteArray("\x06\x02" "0210|01|x\x03Z") << 2 << true << "0210|01|x";
    // Only an ETX behind the header counts. The one in front belongs to something earlier, and the
    // text runs to the end of the buffer.
    QTest::newRow("etx only before") << QByteArray("\x03\x02" "0210|00|abc") << 2 << false << "0210|00|abc";
    QTest::newRow("no header") << QByteArray("\x02" "0070\x03\x04") << -1 << false << "<none>";
    // The tab is dropped, while CR and LF together become a single line break.
    QTest::newRow("control chars cleaned") << QByteArray("0210|00|a\tb\r\nc\x03") << 0 << true << "0210|00|ab\nc";
}

void TstTerminalFrame::header()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, index);
    QFETCH(bool, etx);
    QFETCH(QString, text);
    QCOMPARE(Pos0210Parser::indexOf0210Header(bytes), index);
    QCOMPARE(Pos0210Parser::hasEtxAfter0210(bytes), etx);
    const auto got = Pos0210Parser::extractCleanFrameFromBytes(bytes);
    QCOMPARE(got.value_or(QStringLiteral("<none>")), text);
}

void TstTerminalFrame::decode()
{
    QCOMPARE(Pos0210Parser::decodeBytes(hex("C3 91")), QStringLiteral("Ñ"));
    // D1 on its own is not valid UTF-8, so the byte has to be read as Latin-1, where it is the
    // same letter that C3 91 encodes in UTF-8.
    QCOMPARE(Pos0210Parser::decodeBytes(hex("D1")), QStringLiteral("Ñ"));
    QCOMPARE(Pos0210Parser::decodeBytes("0210|00"), QStringLiteral("0210|00"));
    // A header split over two chunks is found once both are in the buffer.
    QByteArray buffer = "\x06\x02" "02";
    QCOMPARE(Pos0210Parser::indexOf0210Header(buffer), -1);
    buffer += "10|00\x03";
    QCOMPARE(Pos0210Parser::indexOf0210Header(buffer), 2);
}

void TstTerminalFrame::clean()
{
    // A CR becomes a line break with or without an LF behind it. The literal is split after \x7f
    // because the "e" would otherwise be read as another hex digit.
    QCOMPARE(Pos0210Parser::cleanPreservingNewlines(QStringLiteral("a\r\nb\rc\td\x7f" "e\x01\n")),
             QStringLiteral("a\nb\ncde\n"));
}

void TstTerminalFrame::parse_data()
{
    QTest::addColumn<QString>("response");
    QTest::addColumn<Pos0210Result>("want");
    const auto none = std::optional<QString>();
    // The arguments follow the order of the result: approval, authorisation, last four digits,
    // operation, card type, voucher.
    auto r = [](bool ok, std::optional<QString> auth, std::optional<QString> last4, std::optional<QString> op,
                std::optional<QString> type, std::optional<QString> voucher) {
        return Pos0210Result{ok, auth, last4, op, type, voucher};
    };
    QTest::newRow("bare approval") << "0210|00" << r(true, none, none, none, none, none);
    QTest::newRow("spaced code") << "0210| 00 |x" << r(true, none, none, none, none, none);
    QTest::newRow("empty code") << "0210||x" << r(false, none, none, none, none, none);
    // Approval needs the two-character code "00"; a single zero is not enough, though blanks
    // around the code are ignored, as the row "spaced code" shows.
    QTest::newRow("single zero") << "0210|0" << r(false, none, none, none, none, none);
    QTest::newRow("one field") << "0210" << r(false, none, none, none, none, none);
    QTest::newRow("stx etx passed in") << "\x02" "0210|00|a|b|c|AUTH1\x03" << r(true, "AUTH1", none, none, none, none);

    // Standard: card type in 9 wins even though 11 also holds one.
    QTest::newRow("standard by card")
        << fields(20, {{1, "00"}, {5, "A1"}, {7, "4321"}, {8, "777"}, {9, "CR"}, {11, "DB"}, {15, "V1"}, {16, "V2"}})
        << r(true, "A1", "4321", "777", "CR", "V1|V2");
    // Field 9 holds no known card type, so the date in 13 and the time in 14 mark the standard
    // layout. The time is accepted despite the blanks around it.
    QTest::newRow("standard by date")
        << fields(17, {{1, "00"}, {7, "1111"}, {8, "9"}, {9, "xx"}, {13, "20240131"}, {14, " 235959 "}, {15, "VOUCH"}})
        << r(true, none, "1111", "9", "xx", "VOUCH");
    // Shifted: four digits in 9, no date/time in 13/14, "db" in 11.
    QTest::newRow("shifted by card")
        << fields(18, {{1, "00"}, {5, "AU"}, {9, "5678"}, {10, "OP9"}, {11, "db"}, {13, "x"}, {17, "TICKET\nDONE"}})
        << r(true, "AU", "5678", "OP9", "db", "TICKET\nDONE");
    // Date and time stand two places later, in 15 and 16, so the digits, operation and type are
    // read from 9 to 11 and the voucher from 17 on. A refused sale still has its details read.
    QTest::newRow("shifted by date")
        << fields(19, {{1, "01"}, {9, "2222"}, {10, "5"}, {11, "?"}, {15, "240131"}, {16, "101010"}, {17, "V"}, {18, "W"}})
        << r(false, none, "2222", "5", "?", "V|W");
    // The card type in 11 does not make this one shifted. The shifted voucher starts at field 17,
    // which a response of 17 fields does not have, so it is read as standard.
    QTest::newRow("no mark 17 fields")
        << fields(17, {{1, "00"}, {7, "7"}, {8, "8"}, {9, "9"}, {11, "CR"}, {15, "A"}, {16, "B"}})
        << r(true, none, "7", "8", "9", "A|B");
    // Date needs 6 to 8 digits: 5 and 9 do not mark the standard layout, so
    // with 18 fields and a card type in 11 the response reads shifted.
    QTest::newRow("5-digit date")
        << fields(18, {{1, "00"}, {9, "3333"}, {11, "CR"}, {13, "12345"}, {14, "123456"}})
        << r(true, none, "3333", none, "CR", none);
    QTest::newRow("9-digit date")
        << fields(18, {{1, "00"}, {9, "3333"}, {11, "CR"}, {13, "123456789"}, {14, "123456"}})
        << r(true, none, "3333", none, "CR", none);
    // Seven digits do count as a date, so this response is standard: "3333" in field 9 becomes the
    // card type, and the last four digits are missing because field 7 is empty.
    QTest::newRow("7-digit date")
        << fields(18, {{1, "00"}, {9, "3333"}, {11, "CR"}, {13, "1234567"}, {14, "123456"}})
        << r(true, none, none, none, "3333", none);
    // The voucher runs to the end, its own "|" kept; blank tail fields and
    // leading/trailing line breaks go.
    QTest::newRow("voucher to end")
        << fields(16, {{1, "00"}, {9, "DB"}}) + "\n\nCOMERCIO|X\nTOTAL $100\n|  | \n"
        << r(true, none, none, none, "DB", "COMERCIO|X\nTOTAL $100");
    // A voucher with nothing left after trimming is reported as absent, not as an empty text.
    QTest::newRow("voucher only line breaks")
        << fields(16, {{1, "00"}, {9, "DB"}, {15, "\n\n"}}) << r(true, none, none, none, "DB", none);
}

void TstTerminalFrame::parse()
{
    QFETCH(QString, response);
    QFETCH(Pos0210Result, want);
    QCOMPARE(Pos0210Parser::parse(response), want);
}

void TstTerminalFrame::voucherLines_data()
{
    QTest::addColumn<QString>("voucher");
    QTest::addColumn<QList<int>>("lengths");
    // A voucher of one single line is cut every 40 characters: 85 gives 40, 40 and 5.
    QTest::newRow("one line 85") << QString(85, u'x') << QList<int>{40, 40, 5};
    // With several lines the width is 42, so 90 gives 42, 42 and 6. The three blanks at the end
    // are removed before the cut, or the last piece would have 9. The empty line inside the
    // voucher is kept.
    QTest::newRow("multi with 90")
        << QStringLiteral("HEAD\n\n") + QString(90, u'y') + QStringLiteral("   \nEND") << QList<int>{4, 0, 42, 42, 6, 3};
    QTest::newRow("line of 42 whole") << QString(42, u'z') + QStringLiteral("\nx") << QList<int>{42, 1};
    // Nothing but blanks and line breaks gives no lines at all, not a list of empty ones.
    QTest::newRow("blank") << QStringLiteral("\n \n") << QList<int>{};
    QTest::newRow("crlf and outer breaks") << QStringLiteral("\r\n\r\nA\r\nBB\r\n") << QList<int>{1, 2};
}

void TstTerminalFrame::voucherLines()
{
    QFETCH(QString, voucher);
    QFETCH(QList<int>, lengths);
    QList<int> got;
    for (const QString &l : Pos0210Parser::formatVoucherLines(voucher))
        got << l.size();
    // Only the lengths are compared: they show where the text was cut and which empty lines were
    // kept, but not the characters themselves.
    QCOMPARE(got, lengths);
}

QTEST_GUILESS_MAIN(TstTerminalFrame)
#include "tst_terminal_frame.moc"
