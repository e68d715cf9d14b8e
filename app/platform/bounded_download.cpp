#include "bounded_download.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTimer>

namespace {
// What the network layer may hold for us between two reads: the body goes
// to disk as it comes, never gathered in memory.
constexpr qint64 kReadBuffer = 512 * 1024;
// How often the free space is asked again while a body is written (others
// write to the same disk meanwhile).
constexpr qint64 kRecheckEvery = 256 * 1024;

bool isPlainEncoding(const QByteArray &encoding)
{
    const QByteArray e = encoding.trimmed().toLower();
    return e.isEmpty() || e == "identity";
}

// The nearest folder of path that exists, for asking about its disk.
QString existingFolder(const QString &path)
{
    QFileInfo info(path);
    QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder)
            break;
        folder = up;
    }
    return folder;
}
} // namespace

QString DownloadResult::describe() const
{
    switch (outcome) {
    case Outcome::Complete:
        return QStringLiteral("complete (%1 bytes)").arg(bytes);
    case Outcome::HttpStatus:
        return QStringLiteral("status %1").arg(status);
    case Outcome::TooLarge:
    case Outcome::TimedOut:
    case Outcome::Stalled:
    case Outcome::NoRoom:
    case Outcome::WriteFailed:
    case Outcome::Incomplete:
    case Outcome::BadEncoding:
    case Outcome::Network:
    case Outcome::BadUrl:
        break;
    }
    return error.isEmpty() ? QStringLiteral("download failed") : error;
}

namespace BoundedDownload {

qint64 freeBytes(const QString &path)
{
    const QStorageInfo disk(existingFolder(path));
    if (!disk.isValid() || !disk.isReady())
        return -1;
    return disk.bytesAvailable();
}

bool roomFor(const QString &path, qint64 bytes, qint64 reserve)
{
    const qint64 free = freeBytes(path);
    // A disk whose space cannot be told is not refused here: its writes
    // still fail on their own when it is full.
    return free < 0 || free - bytes >= reserve;
}

QCoro::Task<DownloadResult> toFile(
    QUrl url, QString path, DownloadLimits limits, qint64 expectedBytes, QNetworkAccessManager *shared)
{
    using Outcome = DownloadResult::Outcome;
    DownloadResult out;
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        out.outcome = Outcome::BadUrl;
        out.error = QStringLiteral("invalid address");
        co_return out;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        out.outcome = Outcome::WriteFailed;
        out.error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        co_return out;
    }
    QStorageInfo disk(QFileInfo(path).absolutePath());
    qint64 sinceRecheck = kRecheckEvery; // ask before the first write

    QNetworkAccessManager *manager = shared ? shared : new QNetworkAccessManager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The plain body only: its length is then what the server announces and
    // what reaches the disk, and no decoder stands between the two. (The
    // network layer's own gzip handling lets some bodies that do not decode
    // through as whole.)
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = manager->get(request);
    reply->setReadBufferSize(kReadBuffer);

    QTimer totalTimer;
    QTimer stallTimer;
    QList<QMetaObject::Connection> links;
    // Everything that points into this frame is cut before the frame goes;
    // the reply and a client of our own are let go after the reply's own
    // signal has returned, never from inside it.
    const auto release = qScopeGuard([&] {
        for (const auto &c : links)
            QObject::disconnect(c);
        totalTimer.stop();
        stallTimer.stop();
        if (shared)
            reply->deleteLater();
        else
            manager->deleteLater(); // takes the reply with it
    });

    bool stopped = false; // the outcome is ours: the reply is being aborted
    auto stop = [&](Outcome outcome, const QString &why) {
        if (stopped)
            return;
        stopped = true;
        out.outcome = outcome;
        out.error = why;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    auto status = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };

    bool headChecked = false;
    // The answer's head, once: its status, and the length it announces
    // against the ceiling and the disk, before any of the body is read.
    auto checkHead = [&] {
        const int s = status();
        if (headChecked || s == 0 || (s >= 300 && s < 400))
            return; // done, no answer yet, or a redirect the client follows
        headChecked = true;
        if (s != 200) {
            out.status = s;
            stop(Outcome::HttpStatus, QStringLiteral("status %1").arg(s));
            return;
        }
        if (!isPlainEncoding(reply->rawHeader("Content-Encoding"))) {
            // Asked for the plain body; one encoded anyway is not taken.
            stop(Outcome::BadEncoding,
                QStringLiteral("the body comes encoded as \"%1\", asked for none")
                    .arg(QString::fromLatin1(reply->rawHeader("Content-Encoding"))));
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid())
            return;
        const qint64 announced = length.toLongLong();
        if (limits.maxBytes > 0 && announced > limits.maxBytes) {
            stop(Outcome::TooLarge,
                QStringLiteral("announces %1 bytes, more than the %2 allowed").arg(announced).arg(limits.maxBytes));
            return;
        }
        if (!roomFor(path, announced, limits.diskReserve))
            stop(Outcome::NoRoom,
                QStringLiteral("%1 bytes would leave less than %2 bytes free on the disk")
                    .arg(announced)
                    .arg(limits.diskReserve));
    };

