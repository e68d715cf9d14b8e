// Platform layers: JSON readers, the secure store, the HTTP helper.
#include "platform/json_utils.h"
#include "platform/secure_storage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Checks how JSON text is parsed and its values read, and how a key-value store keeps its entries
// on disk. Qt Test pairs a slot with the one of the same name plus _data: the data slot fills a
// table and the other runs once per row, fetching columns by name and type, so the two must agree.
// The slots share no state, and each store test works in its own temporary directory. A warning
// that belongs to the expected behaviour is announced with ignoreMessage before the call that logs
// it, and the test fails if it never comes.
class TstPlatform : public QObject
{
    Q_OBJECT
private slots:
    void readNumber_data();
    void readNumber();
    void truthy_data();
    void truthy();
    void textForm_data();
    void textForm();
    void wholeNumbers_data();
    void wholeNumbers();
    void nesting_data();
    void nesting();
    void textInBlocks_data();
    void textInBlocks();
    void storeRoundTrip();
    void storeFilesAreOpaque();
    void storeDamagedFileSetAside();
    void storeForeignMasterKey();
};

void TstPlatform::readNumber_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("has");
    QTest::addColumn<double>("value");
    QTest::newRow("int") << "12" << true << 12.0;
    QTest::newRow("real") << "12.5" << true << 12.5;
    QTest::newRow("text") << "\" 1990 \"" << true << 1990.0;
    QTest::newRow("text real") << "\"12.5\"" << true << 12.5;
    // Rows without a number carry 0.0 only to fill the column; the value is compared only when has
    // is true.
    QTest::newRow("empty text") << "\"\"" << false << 0.0;
    QTest::newRow("words") << "\"abc\"" << false << 0.0;
    QTest::newRow("null") << "null" << false << 0.0;
    QTest::newRow("bool") << "true" << false << 0.0;
}

void TstPlatform::readNumber()
{
    QFETCH(QString, json);
    QFETCH(bool, has);
    QFETCH(double, value);
    // parse's result is dereferenced unchecked, so each row's text must be valid JSON; a bad value
    // belongs inside quotes.
    const auto n = JsonUtil::readNumber(*JsonUtil::parse(json));
    QCOMPARE(n.has_value(), has);
    if (has)
        QCOMPARE(*n, value);
}

void TstPlatform::truthy_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("on");
    QTest::newRow("true") << "true" << true;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("\"1\"") << "\"1\"" << true;
    QTest::newRow("\"true\"") << "\"true\"" << true;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("0") << "0" << false;
    // Truthy is not "non-zero": 2 is off, and the text form is case-sensitive.
    QTest::newRow("2") << "2" << false;
    QTest::newRow("\"TRUE\"") << "\"TRUE\"" << false;
    QTest::newRow("null") << "null" << false;
}

void TstPlatform::truthy()
{
    QFETCH(QString, json);
    QFETCH(bool, on);
    QCOMPARE(JsonUtil::isTruthy(*JsonUtil::parse(json)), on);
}

void TstPlatform::textForm_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("text");
    QTest::newRow("int") << "12" << "12";
    // A real keeps its decimal part, so 12.0 must not collapse to the "12" of an integer.
    QTest::newRow("real") << "12.0" << "12.0";
    QTest::newRow("fraction") << "12.5" << "12.5";
    QTest::newRow("null") << "null" << "null";
    QTest::newRow("true") << "true" << "true";
    // A JSON null and the string "null" give the same text, so a caller cannot tell them apart
    // afterwards.
    QTest::newRow("string") << "\"null\"" << "null";
}

void TstPlatform::textForm()
{
    QFETCH(QString, json);
    QFETCH(QString, text);
    QCOMPARE(JsonUtil::textForm(*JsonUtil::parse(json)), text);
}

