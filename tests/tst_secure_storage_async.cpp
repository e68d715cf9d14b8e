// The store's asynchronous group write and read (the sealing, opening and
// writing out on the thread pool): the files they leave are the ones the
// synchronous calls read, a full disk keeps every old value, a crash before
// the journal leaves the old state, the order against synchronous changes
// holds, a read never mixes values from before and after a group, and a store
// destroyed while its work is on the pool is not touched again.
#include "platform/secure_storage.h"
#include "small_disk.h"

#include <memory>

#include <QDir>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

namespace {

using SmallDiskTest::SmallDisk;
using Change = KeyValueStore::Change;

const QString kCatalogue = QStringLiteral("categoriasProductos");
const QString kConfig = QStringLiteral("configuraciones");
const QString kPrinters = QStringLiteral("impresoras");

// No value file is left empty or half-written, and no pending file stays.
void checkNoDebris(const QString &folder)
{
    for (const QFileInfo &fi : QDir(folder).entryInfoList(QDir::Files)) {
        QVERIFY2(!fi.fileName().endsWith(QStringLiteral(".tmp")), qPrintable(fi.fileName()));
        QVERIFY2(fi.size() > 0, qPrintable(fi.fileName()));
    }
}

std::optional<QString> some(const QString &s) { return s; }

// Holds every thread of the pool while it lives (or until released), so that
// work handed to the pool waits: an asynchronous call is then surely still
// under way when the test acts, however fast or busy the machine.
// The semaphores are shared with the held tasks: a released task may wake
// only after this object is gone (and the next test's one stands at the same
// address), and it must still find its own gate open, not wait on the next.
class HeldPool
{
public:
    HeldPool() : _state(std::make_shared<State>()), _threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < _threads; ++i)
            QThreadPool::globalInstance()->start([state = _state] {
                state->started.release();
                state->gate.acquire();
            });
        _state->started.acquire(_threads);
    }
    ~HeldPool() { release(); }
    void release()
    {
        if (!_released)
            _state->gate.release(_threads);
        _released = true;
    }

private:
    struct State
    {
        QSemaphore started, gate;
    };
    std::shared_ptr<State> _state;
    int _threads;
    bool _released = false;
};

} // namespace

class TstSecureStorageAsync : public QObject
{
    Q_OBJECT
private slots:
    // Mounts must be made private before the pool starts its threads.
    void initTestCase() { SmallDisk::privateMounts(); }

    void groupIsReadBySyncCalls();
    void fullDiskKeepsEveryValue();
    void crashBeforeJournalKeepsOldState();
    void orderAgainstOtherChanges_data();
    void orderAgainstOtherChanges();
    void readAcrossGroupIsNotMixed();
    void storeGoneWhileOnPool();
};

void TstSecureStorageAsync::groupIsReadBySyncCalls()
{
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("store"));
    SecureStorage store(folder);
    QVERIFY(store.write(kPrinters, QStringLiteral("old")));
    const QString catalogue = QStringLiteral("[") + QString(300 * 1024, u'ñ') + u']'; // not Latin-1 only
    const Change change{{kConfig, some(QStringLiteral("[{\"a\":1}]"))}, {kCatalogue, some(catalogue)}, {kPrinters, std::nullopt}};
    QVERIFY(QCoro::waitFor(store.writeGroupAsync(change)));

    const QMap<QString, QString> expected{{kConfig, QStringLiteral("[{\"a\":1}]")}, {kCatalogue, catalogue}};
    QCOMPARE(store.readAll(), expected);
    QCOMPARE(SecureStorage(folder).readAll(), expected); // a restart reads it too
    checkNoDebris(folder);
    // The read on the pool gives the same, leaving out an absent key.
    QCOMPARE(QCoro::waitFor(store.readManyAsync({kConfig, kCatalogue, kPrinters})), expected);
}

void TstSecureStorageAsync::fullDiskKeepsEveryValue()
{
    SmallDisk disk(1024 * 1024);
    qInfo().noquote() << "small disk:" << disk.description();
    const QString folder = QDir(disk.path()).filePath(QStringLiteral("store"));
    SecureStorage store(folder);
    const QMap<QString, QString> before{{kConfig, QStringLiteral("[1]")}, {kCatalogue, QString(100 * 1024, u'a')},
                                        {kPrinters, QStringLiteral("[]")}};
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY(store.write(it.key(), it.value()));

    // The small values fit, the catalogue does not: none of them counts.
    QVERIFY(disk.leaveRoom(64 * 1024));
    const Change change{{kConfig, some(QStringLiteral("[2]"))}, {kCatalogue, some(QString(300 * 1024, u'b'))}, {kPrinters, std::nullopt}};
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("group write failed .*every previous value is kept")));
    QVERIFY(!QCoro::waitFor(store.writeGroupAsync(change)));
    QVERIFY(!store.lastError().isEmpty());
    QCOMPARE(store.readAll(), before);
    checkNoDebris(folder);

    disk.release();
    QVERIFY(QCoro::waitFor(store.writeGroupAsync(change)));
    QCOMPARE(SecureStorage(folder).readAll(),
             (QMap<QString, QString>{{kConfig, QStringLiteral("[2]")}, {kCatalogue, QString(300 * 1024, u'b')}}));
}

