#pragma once
// Reading the terminal's sale response ("0210|..."), from the raw received
// bytes up to the typed result and the voucher's printable lines.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

struct Pos0210Result
{
    bool approved = false;
    std::optional<QString> authCode;
    std::optional<QString> last4Digits;
    std::optional<QString> numeroOperacion;
    std::optional<QString> tipoTarjeta;
    std::optional<QString> voucherText;
    bool operator==(const Pos0210Result &) const = default;
};
char *toString(const Pos0210Result &result); // QTest

class Pos0210Parser
{
public:
    Pos0210Parser() = delete;

    // --- over the receive buffer (bytes in arrival order) ---
    // Position of the first "0210|", or -1.
    static qsizetype indexOf0210Header(const QByteArray &bytes);
    // Whether an ETX stands at or after the header.
    static bool hasEtxAfter0210(const QByteArray &bytes);
    // The response text from the header up to (not including) the first ETX
    // after it, or to the end when none came yet; decoded and cleaned.
    static std::optional<QString> extractCleanFrameFromBytes(const QByteArray &bytes);
    // Strict UTF-8; Latin-1 (one character per byte) when not well-formed.
    static QString decodeBytes(const QByteArray &bytes);
    // CR LF and lone CR become LF; other control characters and DEL go.
    static QString cleanPreservingNewlines(const QString &text);

    // --- over the response text ---
    // Never fails: missing fields give nothing, a missing code gives "99".
    static Pos0210Result parse(const QString &response);
    // The voucher as printable lines of at most 42 characters.
    static QStringList formatVoucherLines(const QString &voucher);

    // The response code (field 1, trimmed) or "99" when the text is too short.
    static QString responseCode(const QString &response);

    static std::optional<QString> _nonEmpty(const QStringList &fields, qsizetype index);
    static bool _looksLikeDate(const QString &field);
    static bool _looksLikeTime(const QString &field);
};
