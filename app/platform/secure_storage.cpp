#include "secure_storage.h"

#include <QDateTime>
#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtEndian>
#include <sodium.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <dpapi.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
constexpr char kMagic[4] = {'O', 'K', 'V', '1'};
constexpr auto kSuffix = ".kv";
// A value on its way to disk; renamed over the value's file once whole.
constexpr auto kPendingSuffix = ".tmp";
const QString kMasterKeyFile = QStringLiteral("master.key");
// A group change's list of steps, once every new value is staged: "W <file>"
// (rename the staged file into place) or "R <file>" (remove), one a line.
const QString kGroupJournal = QStringLiteral("group.journal");

bool g_syncWrites = true;

QByteArray protectMasterKey(const QByteArray &raw)
{
#ifdef _WIN32
    DATA_BLOB in{DWORD(raw.size()), reinterpret_cast<BYTE *>(const_cast<char *>(raw.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"orvanta", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    QByteArray sealed(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    LocalFree(out.pbData);
    return sealed;
#else
    return raw;
#endif
}

// The raw key, or an empty array when the stored bytes do not unprotect.
QByteArray unprotectMasterKey(const QByteArray &stored)
{
#ifdef _WIN32
    DATA_BLOB in{DWORD(stored.size()), reinterpret_cast<BYTE *>(const_cast<char *>(stored.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    QByteArray raw(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return raw;
#else
    return stored;
#endif
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

enum class Presence { Absent, Present, Unknown };

// Whether path names something. Only "no such file" counts as absent: any
// other failure to look (a permission, an I/O error) is unknown, and an
// unknown master key must never be taken for a missing one.
Presence presenceOf(const QString &path, QString *why)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()));
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return Presence::Present;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return Presence::Absent;
    *why = QStringLiteral("error %1").arg(error);
    return Presence::Unknown;
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return Presence::Present;
    if (errno == ENOENT)
        return Presence::Absent;
    *why = errnoText(errno);
    return Presence::Unknown;
#endif
}

// Writes bytes whole into the file `pending`, flushed, synced (unless turned
// off for measuring), checked for its size and closed. Returns an empty text
// on success, else why it failed (the file is then gone). Touches no member
// state, so the thread pool may run it.
QString stageTo(const QString &pending, const QByteArray &bytes)
{
#ifdef _WIN32
    QFile::remove(pending);
    QFile f(pending);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return QStringLiteral("cannot create: ") + f.errorString();
    auto fail = [&](const QString &why) {
        f.close();
        QFile::remove(pending);
        return why;
    };
    if (f.write(bytes) != bytes.size() || f.error() != QFileDevice::NoError)
        return fail(QStringLiteral("write: ") + f.errorString());
    if (!f.flush())
        return fail(QStringLiteral("flush: ") + f.errorString());
    if (g_syncWrites && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(f.handle()))))
        return fail(QStringLiteral("sync: error %1").arg(GetLastError()));
    if (f.size() != bytes.size())
        return fail(QStringLiteral("size %1 on disk, %2 written").arg(f.size()).arg(bytes.size()));
    f.close();
    if (f.error() != QFileDevice::NoError)
        return fail(QStringLiteral("close: ") + f.errorString());
    return {};
#else
    const QByteArray temp = QFile::encodeName(pending);
    // A pending file left by a crash is replaced, never written into (one
    // that cannot be removed makes the exclusive create below fail).
    ::unlink(temp.constData());
    int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("cannot create: ") + errnoText(errno);
    auto fail = [&](const QString &why) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.constData());
        return why;
    };
    // write() may take less than it is given (a file-size limit, a disk that
    // fills up half-way): go on until all of it is taken or it fails.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(QStringLiteral("write: ") + errnoText(errno));
        if (n == 0)
            return fail(QStringLiteral("write: short write"));
        done += n;
    }
    // Many file systems only find out at writeback that the space is gone:
    // the sync is where a full disk shows.
    if (g_syncWrites && ::fsync(fd) != 0)
        return fail(QStringLiteral("sync: ") + errnoText(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return fail(QStringLiteral("stat: ") + errnoText(errno));
    if (st.st_size != off_t(bytes.size()))
        return fail(QStringLiteral("size %1 on disk, %2 written").arg(qint64(st.st_size)).arg(bytes.size()));
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail(QStringLiteral("close: ") + errnoText(errno));
    return {};
#endif
}

// Writes bytes whole into path's pending file (path + ".tmp"); the old file
// at path is not touched.
QString stageDurably(const QString &path, const QByteArray &bytes)
{
    return stageTo(path + QLatin1String(kPendingSuffix), bytes);
}

// Renames path's staged pending file over path. Empty text on success.
QString placeStaged(const QString &path)
{
    const QString pending = path + QLatin1String(kPendingSuffix);
#ifdef _WIN32
    const QString from = QDir::toNativeSeparators(pending);
    const QString to = QDir::toNativeSeparators(path);
    if (!MoveFileExW(reinterpret_cast<const wchar_t *>(from.utf16()), reinterpret_cast<const wchar_t *>(to.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return QStringLiteral("rename: error %1").arg(GetLastError());
    return {};
#else
    if (::rename(QFile::encodeName(pending).constData(), QFile::encodeName(path).constData()) != 0)
        return QStringLiteral("rename: ") + errnoText(errno);
    return {};
#endif
}

// Makes the renames and removals in a folder durable. Empty text on success.
QString syncFolder(const QString &folder)
{
#ifdef _WIN32
    Q_UNUSED(folder);
    return {}; // MOVEFILE_WRITE_THROUGH already waited for the rename
#else
    if (!g_syncWrites)
        return {};
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return QStringLiteral("sync folder: ") + errnoText(errno);
    const bool synced = ::fsync(dir) == 0;
    const int error = errno;
    ::close(dir);
    if (!synced && error != EINVAL) // EINVAL: a folder that takes no sync
        return QStringLiteral("sync folder: ") + errnoText(error);
    return {};
#endif
}

// Writes bytes as the whole content of path. Success means all of it is on
// disk under that name: the bytes go to a pending file beside it (see
// stageDurably) before it is renamed over the old file, so a failure at any
// step leaves the old file as it was. Returns an empty text on success, else
// why it failed.
QString writeDurably(const QString &path, const QByteArray &bytes)
{
    if (QString error = stageDurably(path, bytes); !error.isEmpty())
        return error;
    if (QString error = placeStaged(path); !error.isEmpty()) {
        QFile::remove(path + QLatin1String(kPendingSuffix));
        return error;
    }
    // The rename itself lives in the folder: sync it too, so that the new
    // name survives a power cut once success has been reported.
    return syncFolder(QFileInfo(path).absolutePath());
}

// Reads the whole of a file. nullopt with why when it cannot be opened or read
// to its end: a failed read is not a damaged file.
std::optional<QByteArray> readWhole(const QString &path, QString *why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot open: ") + f.errorString();
        return std::nullopt;
    }
    const qint64 size = f.size();
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        *why = QStringLiteral("read: ") + f.errorString();
        return std::nullopt;
    }
    if (data.size() != size) {
        *why = QStringLiteral("read %1 of %2 bytes").arg(data.size()).arg(size);
        return std::nullopt;
    }
    return data;
}

// A value file's bytes: magic, nonce, then the secretbox of (key length, key,
// value). Pure, so the thread pool may seal.
QByteArray sealWith(const unsigned char *encKey, const QString &key, const QString &value)
{
    const QByteArray k = key.toUtf8();
    const QByteArray v = value.toUtf8();
    QByteArray plain(4 + k.size() + v.size(), Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(k.size()), plain.data());
    memcpy(plain.data() + 4, k.constData(), size_t(k.size()));
    memcpy(plain.data() + 4 + k.size(), v.constData(), size_t(v.size()));

    const qsizetype header = sizeof kMagic + crypto_secretbox_NONCEBYTES;
    QByteArray out(header + plain.size() + qsizetype(crypto_secretbox_MACBYTES), Qt::Uninitialized);
    memcpy(out.data(), kMagic, sizeof kMagic);
    auto *nonce = reinterpret_cast<unsigned char *>(out.data() + sizeof kMagic);
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(reinterpret_cast<unsigned char *>(out.data() + header),
                          reinterpret_cast<const unsigned char *>(plain.constData()), size_t(plain.size()), nonce, encKey);
    sodium_memzero(plain.data(), size_t(plain.size()));
    return out;
}

// A value file read and opened, or why not. Pure like sealWith: what to do
// about a damaged file (set it aside) is left to the store.
struct Opened
{
    enum class Status { Found, ReadFailed, Damaged };
    Status status = Status::Damaged;
    QString why; // ReadFailed, Damaged
    QString key, value;
};

Opened openSealed(const QString &path, const unsigned char *encKey)
{
    Opened out;
    std::optional<QByteArray> data = readWhole(path, &out.why);
    if (!data) {
        out.status = Opened::Status::ReadFailed;
        return out;
    }
    const qsizetype header = sizeof kMagic + crypto_secretbox_NONCEBYTES;
    if (data->size() < header + qsizetype(crypto_secretbox_MACBYTES) + 4 || memcmp(data->constData(), kMagic, 4) != 0) {
        out.why = QStringLiteral("value file damaged or foreign");
        return out;
    }
    const auto *nonce = reinterpret_cast<const unsigned char *>(data->constData() + sizeof kMagic);
    const auto *box = reinterpret_cast<const unsigned char *>(data->constData() + header);
    const size_t boxLen = size_t(data->size() - header);
    QByteArray plain(qsizetype(boxLen - crypto_secretbox_MACBYTES), Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), box, boxLen, nonce, encKey) != 0) {
        out.why = QStringLiteral("value file does not decrypt");
        return out;
    }
    // The sealed bytes are done with: a value of megabytes is not held sealed,
    // opened and as text all at once.
    data.reset();
    const quint32 keyLen = qFromBigEndian<quint32>(plain.constData());
    if (keyLen > quint32(plain.size() - 4)) {
        sodium_memzero(plain.data(), size_t(plain.size()));
        out.why = QStringLiteral("value file damaged");
        return out;
    }
    out.status = Opened::Status::Found;
    out.key = QString::fromUtf8(plain.constData() + 4, qsizetype(keyLen));
    out.value = QString::fromUtf8(plain.constData() + 4 + keyLen, plain.size() - 4 - qsizetype(keyLen));
    sodium_memzero(plain.data(), size_t(plain.size()));
    return out;
}

// The encryption key as handed to a pool task: a copy of its own, wiped
// when the last task holding it is done (the store may be gone by then).
struct KeyCopy
{
    unsigned char bytes[crypto_secretbox_KEYBYTES];
    explicit KeyCopy(const unsigned char *from) { memcpy(bytes, from, sizeof bytes); }
    ~KeyCopy() { sodium_memzero(bytes, sizeof bytes); }
    KeyCopy(const KeyCopy &) = delete;
    KeyCopy &operator=(const KeyCopy &) = delete;
};
} // namespace

void SecureStorage::setSyncWrites(bool on) { g_syncWrites = on; }

SecureStorage::SecureStorage(const QString &folder) : _folder(folder) {}

SecureStorage::~SecureStorage()
{
    sodium_memzero(_encKey, sizeof _encKey);
    sodium_memzero(_nameKey, sizeof _nameKey);
}

QString SecureStorage::defaultFolder()
{
    const QByteArray env = qgetenv("ORVANTA_STORE_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("orvanta/secure_store"));
}

void SecureStorage::_setAside(const QString &path, const char *why)
{
    QString target = path + QStringLiteral(".damaged");
    if (QFile::exists(target))
        target += QLatin1Char('-') + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (QFile::rename(path, target))
        qWarning().noquote() << "[SecureStorage]" << why << "- set aside as" << QFileInfo(target).fileName();
    else
        qWarning().noquote() << "[SecureStorage]" << why << "- could not set aside" << QFileInfo(path).fileName();
}

void SecureStorage::_fail(const QString &why) { _lastError = why; }

bool SecureStorage::_loadOrCreateMasterKey()
{
    if (!QDir().mkpath(_folder)) {
        _fail(QStringLiteral("cannot create the store folder ") + _folder);
        return false;
    }
    const QString keyPath = QDir(_folder).filePath(kMasterKeyFile);
    QString why;
    const Presence presence = presenceOf(keyPath, &why);
    if (presence == Presence::Unknown) {
        _fail(QStringLiteral("cannot look for the master key: ") + why);
        return false;
    }
    QByteArray raw;
    if (presence == Presence::Present) {
        // A key that cannot be read now (too many open files, a lock, a
        // permission) is still the key of every stored value: fail and touch
        // nothing, so that a later try or the next start finds them all.
        const std::optional<QByteArray> stored = readWhole(keyPath, &why);
        if (!stored) {
            _fail(QStringLiteral("cannot read the master key: ") + why);
            return false;
        }
        raw = unprotectMasterKey(*stored);
        if (raw.size() != qsizetype(crypto_secretbox_KEYBYTES)) {
            // Read whole and not a key: the values sealed with it can never be
            // read. Set them all aside, so that the kiosk starts with an empty
            // store instead of refusing to start.
            sodium_memzero(raw.data(), size_t(raw.size()));
            raw.clear();
            _setAside(keyPath, "master key unreadable");
            const QString aside = QStringLiteral("set-aside-") + QString::number(QDateTime::currentMSecsSinceEpoch());
            QDir dir(_folder);
            dir.mkdir(aside);
            const auto files = dir.entryList({QStringLiteral("*") + kSuffix}, QDir::Files);
            for (const QString &name : files)
                QFile::rename(dir.filePath(name), dir.filePath(aside + QLatin1Char('/') + name));
            if (!files.isEmpty())
                qWarning().noquote() << "[SecureStorage]" << files.size() << "values set aside in" << aside;
        }
    }
    if (raw.isEmpty()) {
        raw.resize(crypto_secretbox_KEYBYTES);
        randombytes_buf(raw.data(), size_t(raw.size()));
        const QByteArray sealed = protectMasterKey(raw);
        const QString error = sealed.isEmpty() ? QStringLiteral("cannot protect it") : writeDurably(keyPath, sealed);
        if (!error.isEmpty()) {
            sodium_memzero(raw.data(), size_t(raw.size()));
            _fail(QStringLiteral("cannot create the master key: ") + error);
            return false;
        }
    }
    static const unsigned char encLabel[] = "orvanta-store-encryption";
    static const unsigned char nameLabel[] = "orvanta-store-names";
    crypto_generichash(_encKey, sizeof _encKey, encLabel, sizeof encLabel - 1,
                       reinterpret_cast<const unsigned char *>(raw.constData()), size_t(raw.size()));
    crypto_generichash(_nameKey, sizeof _nameKey, nameLabel, sizeof nameLabel - 1,
                       reinterpret_cast<const unsigned char *>(raw.constData()), size_t(raw.size()));
    sodium_memzero(raw.data(), size_t(raw.size()));

    // A group change whose journal was made durable is finished before the
    // pending files of unfinished writes are cleared away.
    if (!_finishGroup())
        return false;
    // Pending files left by a crash mid-write hold nothing anyone waits for.
    QDir dir(_folder);
    for (const QString &name : dir.entryList({QStringLiteral("*") + kSuffix + kPendingSuffix}, QDir::Files))
        QFile::remove(dir.filePath(name));
    return true;
}

bool SecureStorage::_ensureOpen()
{
    if (_open)
        return true;
    if (sodium_init() < 0) {
        _fail(QStringLiteral("cannot start libsodium"));
        return false;
    }
    // Tried again on every call, so that a store that could not open its key
    // (too many open files for a moment) recovers by itself.
    _open = _loadOrCreateMasterKey();
    if (_open) {
        if (!_lastOpenError.isEmpty())
            qWarning().noquote() << "[SecureStorage] store open again";
        _lastOpenError.clear();
    } else if (_lastError != _lastOpenError) {
        qWarning().noquote() << "[SecureStorage]" << _lastError << "- every read and write fails until it opens; nothing is changed";
        _lastOpenError = _lastError;
    }
    return _open;
}

QString SecureStorage::fileNameForKey(const QString &key) const
{
    const QByteArray k = key.toUtf8();
    unsigned char h[16];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char *>(k.constData()), size_t(k.size()), _nameKey,
                       sizeof _nameKey);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(h), sizeof h).toHex()) + QLatin1String(kSuffix);
}

