#pragma once
// The card terminal's framed text messages.
//
// A frame is STX, the message text (UTF-8), ETX and one check byte: the XOR of
// every byte after the STX up to and including the ETX. There is no length
// field and no escaping, so the check byte may itself be 0x02 or 0x03 (the
// frame of "0100" ends with 0x02): a reader must take the byte after an ETX as
// the check byte whatever its value. ACK and NAK travel alone, outside frames.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace TerminalBytes {
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;
} // namespace TerminalBytes

// The message text as bytes (UTF-8).
QByteArray convertMessageToBytes(const QString &message);
// XOR of the bytes, skipping a leading STX; 0 for no bytes.
int calculateLRC(const QByteArray &bytes);

namespace TerminalFrame {
// STX, the message bytes, ETX, check byte: what goes to the link in one write.
QByteArray build(const QString &message);
// Bytes as two lower-case hex digits each, separated by single spaces.
QString toHex(const QByteArray &bytes);
} // namespace TerminalFrame

// The messages the kiosk sends.
namespace TerminalMessages {
inline const QString InitRequest = QStringLiteral("0070");
inline const QString Init2Request = QStringLiteral("0080");
inline const QString PollingRequest = QStringLiteral("0100");
inline const QString LastSaleRequest = QStringLiteral("0250|1");
inline const QString CloseRequest = QStringLiteral("0500|1");
inline const QString LoadKeysRequest = QStringLiteral("0800");

constexpr long long kMinSaleAmount = 50;
constexpr long long kMaxSaleAmount = 999999999;
// "0200|<amount>|0|1|0"; nothing for an amount outside 50..999999999, so no
// frame is ever built for it.
std::optional<QString> saleRequest(long long amount);

// Reply prefixes the kiosk recognises.
inline const QString SaleResponse = QStringLiteral("0210|");
inline const QString LastSaleResponse = QStringLiteral("0260|");
inline const QString CloseResponse = QStringLiteral("0510|");
inline const QString LoadKeysResponse = QStringLiteral("0810|");
} // namespace TerminalMessages

// Cuts a byte stream, delivered in chunks of any size, into ACKs, NAKs and
// frames. Bytes outside a frame that are neither ACK nor NAK are noise and are
// counted, not reported. An STX inside a frame means the previous frame was
// cut short (its ETX was lost): the partial frame is dropped and a new one
// starts. A frame that grows past maxFrameBytes without an ETX is dropped, so
// a stream of garbage never grows the buffer without bound.
class TerminalFrameAssembler
{
public:
    struct Event
    {
        enum class Kind { Ack, Nak, Frame };
        Kind kind = Kind::Frame;
        QByteArray payload;   // the message bytes between STX and ETX (frames only)
        int checkByte = 0;    // as received
        bool checkOk = false; // the received check byte matches the payload
        QString text() const { return QString::fromUtf8(payload); }
        bool operator==(const Event &) const = default;
    };

    explicit TerminalFrameAssembler(int maxFrameBytes = 64 * 1024) : _maxFrameBytes(maxFrameBytes) {}

    // Feeds one chunk; gives the events it completed, in stream order.
    QList<Event> feed(const QByteArray &chunk);
    // Same, handing each event to sink as it completes (no list built).
    template<typename Sink> void feed(const QByteArray &chunk, Sink &&sink);

    void reset();
    bool inFrame() const { return _state != State::Idle; }
    qint64 noiseBytes() const { return _noise; }
    qint64 droppedFrames() const { return _dropped; }

private:
    enum class State { Idle, InFrame, ExpectCheck };
    State _state = State::Idle;
    QByteArray _payload;
    int _xor = 0;
    int _maxFrameBytes;
    qint64 _noise = 0;
    qint64 _dropped = 0;
};

template<typename Sink> void TerminalFrameAssembler::feed(const QByteArray &chunk, Sink &&sink)
{
    using namespace TerminalBytes;
    for (const char c : chunk) {
        switch (_state) {
        case State::Idle:
            if (c == STX) {
                _state = State::InFrame;
                _payload.clear();
                _xor = 0;
            } else if (c == ACK) {
                sink(Event{Event::Kind::Ack, {}, 0, true});
            } else if (c == NAK) {
                sink(Event{Event::Kind::Nak, {}, 0, true});
            } else {
                ++_noise;
            }
            break;
        case State::InFrame:
            if (c == ETX) {
                _xor ^= static_cast<unsigned char>(c);
                _state = State::ExpectCheck;
            } else if (c == STX) {
                ++_dropped; // the previous frame lost its end; start over here
                _payload.clear();
                _xor = 0;
            } else if (_payload.size() >= _maxFrameBytes) {
                ++_dropped;
                _noise += _payload.size() + 1;
                _payload.clear();
                _state = State::Idle;
            } else {
                _payload.append(c);
                _xor ^= static_cast<unsigned char>(c);
            }
            break;
        case State::ExpectCheck: {
            const int check = static_cast<unsigned char>(c);
            Event e{Event::Kind::Frame, _payload, check, check == (_xor & 0xFF)};
            _payload.clear();
            _state = State::Idle;
            sink(std::move(e));
            break;
        }
        }
    }
}

char *toString(const TerminalFrameAssembler::Event &event); // QTest
