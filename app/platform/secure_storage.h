#pragma once
// The kiosk's secure key-value store: flat string keys to string values, per
// user, encrypted at rest.
//
// Layout: one file per key in the store's folder, named by a keyed hash of the
// key (so key names are not readable either) and sealed with libsodium's
// secretbox. A write replaces one file, so the heartbeat's frequent small
// writes never cost a rewrite of the megabytes of catalogue kept beside them.
// A write reports success only once the whole value is on disk: it goes to a
// temporary file beside the old one, is synced and its size checked, and only
// then renamed over the old file. A full disk, a read-only folder or a short
// write is a failed write that leaves the old value readable, and a crash at
// any moment leaves the old or the new value.
//
// Several keys can be changed as one (writeGroup): every new value is first
// written whole beside its old file, then a journal naming them is made
// durable, and only then are they renamed into place. A failure before the
// journal leaves every old value; a crash after it is finished at the next
// open. So a catalogue refresh or a setup save is all there or not at all.
//
// The master key lives in "master.key" (protected with DPAPI on Windows, a
// 0600 file elsewhere). It is replaced only when that file was read whole and
// does not hold a key; when it cannot be opened or read (too many open files,
// a lock, a permission) the store fails every call and touches nothing, so
// that a later start finds every value where it was.
//
// The calls are synchronous: they touch one local file and never wait on the
// network, so screens and services call them directly on the UI thread. Two
// have asynchronous forms for values of megabytes (the catalogue), whose
// sealing, opening and writing out would hold the UI thread for seconds:
// readManyAsync and writeGroupAsync do that work on Qt's thread pool and keep
// on the UI thread only what must be ordered with the other store changes
// (the journal, the renames, the bookkeeping of failures).
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// A read that tells an absent key from a store that could not be read. A
// caller that reads a value, changes it and writes it back must not take a
// failed read for an empty value.
struct StoreRead
{
    enum class Status { Found, Absent, Failed };
    Status status = Status::Absent;
    QString value; // when Found

    bool found() const { return status == Status::Found; }
    bool failed() const { return status == Status::Failed; }
};

class KeyValueStore
{
public:
    virtual ~KeyValueStore() = default;
    // The value, or nullopt when absent or unreadable (see readChecked).
    virtual std::optional<QString> read(const QString &key) = 0;
    virtual StoreRead readChecked(const QString &key)
    {
        auto v = read(key);
        return v ? StoreRead{StoreRead::Status::Found, std::move(*v)} : StoreRead{};
    }
    // false when the value could not be made durable.
    virtual bool write(const QString &key, const QString &value) = 0;
    virtual bool remove(const QString &key) = 0;
    virtual QMap<QString, QString> readAll() = 0;
    virtual bool removeAll() = 0;

    // The stored values of these keys only (absent and unreadable ones left
    // out): a screen that needs three keys does not open every value.
    virtual QMap<QString, QString> readMany(const QStringList &keys);

    // One change of several keys, in order: a value is written, nullopt
    // removes the key. Either every step holds or none does (false). This
    // default writes step by step and puts the old values back when a step
    // fails; a key whose old value cannot be read is never written over.
    using Change = QList<QPair<QString, std::optional<QString>>>;
    virtual bool writeGroup(const Change &steps);

    // The same as readMany and writeGroup, with the heavy work off the UI
    // thread where the store can do that (these defaults just call them).
    //
    // The order of changes: an asynchronous group takes its place among the
    // store's changes when it is called, not when its work is done. A later
    // write, removal or group of one of its keys (synchronous or not) is
    // never overwritten by it, asynchronous groups land in the order they
    // were called, and the group stays all or nothing for the keys it still
    // changes. Until its task finishes, reads see the old values.
    virtual QCoro::Task<QMap<QString, QString>> readManyAsync(QStringList keys);
    virtual QCoro::Task<bool> writeGroupAsync(Change steps);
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
    StoreRead readChecked(const QString &key) override;
    bool write(const QString &key, const QString &value) override;
    bool remove(const QString &key) override;
    QMap<QString, QString> readAll() override;
    bool removeAll() override;
    bool writeGroup(const Change &steps) override;
    QCoro::Task<QMap<QString, QString>> readManyAsync(QStringList keys) override;
    QCoro::Task<bool> writeGroupAsync(Change steps) override;

    QString folder() const { return _folder; }
    QString fileNameForKey(const QString &key) const;
    // Why the last failed call failed (kept until the next failure).
    QString lastError() const { return _lastError; }

    // Whether writes are synced to the disk before they count as done. Always
    // on in the kiosk; the store benchmark turns it off to show what the sync
    // costs.
    static void setSyncWrites(bool on);

private:
    bool _ensureOpen();
    bool _loadOrCreateMasterKey();
    QByteArray _seal(const QString &key, const QString &value);
    // Bookkeeping of the asynchronous groups not yet landed: each learns
    // which of its keys were changed after it was called.
    struct PendingGroup;
    void _changed(const QString &key);
    void _changedAll();
    bool _commitStaged(const Change &steps, const QStringList &names, const QStringList &staged,
                       const QSet<QString> &skip);
    // Carries out the journal of a group change left by an earlier call or
    // a crash; false when it could not be finished.
    bool _finishGroup();
    void _setAside(const QString &path, const char *why);
    void _fail(const QString &why);
    struct FileRead
    {
        StoreRead::Status status = StoreRead::Status::Absent;
        QString key, value;
    };
    FileRead _openFile(const QString &path);

    QString _folder;
    QList<std::shared_ptr<PendingGroup>> _pendingGroups; // in call order
    quint64 _groupSerial = 0; // counts landed groups (a read across one retries)
    quint64 _changeSerial = 0; // counts every change
    quint64 _nextGroupId = 0;
    // Gone with the store: a task resumed after the store was destroyed
    // touches nothing.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    QString _lastError;
    QString _lastOpenError; // logged once until it changes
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

    StoreRead readChecked(const QString &key) override;

    QMap<QString, QString> values;
    bool failReads = false; // every read fails (not the same as absent)
    bool failWrites = false;
    bool failRemoves = false;
    int writeCount = 0;
};

// The process's store. Tests swap it with setStore.
namespace Storage {
KeyValueStore &store();
void setStore(KeyValueStore *store); // not owned; nullptr restores the default
inline std::optional<QString> read(const QString &key) { return store().read(key); }
inline StoreRead readChecked(const QString &key) { return store().readChecked(key); }
inline QString readOr(const QString &key, const QString &fallback = {}) { return store().read(key).value_or(fallback); }
inline bool write(const QString &key, const QString &value) { return store().write(key, value); }
inline bool remove(const QString &key) { return store().remove(key); }
} // namespace Storage