SecureStorage::FileRead SecureStorage::_openFile(const QString &path)
{
    FileRead out;
    Opened opened = openSealed(path, _encKey);
    switch (opened.status) {
    case Opened::Status::ReadFailed:
        // Could not be read now: the file stays as it is for the next try.
        out.status = StoreRead::Status::Failed;
        _fail(QStringLiteral("cannot read ") + QFileInfo(path).fileName() + QStringLiteral(": ") + opened.why);
        qWarning().noquote() << "[SecureStorage]" << _lastError;
        return out;
    case Opened::Status::Damaged:
        _setAside(path, qPrintable(opened.why));
        return out;
    case Opened::Status::Found:
        break;
    }
    out.status = StoreRead::Status::Found;
    out.key = std::move(opened.key);
    out.value = std::move(opened.value);
    return out;
}

StoreRead SecureStorage::readChecked(const QString &key)
{
    if (!_ensureOpen())
        return {StoreRead::Status::Failed, {}};
    const QString path = QDir(_folder).filePath(fileNameForKey(key));
    QString why;
    switch (presenceOf(path, &why)) {
    case Presence::Absent:
        return {};
    case Presence::Unknown:
        _fail(QStringLiteral("cannot look for a value: ") + why);
        qWarning().noquote() << "[SecureStorage]" << _lastError;
        return {StoreRead::Status::Failed, {}};
    case Presence::Present:
        break;
    }
    FileRead entry = _openFile(path);
    if (entry.status != StoreRead::Status::Found)
        return {entry.status, {}};
    if (entry.key != key) {
        _setAside(path, "value file belongs to another key");
        return {};
    }
    return {StoreRead::Status::Found, std::move(entry.value)};
}

