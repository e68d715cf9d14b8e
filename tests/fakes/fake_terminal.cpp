#include "fake_terminal.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

FakeTerminal::FakeTerminal(QObject *parent) : QObject(parent)
{
    termios raw{};
    cfmakeraw(&raw);
    char name[256] = {};
    if (openpty(&_master, &_slave, name, &raw, nullptr) != 0) {
        qWarning("FakeTerminal: openpty failed: %s", strerror(errno));
        _master = _slave = -1;
        return;
    }
    _path = QString::fromLocal8Bit(name);
    ::fcntl(_master, F_SETFL, ::fcntl(_master, F_GETFL) | O_NONBLOCK);
    _notifier = new QSocketNotifier(_master, QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &FakeTerminal::_onReadable);
    _startMs = QDateTime::currentMSecsSinceEpoch();
    _pumpTimer = new QTimer(this);
    _pumpTimer->setInterval(3);
    connect(_pumpTimer, &QTimer::timeout, this, &FakeTerminal::_pump);
}

FakeTerminal::~FakeTerminal()
{
    unplug();
    if (_slave >= 0)
        ::close(_slave);
}

void FakeTerminal::unplug()
{
    if (_notifier) {
        _notifier->setEnabled(false);
        delete _notifier;
        _notifier = nullptr;
    }
    if (_pumpTimer)
        _pumpTimer->stop();
    _outgoing.clear();
    // Closing the master side removes the port's /dev/pts node, as pulling
    // the cable removes the device. The slave side stays open until the fake
    // goes: it keeps the pty's number taken, so that no other pty (another
    // test running beside this one) appears under the vanished path while a
    // watchdog still tries it.
    if (_master >= 0)
        ::close(_master);
    _master = -1;
}

SerialDeviceInfo FakeTerminal::deviceInfo(const QString &product, int vendorId) const
{
    SerialDeviceInfo d;
    d.deviceName = _path;
    d.systemLocation = _path;
    d.productName = product;
    d.manufacturerName = QStringLiteral("PAX Technology");
    d.vendorId = vendorId;
    d.productId = 0x0001;
    return d;
}

int FakeTerminal::framesWith(const QString &prefix) const
{
    int n = 0;
    for (const QString &f : _frames)
        n += f.startsWith(prefix) ? 1 : 0;
    return n;
}

void FakeTerminal::clearReceived()
{
    _frames.clear();
    _raw.clear();
    _log.clear();
    _acks = 0;
    _badFrames = 0;
}

QString FakeTerminal::voucher(qint64 amount)
{
    // The amount as a Chilean voucher prints it: "$5.990".
    QString digits = QString::number(amount < 0 ? 0 : amount);
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char('.'));
    const QString total = QLatin1Char('$') + digits;
    return QStringLiteral("       COMERCIO DEMO\n   AV. SIEMPRE VIVA 742\nVENTA CREDITO|CUOTAS 0\n"
                          "TOTAL:%1\nAPROBADO")
        .arg(total, 16);
}

QString FakeTerminal::approvalText(qint64 amount)
{
    // Standard layout: auth 5, last digits 7, operation 8, card type 9,
    // date 13, time 14, voucher from 15 to the end.
    return QStringLiteral("0210|00|01|597000000001|0|AUT123|0|4242|000123|CR|0|0|0|20240131|101010|") + voucher(amount);
}

QString FakeTerminal::shiftedApprovalText(qint64 amount)
{
    // Shifted layout: last digits 9, operation 10, card type 11, date 15,
    // time 16, voucher from 17.
    return QStringLiteral("0210|00|01|597000000001|0|AUT777|x|y|z|5555|000999|DB|0|0|0|240131|235959|") + voucher(amount);
}

QString FakeTerminal::declineText(const QString &code)
{
    return QStringLiteral("0210|%1|01|597000000001|0||0|||||0|0|20240131|101010|").arg(code);
}

qint64 FakeTerminal::elapsedMs() const { return QDateTime::currentMSecsSinceEpoch() - _startMs; }

void FakeTerminal::send(const QByteArray &bytes)
{
    if (_master < 0)
        return;
    if (_chunkSize <= 0) {
        _outgoing.enqueue(bytes);
    } else {
        for (qsizetype i = 0; i < bytes.size(); i += _chunkSize)
            _outgoing.enqueue(bytes.mid(i, _chunkSize));
    }
    if (!_pumpTimer->isActive())
        _pumpTimer->start();
}

void FakeTerminal::_pump()
{
    if (_outgoing.isEmpty() || _master < 0) {
        _pumpTimer->stop();
        return;
    }
    const QByteArray piece = _outgoing.dequeue();
    qsizetype done = 0;
    while (done < piece.size()) {
        const ssize_t n = ::write(_master, piece.constData() + done, piece.size() - done);
        if (n <= 0)
            break;
        done += n;
    }
}

