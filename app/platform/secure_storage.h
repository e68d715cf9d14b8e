#pragma once
// The kiosk's secure key-value store: flat string keys to string values, per
// user, encrypted at rest.
//
// Layout: one file per key in the store's folder, named by a keyed hash of the
// key (so key names are not readable either) and sealed with libsodium's
// secretbox. A write replaces one small file atomically (QSaveFile), so the
// heartbeat's frequent small writes never cost a rewrite of the megabytes of
// catalogue kept beside them, and a crash mid-write leaves the old or the new
// value. The master key lives in "master.key" (protected with DPAPI on
// Windows, a 0600 file elsewhere).
//
// The calls are synchronous: they touch one local file and never wait on the
// network, so screens and services call them directly on the UI thread.
#include <QMap>
#include <QString>
#include <optional>

class KeyValueStore
{
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<QString> read(const QString &key) = 0;
    // false when the value could not be made durable.
    virtual bool write(const QString &key, const QString &value) = 0;
    virtual bool remove(const QString &key) = 0;
    virtual QMap<QString, QString> readAll() = 0;
    virtual bool removeAll() = 0;
};

class SecureStorage final : public KeyValueStore
{
public:
    explicit SecureStorage(const QString &folder);
    ~SecureStorage() override;

    // ORVANTA_STORE_DIR when set (tests, the simulator), else the per-user
    // application-data folder.
    static QString defaultFolder();

    std::optional<QString> read(const QString &key) override;
    bool write(const QString &key, const QString &value) override;
    bool remove(const QString &key) override;
    QMap<QString, QString> readAll() override;
    bool removeAll() override;

    QString folder() const { return _folder; }
    QString fileNameForKey(const QString &key) const;

private:
    bool _ensureOpen();
    bool _loadOrCreateMasterKey();
    void _setAside(const QString &path, const char *why);
    std::optional<std::pair<QString, QString>> _openFile(const QString &path);

    QString _folder;
    bool _open = false;
    unsigned char _encKey[32] = {};
    unsigned char _nameKey[32] = {};
};

// In-memory store for tests; can be told to fail writes.
class MemoryStore final : public KeyValueStore
{
public:
    std::optional<QString> read(const QString &key) override;
    bool write(const QString &key, const QString &value) override;
    bool remove(const QString &key) override;
    QMap<QString, QString> readAll() override { return values; }
    bool removeAll() override;

    QMap<QString, QString> values;
    bool failWrites = false;
    bool failRemoves = false;
    int writeCount = 0;
};

// The process's store. Tests swap it with setStore.
namespace Storage {
KeyValueStore &store();
void setStore(KeyValueStore *store); // not owned; nullptr restores the default
inline std::optional<QString> read(const QString &key) { return store().read(key); }
inline QString readOr(const QString &key, const QString &fallback = {}) { return store().read(key).value_or(fallback); }
inline bool write(const QString &key, const QString &value) { return store().write(key, value); }
inline bool remove(const QString &key) { return store().remove(key); }
} // namespace Storage