std::optional<QString> SecureStorage::read(const QString &key)
{
    StoreRead r = readChecked(key);
    if (!r.found())
        return std::nullopt;
    return std::move(r.value);
}

QByteArray SecureStorage::_seal(const QString &key, const QString &value) { return sealWith(_encKey, key, value); }

bool SecureStorage::write(const QString &key, const QString &value)
{
    if (!_ensureOpen())
        return false;
    const QByteArray out = _seal(key, value);
    const QString error = writeDurably(QDir(_folder).filePath(fileNameForKey(key)), out);
    if (!error.isEmpty()) {
        // The key's name stays out of the log: it is part of what the store hides.
        _fail(QStringLiteral("write failed (%1 bytes): ").arg(out.size()) + error);
        qWarning().noquote() << "[SecureStorage]" << _lastError << "- the previous value is kept";
        return false;
    }
    _changed(key);
    return true;
}

bool SecureStorage::writeGroup(const Change &steps)
{
    if (!_ensureOpen())
        return false;
    QDir dir(_folder);
    QStringList journal;
    QStringList staged;
    const auto unstage = [&] {
        for (const QString &name : std::as_const(staged))
            QFile::remove(dir.filePath(name) + QLatin1String(kPendingSuffix));
    };
    for (const auto &[key, value] : steps) {
        const QString name = fileNameForKey(key);
        if (!value) {
            journal << QStringLiteral("R ") + name;
            continue;
        }
        const QByteArray sealed = _seal(key, *value);
        const QString error = stageDurably(dir.filePath(name), sealed);
        if (!error.isEmpty()) {
            unstage();
            _fail(QStringLiteral("group write failed (%1 bytes): ").arg(sealed.size()) + error);
            qWarning().noquote() << "[SecureStorage]" << _lastError << "- every previous value is kept";
            return false;
        }
        staged << name;
        journal << QStringLiteral("W ") + name;
    }
    // From here on the change holds: what the journal names is on disk.
    const QString error = writeDurably(dir.filePath(kGroupJournal), journal.join(QLatin1Char('\n')).toLatin1());
    if (!error.isEmpty()) {
        unstage();
        _fail(QStringLiteral("group journal failed: ") + error);
        qWarning().noquote() << "[SecureStorage]" << _lastError << "- every previous value is kept";
        return false;
    }
    if (!_finishGroup()) {
        // Staged and journalled: the next open finishes it before any read.
        _open = false;
        qWarning().noquote() << "[SecureStorage]" << _lastError << "- finished at the next call";
    }
    ++_groupSerial;
    for (const auto &step : steps)
        _changed(step.first);
    return true;
}

