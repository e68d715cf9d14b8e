#pragma once
// A card terminal on a pseudo-terminal pair: the kiosk opens path() as its
// serial port, and the fake answers its frames as a terminal does. It reads
// the kiosk's bytes with the product's own frame assembler, so a frame with a
// wrong check byte is refused with NAK, as a real terminal does.
#include "platform/serial_link.h"
#include "services/terminal_frame.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>

class QSocketNotifier;
class QTimer;

class FakeTerminal : public QObject
{
    Q_OBJECT
public:
    enum class SaleReply {
        Approve,         // ACK, then an approval in the standard layout
        ApproveShifted,  // ACK, then an approval in the shifted layout
        Decline,         // ACK, then code "01"
        Silent,          // nothing at all
        Nak,             // NAK, no reply
        WrongCheckByte,  // ACK, then the approval with a corrupted check byte
        // A BancoEstado terminal stuck after the sale request: nothing, until
        // the kiosk sends an ACK and "0100"; the next sale request is then
        // approved.
        SilentUntilUnblocked,
        UnplugMidSale,   // ACK, then the cable is pulled before any reply
    };

    explicit FakeTerminal(QObject *parent = nullptr);
    ~FakeTerminal() override;

    bool isOpen() const { return _master >= 0; }
    // The slave side's path, to open as the serial port.
    QString path() const { return _path; }
    // This terminal as a serial device list shows it (a PAX iM30 by default).
    SerialDeviceInfo deviceInfo(const QString &product = QStringLiteral("PAX iM30"), int vendorId = 0x2FB8) const;

    void setSaleReply(SaleReply reply) { _saleReply = reply; }
    // Outgoing bytes are written in pieces of this size, a few ms apart (0: whole).
    void setChunkSize(int bytes) { _chunkSize = bytes; }
    // Whether keep-alives and other requests are answered with ACK.
    void setAckRequests(bool on) { _ackRequests = on; }

    // --- the sale request's answer ---
    // The code of a Decline ("01" by default).
    void setDeclineCode(const QString &code) { _declineCode = code; }
    // When the ACK of a sale request comes: 0 at once, before the reply (the
    // default); more: that many ms after the request (possibly after the
    // reply); -1 never.
    void setSaleAckDelay(int ms) { _saleAckDelay = ms; }
    // The reply comes this many ms after the request (0: at once).
    void setSaleReplyDelay(int ms) { _saleReplyDelay = ms; }
    // The reply without ETX and check byte (terminals that never send them).
    void setReplyWithoutEtx(bool on) { _withoutEtx = on; }
    // A reply of its own in place of the scripted one (the text of a frame).
    void setSaleReplyText(const QString &text) { _replyText = text; }

    // Every chunk the kiosk wrote, with the ms since the fake started.
    struct Received
    {
        qint64 atMs = 0;
        QByteArray bytes;
    };
    QList<Received> receivedLog() const { return _log; }
    // The ms since the fake started, on the same clock as receivedLog().
    qint64 elapsedMs() const;

    // Writes raw bytes to the kiosk (through the chunking).
    void send(const QByteArray &bytes);
    // Closes the master side: for the kiosk, the cable was pulled.
    void unplug();

    // What the kiosk sent: frame texts in order, and its lone ACK bytes.
    QStringList frames() const { return _frames; }
    int framesWith(const QString &prefix) const;
    int acksReceived() const { return _acks; }
    int badFrames() const { return _badFrames; }
    QByteArray rawReceived() const { return _raw; }
    void clearReceived();

    // The replies the fake sends, for tests that compare.
    static QString approvalText(qint64 amount = 100);
    static QString shiftedApprovalText(qint64 amount = 100);
    static QString declineText(const QString &code = QStringLiteral("01"));
    static QString voucher(qint64 amount = 100);

signals:
    void frameReceived(const QString &text);
    void ackReceived();

private:
    void _onReadable();
    void _answer(const QString &text);
    void _pump();
    void _answerSale();
    QString _saleReplyTextNow() const;

    int _master = -1;
    int _slave = -1;
    QString _path;
    QSocketNotifier *_notifier = nullptr;
    QTimer *_pumpTimer = nullptr;
    QQueue<QByteArray> _outgoing;
    TerminalFrameAssembler _assembler;
    SaleReply _saleReply = SaleReply::Approve;
    int _chunkSize = 0;
    bool _ackRequests = true;
    QStringList _frames;
    QByteArray _raw;
    int _acks = 0;
    int _badFrames = 0;
    QString _declineCode = QStringLiteral("01");
    int _saleAckDelay = 0;
    int _saleReplyDelay = 0;
    bool _withoutEtx = false;
    qint64 _saleAmount = 100; // the last sale request's amount, printed on its voucher
    QString _replyText;
    bool _unblockAck = false; // SilentUntilUnblocked: an ACK came after the stuck request
    bool _unblocked = false;  // ... and then "0100"
    QList<Received> _log;
    qint64 _startMs = 0;
};
