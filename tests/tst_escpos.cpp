// The ESC/POS generator's byte-level choices, and the decoder the other
// printing tests read tickets with.
#include "escpos_decoder.h"
#include "platform/escpos.h"

#include <QtTest>

using namespace EscPos;

// Lets the expected printer commands be written as plain hex digits.
static QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// The cases compare the generator's output with exact bytes, or read it back through the decoder
// and check places, styles and pictures. The generator remembers the style it last set, so a case
// that depends on it begins with `beginJob`.
class TstEscPos : public QObject
{
    Q_OBJECT
private slots:
    void jobStartsWithInitialiseAndCodeTable();
    void textLineSetsStyleOnlyWhenItChanges();
    void textLineWithEmptyLineAfter();
    void rowGeometry_data();
    void rowGeometry();
    void rowWidthsMustAddUpToTwelve();
    void rowPlacesColumnsByDotWithLeftJustification();
    void rowOverflowContinuesInItsColumn();
    void encoder_data();
    void encoder();
    void encoderNeverFailsOnAnyCodePoint();
    void qrSelectsModelFirstAndIsCentred();
    void rasterThresholdAndTransparency();
    void columnImageRoundTrip();
    void feedAndCut();
    void decoderReadsAWholeTicket();
};

void TstEscPos::jobStartsWithInitialiseAndCodeTable()
{
    Generator g;
    // ESC @ resets the printer, then ESC t 16 selects the code table. The reset has to come first,
    // as it would undo the selection.
    QCOMPARE(g.beginJob(), hex("1b401b7410"));
    QCOMPARE(g.selectCodeTable(), hex("1b7410"));
}

void TstEscPos::textLineSetsStyleOnlyWhenItChanges()
{
    Generator g;
    g.beginJob();
    // After ESC @ the printer is left/normal: nothing to set for a plain line.
    QCOMPARE(g.text("ab"), hex("1b2400001c2e1b7410") + "ab\n");
    // In order: position at dot 0, centre, bold on, leave Kanji mode, select the code table. The
    // last two are sent with every line, changed style or not.
    QCOMPARE(g.text("C", kBoldCenter), hex("1b2400001b61011b45011c2e1b7410") + "C\n");
    // Same style as the line before, so the alignment and bold commands are left out.
    QCOMPARE(g.text("D", kBoldCenter), hex("1b2400001c2e1b7410") + "D\n");
    QCOMPARE(g.text("E", kNormal), hex("1b2400001b61001b45001c2e1b7410") + "E\n");
    // A new job forgets what the previous one set.
    g.beginJob();
    QCOMPARE(g.text("F"), hex("1b2400001c2e1b7410") + "F\n");
}

void TstEscPos::textLineWithEmptyLineAfter()
{
    Generator g;
    g.beginJob();
    // The third argument adds one line feed to the one that ends the text.
    QVERIFY(g.text("x", kNormal, 1).endsWith("x\n\n"));
}

void TstEscPos::rowGeometry_data()
{
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<QList<int>>("starts");
    QTest::addColumn<QList<int>>("capacities");
    // The third column begins after 8 twelfths: 8 x 46.5 = 372, less one is 371. It ends at 459,
    // and 88 dots / 11.625 per character = 7.57, cut down to 7.
    QTest::newRow("2/6/2/2") << QList<int>{2, 6, 2, 2} << QList<int>{0, 92, 371, 464} << QList<int>{7, 23, 7, 7};
    QTest::newRow("6/6") << QList<int>{6, 6} << QList<int>{0, 278} << QList<int>{23, 23};
    // 1 twelfth is 46.5 dots: the half dot rounds to the nearest (45.5 -> 46).
    QTest::newRow("1/11") << QList<int>{1, 11} << QList<int>{0, 46} << QList<int>{3, 43};
    // 552 / 11.625 = 47.48, so a full line holds 47 characters.
    QTest::newRow("12") << QList<int>{12} << QList<int>{0} << QList<int>{47};
}

void TstEscPos::rowGeometry()
{
    QFETCH(QList<int>, widths);
    QFETCH(QList<int>, starts);
    QFETCH(QList<int>, capacities);
    const auto geo = EscPos::rowGeometry(widths);
    QList<int> s, c;
    for (const auto &g : geo) {
        s << g.start;
        c << g.capacity;
    }
    QCOMPARE(s, starts);
    QCOMPARE(c, capacities);
    // Whatever the split, the last column ends at dot 552.
    QCOMPARE(geo.back().limit, 552);
}

