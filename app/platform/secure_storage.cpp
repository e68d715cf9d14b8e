#include "secure_storage.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>
#include <sodium.h>

#include <memory>

#ifdef _WIN32
#include <windows.h>
#include <dpapi.h>
#endif

namespace {
constexpr char kMagic[4] = {'O', 'K', 'V', '1'};
constexpr auto kSuffix = ".kv";
const QString kMasterKeyFile = QStringLiteral("master.key");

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

bool writeAtomically(const QString &path, const QByteArray &bytes, QFileDevice::Permissions perms = {})
{
    QSaveFile f(path);
    f.setDirectWriteFallback(false);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (perms)
        f.setPermissions(perms);
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}
} // namespace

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

bool SecureStorage::_loadOrCreateMasterKey()
{
    QDir().mkpath(_folder);
    const QString keyPath = QDir(_folder).filePath(kMasterKeyFile);
    QByteArray raw;
    if (QFile::exists(keyPath)) {
        QFile f(keyPath);
        if (f.open(QIODevice::ReadOnly))
            raw = unprotectMasterKey(f.readAll());
        if (raw.size() != crypto_secretbox_KEYBYTES) {
            // Without its key the values cannot be read: set them all aside so
            // the kiosk starts with an empty store instead of refusing to start.
            _setAside(keyPath, "master key unreadable");
            const QString aside = QStringLiteral("set-aside-") + QString::number(QDateTime::currentMSecsSinceEpoch());
            QDir dir(_folder);
            dir.mkdir(aside);
            const auto files = dir.entryList({QStringLiteral("*") + kSuffix}, QDir::Files);
            for (const QString &name : files)
                QFile::rename(dir.filePath(name), dir.filePath(aside + QLatin1Char('/') + name));
            if (!files.isEmpty())
                qWarning().noquote() << "[SecureStorage]" << files.size() << "values set aside in" << aside;
            raw.clear();
        }
    }
    if (raw.isEmpty()) {
        raw.resize(crypto_secretbox_KEYBYTES);
        randombytes_buf(raw.data(), size_t(raw.size()));
        const QByteArray sealed = protectMasterKey(raw);
        if (sealed.isEmpty() || !writeAtomically(keyPath, sealed, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            qWarning() << "[SecureStorage] cannot create the master key in" << _folder;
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
    return true;
}

bool SecureStorage::_ensureOpen()
{
    if (_open)
        return true;
    if (sodium_init() < 0)
        return false;
    _open = _loadOrCreateMasterKey();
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

std::optional<std::pair<QString, QString>> SecureStorage::_openFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = f.readAll();
    f.close();
    const qsizetype header = sizeof kMagic + crypto_secretbox_NONCEBYTES;
    if (data.size() < header + qsizetype(crypto_secretbox_MACBYTES) + 4 || memcmp(data.constData(), kMagic, 4) != 0) {
        _setAside(path, "value file damaged or foreign");
        return std::nullopt;
    }
    const auto *nonce = reinterpret_cast<const unsigned char *>(data.constData() + sizeof kMagic);
    const auto *box = reinterpret_cast<const unsigned char *>(data.constData() + header);
    const size_t boxLen = size_t(data.size() - header);
    QByteArray plain(qsizetype(boxLen - crypto_secretbox_MACBYTES), Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), box, boxLen, nonce, _encKey) != 0) {
        _setAside(path, "value file does not decrypt");
        return std::nullopt;
    }
    const quint32 keyLen = qFromBigEndian<quint32>(plain.constData());
    if (keyLen > quint32(plain.size() - 4)) {
        _setAside(path, "value file damaged");
        return std::nullopt;
    }
    QString key = QString::fromUtf8(plain.constData() + 4, qsizetype(keyLen));
    QString value = QString::fromUtf8(plain.constData() + 4 + keyLen, plain.size() - 4 - qsizetype(keyLen));
    sodium_memzero(plain.data(), size_t(plain.size()));
    return std::make_pair(std::move(key), std::move(value));
}

std::optional<QString> SecureStorage::read(const QString &key)
{
    if (!_ensureOpen())
        return std::nullopt;
    const QString path = QDir(_folder).filePath(fileNameForKey(key));
    if (!QFile::exists(path))
        return std::nullopt;
    auto entry = _openFile(path);
    if (!entry)
        return std::nullopt;
    if (entry->first != key) {
        _setAside(path, "value file belongs to another key");
        return std::nullopt;
    }
    return std::move(entry->second);
}

bool SecureStorage::write(const QString &key, const QString &value)
{
    if (!_ensureOpen())
        return false;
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
                          reinterpret_cast<const unsigned char *>(plain.constData()), size_t(plain.size()), nonce, _encKey);
    sodium_memzero(plain.data(), size_t(plain.size()));
    if (!writeAtomically(QDir(_folder).filePath(fileNameForKey(key)), out)) {
        qWarning() << "[SecureStorage] write failed for one key";
        return false;
    }
    return true;
}

bool SecureStorage::remove(const QString &key)
{
    if (!_ensureOpen())
        return false;
    const QString path = QDir(_folder).filePath(fileNameForKey(key));
    return !QFile::exists(path) || QFile::remove(path);
}

QMap<QString, QString> SecureStorage::readAll()
{
    QMap<QString, QString> all;
    if (!_ensureOpen())
        return all;
    QDir dir(_folder);
    const auto files = dir.entryList({QStringLiteral("*") + kSuffix}, QDir::Files);
    for (const QString &name : files) {
        auto entry = _openFile(dir.filePath(name));
        if (entry && fileNameForKey(entry->first) == name)
            all.insert(entry->first, entry->second);
    }
    return all;
}

bool SecureStorage::removeAll()
{
    if (!_ensureOpen())
        return false;
    QDir dir(_folder);
    bool ok = true;
    for (const QString &name : dir.entryList({QStringLiteral("*") + kSuffix}, QDir::Files))
        ok = QFile::remove(dir.filePath(name)) && ok;
    return ok;
}

std::optional<QString> MemoryStore::read(const QString &key)
{
    auto it = values.constFind(key);
    if (it == values.constEnd())
        return std::nullopt;
    return *it;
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