struct SecureStorage::PendingGroup
{
    quint64 id = 0;
    QSet<QString> changedSince; // keys changed after the group was called
    bool clearedSince = false; // removeAll after the group was called
    // Finished once the group has landed or failed: the next group waits
    // for it, so that groups land in the order they were called.
    QPromise<void> landed;
};

void SecureStorage::_changed(const QString &key)
{
    ++_changeSerial;
    for (const auto &group : std::as_const(_pendingGroups))
        group->changedSince.insert(key);
}

void SecureStorage::_changedAll()
{
    ++_changeSerial;
    ++_groupSerial;
    for (const auto &group : std::as_const(_pendingGroups))
        group->clearedSince = true;
}

namespace {
// What a pool task made of a group's values: each written whole and synced
// under a staging name of its own (never the pending name a synchronous
// write of the same key uses), or why not (none is left then).
struct StagedGroup
{
    QString error;
    qint64 failedBytes = 0;
    QStringList staged; // one per step; empty for a removal
};

StagedGroup stageGroup(const QString &folder, quint64 id, const std::shared_ptr<KeyCopy> &key,
                       const KeyValueStore::Change &steps)
{
    StagedGroup out;
    QDir dir(folder);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const auto &[name, value] = steps[i];
        if (!value) {
            out.staged << QString();
            continue;
        }
        // Ends in the pending suffix, so that an open after a crash clears
        // it away like any other unfinished write.
        const QString path = dir.filePath(QStringLiteral("group-%1-%2%3%4").arg(id).arg(i).arg(QLatin1String(kSuffix),
                                                                                              QLatin1String(kPendingSuffix)));
        const QByteArray sealed = sealWith(key->bytes, name, *value);
        if (QString error = stageTo(path, sealed); !error.isEmpty()) {
            for (const QString &done : std::as_const(out.staged))
                if (!done.isEmpty())
                    QFile::remove(done);
            out.staged.clear();
            out.error = error;
            out.failedBytes = sealed.size();
            return out;
        }
        out.staged << path;
    }
    return out;
}