void TstEscPos::rowWidthsMustAddUpToTwelve()
{
    Generator g;
    // 11 and 13 twelfths: too narrow a row is refused just like one that is too wide.
    QVERIFY_THROWS_EXCEPTION(RowError, g.row({{"a", 6}, {"b", 5}}));
    QVERIFY_THROWS_EXCEPTION(RowError, g.row({{"a", 6}, {"b", 7}}));
}

void TstEscPos::rowPlacesColumnsByDotWithLeftJustification()
{
    Generator g;
    g.beginJob();
    // Leaves the generator centred, so the row has a justification to undo. Dot positions are
    // meant from the left edge and would be shifted otherwise.
    g.text("centred", kCenter);
    const QByteArray bytes = g.row({{"2", 2}, {"", 6}, {"$10", 2, Align::Right}, {"$20", 2, Align::Right, true}});
    // Justification goes back to left for the whole row.
    QVERIFY(bytes.startsWith(hex("1b6100")));
    // The empty column writes nothing: three positions only.
    QCOMPARE(bytes.count(hex("1b24")), 3);
    const auto t = EscPosDecoder::decode(bytes);
    QCOMPARE(t.lines.size(), 1);
    const auto &segs = t.lines[0].segments;
    QCOMPARE(segs.size(), 3);
    QCOMPARE(segs[0].dot, 0);
    // Right-aligned texts end at their column's limit: 459 - 3 x 11.625 = 424.125.
    QCOMPARE(segs[1].dot, 424);
    QCOMPARE(segs[2].dot, 517); // 552 - 34.875 = 517.125
    QVERIFY(!segs[1].bold);
    QVERIFY(segs[2].bold);
}

// Text too long for its column continues on the next printed line at the same column, and cells
// that fit are not repeated there.
void TstEscPos::rowOverflowContinuesInItsColumn()
{
    Generator g;
    g.beginJob();
    const QString name = QStringLiteral("Hamburguesa doble queso extra");  // 29 characters
    // The column of 6 twelfths holds 23 characters, so 30 split into 23 and 7. The price has 9
    // characters for 7 places, which leaves "00".
    const QString longName = name + QStringLiteral("X");                  // 30
    const auto t = EscPosDecoder::decode(g.row({{"1", 2}, {longName, 6}, {"$10000000", 2, Align::Right}, {"$5", 2, Align::Right}}));
    QCOMPARE(t.lines.size(), 2);
    QCOMPARE(t.lines[0].segments.size(), 4);
    QCOMPARE(t.lines[0].segments[1].text, longName.left(23));
    // The second physical line holds the rest of the name and of the price,
    // each in its own column, and nothing else.
    QCOMPARE(t.lines[1].segments.size(), 2);
    QCOMPARE(t.lines[1].segments[0].text, longName.mid(23));
    QCOMPARE(t.lines[1].segments[0].dot, 92);
    QCOMPARE(t.lines[0].segments[2].text, QStringLiteral("$100000"));
    QCOMPARE(t.lines[1].segments[1].text, QStringLiteral("00"));
    // The rest is right-aligned anew by its own length: 459 - 2 x 11.625 = 435.75, so dot 436.
    QCOMPARE(t.lines[1].segments[1].dot, int(std::lround(459 - 2 * kCharDots)));
}

