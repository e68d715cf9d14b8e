// The secure store under faults on a real file system: a disk that fills up
// (a small tmpfs mounted for the test, else a file-size limit), a disk with
// room for part of a value, a read-only folder, and a master key or a value
// file that cannot be opened for a while. A failed write leaves the old value
// readable, a key that cannot be read is never replaced, and every value is
// read back once the fault is gone.
#include "platform/secure_storage.h"
#include "small_disk.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using SmallDiskTest::SmallDisk;

// Every file in the folder with a digest of its bytes: "touches nothing".
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDir dir(folder);
    for (const QFileInfo &fi : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        QByteArray digest = "dir";
        if (fi.isFile()) {
            QFile f(fi.filePath());
            digest = f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()
                                                 : QByteArray("unreadable");
        }
        out.insert(fi.fileName(), digest);
    }
    return out;
}

// No value file is ever left empty or half-written, and no pending file stays.
void checkNoDebris(const QString &folder)
{
    for (const QFileInfo &fi : QDir(folder).entryInfoList(QDir::Files)) {
        QVERIFY2(!fi.fileName().endsWith(QStringLiteral(".tmp")), qPrintable(fi.fileName()));
        QVERIFY2(fi.size() > 0, qPrintable(fi.fileName()));
    }
}

// Makes every new file descriptor fail with EMFILE while it lives.
class NoFreeDescriptors
{
public:
    NoFreeDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &_saved);
        const int lowest = ::dup(0); // the number the next open would get
        if (lowest < 0)
            return;
        ::close(lowest);
        rlimit l = _saved;
        l.rlim_cur = rlim_t(lowest);
        _ok = ::setrlimit(RLIMIT_NOFILE, &l) == 0 && ::dup(0) < 0 && errno == EMFILE;
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &_saved); }
    bool ok() const { return _ok; }

private:
    rlimit _saved{};
    bool _ok = false;
};

const QRegularExpression kWriteFailed(QStringLiteral("write failed .*previous value is kept"));

} // namespace

class TstSecureStorageFaults : public QObject
{
    Q_OBJECT
private slots:
    void fullDiskKeepsEveryValue();
    void roomForPartOfAValue();
    void readOnlyFolder();
    void masterKeyUnopenable_data();
    void masterKeyUnopenable();
    void valueFileUnopenableIsNotDamage();
};

void TstSecureStorageFaults::fullDiskKeepsEveryValue()
{
    SmallDisk disk(512 * 1024);
    qInfo().noquote() << "small disk:" << disk.description();
    const QString folder = QDir(disk.path()).filePath(QStringLiteral("store"));
    const QString small(100, QLatin1Char('s'));
    const QString large(160 * 1024, QLatin1Char('L'));
    QMap<QString, QString> expected{{QStringLiteral("auth_token"), small},
                                    {QStringLiteral("categoriasProductos"), large},
                                    {QStringLiteral("device_id"), QStringLiteral("42")}};
    SecureStorage store(folder);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY(store.write(it.key(), it.value()));

    QVERIFY(disk.fill());
    // A small and a large change of stored values and a new key: each fails,
    // and each stored value stays as it was.
    for (int i = 0; i < 3; ++i)
        QTest::ignoreMessage(QtWarningMsg, kWriteFailed);
    QVERIFY(!store.write(QStringLiteral("auth_token"), small + QLatin1Char('2')));
    QVERIFY(!store.write(QStringLiteral("categoriasProductos"), large + QLatin1Char('2')));
    QVERIFY(!store.write(QStringLiteral("venta_id"), QStringLiteral("7")));
    QVERIFY2(!store.lastError().isEmpty(), "the failure says why");
    QCOMPARE(store.readAll(), expected);
    QVERIFY(!store.read(QStringLiteral("venta_id")));
    checkNoDebris(folder);
    QCOMPARE(SecureStorage(folder).readAll(), expected); // a restart on the full disk

    disk.release();
    expected[QStringLiteral("auth_token")] = small + QLatin1Char('3');
    expected[QStringLiteral("categoriasProductos")] = large + QLatin1Char('3');
    expected[QStringLiteral("venta_id")] = QStringLiteral("8");
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY(store.write(it.key(), it.value()));
    QCOMPARE(store.readAll(), expected);
    QCOMPARE(SecureStorage(folder).readAll(), expected);
    checkNoDebris(folder);
}

void TstSecureStorageFaults::roomForPartOfAValue()
{
    // The disk takes the first part of a large value and then no more: the
    // write is cut short and must not count.
    SmallDisk disk(1024 * 1024);
    const QString folder = QDir(disk.path()).filePath(QStringLiteral("store"));
    const QString oldCatalogue(200 * 1024, QLatin1Char('a'));
    SecureStorage store(folder);
    QVERIFY(store.write(QStringLiteral("categoriasProductos"), oldCatalogue));
    QVERIFY(disk.leaveRoom(64 * 1024));
    QTest::ignoreMessage(QtWarningMsg, kWriteFailed);
    QVERIFY(!store.write(QStringLiteral("categoriasProductos"), QString(300 * 1024, QLatin1Char('b'))));
    QVERIFY(store.write(QStringLiteral("impresoras"), QStringLiteral("[]"))); // a small value still fits
    QCOMPARE(store.read(QStringLiteral("categoriasProductos")), std::optional<QString>(oldCatalogue));
    checkNoDebris(folder);
    disk.release();
    SecureStorage again(folder);
    QCOMPARE(again.read(QStringLiteral("categoriasProductos")), std::optional<QString>(oldCatalogue));
    QCOMPARE(again.read(QStringLiteral("impresoras")), std::optional<QString>(QStringLiteral("[]")));
}