void TstSecureStorageAsync::crashBeforeJournalKeepsOldState()
{
    // The values are staged on disk but the group has not landed (its task
    // waits for the UI thread): a start now, as after a crash, finds the old
    // values and clears the staged ones away, and the group then fails
    // instead of landing half.
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("store"));
    SecureStorage store(folder);
    QVERIFY(store.write(kConfig, QStringLiteral("old")));
    QVERIFY(store.write(kCatalogue, QStringLiteral("old")));
    HeldPool pool;
    auto task = store.writeGroupAsync({{kConfig, some(QStringLiteral("new"))}, {kCatalogue, some(QString(200 * 1024, u'n'))}});
    pool.release();
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(!QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());

    const QMap<QString, QString> old{{kConfig, QStringLiteral("old")}, {kCatalogue, QStringLiteral("old")}};
    QCOMPARE(SecureStorage(folder).readAll(), old);
    checkNoDebris(folder);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("staged value lost.*every previous value is kept")));
    QVERIFY(!QCoro::waitFor(task));
    QCOMPARE(store.readAll(), old);
    checkNoDebris(folder);
}

void TstSecureStorageAsync::orderAgainstOtherChanges_data()
{
    // What happens while a group of (config, catalogue) is being sealed, and
    // what the store holds once both are done. A group takes its place when
    // it is called: a later change of one of its keys is not overwritten.
    QTest::addColumn<int>("meanwhile");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("catalogue");
    QTest::newRow("a later write of one key keeps its value") << 0 << "later" << "group";
    QTest::newRow("a later removal of one key keeps it removed") << 1 << "-" << "group";
    QTest::newRow("a later group lands after it") << 2 << "second" << "second";
    QTest::newRow("a later removal of everything leaves nothing") << 3 << "-" << "-";
    QTest::newRow("a write that fails does not count") << 4 << "group" << "group";
    QTest::newRow("a later synchronous group keeps its values") << 5 << "sync" << "group";
}

void TstSecureStorageAsync::orderAgainstOtherChanges()
{
    QFETCH(int, meanwhile);
    QFETCH(QString, config);
    QFETCH(QString, catalogue);
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("store"));
    SecureStorage store(folder);
    QVERIFY(store.write(kConfig, QStringLiteral("old")));
    QVERIFY(store.write(kCatalogue, QStringLiteral("old")));

    const QString big = QString(1024 * 1024, u'g');
    HeldPool pool;
    auto first = store.writeGroupAsync({{kConfig, some(QStringLiteral("group"))}, {kCatalogue, some(big)}});
    std::optional<QCoro::Task<bool>> second;
    switch (meanwhile) {
    case 0:
        QVERIFY(store.write(kConfig, QStringLiteral("later")));
        break;
    case 1:
        QVERIFY(store.remove(kConfig));
        break;
    case 2:
        second.emplace(store.writeGroupAsync({{kConfig, some(QStringLiteral("second"))}, {kCatalogue, some(QStringLiteral("second"))}}));
        break;
    case 3:
        QVERIFY(store.removeAll());
        break;
    case 4: {
        // A folder in the way of the key's pending file makes the write fail.
        const QString pending = QDir(folder).filePath(store.fileNameForKey(kConfig) + QStringLiteral(".tmp"));
        QVERIFY(QDir().mkpath(pending + QStringLiteral("/x")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("write failed")));
        QVERIFY(!store.write(kConfig, QStringLiteral("lost")));
        QVERIFY(QDir(pending).removeRecursively());
        break;
    }
    case 5:
        QVERIFY(store.writeGroup({{kConfig, some(QStringLiteral("sync"))}}));
        break;
    }
    pool.release();
    QVERIFY(QCoro::waitFor(first));
    if (second)
        QVERIFY(QCoro::waitFor(*second));

    const auto expected = [](const QString &text, const QString &groupValue) -> std::optional<QString> {
        if (text == u"-")
            return std::nullopt;
        return text == u"group" ? groupValue : text;
    };
    SecureStorage reopened(folder);
    QCOMPARE(reopened.read(kConfig), expected(config, QStringLiteral("group")));
    QVERIFY(reopened.read(kCatalogue) == expected(catalogue, big)); // not printed: two megabytes
    checkNoDebris(folder);
}

void TstSecureStorageAsync::readAcrossGroupIsNotMixed()
{
    // A group lands while the read is on the pool: the read gives both old
    // values or both new ones, never one of each.
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("store"));
    SecureStorage store(folder);
    QVERIFY(store.write(kConfig, QStringLiteral("old")));
    QVERIFY(store.write(kCatalogue, QString(2 * 1024 * 1024, u'o')));
    HeldPool pool;
    auto reading = store.readManyAsync({kConfig, kCatalogue});
    pool.release();
    // The read may be anywhere in its files when the group lands.
    QVERIFY(store.writeGroup({{kConfig, some(QStringLiteral("new"))}, {kCatalogue, some(QStringLiteral("new"))}}));
    const QMap<QString, QString> got = QCoro::waitFor(reading);
    QCOMPARE(got.value(kConfig), QStringLiteral("new"));
    QCOMPARE(got.value(kCatalogue), QStringLiteral("new"));
}

void TstSecureStorageAsync::storeGoneWhileOnPool()
{
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("store"));
    auto *store = new SecureStorage(folder);
    QVERIFY(store->write(kConfig, QStringLiteral("old")));
    HeldPool pool;
    auto writing = store->writeGroupAsync({{kConfig, some(QStringLiteral("new"))}});
    auto reading = store->readManyAsync({kConfig});
    delete store;
    pool.release();
    QVERIFY(!QCoro::waitFor(writing));
    QVERIFY(QCoro::waitFor(reading).isEmpty());
    // What it had written stays readable, and nothing half-done is left.
    QCOMPARE(SecureStorage(folder).read(kConfig), some(QStringLiteral("old")));
    checkNoDebris(folder);
}

QTEST_GUILESS_MAIN(TstSecureStorageAsync)
#include "tst_secure_storage_async.moc"