void TstEscPos::encoder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << "Hola 123" << QByteArray("Hola 123");
    QTest::newRow("latin1") << QStringLiteral("Ñandú ¡Sí! ¿Qué?") << hex("d1616e64fa20a153ed2120bf5175e93f");
    // The euro sign has byte 80 in code page 1252 and no place at all in Latin-1.
    QTest::newRow("euro") << QStringLiteral("€") << hex("80");
    QTest::newRow("curly quotes and dashes") << QStringLiteral("“a” ‘b’ – —") << hex("9361942091629220962097");
    QTest::newRow("bullet and ellipsis") << QStringLiteral("•…") << hex("9585");
    // The pepper is followed by a variation selector, which writes nothing, so the pair gives one
    // question mark.
    QTest::newRow("emoji") << QStringLiteral("sin 🌶️ porfa") << QByteArray("sin ? porfa");
    QTest::newRow("emoji with skin tone") << QStringLiteral("👍🏽") << QByteArray("?");
    // Three people held together by joiners: the joiners vanish and each person becomes a question
    // mark.
    QTest::newRow("family emoji") << QStringLiteral("👨‍👩‍👧") << QByteArray("???");
    // Letters outside the table lose their accent, while ü has its own byte, fc, and keeps it.
    QTest::newRow("accent outside the table") << QStringLiteral("Őrült ș") << QByteArray("Or\xfclt s");
    QTest::newRow("line breaks and tabs") << QStringLiteral("a\nb\r\tc") << QByteArray("a b  c");
    // The escape byte becomes a space; sent as it is, ESC @ inside a text would reset the printer
    // in the middle of a ticket.
    QTest::newRow("escape byte in text") << QStringLiteral("a\x1b@b") << QByteArray("a @b");
    QTest::newRow("C1 control") << QStringLiteral("a\u0085b") << QByteArray("a b");
    QTest::newRow("CJK") << QStringLiteral("寿司") << QByteArray("??");
    // The minus sign becomes a plain hyphen, 2d, while the no-break space keeps its own byte, a0.
    QTest::newRow("minus and nbsp") << QStringLiteral("−5\u00a0%") << hex("2d35a025");
    QTest::newRow("replacement char dropped") << QStringLiteral("a\uFFFDb") << QByteArray("ab");
}

void TstEscPos::encoder()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(encodeCp1252(text), bytes);
}

// Goes through each value below 0x3000 and one in 97 above it, which keeps the run short and still
// reaches the surrogates and the planes beyond 0xFFFF.
void TstEscPos::encoderNeverFailsOnAnyCodePoint()
{
    // Every code point, lone surrogates included, gives at most one byte and
    // never a control byte.
    for (char32_t c = 1; c < 0x30000; c += (c < 0x3000 ? 1 : 97)) {
        QString s;
        // A single `QChar` keeps a lone surrogate as it is; values above 0xFFFF need the pair that
        // `fromUcs4` makes.
        if (c <= 0xFFFF)
            s = QString(QChar(char16_t(c)));
        else
            s = QString::fromUcs4(&c, 1);
        const QByteArray b = encodeCp1252(s);
        QVERIFY2(b.size() <= 2, qPrintable(QString::number(uint(c), 16)));
        // The cast matters where `char` is signed: bytes from 0x80 up would be negative and fail
        // the comparison.
        for (const char ch : b)
            QVERIFY2(uchar(ch) >= 0x20, qPrintable(QString::number(uint(c), 16)));
    }
}

void TstEscPos::qrSelectsModelFirstAndIsCentred()
{
    Generator g;
    g.beginJob();
    const QByteArray data = "https://x.cl/d?f=1";
    // The length in the store command counts the data plus the three bytes "1P0", here 18 + 3 =
    // 21, low byte first. Model, size and level have to be set before the data is stored and
    // printed.
    const QByteArray expected = hex("1b6101")                      // centre
                                + hex("1d286b040031413200")  // model 2
                                + hex("1d286b0300314304")           // module 4
                                + hex("1d286b0300314530")           // level L
                                + hex("1d286b") + char(data.size() + 3) + char(0) + "1P0" + data
                                + hex("1d286b0300315130");          // print
    QCOMPARE(g.qrCode(QString::fromLatin1(data)), expected);
    const auto t = EscPosDecoder::decode(expected);
    QCOMPARE(t.count(PrintedLine::Qr), 1);
    QCOMPARE(t.lines[0].text, QString::fromLatin1(data));
    QCOMPARE(t.lines[0].qrModel, 2);
    QCOMPARE(t.lines[0].align, Align::Center);
}

