#pragma once
// A real small file system for a test: a tmpfs of a given size, mounted on a
// temporary folder in a mount namespace of the process's own (so that none
// outlives it, even when it crashes). Needs the right to mount (root, as in
// CI); without it, why() says why and the test skips.
//
// Call SmallDisk::privateMounts() before the process starts any thread
// (initTestCase): threads made later share the namespace, threads made
// earlier would not see the mount.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes)
    {
        _why = privateMounts();
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (_why.isEmpty() && !_dir.isValid())
            _why = QStringLiteral("no temporary folder");
        if (_why.isEmpty()
            && ::mount("tmpfs", QFile::encodeName(_dir.path()).constData(), "tmpfs", 0, options.constData()) != 0)
            _why = QStringLiteral("mount: ") + QString::fromLocal8Bit(std::strerror(errno));
        _mounted = _why.isEmpty();
    }
    ~SmallDisk()
    {
        if (_mounted)
            ::umount2(QFile::encodeName(_dir.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return _mounted; }
    QString why() const { return _why; }
    QString path() const { return _dir.path(); }
    QString folder(const QString &name) const
    {
        QDir(_dir.path()).mkpath(name);
        return QDir(_dir.path()).filePath(name);
    }

    // Fills the disk with one file until only `room` bytes are left free.
    bool leaveRoom(qint64 room)
    {
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size() && filler.flush()) { }
        filler.close();
        const qint64 size = QFileInfo(fillerPath()).size();
        return size > 0 && QFile::resize(fillerPath(), qMax<qint64>(0, size - room));
    }
    void release() { QFile::remove(fillerPath()); }

    // Moves the process into a mount namespace of its own, once; an empty
    // text when that worked, else why not.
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
    QString _why;
    bool _mounted = false;
};
