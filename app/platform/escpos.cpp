/*
 * Builds the ESC/POS byte strings for tickets and leaves sending them to the caller. Text passes
 * through encodeCp1252 to one byte per printed character, so row can wrap and align by byte count
 * inside the columns from rowGeometry. Generator remembers the alignment and weight it last
 * selected and emits a command only on a change. That memory holds only if beginJob opens the job
 * and the returned pieces reach the printer complete and in call order.
 */
#include "escpos.h"

#include <QHash>
#include <cmath>

namespace EscPos {

namespace {

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;
constexpr char FS = 0x1C;
constexpr char LF = 0x0A;

// Code points of CP1252's bytes 0x80..0x9F (0 where the byte is unassigned).
constexpr char16_t kHighTable[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Inverts kHighTable once, on first use: 0x20AC at index 0 gives byte 0x80. Zero entries are
// skipped, or U+0000 would map to an unassigned byte.
const QHash<char32_t, char> &highBytes()
{
    static const QHash<char32_t, char> map = [] {
        QHash<char32_t, char> m;
        for (int i = 0; i < 32; ++i)
            if (kHighTable[i])
                m.insert(kHighTable[i], char(0x80 + i));
        return m;
    }();
    return map;
}

bool isInvisible(char32_t c)
{
    return (c >= 0x200B && c <= 0x200F)      // zero-width spaces, joiners, marks
           || c == 0x2060 || c == 0xFEFF     // word joiner, byte-order mark
           || (c >= 0xFE00 && c <= 0xFE0F)   // variation selectors
           || (c >= 0xE0100 && c <= 0xE01EF) // variation selectors supplement
           || (c >= 0x1F3FB && c <= 0x1F3FF) // skin-tone modifiers
           || (c >= 0xE0020 && c <= 0xE007F) // emoji tag characters
           || c == 0xFFFD;                   // a character already lost upstream
}

// A close stand-in for a character outside the table, if there is an obvious one.
std::optional<QString> equivalent(char32_t c)
{
    // En and em dashes are absent because CP1252 has them and appendDirect runs first. Ł and đ are
    // listed because Unicode gives them no decomposition to fall back on.
    switch (c) {
    case 0x2010: case 0x2011: case 0x2012: case 0x2015: case 0x2212: case 0x2043:
        return QStringLiteral("-");
    case 0x2032: case 0x201B:
        return QStringLiteral("'");
    case 0x2033: case 0x201F:
        return QStringLiteral("\"");
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005: case 0x2006:
    case 0x2007: case 0x2008: case 0x2009: case 0x200A: case 0x202F: case 0x205F: case 0x3000:
        return QStringLiteral(" ");
    case 0x0141: return QStringLiteral("L");
    case 0x0142: return QStringLiteral("l");
    case 0x0110: return QStringLiteral("D");
    case 0x0111: return QStringLiteral("d");
    case 0x0131: return QStringLiteral("i");
    case 0x2190: return QStringLiteral("<-");
    case 0x2192: return QStringLiteral("->");
    case 0x2713: case 0x2714: return QStringLiteral("v");
    default:
        break;
    }
    return std::nullopt;
}

// Appends the CP1252 byte of c; false when the table lacks it.
bool appendDirect(QByteArray &out, char32_t c)
{
    // Here the byte equals the code point, so é (U+00E9) is 0xE9. Control codes pass too, which is
    // why encodeCp1252 replaces them before calling this.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        out.append(char(c));
        return true;
    }
    const auto it = highBytes().constFind(c);
    if (it != highBytes().constEnd()) {
        out.append(*it);
        return true;
    }
    return false;
}

} // namespace

QByteArray encodeCp1252(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    const auto ucs4 = text.toUcs4();
    for (const char32_t c : ucs4) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
            out.append(' '); // tabs, line breaks, control bytes: never commands
            continue;
        }
        if (isInvisible(c))
            continue;
        if (appendDirect(out, c))
            continue;
        if (const auto eq = equivalent(c)) {
            out.append(eq->toLatin1());
            continue;
        }
        // Letters with marks the table lacks ("ő", "ș"): the base letter.
        if (c <= 0xFFFF) {
            // ő (U+0151) decomposes to o plus U+030B, and the o is written. The first part may
            // itself carry a mark the table has: ế becomes ê.
            const QString decomposed = QChar(char16_t(c)).decomposition();
            if (!decomposed.isEmpty() && appendDirect(out, decomposed.at(0).unicode()) && decomposed.at(0).unicode() >= 0x20)
                continue;
        }
        out.append('?');
    }
    return out;
}

QString decodeCp1252(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // char may be signed; without the cast, byte 0x80 would be negative and miss the table
        // range.
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b <= 0x9F)
            out.append(kHighTable[b - 0x80] ? QChar(kHighTable[b - 0x80]) : QChar(u'?'));
        else
            out.append(QChar(char16_t(b)));
    }
    return out;
}

QString printable(const QString &text) { return decodeCp1252(encodeCp1252(text)); }