// A pixel is laid over white before it is compared with one half. Black at alpha 100 comes out
// near 155 and stays white.
void TstEscPos::rasterThresholdAndTransparency()
{
    QImage img(10, 2, QImage::Format_ARGB32);
    img.fill(qRgba(0, 0, 0, 0));                // transparent black counts as white
    img.setPixel(0, 0, qRgb(127, 127, 127));    // below one half: black
    img.setPixel(1, 0, qRgb(128, 128, 128));    // above: white
    img.setPixel(9, 1, qRgba(0, 0, 0, 255));
    img.setPixel(8, 1, qRgba(0, 0, 0, 100));    // mostly transparent black: white
    Generator g;
    g.beginJob();
    const QByteArray bytes = g.rasterImage(img);
    // Centre, the raster command, then the sizes with the low byte first: 10 pixels need 2 bytes a
    // row, and there are 2 rows.
    QCOMPARE(bytes.left(11), hex("1b6101") + hex("1d763000") + hex("0200") + hex("0200"));
    // The leftmost pixel is the highest bit. Row 0 has pixel 0 set, 80 00; row 1 has pixel 9, the
    // second bit of its second byte, 00 40.
    QCOMPARE(bytes.mid(11), hex("80000040"));
}

void TstEscPos::columnImageRoundTrip()
{
    // 30 rows do not divide by the 24 of a band, so the second band has to be filled up with
    // white.
    QImage img(30, 30, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int i = 0; i < 30; ++i)
        img.setPixel(i, i, qRgb(0, 0, 0));
    Generator g;
    g.beginJob();
    const QByteArray bytes = g.columnImage(img);
    // Centre, line spacing 16, then the 24-dot column mode with 1e 00, which is 30 columns.
    QVERIFY(bytes.startsWith(hex("1b6101") + hex("1b3310") + hex("1b2a211e00")));
    // The default line spacing is restored at the end; text printed afterwards would otherwise
    // keep the tight spacing of the bands.
    QVERIFY(bytes.endsWith(hex("0a1b32")));
    const auto t = EscPosDecoder::decode(bytes);
    QCOMPARE(t.count(PrintedLine::ColumnImage), 1);
    const QImage back = t.lines[0].image;
    QCOMPARE(back.width(), 30);
    QCOMPARE(back.height(), 48); // two bands of 24 dots
    for (int i = 0; i < 30; ++i)
        QCOMPARE(back.pixel(i, i), qRgb(0, 0, 0));
    // A white neighbour of the diagonal rules out a picture decoded as all black.
    QCOMPARE(back.pixel(1, 0), qRgb(255, 255, 255));
    QVERIFY(t.problems.isEmpty());
}

void TstEscPos::feedAndCut()
{
    Generator g;
    QCOMPARE(g.feed(2), hex("1b6402"));
    // Five line feeds come before the full cut, to carry the last printed line past the cutter.
    QCOMPARE(g.cut(), hex("0a0a0a0a0a1d5630"));
}

// Sends title, columns, QR code, feed and cut through the decoder as one job, so leftovers of one
// command would show up as problems in the next.
void TstEscPos::decoderReadsAWholeTicket()
{
    Generator g;
    QByteArray b = g.beginJob();
    b += g.text(QStringLiteral("TÍTULO €"), kBoldCenter);
    b += g.row({{"Cant.", 2, Align::Left, true}, {"Descripcion", 6, Align::Left, true}, {"Precio", 2, Align::Right, true}, {"Total", 2, Align::Right, true}});
    b += g.qrCode("0000042");
    b += g.feed(2) + g.cut();
    const auto t = EscPosDecoder::decode(b);
    QVERIFY2(t.problems.isEmpty(), qPrintable(t.problems.join("; ")));
    QVERIFY(t.startsWithInit);
    QCOMPARE(t.jobs, 1);
    // Dots become character places: column two at 92 / 11.625 = 7.9 goes to place 8, hence three
    // spaces after "Cant.".
    QCOMPARE(t.texts(), (QStringList{QStringLiteral("TÍTULO €"),
                                    "Cant.   Descripcion              Precio   Total",
                                    "[QR 0000042]"}));
    const auto *title = t.find(QStringLiteral("TÍTULO"));
    QVERIFY(title && title->bold && title->align == Align::Center);
    QCOMPARE(t.count(PrintedLine::Cut), 1);
    // The job's start and the text lines each select the table; not one of them may choose a
    // different one.
    QVERIFY(t.codeTables.size() >= 2);
    for (const int n : t.codeTables)
        QCOMPARE(n, kCodeTableCp1252);
}

QTEST_MAIN(TstEscPos)
#include "tst_escpos.moc"