void TstPlatform::wholeNumbers_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("asInt");   // "" when absent
    QTest::addColumn<QString>("asCount"); // "" when absent
    QTest::newRow("int") << "7" << "7" << "7";
    QTest::newRow("integral real") << "7.0" << "7" << "7";
    QTest::newRow("text") << "\"7\"" << "7" << "7";
    // Text must be written as an integer: the number 7.0 is taken as 7, but the string "7.0" is
    // refused.
    QTest::newRow("text of a real") << "\"7.0\"" << "" << "";
    QTest::newRow("negative") << "-1" << "-1" << "";
    QTest::newRow("largest count") << "2147483647" << "2147483647" << "2147483647";
    // One past the 32-bit signed maximum: still a valid integer, no longer a valid count.
    QTest::newRow("count too large") << "2147483648" << "2147483648" << "";
    QTest::newRow("largest integer") << "9223372036854775807" << "9223372036854775807" << "";
    QTest::newRow("smallest integer") << "-9223372036854775808" << "-9223372036854775808" << "";
    QTest::newRow("unsigned beyond signed") << "9223372036854775808" << "" << "";
    // 2^64 - 1 would turn into -1 if it were simply cast to a signed 64-bit integer, so it has to
    // come back absent.
    QTest::newRow("largest unsigned, not -1") << "18446744073709551615" << "" << "";
    QTest::newRow("text beyond range") << "\"99999999999999999999\"" << "" << "";
    QTest::newRow("huge real") << "1e300" << "" << "";
    QTest::newRow("fraction") << "7.5" << "" << "";
    QTest::newRow("words") << "\"siete\"" << "" << "";
    QTest::newRow("null") << "null" << "" << "";
}

void TstPlatform::wholeNumbers()
{
    QFETCH(QString, json);
    QFETCH(QString, asInt);
    QFETCH(QString, asCount);
    const Json v = *JsonUtil::parse(json);
    // An absent number becomes a null QString, which compares equal to the empty text in the
    // table.
    auto text = [](std::optional<long long> n) { return n ? QString::number(*n) : QString(); };
    QCOMPARE(text(JsonUtil::readInt(v)), asInt);
    QCOMPARE(text(JsonUtil::readCount(v)), asCount);
}

void TstPlatform::nesting_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("taken");
    auto arrays = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    auto objects = [](int depth) {
        QByteArray t;
        for (int i = 0; i < depth; ++i)
            t += "{\"a\":";
        // The innermost object needs a value after its key, hence the 1: depth 2 gives
        // {"a":{"a":1}}. Arrays need none, as an empty one is valid.
        return t + "1" + QByteArray(depth, '}');
    };
    QTest::newRow("arrays at the limit") << arrays(JsonUtil::kMaxNesting) << true;
    QTest::newRow("arrays one past") << arrays(JsonUtil::kMaxNesting + 1) << false;
    QTest::newRow("objects at the limit") << objects(JsonUtil::kMaxNesting) << true;
    QTest::newRow("objects one past") << objects(JsonUtil::kMaxNesting + 1) << false;
    QTest::newRow("75,000 levels") << arrays(75000) << false;
    // This text is also malformed, yet the error must still be the nesting one, so depth has to be
    // refused before the missing brackets are noticed.
    QTest::newRow("75,000 levels, never closed") << QByteArray(75000, '[') << false;
    QTest::newRow("brackets in a string") << "[\"" + QByteArray(5000, '[') + "\"]" << true;
    // The parser sees ["\" followed by 5000 braces: the escaped quote does not close the string,
    // so the braces are text and add no depth.
    QTest::newRow("escaped quote keeps the string open") << "[\"\\\"" + QByteArray(5000, '{') + "\"]" << true;
    // Here the text starts with ["\\", so the second backslash is itself escaped and the quote
    // does close the string. The arrays after it count, and with the outer list the depth is 256 +
    // 1 = 257, one too many.
    QTest::newRow("escaped backslash ends it")
        << "[\"\\\\\"," + arrays(JsonUtil::kMaxNesting) + "]" << false;
}

void TstPlatform::nesting()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, taken);
    if (!taken)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("nested deeper than 256 levels refused"));
    QString error;
    const auto parsed = JsonUtil::parse(text, &error);
    QCOMPARE(parsed.has_value(), taken);
    if (!taken)
        QVERIFY2(error.contains(QStringLiteral("nested deeper")), qPrintable(error));
}

