#pragma once
// A small file system that a test can fill up: a tmpfs of its own where the
// process may mount one (root, as in CI), else the ordinary disk under a
// file-size limit (writes then fail with EFBIG instead of ENOSPC).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace SmallDiskTest {

// A small file system that the test can fill up and make read-only. A tmpfs
// of its own where the process may mount one (root, as in CI); otherwise the
// store's folder on the ordinary disk under a file-size limit, which fails
// writes the way a full disk does (EFBIG instead of ENOSPC).
class SmallDisk
{
public:
    enum class Kind { Tmpfs, FileSizeLimit };

    explicit SmallDisk(qint64 bytes) : _bytes(bytes)
    {
        const QString whyNoPrivateMounts = privateMounts();
        const QByteArray path = QFile::encodeName(_dir.path());
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        _whyNoMount = whyNoPrivateMounts;
        if (_whyNoMount.isEmpty() && ::mount("tmpfs", path.constData(), "tmpfs", 0, options.constData()) != 0)
            _whyNoMount = QStringLiteral("mount: ") + QString::fromLocal8Bit(std::strerror(errno));
        if (_whyNoMount.isEmpty()) {
            _kind = Kind::Tmpfs;
            _mounted = true;
        } else {
            _kind = Kind::FileSizeLimit;
            ::getrlimit(RLIMIT_FSIZE, &_savedLimit);
            // Past the limit a write fails with EFBIG instead of killing us.
            _savedXfsz = std::signal(SIGXFSZ, SIG_IGN);
        }
    }
    ~SmallDisk()
    {
        release();
        if (_mounted)
            ::umount2(QFile::encodeName(_dir.path()).constData(), MNT_DETACH);
        if (_kind == Kind::FileSizeLimit)
            std::signal(SIGXFSZ, _savedXfsz);
    }

    Kind kind() const { return _kind; }
    // A real tmpfs of its own (free space and "no space left" as on a full
    // disk); otherwise why() says why not.
    bool mounted() const { return _mounted; }
    QString why() const { return _whyNoMount; }
    QString path() const { return _dir.path(); }
    // A folder of that name on the disk, made when missing.
    QString folder(const QString &name) const
    {
        QDir(_dir.path()).mkpath(name);
        return QDir(_dir.path()).filePath(name);
    }
    QString description() const
    {
        return _kind == Kind::Tmpfs ? QStringLiteral("tmpfs of %1 KB").arg(_bytes / 1024)
                                    : QStringLiteral("file-size limit (no tmpfs: %1)").arg(_whyNoMount);
    }

    // Leaves about `room` bytes for new data: nothing bigger fits any more.
    bool leaveRoom(qint64 room)
    {
        release();
        if (_kind == Kind::FileSizeLimit) {
            rlimit l = _savedLimit;
            l.rlim_cur = rlim_t(room);
            return ::setrlimit(RLIMIT_FSIZE, &l) == 0;
        }
        // Fill with one file up to the last byte, then give back `room`.
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        const qint64 size = QFileInfo(fillerPath()).size();
        return size > 0 && QFile::resize(fillerPath(), qMax<qint64>(0, size - room));
    }
    bool fill() { return leaveRoom(0); }
    void release()
    {
        QFile::remove(fillerPath());
        if (_kind == Kind::FileSizeLimit)
            ::setrlimit(RLIMIT_FSIZE, &_savedLimit);
    }

    // Read-only and back. Only a mount can do that to root.
    bool canBeReadOnly() const { return _mounted || ::geteuid() != 0; }
    bool setReadOnly(bool on, const QString &folder)
    {
        if (_mounted)
            return ::mount(nullptr, QFile::encodeName(_dir.path()).constData(), nullptr,
                           MS_REMOUNT | (on ? MS_RDONLY : 0), nullptr) == 0;
        return QFile::setPermissions(folder, on ? QFile::ReadOwner | QFile::ExeOwner
                                                : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Mounts made by this process stay in a mount namespace of its own, so that
    // none outlives it even when it crashes. Done once; an empty text when
    // done, else why not. A test whose process starts threads calls it first
    // (initTestCase): threads made before it would not see the mounts.
    // ORVANTA_TEST_NO_MOUNT tries the fall-back on a machine that can mount.
    static QString privateMounts()
    {
        static const QString why = [] {
            if (qEnvironmentVariableIsSet("ORVANTA_TEST_NO_MOUNT"))
                return QStringLiteral("ORVANTA_TEST_NO_MOUNT is set");
            if (::unshare(CLONE_NEWNS) != 0)
                return QStringLiteral("unshare: ") + QString::fromLocal8Bit(std::strerror(errno));
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return QStringLiteral("private mounts: ") + QString::fromLocal8Bit(std::strerror(errno));
            return QString();
        }();
        return why;
    }

private:
    QString fillerPath() const { return QDir(_dir.path()).filePath(QStringLiteral("filler")); }

    QTemporaryDir _dir;
    qint64 _bytes;
    Kind _kind = Kind::FileSizeLimit;
    bool _mounted = false;
    QString _whyNoMount;
    rlimit _savedLimit{};
    void (*_savedXfsz)(int) = SIG_DFL;
};

} // namespace SmallDiskTest