template <typename F>
QFuture<std::invoke_result_t<F>> runInPool(F fn)
{
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, fn = std::move(fn)]() mutable {
        promise->addResult(fn());
        promise->finish();
    });
    return future;
}
} // namespace

QCoro::Task<bool> SecureStorage::writeGroupAsync(Change steps)
{
    if (!_ensureOpen())
        co_return false;
    const std::weak_ptr<int> alive = _alive;
    auto group = std::make_shared<PendingGroup>();
    group->id = ++_nextGroupId;
    group->landed.start();
    std::optional<QFuture<void>> previous;
    if (!_pendingGroups.isEmpty())
        previous = _pendingGroups.last()->landed.future();
    _pendingGroups.append(group);

    QStringList names;
    for (const auto &step : std::as_const(steps))
        names << fileNameForKey(step.first);
    auto staging = runInPool([folder = _folder, id = group->id, key = std::make_shared<KeyCopy>(_encKey), steps] {
        return stageGroup(folder, id, key, steps);
    });
    const StagedGroup staged = co_await staging;
    if (previous)
        co_await *previous;
    const auto unstage = [&] {
        for (const QString &path : staged.staged)
            if (!path.isEmpty())
                QFile::remove(path);
    };
    if (alive.expired()) {
        unstage(); // cleared at the next open anyway
        group->landed.finish();
        co_return false;
    }
    _pendingGroups.removeOne(group);
    const auto done = qScopeGuard([&] { group->landed.finish(); });

    if (!staged.error.isEmpty()) {
        _fail(QStringLiteral("group write failed (%1 bytes): ").arg(staged.failedBytes) + staged.error);
        qWarning().noquote() << "[SecureStorage]" << _lastError << "- every previous value is kept";
        co_return false;
    }
    // A removeAll since the call leaves nothing for the group to change; a key
    // changed since keeps its later value.
    QSet<QString> skip = group->changedSince;
    if (group->clearedSince)
        for (const auto &step : std::as_const(steps))
            skip.insert(step.first);
    // A group whose journal could not be finished earlier is finished first
    // (the open does that), before a new journal takes its file's place.
    if (!_ensureOpen()) {
        unstage();
        co_return false;
    }
    co_return _commitStaged(steps, names, staged.staged, skip);
}