void FakeTerminal::_onReadable()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(_master, buf, sizeof buf);
        if (n <= 0)
            break; // EAGAIN, or EIO while no one holds the slave open
        const QByteArray chunk(buf, n);
        _raw += chunk;
        _log.append({elapsedMs(), chunk});
        _assembler.feed(chunk, [this](TerminalFrameAssembler::Event &&e) {
            using Kind = TerminalFrameAssembler::Event::Kind;
            if (e.kind == Kind::Ack) {
                ++_acks;
                if (_saleReply == SaleReply::SilentUntilUnblocked && framesWith(QStringLiteral("0200|")) > 0)
                    _unblockAck = true;
                emit ackReceived();
            } else if (e.kind == Kind::Frame) {
                if (!e.checkOk) {
                    ++_badFrames;
                    send(QByteArray(1, TerminalBytes::NAK));
                    return;
                }
                _frames << e.text();
                emit frameReceived(e.text());
                _answer(e.text());
            }
        });
    }
}

void FakeTerminal::_answer(const QString &text)
{
    const QByteArray ack(1, TerminalBytes::ACK);
    if (text == u"0100" && _unblockAck)
        _unblocked = true;
    if (text.startsWith(u"0200|")) {
        bool ok = false;
        const qint64 amount = text.section(QLatin1Char('|'), 1, 1).toLongLong(&ok);
        _saleAmount = ok ? amount : 100;
    }
    if (text.startsWith(u"0200|") && _saleReply == SaleReply::SilentUntilUnblocked) {
        if (_unblocked)
            send(ack + TerminalFrame::build(approvalText(_saleAmount)));
        return;
    }
    if (text.startsWith(u"0200|") && _saleReply == SaleReply::UnplugMidSale) {
        send(ack);
        QTimer::singleShot(40, this, [this] { unplug(); });
        return;
    }
    if (text.startsWith(u"0200|") && (_saleAckDelay != 0 || _saleReplyDelay != 0 || _withoutEtx || !_replyText.isEmpty()
                                      || _saleReply == SaleReply::Decline)) {
        _answerSale();
        return;
    }
    if (text.startsWith(u"0200|")) {
        switch (_saleReply) {
        case SaleReply::Approve: send(ack + TerminalFrame::build(approvalText(_saleAmount))); break;
        case SaleReply::ApproveShifted: send(ack + TerminalFrame::build(shiftedApprovalText(_saleAmount))); break;
        case SaleReply::Decline: send(ack + TerminalFrame::build(declineText())); break;
        case SaleReply::Silent:
        case SaleReply::SilentUntilUnblocked:
        case SaleReply::UnplugMidSale: break;
        case SaleReply::Nak: send(QByteArray(1, TerminalBytes::NAK)); break;
        case SaleReply::WrongCheckByte: {
            QByteArray f = TerminalFrame::build(approvalText(_saleAmount));
            f[f.size() - 1] = char(f.at(f.size() - 1) ^ 0x5A);
            send(ack + f);
            break;
        }
        }
        return;
    }
    if (!_ackRequests)
        return;
    if (text == u"0250|1")
        send(ack + TerminalFrame::build(QStringLiteral("0260|00|") + approvalText(_saleAmount).mid(5)));
    else if (text == u"0500|1")
        send(ack + TerminalFrame::build(QStringLiteral("0510|00|597000000001|1")));
    else if (text == u"0800")
        send(ack + TerminalFrame::build(QStringLiteral("0810|00|597000000001")));
    else
        send(ack); // 0070, 0080, 0100: acknowledged, no reply read by the kiosk
}

QString FakeTerminal::_saleReplyTextNow() const
{
    if (!_replyText.isEmpty())
        return _replyText;
    switch (_saleReply) {
    case SaleReply::ApproveShifted: return shiftedApprovalText(_saleAmount);
    case SaleReply::Decline: return declineText(_declineCode);
    default: return approvalText(_saleAmount);
    }
}

// A sale request answered by the scripted timing: the ACK and the reply each
// at their moment, the reply with or without its ETX.
void FakeTerminal::_answerSale()
{
    if (_saleReply == SaleReply::Silent || _saleReply == SaleReply::Nak) {
        if (_saleReply == SaleReply::Nak)
            send(QByteArray(1, TerminalBytes::NAK));
        return;
    }
    const QByteArray ack(1, TerminalBytes::ACK);
    const QString text = _saleReplyTextNow();
    QByteArray reply;
    if (_withoutEtx)
        reply = QByteArray(1, TerminalBytes::STX) + text.toUtf8();
    else
        reply = TerminalFrame::build(text);
    if (_saleAckDelay == 0)
        reply.prepend(ack);
    else if (_saleAckDelay > 0)
        QTimer::singleShot(_saleAckDelay, this, [this, ack] { send(ack); });
    if (_saleReplyDelay > 0)
        QTimer::singleShot(_saleReplyDelay, this, [this, reply] { send(reply); });
    else
        send(reply);
}
