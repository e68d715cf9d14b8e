#pragma once
// Collects the card terminal's answer to one sale request ("0200|...") from
// the chunks the serial link delivers, takes it once, and acknowledges it.
//
// The terminal's reply may come in one piece with its ETX, in several chunks,
// or without an ETX at all (some terminals never send one): a reply with an
// ETX is taken at once; a refusal whose two-character code has arrived, or an
// approval with all its fields, that stops arriving without one is taken
// after a short quiet time (the debounce). A reply cut right after "0210|"
// is no refusal yet: the rest may still come.
// An ACK byte anywhere in a chunk counts as the terminal's acknowledgement of
// the request. Once a reply is taken, later bytes are ignored until the next
// request begins.
//
// The collector has no time limit of its own: the sale request waits for it
// with one, and a reply that comes after that limit is still taken (the
// customer may have been charged) until the next request begins or the
// collector is abandoned.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

class QTimer;

class SaleReplyCollector : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDebounce {350};
    // Fields an approval without ETX must show before the quiet time takes it.
    static constexpr int kApprovalFields = 13;

    // write sends bytes to the terminal (the ACK after a reply); it gives
    // whether they were written.
    using Writer = std::function<bool(const QByteArray &)>;
    explicit SaleReplyCollector(
        Writer write, std::chrono::milliseconds debounce = kDebounce, QObject *parent = nullptr);

    // A new sale request: empties the buffer, clears the flags, waits for a reply.
    void begin();
    // No reply is wanted any more (another request took the terminal).
    void abandon();
    // One chunk as the link delivered it.
    void feed(const QByteArray &chunk);

    bool pending() const { return _pending; }
    bool ackReceived() const { return _ackReceived; }
    bool finalized() const { return _finalized; }
    // Whether the bytes so far hold the start of a sale response.
    bool hasResponseHeader() const;
    const QByteArray &buffer() const { return _rx; }
    int acksWritten() const { return _acksWritten; }

signals:
    // The reply's text, once per request, as soon as it is complete and
    // before anything is written back (an approval is recorded first).
    void replyRead(const QString &text);
    // The same text, once per request, after its ACK was written.
    void taken(const QString &text);

private:
    void _onQuiet();
    void _finalize(const QString &text);

    Writer _write;
    QTimer *_debounce = nullptr;
    QByteArray _rx;
    bool _pending = false;
    bool _ackReceived = false;
    bool _finalized = false;
    int _acksWritten = 0;
};

// The message the kiosk gives for a sale response's code (its second field).
namespace TerminalResponseCode {
// The second "|"-separated field, or "" when the text has fewer than two.
QString of(const QString &response);
// "Aprobado", "Rechazado", ...; some codes read differently on a BancoEstado
// terminal; any other code gives "Código de respuesta: " and the code.
QString message(const QString &code, bool bancoEstado);
} // namespace TerminalResponseCode