bool SecureStorage::_commitStaged(const Change &steps, const QStringList &names, const QStringList &staged,
                                  const QSet<QString> &skip)
{
    QDir dir(_folder);
    QStringList journal;
    QStringList placed; // pending files this group holds
    const auto unstage = [&] {
        for (const QString &path : staged)
            if (!path.isEmpty())
                QFile::remove(path);
        for (const QString &name : std::as_const(placed))
            QFile::remove(dir.filePath(name) + QLatin1String(kPendingSuffix));
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (skip.contains(steps[i].first)) {
            if (!staged[i].isEmpty())
                QFile::remove(staged[i]);
            continue;
        }
        if (!steps[i].second) {
            journal << QStringLiteral("R ") + names[i];
            continue;
        }
        // The staged file becomes the key's pending file, as a synchronous
        // group would have left it: from here on the journal is the same.
        const QString pending = dir.filePath(names[i]) + QLatin1String(kPendingSuffix);
        if (::rename(QFile::encodeName(staged[i]).constData(), QFile::encodeName(pending).constData()) != 0) {
            const QString why = errnoText(errno);
            unstage();
            _fail(QStringLiteral("group write failed: staged value lost: ") + why);
            qWarning().noquote() << "[SecureStorage]" << _lastError << "- every previous value is kept";
            return false;
        }
        placed << names[i];
        journal << QStringLiteral("W ") + names[i];
    }
    if (journal.isEmpty())
        return true; // every key was changed again since the call
    const QString error = writeDurably(dir.filePath(kGroupJournal), journal.join(QLatin1Char('\n')).toLatin1());
    if (!error.isEmpty()) {
        unstage();
        _fail(QStringLiteral("group journal failed: ") + error);
        qWarning().noquote() << "[SecureStorage]" << _lastError << "- every previous value is kept";
        return false;
    }
    if (!_finishGroup()) {
        _open = false;
        qWarning().noquote() << "[SecureStorage]" << _lastError << "- finished at the next call";
    }
    // Every group still pending was called after this one: its keys are
    // not marked as changed since, or a later group would skip them.
    ++_groupSerial;
    ++_changeSerial;
    return true;
}