void TstSecureStorageFaults::readOnlyFolder()
{
    SmallDisk disk(256 * 1024);
    if (!disk.canBeReadOnly())
        QSKIP("a read-only folder needs a tmpfs mount or a user other than root");
    const QString folder = QDir(disk.path()).filePath(QStringLiteral("store"));
    SecureStorage store(folder);
    QVERIFY(store.write(QStringLiteral("auth_token"), QStringLiteral("old")));
    QVERIFY(disk.setReadOnly(true, folder));
    for (int i = 0; i < 2; ++i)
        QTest::ignoreMessage(QtWarningMsg, kWriteFailed);
    QVERIFY(!store.write(QStringLiteral("auth_token"), QStringLiteral("new")));
    QVERIFY(!store.write(QStringLiteral("device_id"), QStringLiteral("1")));
    QCOMPARE(store.read(QStringLiteral("auth_token")), std::optional<QString>(QStringLiteral("old")));
    QVERIFY(disk.setReadOnly(false, folder));
    QVERIFY(store.write(QStringLiteral("auth_token"), QStringLiteral("new")));
    QCOMPARE(SecureStorage(folder).read(QStringLiteral("auth_token")), std::optional<QString>(QStringLiteral("new")));
}

void TstSecureStorageFaults::masterKeyUnopenable_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("a folder where the key file was") << 0;
    QTest::newRow("too many open files") << 1;
}

void TstSecureStorageFaults::masterKeyUnopenable()
{
    QFETCH(int, fault);
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QMap<QString, QString> values{{QStringLiteral("auth_token"), QStringLiteral("tok")},
                                        {QStringLiteral("pending_ventas_queue"), QStringLiteral("[{\"id\":\"v1\"}]")},
                                        {QStringLiteral("configuraciones"), QStringLiteral("[{\"Logo\":\"l.png\"}]")}};
    {
        SecureStorage first(folder);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QVERIFY(first.write(it.key(), it.value()));
    }
    const QString keyPath = QDir(folder).filePath(QStringLiteral("master.key"));
    QTemporaryDir aside;
    const QString keptKey = QDir(aside.path()).filePath(QStringLiteral("master.key"));
    if (fault == 0) {
        QVERIFY(QFile::rename(keyPath, keptKey));
        QVERIFY(QDir().mkdir(keyPath));
    }
    const auto before = snapshot(folder);

    SecureStorage store(folder);
    {
        std::optional<NoFreeDescriptors> noFds;
        if (fault == 1) {
            noFds.emplace();
            QVERIFY(noFds->ok());
        }
        // Logged once, with the reason; every call fails and nothing changes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read the master key: .*every read and write fails"));
        QVERIFY(store.readChecked(QStringLiteral("auth_token")).failed());
        QVERIFY(!store.read(QStringLiteral("auth_token")));
        QVERIFY(!store.write(QStringLiteral("auth_token"), QStringLiteral("other")));
        QVERIFY(!store.write(QStringLiteral("new_key"), QStringLiteral("x")));
        QVERIFY(!store.remove(QStringLiteral("configuraciones")));
        QVERIFY(store.readAll().isEmpty());
        QVERIFY(!store.removeAll());
        QVERIFY2(store.lastError().contains(QStringLiteral("master key")), qPrintable(store.lastError()));
    }
    QCOMPARE(snapshot(folder), before);

    if (fault == 0) {
        QVERIFY(QDir().rmdir(keyPath));
        QVERIFY(QFile::rename(keptKey, keyPath));
    }
    // The same store recovers by itself, and the next start finds every value.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("store open again"));
    QCOMPARE(store.readAll(), values);
    QCOMPARE(SecureStorage(folder).readAll(), values);
}

void TstSecureStorageFaults::valueFileUnopenableIsNotDamage()
{
    QTemporaryDir dir;
    SecureStorage store(dir.path());
    QVERIFY(store.write(QStringLiteral("pending_ventas_queue"), QStringLiteral("[1]")));
    {
        NoFreeDescriptors noFds;
        QVERIFY(noFds.ok());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read .*\\.kv: "));
        // Failed, not absent: a caller must not start an empty queue over it.
        QVERIFY(store.readChecked(QStringLiteral("pending_ventas_queue")).failed());
        QTest::ignoreMessage(QtWarningMsg, kWriteFailed);
        QVERIFY(!store.write(QStringLiteral("pending_ventas_queue"), QStringLiteral("[]")));
    }
    const StoreRead r = store.readChecked(QStringLiteral("pending_ventas_queue"));
    QVERIFY(r.found());
    QCOMPARE(r.value, QStringLiteral("[1]"));
    QVERIFY(store.readChecked(QStringLiteral("missing")).status == StoreRead::Status::Absent);
}

QTEST_GUILESS_MAIN(TstSecureStorageFaults)
#include "tst_secure_storage_faults.moc"
