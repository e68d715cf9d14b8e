#include "services/sale_reply_collector.h"

#include "services/pos_0210_parser.h"
#include "services/terminal_frame.h"

#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace {

int fieldCount(const QString &text)
{
    return int(text.count(QLatin1Char('|'))) + 1;
}

} // namespace

SaleReplyCollector::SaleReplyCollector(Writer write, std::chrono::milliseconds debounce, QObject *parent)
    : QObject(parent), _write(std::move(write))
{
    _debounce = new QTimer(this);
    _debounce->setSingleShot(true);
    _debounce->setInterval(debounce);
    connect(_debounce, &QTimer::timeout, this, &SaleReplyCollector::_onQuiet);
}

void SaleReplyCollector::begin()
{
    _debounce->stop();
    _rx.clear();
    _ackReceived = false;
    _finalized = false;
    _pending = true;
}

void SaleReplyCollector::abandon()
{
    _debounce->stop();
    _rx.clear();
    _pending = false;
}

bool SaleReplyCollector::hasResponseHeader() const
{
    return Pos0210Parser::indexOf0210Header(_rx) >= 0;
}

void SaleReplyCollector::feed(const QByteArray &chunk)
{
    // Bytes outside a request (keep-alive answers, an earlier exchange) and
    // bytes after the reply was taken belong to no reply.
    if (chunk.isEmpty() || _finalized || !_pending)
        return;
    qDebug().noquote() << QStringLiteral("[POS Serial Chunk]: %1 (bytes: %2)")
                              .arg(Pos0210Parser::decodeBytes(chunk))
                              .arg(chunk.size());
    if (chunk.contains(TerminalBytes::ACK)) {
        _ackReceived = true;
        qDebug().noquote() << "[POS Serial]: ACK (0x06) recibido del terminal POS.";
    }
    _rx.append(chunk);

    const std::optional<QString> text = Pos0210Parser::extractCleanFrameFromBytes(_rx);
    if (!text)
        return; // no "0210|" yet
    if (Pos0210Parser::hasEtxAfter0210(_rx)) {
        _finalize(*text);
        return;
    }
    const bool approval = text->startsWith(QLatin1String("0210|00"));
    // A refusal counts once its code is there: "0210|" alone, or with one
    // character of the code, is a reply cut short that goes on later.
    const bool refusal = !approval && text->startsWith(QLatin1String("0210|")) && fieldCount(*text) >= 2
        && TerminalResponseCode::of(*text).size() >= 2;
    if (refusal || (approval && fieldCount(*text) >= kApprovalFields))
        _debounce->start(); // restarts: taken once the terminal goes quiet
    // Otherwise more bytes must come; a quiet time already running goes on.
}

void SaleReplyCollector::_onQuiet()
{
    if (const std::optional<QString> text = Pos0210Parser::extractCleanFrameFromBytes(_rx))
        _finalize(*text);
}

void SaleReplyCollector::_finalize(const QString &text)
{
    if (_finalized || !_pending)
        return;
    _finalized = true;
    _debounce->stop();
    _rx.clear();
    qDebug().noquote() << "[POS Serial]: Respuesta 0210 completa recibida: " + text;
    QPointer<SaleReplyCollector> self(this);
    emit replyRead(text);
    if (!self)
        return;
    if (_write && _write(QByteArray(1, TerminalBytes::ACK))) {
        ++_acksWritten;
        qDebug().noquote() << "[POS Serial]: ACK (0x06) enviado al POS con éxito.";
    } else {
        qDebug().noquote() << "[POS Serial]: Error enviando ACK al POS: no se pudo escribir en el puerto";
    }
    _pending = false;
    emit taken(text);
}

namespace TerminalResponseCode {

QString of(const QString &response)
{
    const QStringList fields = response.split(QLatin1Char('|'));
    return fields.size() < 2 ? QString() : fields.at(1).trimmed();
}

QString message(const QString &code, bool bancoEstado)
{
    if (bancoEstado) {
        if (code == u"02")
            return QStringLiteral("Pago rechazado");
        if (code == u"03")
            return QStringLiteral("Comercio inválido");
        if (code == u"04")
            return QStringLiteral("Retener tarjeta");
    }
    static const QHash<QString, QString> messages {
        {QStringLiteral("00"), QStringLiteral("Aprobado")},
        {QStringLiteral("01"), QStringLiteral("Rechazado")},
        {QStringLiteral("02"), QStringLiteral("Autorizador no responde")},
        {QStringLiteral("03"), QStringLiteral("Conexión falló")},
        {QStringLiteral("04"), QStringLiteral("Transacción no soportada")},
        {QStringLiteral("05"), QStringLiteral("No existe transacción para anular")},
        {QStringLiteral("06"), QStringLiteral("Tarjeta no soportada")},
        {QStringLiteral("07"), QStringLiteral("Transacción cancelada desde el terminal")},
        {QStringLiteral("08"), QStringLiteral("No puede anular")},
        {QStringLiteral("09"), QStringLiteral("Error lectura tarjeta")},
        {QStringLiteral("10"), QStringLiteral("Monto menor al mínimo permitido")},
        {QStringLiteral("11"), QStringLiteral("No existe venta")},
        {QStringLiteral("12"), QStringLiteral("Transacción no soportada")},
        {QStringLiteral("13"), QStringLiteral("Monto supera el máximo")},
        {QStringLiteral("14"), QStringLiteral("Error de comunicación")},
        {QStringLiteral("31"), QStringLiteral("Banco no soportado")},
        {QStringLiteral("33"), QStringLiteral("Tarjeta expirada")},
    };
    const auto it = messages.find(code);
    return it != messages.end() ? *it : QStringLiteral("Código de respuesta: ") + code;
}

} // namespace TerminalResponseCode