    auto drain = [&] {
        if (limits.stall.count() > 0)
            stallTimer.start();
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kReadBuffer);
            if (chunk.isEmpty())
                break;
            if (stopped || status() != 200)
                continue; // not the body we want: nothing of it goes to disk
            if (limits.maxBytes > 0 && out.bytes + chunk.size() > limits.maxBytes) {
                stop(Outcome::TooLarge, QStringLiteral("more than %1 bytes").arg(limits.maxBytes));
                continue;
            }
            if (sinceRecheck >= kRecheckEvery) {
                disk.refresh();
                sinceRecheck = 0;
            }
            if (disk.isValid() && disk.isReady()
                && disk.bytesAvailable() - sinceRecheck - chunk.size() < limits.diskReserve) {
                stop(Outcome::NoRoom,
                    QStringLiteral("the disk would keep less than %1 bytes free after %2 bytes")
                        .arg(limits.diskReserve)
                        .arg(out.bytes));
                continue;
            }
            if (file.write(chunk) != chunk.size()) {
                stop(Outcome::WriteFailed, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
                continue;
            }
            out.bytes += chunk.size();
            sinceRecheck += chunk.size();
        }
    };

    if (limits.total.count() > 0) {
        totalTimer.setSingleShot(true);
        links << QObject::connect(&totalTimer, &QTimer::timeout, reply, [&] {
            stop(Outcome::TimedOut,
                QStringLiteral("not finished after %1 s").arg(double(limits.total.count()) / 1000.0, 0, 'f', 1));
        });
        totalTimer.start(limits.total);
    }
    if (limits.stall.count() > 0) {
        stallTimer.setSingleShot(true);
        stallTimer.setInterval(limits.stall);
        links << QObject::connect(&stallTimer, &QTimer::timeout, reply, [&] {
            stop(Outcome::Stalled,
                QStringLiteral("nothing received for %1 s after %2 bytes")
                    .arg(double(limits.stall.count()) / 1000.0, 0, 'f', 1)
                    .arg(out.bytes));
        });
        stallTimer.start();
    }
    links << QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        if (limits.stall.count() > 0)
            stallTimer.start();
        checkHead();
    });
    links << QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);

    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    checkHead();
    drain();
    totalTimer.stop();
    stallTimer.stop();
    file.close();

    auto fail = [&](Outcome outcome, const QString &why) {
        out.outcome = outcome;
        out.error = why;
        QFile::remove(path);
        return out;
    };
    if (stopped) {
        QFile::remove(path);
        co_return out;
    }
    const int s = status();
    out.status = s;
    if (reply->error() != QNetworkReply::NoError)
        co_return fail(Outcome::Network, reply->errorString());
    if (s != 200)
        co_return fail(s == 0 ? Outcome::Network : Outcome::HttpStatus,
            s == 0 ? QStringLiteral("no answer") : QStringLiteral("status %1").arg(s));
    if (file.error() != QFileDevice::NoError)
        co_return fail(Outcome::WriteFailed, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != out.bytes)
        co_return fail(Outcome::Incomplete,
            QStringLiteral("%1 of %2 announced bytes arrived").arg(out.bytes).arg(length.toLongLong()));
    if (expectedBytes >= 0 && expectedBytes != out.bytes)
        co_return fail(
            Outcome::Incomplete, QStringLiteral("%1 of %2 expected bytes arrived").arg(out.bytes).arg(expectedBytes));
    if (const qint64 onDisk = QFileInfo(path).size(); onDisk != out.bytes)
        co_return fail(
            Outcome::WriteFailed, QStringLiteral("%1 holds %2 of %3 bytes").arg(path).arg(onDisk).arg(out.bytes));
    out.outcome = Outcome::Complete;
    co_return out;
}

} // namespace BoundedDownload