namespace {
struct ReadResult
{
    enum class Status { Absent, Unknown, Opened };
    Status status = Status::Absent;
    QString path;
    QString why; // Unknown
    Opened opened;
};

QList<ReadResult> readFiles(const QStringList &paths, const std::shared_ptr<KeyCopy> &key)
{
    QList<ReadResult> out;
    for (const QString &path : paths) {
        ReadResult r;
        r.path = path;
        switch (presenceOf(path, &r.why)) {
        case Presence::Absent:
            break;
        case Presence::Unknown:
            r.status = ReadResult::Status::Unknown;
            break;
        case Presence::Present:
            r.status = ReadResult::Status::Opened;
            r.opened = openSealed(path, key->bytes);
            break;
        }
        out << std::move(r);
    }
    return out;
}
} // namespace

QCoro::Task<QMap<QString, QString>> SecureStorage::readManyAsync(QStringList keys)
{
    QMap<QString, QString> out;
    const std::weak_ptr<int> alive = _alive;
    // A read that spans a group landing could take some values from before
    // it and some from after: it is read again, and at last on this thread.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!_ensureOpen())
            co_return out;
        QStringList paths;
        for (const QString &key : std::as_const(keys))
            paths << QDir(_folder).filePath(fileNameForKey(key));
        const quint64 groups = _groupSerial;
        const quint64 changes = _changeSerial;
        auto reading = runInPool([paths, key = std::make_shared<KeyCopy>(_encKey)] { return readFiles(paths, key); });
        QList<ReadResult> results = co_await reading;
        if (alive.expired())
            co_return {};
        if (_groupSerial != groups)
            continue;
        // A file found damaged is set aside only when nothing changed while it
        // was read: it may have been replaced by a good value meanwhile.
        const bool unchanged = _changeSerial == changes;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            ReadResult &r = results[i];
            if (r.status == ReadResult::Status::Absent)
                continue;
            if (r.status == ReadResult::Status::Unknown) {
                _fail(QStringLiteral("cannot look for a value: ") + r.why);
                qWarning().noquote() << "[SecureStorage]" << _lastError;
                continue;
            }
            switch (r.opened.status) {
            case Opened::Status::ReadFailed:
                _fail(QStringLiteral("cannot read ") + QFileInfo(r.path).fileName() + QStringLiteral(": ") + r.opened.why);
                qWarning().noquote() << "[SecureStorage]" << _lastError;
                break;
            case Opened::Status::Damaged:
                if (unchanged)
                    _setAside(r.path, qPrintable(r.opened.why));
                break;
            case Opened::Status::Found:
                if (r.opened.key == keys[i])
                    out.insert(keys[i], std::move(r.opened.value));
                else if (unchanged)
                    _setAside(r.path, "value file belongs to another key");
                break;
            }
        }
        co_return out;
    }
    co_return readMany(keys);
}

bool SecureStorage::_finishGroup()
{
    QDir dir(_folder);
    const QString journalPath = dir.filePath(kGroupJournal);
    QString why;
    switch (presenceOf(journalPath, &why)) {
    case Presence::Absent:
        return true;
    case Presence::Unknown:
        _fail(QStringLiteral("cannot look for the group journal: ") + why);
        return false;
    case Presence::Present:
        break;
    }
    const std::optional<QByteArray> text = readWhole(journalPath, &why);
    if (!text) {
        _fail(QStringLiteral("cannot read the group journal: ") + why);
        return false;
    }
    static const QRegularExpression step(QStringLiteral("^([WR]) ([0-9a-f]{32}\\.kv)$"));
    for (const QByteArray &line : text->split('\n')) {
        const QRegularExpressionMatch m = step.match(QString::fromLatin1(line));
        if (!m.hasMatch())
            continue; // not a line this store writes
        const QString path = dir.filePath(m.captured(2));
        if (m.captured(1) == u"W") {
            // Already renamed when its pending file is gone.
            if (presenceOf(path + QLatin1String(kPendingSuffix), &why) != Presence::Present)
                continue;
            if (const QString error = placeStaged(path); !error.isEmpty()) {
                _fail(QStringLiteral("cannot finish a group change: ") + error);
                return false;
            }
        } else if (!QFile::remove(path) && presenceOf(path, &why) != Presence::Absent) {
            _fail(QStringLiteral("cannot finish a group change: remove failed"));
            return false;
        }
    }
    if (const QString error = syncFolder(_folder); !error.isEmpty()) {
        _fail(QStringLiteral("cannot finish a group change: ") + error);
        return false;
    }
    if (!QFile::remove(journalPath)) {
        _fail(QStringLiteral("cannot remove the group journal"));
        return false;
    }
    syncFolder(_folder);
    return true;
}