QList<ColumnGeometry> rowGeometry(const QList<int> &widths)
{
    int sum = 0;
    for (const int w : widths) {
        // Checked per column because the sum alone would let 13 and -1 through.
        if (w <= 0)
            throw RowError("row column width must be positive");
        sum += w;
    }
    if (sum != 12)
        throw RowError("row column widths must add up to 12, got " + std::to_string(sum));
    QList<ColumnGeometry> out;
    int before = 0;
    auto startOf = [](int twelfths) {
        return twelfths == 0 ? 0 : int(std::lround(twelfths * double(kLineDots) / 12.0 - 1.0));
    };
    // For widths 6 and 6, startOf(6) is 558 * 6 / 12 - 1 = 278, so the first column runs from 0 to
    // 273 and the second from 278 to 552. 273 / 11.625 is about 23.5, so 23 characters fit in
    // each.
    for (const int w : widths) {
        ColumnGeometry g;
        g.start = startOf(before);
        g.limit = startOf(before + w) - kColumnGap; // the last column ends at dot 552
        g.capacity = std::max(0, int(std::floor((g.limit - g.start) / kCharDots)));
        out << g;
        before += w;
    }
    return out;
}

bool isBlack(QRgb pixel)
{
    // Composite on white paper, then threshold the luminance at one half.
    const double a = qAlpha(pixel) / 255.0;
    const double r = qRed(pixel) * a + 255.0 * (1 - a);
    const double g = qGreen(pixel) * a + 255.0 * (1 - a);
    const double b = qBlue(pixel) * a + 255.0 * (1 - a);
    const double lum = 0.299 * r + 0.587 * g + 0.114 * b;
    // Black at alpha 128 comes to about 127 and prints; at alpha 127 it is 128 and stays white.
    return lum < 127.5;
}

// Sets the remembered state directly, since ESC @ has already put the printer there. Without this
// call the state of an earlier job would stay cached and suppress commands the printer needs.
QByteArray Generator::beginJob()
{
    QByteArray out;
    out.append(ESC).append('@');
    // ESC @ returns the printer to left alignment and normal weight.
    _align = Align::Left;
    _bold = false;
    out.append(selectCodeTable());
    return out;
}

QByteArray Generator::selectCodeTable() const
{
    QByteArray out;
    out.append(ESC).append('t').append(char(_codeTable));
    return out;
}

// Before the first job _align is empty and equals no value, so the command is sent. The state
// changes as the bytes are built, so dropping the result leaves printer and _align out of step.
QByteArray Generator::_setAlign(Align align)
{
    if (_align == align)
        return {};
    _align = align;
    QByteArray out;
    out.append(ESC).append('a').append(char(int(align)));
    return out;
}

QByteArray Generator::_setBold(bool bold)
{
    if (_bold == bold)
        return {};
    _bold = bold;
    QByteArray out;
    out.append(ESC).append('E').append(char(bold ? 1 : 0));
    return out;
}

QByteArray Generator::_styleCommands(bool bold)
{
    QByteArray out = _setBold(bold);
    out.append(FS).append('.'); // leave any double-byte mode a previous job set
    out.append(selectCodeTable());
    return out;
}

static QByteArray absolutePosition(int dot)
{
    // The position goes out low byte first: 471 is 0x01D7, sent as D7 01. The clamp keeps it
    // within two bytes.
    dot = std::clamp(dot, 0, 0xFFFF);
    QByteArray out;
    out.append(ESC).append('$').append(char(dot & 0xFF)).append(char((dot >> 8) & 0xFF));
    return out;
}

QByteArray Generator::text(const QString &text, Style style, int emptyLinesAfter)
{
    QByteArray out = absolutePosition(0);
    out.append(_setAlign(style.align));
    out.append(_styleCommands(style.bold));
    out.append(encodeCp1252(text));
    out.append(LF);
    for (int i = 0; i < emptyLinesAfter; ++i)
        out.append(LF);
    return out;
}

QByteArray Generator::row(const QList<Column> &columns)
{
    QList<int> widths;
    for (const auto &c : columns)
        widths << c.width;
    // Throws before _setAlign runs, so a rejected row leaves the remembered state untouched. An
    // empty column list also throws, as its sum is 0.
    const QList<ColumnGeometry> geometry = rowGeometry(widths);

    QList<QByteArray> encoded;
    // Starts at 1, so a row whose texts are all empty still feeds one line.
    int physicalLines = 1;
    for (int i = 0; i < columns.size(); ++i) {
        encoded << encodeCp1252(columns[i].text);
        const int cap = std::max(1, geometry[i].capacity);
        // Rounds up: 30 bytes at 23 a line give (30 + 22) / 23 = 2 lines.
        physicalLines = std::max(physicalLines, int((encoded[i].size() + cap - 1) / cap));
    }

    QByteArray out = _setAlign(Align::Left);
    for (int line = 0; line < physicalLines; ++line) {
        for (int i = 0; i < columns.size(); ++i) {
            const auto &g = geometry[i];
            const int cap = std::max(1, g.capacity);
            // mid returns nothing past the end of the text, so a column that has run out is
            // skipped while longer ones continue.
            const QByteArray piece = encoded[i].mid(qsizetype(line) * cap, cap);
            if (piece.isEmpty())
                continue;
            // A 7-character remainder is 81.375 dots wide; right-aligned to limit 552 it starts at
            // 470.625, rounded to 471.
            const double width = piece.size() * kCharDots;
            double x = g.start;
            if (columns[i].align == Align::Right)
                x = g.limit - width;
            else if (columns[i].align == Align::Center)
                x = g.start + ((g.limit - g.start) - width) / 2.0;
            const int dot = std::max(0, int(std::lround(x)));
            out.append(absolutePosition(dot));
            out.append(_styleCommands(columns[i].bold));
            out.append(piece);
        }
        out.append(LF);
    }
    return out;
}