void TstPlatform::textInBlocks_data()
{
    // A text of megabytes is turned into UTF-8 and read a block at a time:
    // what crosses from one block to the next (a surrogate pair, a string,
    // an escape, the nesting count) reads as in one piece.
    QTest::addColumn<QString>("text");
    // 1,048,576 characters. The rows below straddle a boundary only if the parser cuts the text at
    // this same size.
    const qsizetype block = qsizetype(1) << 20;
    // The opening [" takes two characters, so at - 2 letters put the first character of tail
    // exactly at index at.
    auto padded = [block](qsizetype at, const QString &tail) {
        // A list whose first string runs up to `at` characters into the text.
        return QStringLiteral("[\"") + QString(at - 2, QLatin1Char('a')) + tail;
    };
    // The emoji is two UTF-16 units: the high half lands on index 1,048,575, the last of the first
    // block, and the low half opens the second. Converting each block alone would break the pair.
    QTest::newRow("a pair across the boundary") << padded(block - 1, QStringLiteral("\U0001F32E\u00e9\"]"));
    // The backslash ends the first block and the quote begins the second. If the escape were
    // forgotten in between, the string would close and the 300 brackets would count as nesting
    // past 256.
    QTest::newRow("an escape across the boundary") << padded(block - 1, QStringLiteral("\\\"") + QString(300, QLatin1Char('[')) + QStringLiteral("\"]"));
    // Three brackets fall in the first block and 297 in the second, which must remember that it
    // starts inside a string.
    QTest::newRow("brackets in a string across") << padded(block - 3, QString(300, QLatin1Char('[')) + QStringLiteral("\"]"));
    // The string closes first, so the 300 arrays count: with the outer list the depth is 301.
    QTest::newRow("too deep in the second block")
        << padded(block + 10, QStringLiteral("\",") + QString(300, QLatin1Char('[')) + QString(300, QLatin1Char(']')) + QLatin1Char(']'));
    QTest::newRow("not JSON in the third block") << padded(2 * block + 5, QStringLiteral("\",]"));
    QTest::newRow("empty") << QString();
}

void TstPlatform::textInBlocks()
{
    QFETCH(QString, text);
    // The same answer as the whole text's UTF-8 read at once.
    const QByteArray utf8 = text.toUtf8();
    // Decides beforehand whether a refusal is due, because the warning must be announced before
    // the parse that logs it.
    const bool deep = !JsonUtil::nestingWithin(utf8);
    // A text that is too deep is not parsed here, so the single expected warning comes from the
    // parse under test below.
    const std::optional<Json> whole = deep ? std::nullopt : JsonUtil::parse(utf8);
    if (deep)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("nested deeper than 256 levels refused"));
    // text is given up here, which is why its UTF-8 copy is taken earlier.
    const std::optional<Json> blocks = JsonUtil::parse(std::move(text));
    QCOMPARE(blocks.has_value(), whole.has_value());
    if (whole)
        QVERIFY(*blocks == *whole);
}

void TstPlatform::storeRoundTrip()
{
    QTemporaryDir dir;
    {
        // The inner scope destroys this store before the next one opens the directory, so the
        // later reads can only be served from disk.
        SecureStorage s(dir.path());
        QVERIFY(s.write(QStringLiteral("auth_token"), QStringLiteral("abc")));
        // An empty value is still an entry: it must read back as present and empty, unlike a
        // missing key, which gives no value.
        QVERIFY(s.write(QStringLiteral("empty"), QString()));
        QVERIFY(s.write(QStringLiteral("ñandú"), QStringLiteral("€ 1.990")));
        QCOMPARE(s.read(QStringLiteral("auth_token")), std::optional<QString>(QStringLiteral("abc")));
        QVERIFY(!s.read(QStringLiteral("missing")).has_value());
        QVERIFY(s.write(QStringLiteral("auth_token"), QStringLiteral("def")));
    }
    SecureStorage again(dir.path()); // a restart reads what was stored
    QCOMPARE(again.read(QStringLiteral("auth_token")).value(), QStringLiteral("def"));
    QCOMPARE(again.read(QStringLiteral("empty")).value(), QString());
    const auto all = again.readAll();
    // Four writes but three keys, as the second write to auth_token replaced the first.
    QCOMPARE(all.size(), 3);
    QCOMPARE(all.value(QStringLiteral("ñandú")), QStringLiteral("€ 1.990"));
    QVERIFY(again.remove(QStringLiteral("auth_token")));
    QVERIFY(!again.read(QStringLiteral("auth_token")).has_value());
    QVERIFY(again.removeAll());
    QVERIFY(again.readAll().isEmpty());
}

