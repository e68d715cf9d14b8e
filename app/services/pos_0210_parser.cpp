#include "pos_0210_parser.h"

#include "terminal_frame.h"

#include <QStringDecoder>
#include <cstring>

namespace {

const QByteArray kHeader = QByteArrayLiteral("0210|");

bool allDigits(const QString &s)
{
    for (const QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

bool isCardType(const QStringList &fields, qsizetype index)
{
    if (index >= fields.size())
        return false;
    const QString t = fields.at(index).trimmed().toUpper();
    return t == u"CR" || t == u"DB";
}

QString trimLineBreaks(QString s)
{
    qsizetype start = 0;
    while (start < s.size() && s.at(start) == u'\n')
        ++start;
    qsizetype end = s.size();
    while (end > start && s.at(end - 1) == u'\n')
        --end;
    return s.mid(start, end - start);
}

bool blank(const QString &s) { return s.trimmed().isEmpty(); }

QString rightTrimmed(const QString &s)
{
    qsizetype end = s.size();
    while (end > 0 && s.at(end - 1).isSpace())
        --end;
    return s.left(end);
}

} // namespace

qsizetype Pos0210Parser::indexOf0210Header(const QByteArray &bytes)
{
    if (bytes.size() < kHeader.size())
        return -1;
    return bytes.indexOf(kHeader);
}

bool Pos0210Parser::hasEtxAfter0210(const QByteArray &bytes)
{
    const qsizetype at = indexOf0210Header(bytes);
    return at >= 0 && bytes.indexOf(TerminalBytes::ETX, at) >= 0;
}

std::optional<QString> Pos0210Parser::extractCleanFrameFromBytes(const QByteArray &bytes)
{
    const qsizetype at = indexOf0210Header(bytes);
    if (at < 0)
        return std::nullopt;
    qsizetype end = bytes.indexOf(TerminalBytes::ETX, at);
    if (end < 0)
        end = bytes.size();
    return cleanPreservingNewlines(decodeBytes(bytes.mid(at, end - at)));
}

QString Pos0210Parser::decodeBytes(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

QString Pos0210Parser::cleanPreservingNewlines(const QString &text)
{
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u == u'\n' || (u > 0x1F && u != 0x7F))
            out.append(c);
    }
    return out;
}

QString Pos0210Parser::responseCode(const QString &response)
{
    const QStringList fields = cleanPreservingNewlines(response).split(u'|');
    return fields.size() >= 2 ? fields.at(1).trimmed() : QStringLiteral("99");
}

std::optional<QString> Pos0210Parser::_nonEmpty(const QStringList &fields, qsizetype index)
{
    if (index < 0 || index >= fields.size())
        return std::nullopt;
    const QString v = fields.at(index).trimmed();
    if (v.isEmpty())
        return std::nullopt;
    return v;
}

bool Pos0210Parser::_looksLikeDate(const QString &field)
{
    const QString t = field.trimmed();
    return t.size() >= 6 && t.size() <= 8 && allDigits(t);
}

bool Pos0210Parser::_looksLikeTime(const QString &field)
{
    const QString t = field.trimmed();
    return t.size() == 6 && allDigits(t);
}

Pos0210Result Pos0210Parser::parse(const QString &response)
{
    const QStringList f = cleanPreservingNewlines(response).split(u'|');
    Pos0210Result r;
    const QString code = f.size() >= 2 ? f.at(1).trimmed() : QStringLiteral("99");
    r.authCode = _nonEmpty(f, 5);

    const bool standardByCard = f.size() >= 10 && isCardType(f, 9);
    const bool standardByDate = f.size() >= 15 && _looksLikeDate(f.at(13)) && _looksLikeTime(f.at(14));
    const bool shifted = !standardByCard && !standardByDate && f.size() >= 18
                         && (isCardType(f, 11) || (_looksLikeDate(f.at(15)) && _looksLikeTime(f.at(16))));
    const int offset = shifted ? 2 : 0;

    r.last4Digits = _nonEmpty(f, 7 + offset);
    r.numeroOperacion = _nonEmpty(f, 8 + offset);
    r.tipoTarjeta = _nonEmpty(f, 9 + offset);

    const qsizetype voucherStart = 15 + offset;
    if (voucherStart < f.size()) {
        QStringList parts = f.mid(voucherStart);
        while (!parts.isEmpty() && blank(parts.last()))
            parts.removeLast();
        const QString voucher = trimLineBreaks(parts.join(u'|'));
        if (!blank(voucher))
            r.voucherText = voucher;
    }
    r.approved = code == u"00";
    return r;
}

namespace {
// Pieces of at most n characters, counted in code points: a character
// outside the Basic Multilingual Plane (an emoji) is never cut in two.
QStringList cutInPieces(const QString &text, int n)
{
    QStringList pieces;
    QString piece;
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (count == n) {
            pieces << piece;
            piece.clear();
            count = 0;
        }
        piece += text.at(i);
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            piece += text.at(++i);
        ++count;
    }
    if (!piece.isEmpty())
        pieces << piece;
    return pieces;
}
} // namespace

QStringList Pos0210Parser::formatVoucherLines(const QString &voucher)
{
    const QString text = trimLineBreaks(cleanPreservingNewlines(voucher));
    QStringList lines;
    if (blank(text))
        return lines;
    if (!text.contains(u'\n'))
        return cutInPieces(text, 40);
    for (const QString &raw : text.split(u'\n')) {
        const QString line = rightTrimmed(raw);
        if (line.isEmpty())
            lines << line;
        else
            lines << cutInPieces(line, 42);
    }
    return lines;
}

char *toString(const Pos0210Result &r)
{
    auto opt = [](const std::optional<QString> &v) {
        return v ? QStringLiteral("\"%1\"").arg(*v) : QStringLiteral("none");
    };
    const QByteArray s = QStringLiteral("Pos0210Result{approved=%1, authCode=%2, last4Digits=%3, numeroOperacion=%4, "
                                        "tipoTarjeta=%5, voucherText=%6}")
                             .arg(r.approved ? u"true" : u"false", opt(r.authCode), opt(r.last4Digits),
                                  opt(r.numeroOperacion), opt(r.tipoTarjeta), opt(r.voucherText))
                             .toUtf8();
    char *out = new char[s.size() + 1];
    std::memcpy(out, s.constData(), s.size() + 1);
    return out;
}