QByteArray Generator::qrCode(const QString &data, int moduleSize)
{
    QByteArray payload;
    for (const QChar ch : data)
        payload.append(ch.unicode() <= 0xFF ? char(ch.unicode()) : '?');
    if (payload.isEmpty())
        return {};
    if (payload.size() > kQrMaxBytes)
        return text(data.left(kCharsPerLine * 4), kCenter); // no symbol holds it; the text still informs
    QByteArray out = _setAlign(Align::Center);
    auto k = [&out](std::initializer_list<char> args, const QByteArray &extra = {}) {
        // The length counts args and payload but not the header, low byte first: 300 data bytes
        // plus '1', 'P', '0' make 303, sent as 2F 01.
        const int len = int(args.size() + extra.size());
        out.append(GS).append('(').append('k').append(char(len & 0xFF)).append(char((len >> 8) & 0xFF));
        for (const char c : args)
            out.append(c);
        out.append(extra);
    };
    k({'1', 'A', '2', 0});                          // model 2
    k({'1', 'C', char(std::clamp(moduleSize, 1, 16))}); // module size
    k({'1', 'E', '0'});                               // error correction L
    k({'1', 'P', '0'}, payload);                      // store the data
    k({'1', 'Q', '0'});                               // print it
    return out;
}

static QImage prepared(const QImage &image)
{
    // isBlack expects colour values not premultiplied by alpha, and the scanline casts in both
    // image methods rely on 32-bit pixels.
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray Generator::rasterImage(const QImage &source)
{
    if (source.isNull())
        return {};
    const QImage img = prepared(source);
    const int w = img.width();
    const int h = img.height();
    const int bytesPerRow = (w + 7) / 8;
    QByteArray out = _setAlign(Align::Center);
    out.append(GS).append('v').append('0').append(char(0));
    out.append(char(bytesPerRow & 0xFF)).append(char((bytesPerRow >> 8) & 0xFF));
    out.append(char(h & 0xFF)).append(char((h >> 8) & 0xFF));
    const qsizetype base = out.size();
    // Zero bits are white, so the loop only sets black ones. The leftmost pixel is the top bit: x
    // = 9 lands in byte 1 as 0x40.
    out.resize(base + qsizetype(bytesPerRow) * h, '\0');
    char *bits = out.data() + base;
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (isBlack(line[x]))
                bits[y * bytesPerRow + x / 8] |= char(0x80 >> (x % 8));
    }
    return out;
}

QByteArray Generator::columnImage(const QImage &source)
{
    if (source.isNull())
        return {};
    const QImage img = prepared(source);
    const int w = img.width();
    const int h = img.height();
    QByteArray out = _setAlign(Align::Center);
    // Sets the line spacing used by the LF after each band; ESC 2 at the end restores the default,
    // or later text would keep this one.
    out.append(ESC).append('3').append(char(16));
    // A band sends three bytes per column, the top dot in the high bit. At height 50 the bands
    // start at 0, 24 and 48; the last reads rows 48 and 49 and leaves its other 22 dots white.
    for (int band = 0; band < h; band += 24) {
        out.append(ESC).append('*').append(char(33)).append(char(w & 0xFF)).append(char((w >> 8) & 0xFF));
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < 3; ++k) {
                unsigned char byte = 0;
                for (int b = 0; b < 8; ++b) {
                    const int y = band + k * 8 + b;
                    if (y < h && isBlack(reinterpret_cast<const QRgb *>(img.constScanLine(y))[x]))
                        byte |= (0x80 >> b);
                }
                out.append(char(byte));
            }
        }
        out.append(LF);
    }
    out.append(ESC).append('2');
    return out;
}

QByteArray Generator::feed(int lines)
{
    QByteArray out;
    // The count is a single byte; without the clamp 300 would wrap to 44.
    out.append(ESC).append('d').append(char(std::clamp(lines, 0, 255)));
    return out;
}

QByteArray Generator::cut()
{
    // The cutter sits past the print head, so the last printed lines must be fed beyond it first.
    QByteArray out(5, LF);
    out.append(GS).append('V').append('0');
    return out;
}

} // namespace EscPos