void TstPlatform::storeFilesAreOpaque()
{
    QTemporaryDir dir;
    SecureStorage s(dir.path());
    QVERIFY(s.write(QStringLiteral("auth_token"), QStringLiteral("secret-token-value")));
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files)) {
        // Looks for just a part of the key, so a file name that gives away a fragment of it fails
        // too.
        QVERIFY2(!name.contains(QStringLiteral("auth")), qPrintable(name));
        QFile f(QDir(dir.path()).filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(!bytes.contains("secret-token-value"));
        QVERIFY(!bytes.contains("auth_token"));
    }
}

void TstPlatform::storeDamagedFileSetAside()
{
    QTemporaryDir dir;
    SecureStorage s(dir.path());
    QVERIFY(s.write(QStringLiteral("a"), QStringLiteral("1")));
    QVERIFY(s.write(QStringLiteral("b"), QStringLiteral("2")));
    // File names do not show their key, so the store itself has to say which file holds "a".
    const QString path = QDir(dir.path()).filePath(s.fileNameForKey(QStringLiteral("a")));
    {
        QFile f(path);
        // ReadWrite keeps the existing contents; WriteOnly alone would truncate the file and test
        // an emptied file instead of a corrupted one.
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The seven bytes of "garbage" go in at offsets 30 to 36, leaving what comes before them
        // intact.
        f.seek(30);
        f.write("garbage");
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("set aside"));
    // The same store object wrote this value, so it must notice a change made on disk behind its
    // back.
    QVERIFY(!s.read(QStringLiteral("a")).has_value());
    QVERIFY(!QFile::exists(path));
    QVERIFY(QFile::exists(path + ".damaged")); // kept for inspection, not destroyed
    // Damage stays confined to one entry: the other key still reads, and the damaged key can be
    // written anew.
    QCOMPARE(s.read(QStringLiteral("b")).value(), QStringLiteral("2"));
    QVERIFY(s.write(QStringLiteral("a"), QStringLiteral("3")));
    QCOMPARE(s.read(QStringLiteral("a")).value(), QStringLiteral("3"));
}

void TstPlatform::storeForeignMasterKey()
{
    QTemporaryDir dir;
    {
        SecureStorage s(dir.path());
        QVERIFY(s.write(QStringLiteral("a"), QStringLiteral("1")));
    }
    {
        QFile key(QDir(dir.path()).filePath("master.key"));
        QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Five bytes replace the whole key file, while the value written under the former key
        // stays in the directory.
        key.write("short");
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("master key unreadable"));
    // Both warnings are announced before the store is constructed, since either may be logged as
    // early as that.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("values set aside"));
    SecureStorage s(dir.path());
    QVERIFY(s.readAll().isEmpty()); // starts empty
    // The store must stay usable after losing its key: the same name is written and read again.
    QVERIFY(s.write(QStringLiteral("a"), QStringLiteral("2")));
    QCOMPARE(s.read(QStringLiteral("a")).value(), QStringLiteral("2"));
}

// Runs the slots under a QCoreApplication, which needs no display; a test that creates widgets
// would need another main macro.
QTEST_GUILESS_MAIN(TstPlatform)
#include "tst_platform.moc"
