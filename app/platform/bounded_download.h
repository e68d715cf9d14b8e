#pragma once
// A download streamed straight to a file, within bounds: a ceiling on the
// body's bytes, a time limit for the whole transfer, a limit on silence (no
// byte for so long), and a reserve of free disk space that the file may never
// eat into, so that a wrong address (a 4K film, an endless body, a server
// that stops mid-way) can neither fill the disk the store and the sale queue
// live on nor hold a download open for good.
//
// The plain body is asked for ("Accept-Encoding: identity"); one that comes
// encoded all the same (a "gzip" body, whether it would decode or not) is
// refused. The file holds the body only when the result is complete: status
// 200, no transfer error, as many bytes as announced (a body that ends early
// or a chunked body cut short are failures), and within every bound. On any other outcome the file is removed
// before the call returns, so a failure never leaves a partial file behind.
#include "http_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>

class QNetworkAccessManager;

struct DownloadLimits
{
    qint64 maxBytes = 0; // the body's ceiling in bytes; 0: none
    std::chrono::milliseconds total {0}; // the whole transfer; 0: none
    std::chrono::milliseconds stall {0}; // no byte arriving for this long; 0: none
    qint64 diskReserve = 0; // free bytes left untouched on the file's disk
};

struct DownloadResult
{
    enum class Outcome {
        Complete,
        HttpStatus, // an answer other than 200
        TooLarge, // announced or grew past the ceiling
        TimedOut, // the whole transfer took too long
        Stalled, // the server stopped sending
        NoRoom, // the file would have eaten into the disk reserve
        WriteFailed, // the file could not be opened or written
        Incomplete, // fewer (or more) bytes than announced or expected
        BadEncoding, // a compressed body that does not decode
        Network, // refused, reset, TLS, ...
        BadUrl,
    };
    Outcome outcome = Outcome::Network;
    int status = 0;
    qint64 bytes = 0; // body bytes written to the file
    QString error; // for logs

    bool ok() const { return outcome == Outcome::Complete; }
    // "status 404", "more than 15728640 bytes", ... for logs.
    QString describe() const;
};

namespace BoundedDownload {
// Streams the body of a GET for url into the file at path (created or
// truncated). expectedBytes >= 0 is a length the caller knows the body must
// have (a stream's size from its manifest). With no manager the download
// uses a client of its own, closed afterwards.
QCoro::Task<DownloadResult> toFile(
    QUrl url, QString path, DownloadLimits limits, qint64 expectedBytes = -1, QNetworkAccessManager *manager = nullptr);

// Bytes free for this process on the disk that holds path (its nearest
// existing folder); -1 when that cannot be told.
qint64 freeBytes(const QString &path);
// Whether bytes more can be written beside path with reserve bytes left free.
bool roomFor(const QString &path, qint64 bytes, qint64 reserve);
} // namespace BoundedDownload
