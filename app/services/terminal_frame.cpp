#include "terminal_frame.h"

#include <cstring>

QByteArray convertMessageToBytes(const QString &message) { return message.toUtf8(); }

int calculateLRC(const QByteArray &bytes)
{
    int lrc = 0;
    const qsizetype start = (!bytes.isEmpty() && bytes.at(0) == TerminalBytes::STX) ? 1 : 0;
    for (qsizetype i = start; i < bytes.size(); ++i)
        lrc ^= static_cast<unsigned char>(bytes.at(i));
    return lrc & 0xFF;
}

QByteArray TerminalFrame::build(const QString &message)
{
    QByteArray frame;
    const QByteArray body = convertMessageToBytes(message);
    frame.reserve(body.size() + 3);
    frame.append(TerminalBytes::STX);
    frame.append(body);
    frame.append(TerminalBytes::ETX);
    frame.append(static_cast<char>(calculateLRC(frame)));
    return frame;
}

QString TerminalFrame::toHex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

std::optional<QString> TerminalMessages::saleRequest(long long amount)
{
    if (amount < kMinSaleAmount || amount > kMaxSaleAmount)
        return std::nullopt;
    return QStringLiteral("0200|%1|0|1|0").arg(amount);
}

QList<TerminalFrameAssembler::Event> TerminalFrameAssembler::feed(const QByteArray &chunk)
{
    QList<Event> events;
    feed(chunk, [&events](Event &&e) { events.append(std::move(e)); });
    return events;
}

void TerminalFrameAssembler::reset()
{
    _state = State::Idle;
    _payload.clear();
    _xor = 0;
}

char *toString(const TerminalFrameAssembler::Event &event)
{
    QByteArray s;
    switch (event.kind) {
    case TerminalFrameAssembler::Event::Kind::Ack: s = "ACK"; break;
    case TerminalFrameAssembler::Event::Kind::Nak: s = "NAK"; break;
    case TerminalFrameAssembler::Event::Kind::Frame:
        s = "Frame(\"" + event.payload + "\", check " + QByteArray::number(event.checkByte, 16)
            + (event.checkOk ? ", ok)" : ", BAD)");
        break;
    }
    char *out = new char[s.size() + 1];
    std::memcpy(out, s.constData(), s.size() + 1);
    return out;
}