bool SecureStorage::remove(const QString &key)
{
    if (!_ensureOpen())
        return false;
    const QString path = QDir(_folder).filePath(fileNameForKey(key));
    QFile f(path);
    QString why;
    if (f.remove() || presenceOf(path, &why) == Presence::Absent) {
        _changed(key);
        return true;
    }
    _fail(QStringLiteral("remove failed: ") + f.errorString());
    qWarning().noquote() << "[SecureStorage]" << _lastError;
    return false;
}

QMap<QString, QString> SecureStorage::readAll()
{
    QMap<QString, QString> all;
    if (!_ensureOpen())
        return all;
    QDir dir(_folder);
    const auto files = dir.entryList({QStringLiteral("*") + kSuffix}, QDir::Files);
    for (const QString &name : files) {
        FileRead entry = _openFile(dir.filePath(name));
        if (entry.status == StoreRead::Status::Found && fileNameForKey(entry.key) == name)
            all.insert(entry.key, entry.value);
    }
    return all;
}

bool SecureStorage::removeAll()
{
    if (!_ensureOpen())
        return false;
    QDir dir(_folder);
    _changedAll();
    bool ok = true;
    const QStringList patterns{QStringLiteral("*") + kSuffix, QStringLiteral("*") + kSuffix + kPendingSuffix, kGroupJournal};
    for (const QString &name : dir.entryList(patterns, QDir::Files))
        ok = QFile::remove(dir.filePath(name)) && ok;
    return ok;
}

QCoro::Task<QMap<QString, QString>> KeyValueStore::readManyAsync(QStringList keys) { co_return readMany(keys); }

QCoro::Task<bool> KeyValueStore::writeGroupAsync(Change steps) { co_return writeGroup(steps); }

QMap<QString, QString> KeyValueStore::readMany(const QStringList &keys)
{
    QMap<QString, QString> out;
    for (const QString &key : keys)
        if (auto v = read(key))
            out.insert(key, std::move(*v));
    return out;
}

bool KeyValueStore::writeGroup(const Change &steps)
{
    Change before;
    const auto undo = [&] {
        for (auto it = before.crbegin(); it != before.crend(); ++it)
            it->second ? write(it->first, *it->second) : remove(it->first);
    };
    for (const auto &[key, value] : steps) {
        // An old value that cannot be read could not be put back.
        StoreRead old = readChecked(key);
        if (old.failed()) {
            undo();
            return false;
        }
        before.append({key, old.found() ? std::optional<QString>(std::move(old.value)) : std::nullopt});
        if (!(value ? write(key, *value) : remove(key))) {
            undo();
            return false;
        }
    }
    return true;
}

std::optional<QString> MemoryStore::read(const QString &key)
{
    if (failReads)
        return std::nullopt;
    auto it = values.constFind(key);
    if (it == values.constEnd())
        return std::nullopt;
    return *it;
}

StoreRead MemoryStore::readChecked(const QString &key)
{
    if (failReads)
        return {StoreRead::Status::Failed, {}};
    auto v = read(key);
    return v ? StoreRead{StoreRead::Status::Found, std::move(*v)} : StoreRead{};
}

bool MemoryStore::write(const QString &key, const QString &value)
{
    if (failWrites)
        return false;
    ++writeCount;
    values.insert(key, value);
    return true;
}

bool MemoryStore::remove(const QString &key)
{
    if (failRemoves)
        return false;
    values.remove(key);
    return true;
}

bool MemoryStore::removeAll()
{
    if (failRemoves)
        return false;
    values.clear();
    return true;
}

namespace Storage {
namespace {
KeyValueStore *g_override = nullptr;
}
KeyValueStore &store()
{
    if (g_override)
        return *g_override;
    static SecureStorage defaultStore(SecureStorage::defaultFolder());
    return defaultStore;
}
void setStore(KeyValueStore *s) { g_override = s; }
} // namespace Storage
