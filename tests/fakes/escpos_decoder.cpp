/*
 * Turns a buffer of ESC/POS printer commands into a list of printed lines, then lets tests query
 * that list or draw it as text or as a picture. One parser walks the bytes once, and each command
 * handler moves the position past its own bytes. Alignment, weight, code table and QR settings
 * persist between commands, while text segments and column image bands collect until something
 * ends them. Faults in the bytes are noted as problems instead of stopping the test. The queries
 * and both renderers work from the finished list alone, never from the bytes.
 */
#include "escpos_decoder.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <cmath>
#include <qrencode.h>

using EscPos::Align;

namespace {

constexpr int kPaperPx = 576;
// Splits the paper left over beside the printable width equally; render() also uses it as the
// blank strip above and below the ticket.
constexpr int kMargin = (kPaperPx - EscPos::kLineDots) / 2;
constexpr int kLinePx = 26;

// Lays the segments over a line of blanks in the order they were sent, so where two overlap the
// later one replaces the earlier one's characters.
QString placeSegments(const QList<PrintedSegment> &segments)
{
    QString buffer(EscPos::kCharsPerLine, u' ');
    for (const auto &s : segments) {
        // Rounds to the nearest column, so a position that is not an exact multiple of the
        // character width still lands on one. Text running past the usual width lengthens the
        // buffer instead of being cut.
        const int col = int(std::lround(s.dot / EscPos::kCharDots));
        if (buffer.size() < col + s.text.size())
            buffer.resize(col + s.text.size(), u' ');
        buffer.replace(col, s.text.size(), s.text);
    }
    while (!buffer.isEmpty() && buffer.back() == u' ')
        buffer.chop(1);
    return buffer;
}

// Holds the printer's state for a single pass. It keeps only a reference to the bytes, so they
// must outlive run(), and since nothing is reset at the start, each buffer needs a new Parser.
class Parser
{
public:
    explicit Parser(const QByteArray &b) : bytes(b) {}

    DecodedTicket run()
    {
        out.startsWithInit = bytes.startsWith("\x1b@");
        // Every branch must advance pos, or this loop would never end. The command handlers do it
        // themselves; the others do it here.
        while (pos < bytes.size()) {
            const auto c = uchar(bytes[pos]);
            if (c == 0x1B)
                esc();
            else if (c == 0x1D)
                gs();
            else if (c == 0x1C)
                fs();
            else if (c == 0x0A) {
                ++pos;
                // A column image is sent as bands, each closed by a line feed that moves the paper
                // to the next band. That feed is swallowed so it yields no empty text line and the
                // image stays open; a second one in a row closes the image and does print a line.
                if (pendingBand) { // the line feed that ends a band of a column image
                    pendingBand = false;
                    continue;
                }
                flushImage();
                endLine();
            } else if (c < 0x20) {
                out.problems << QStringLiteral("control byte 0x%1 at %2").arg(c, 2, 16, QChar(u'0')).arg(pos);
                ++pos;
            } else {
                flushImage();
                // Text with no position before it starts at dot 0. A segment takes the weight in
                // force at its first character, hence the update while it is still empty.
                if (segments.isEmpty())
                    segments << PrintedSegment{0, {}, bold};
                else if (segments.back().text.isEmpty())
                    segments.back().bold = bold;
                segments.back().text += EscPos::decodeCp1252(QByteArray(1, char(c)));
                ++pos;
            }
        }
        flushImage();
        // Text left here was never ended by a line feed, so it is reported and does not appear
        // among the lines.
        if (!segments.isEmpty())
            out.problems << QStringLiteral("text without a final line feed");
        return out;
    }

private:
    // Checks that n bytes remain, counted from the command's first byte. On failure it jumps to
    // the end, so a cut-short command gives one problem and its remains are not read as text.
    // Callers must return at once, since at() does no check of its own.
    bool need(int n, const char *what)
    {
        if (pos + n <= bytes.size())
            return true;
        out.problems << QStringLiteral("%1 cut short at %2").arg(QLatin1String(what)).arg(pos);
        pos = int(bytes.size());
        return false;
    }
    uchar at(int i) const { return uchar(bytes[pos + i]); }

    PrintedLine newLine(PrintedLine::Kind kind)
    {
        PrintedLine l;
        l.kind = kind;
        l.align = align;
        // Jobs are counted from 1 but numbered from 0: after the second ESC @ jobs is 2 and lines
        // get job 1. Lines before any ESC @ fall into job 0 as well.
        l.job = std::max(0, out.jobs - 1);
        l.codeTable = codeTable;
        return l;
    }

    void endLine()
    {
        PrintedLine l = newLine(PrintedLine::Text);
        // Only a lone segment at dot 0 is plain text. A single segment placed elsewhere becomes a
        // Row, because its position matters and alignment does not apply to it.
        if (segments.size() == 1 && segments[0].dot == 0) {
            l.text = segments[0].text;
            l.bold = segments[0].bold;
        } else if (!segments.isEmpty()) {
            l.kind = PrintedLine::Row;
            l.text = placeSegments(segments);
            l.bold = segments[0].bold;
        } else {
            // A bare line feed still gives a Text line, so blank lines keep their height in the
            // renderings.
            l.bold = bold;
        }
        l.segments = segments;
        out.lines << l;
        segments.clear();
    }

    // Closes the open column image and adds it as one line. Whatever adds another line calls this
    // first, so that the image keeps its place in the order; with no image open it does nothing.
    void flushImage()
    {
        if (columnImage.isNull())
            return;
        PrintedLine l = newLine(PrintedLine::ColumnImage);
        l.image = columnImage;
        // The alignment may have changed since the first band, so the one saved then replaces the
        // current one.
        l.align = columnImageAlign;
        out.lines << l;
        columnImage = QImage();
        pendingBand = false;
    }

    void esc()
    {
        if (!need(2, "ESC"))
            return;
        const uchar cmd = at(1);
        switch (cmd) {
        case '@':
            // The image must be flushed before the job count rises, or it would be counted in the
            // next job.
            flushImage();
            pos += 2;
            ++out.jobs;
            align = Align::Left;
            bold = false;
            segments.clear();
            return;
        case 't':
            if (!need(3, "ESC t"))
                return;
            codeTable = at(2);
            out.codeTables << codeTable;
            pos += 3;
            return;
        case 'a': {
            if (!need(3, "ESC a"))
                return;
            // The value may come as a digit or as a raw number: '1' (49) and 1 both give 1. Larger
            // values are clamped to 2.
            const int n = at(2) >= '0' ? at(2) - '0' : at(2);
            align = Align(std::clamp(n, 0, 2));
            pos += 3;
            return;
        }
        case 'E':
            if (!need(3, "ESC E"))
                return;
            // Only the lowest bit counts, so '1' (0x31) turns bold on and '0' (0x30) turns it off,
            // just as 1 and 0 do.
            bold = at(2) & 1;
            if (!segments.isEmpty() && segments.back().text.isEmpty())
                segments.back().bold = bold;
            pos += 3;
            return;
        case '$': {
            if (!need(4, "ESC $"))
                return;
            // Low byte first: 0x2C 0x01 is 44 + 256 = dot 300. The new segment starts empty, and
            // the text that follows fills it.
            const int dot = at(2) | (at(3) << 8);
            segments << PrintedSegment{dot, {}, bold};
            pos += 4;
            return;
        }
        case 'd': {
            if (!need(3, "ESC d"))
                return;
            flushImage();
            PrintedLine l = newLine(PrintedLine::Feed);
            l.feedLines = at(2);
            out.lines << l;
            pos += 3;
            return;
        }
        case '3':
            if (!need(3, "ESC 3"))
                return;
            // The line spacing is skipped without closing the image, so it may be set before or
            // between bands.
            pos += 3;
            return;
        case '2':
            // Going back to the default line spacing marks the end of a column image.
            flushImage();
            pos += 2;
            return;
        case '*': {
            if (!need(5, "ESC *"))
                return;
            const int mode = at(2);
            const int width = at(3) | (at(4) << 8);
            // The 24-dot modes send three bytes for each column, the others one. The data length
            // follows from this, so a wrong value here would misread everything after the band.
            const int rowsPerBand = (mode == 32 || mode == 33) ? 24 : 8;
            const int bytesPerColumn = rowsPerBand / 8;
            if (!need(5 + width * bytesPerColumn, "ESC * data"))
                return;
            // Each band goes under the earlier ones: with two 24-dot bands already read, the third
            // starts at row 48. The new image takes this band's width.
            const int top = columnImage.isNull() ? 0 : columnImage.height();
            QImage grown(width, top + rowsPerBand, QImage::Format_RGB32);
            grown.fill(Qt::white);
            if (!columnImage.isNull()) {
                QPainter p(&grown);
                p.drawImage(0, 0, columnImage);
            } else {
                columnImageAlign = align;
            }
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < bytesPerColumn; ++k) {
                    // Bytes run down a column before moving right, highest bit on top. With 24
                    // dots, column 2 and k = 1 read the byte at offset 5 + 6 + 1 = 12, and its
                    // 0x80 bit blackens row top + 8.
                    const uchar byte = at(5 + x * bytesPerColumn + k);
                    for (int b = 0; b < 8; ++b)
                        if (byte & (0x80 >> b))
                            grown.setPixel(x, top + k * 8 + b, qRgb(0, 0, 0));
                }
            columnImage = grown;
            pendingBand = true;
            pos += 5 + width * bytesPerColumn;
            return;
        }
        default:
            out.problems << QStringLiteral("unknown ESC 0x%1 at %2").arg(cmd, 2, 16, QChar(u'0')).arg(pos);
            // The length of an unknown command cannot be known, so only its two bytes are skipped;
            // any parameters are then read as ordinary bytes and may add further problems.
            pos += 2;
        }
    }

    void fs()
    {
        if (!need(2, "FS"))
            return;
        // FS . switches Kanji mode off, which changes nothing in the decoded result.
        if (at(1) != '.')
            out.problems << QStringLiteral("unknown FS 0x%1 at %2").arg(at(1), 2, 16, QChar(u'0')).arg(pos);
        pos += 2;
    }

    void gs()
    {
        if (!need(2, "GS"))
            return;
        const uchar cmd = at(1);
        if (cmd == 'V') {
            if (!need(3, "GS V"))
                return;
            flushImage();
            const uchar m = at(2);
            // Modes 65 and 66 carry one more byte, the feed before the cut; left unskipped, it
            // would be read as text or as a control byte.
            pos += (m == 65 || m == 66) ? 4 : 3;
            out.lines << newLine(PrintedLine::Cut);
            return;
        }
        if (cmd == 'v') {
            if (!need(8, "GS v 0"))
                return;
            flushImage();
            // The width is in bytes and the height in dots, both low byte first: 48 and 0 give 48
            // bytes, a picture 384 dots wide.
            const int xBytes = at(4) | (at(5) << 8);
            const int h = at(6) | (at(7) << 8);
            if (!need(8 + xBytes * h, "GS v 0 data"))
                return;
            QImage img(xBytes * 8, h, QImage::Format_RGB32);
            img.fill(Qt::white);
            for (int y = 0; y < h; ++y)
                for (int xb = 0; xb < xBytes; ++xb) {
                    // Unlike ESC *, the data runs along each row, eight dots to a byte with the
                    // highest bit leftmost.
                    const uchar byte = at(8 + y * xBytes + xb);
                    for (int b = 0; b < 8; ++b)
                        if (byte & (0x80 >> b))
                            img.setPixel(xb * 8 + b, y, qRgb(0, 0, 0));
                }
            PrintedLine l = newLine(PrintedLine::Raster);
            l.image = img;
            out.lines << l;
            pos += 8 + xBytes * h;
            return;
        }
        if (cmd == '(') {
            if (!need(5, "GS ("))
                return;
            // The length counts the bytes after the five-byte header, so even an unknown function
            // can be skipped whole.
            const int len = at(3) | (at(4) << 8);
            if (!need(5 + len, "GS ( data"))
                return;
            // The QR functions each set one value, and 'Q' prints with whatever is stored by then.
            // The values stay afterwards, so a second 'Q' prints the same code again.
            if (at(2) == 'k' && len >= 3 && at(5) == '1') {
                const uchar fn = at(6);
                if (fn == 'A')
                    qrModel = at(7) - '0';
                else if (fn == 'C')
                    qrSize = at(7);
                else if (fn == 'E')
                    qrLevel = char(at(7));
                else if (fn == 'P')
                    qrData = QString::fromLatin1(bytes.mid(pos + 8, len - 3));
                else if (fn == 'Q') {
                    flushImage();
                    PrintedLine l = newLine(PrintedLine::Qr);
                    l.text = qrData;
                    l.qrModuleSize = qrSize;
                    l.qrModel = qrModel;
                    l.qrErrorLevel = qrLevel;
                    out.lines << l;
                }
            } else {
                out.problems << QStringLiteral("unknown GS ( at %1").arg(pos);
            }
            pos += 5 + len;
            return;
        }
        out.problems << QStringLiteral("unknown GS 0x%1 at %2").arg(cmd, 2, 16, QChar(u'0')).arg(pos);
        pos += 2;
    }

    const QByteArray &bytes;
    int pos = 0;
    DecodedTicket out;
    Align align = Align::Left;
    bool bold = false;
    // Stays -1 until the first ESC t, which lets a test see that a line was printed with no table
    // chosen.
    int codeTable = -1;
    QList<PrintedSegment> segments;
    // Null while no column image is open; flushImage() and the ESC * branch rely on that.
    QImage columnImage;
    Align columnImageAlign = Align::Left;
    // True between a band's data and the line feed that closes it.
    bool pendingBand = false;
    int qrModel = 0;
    int qrSize = 0;
    char qrLevel = 0;
    QString qrData;
};

QString describe(const PrintedLine &l)
{
    switch (l.kind) {
    case PrintedLine::Qr:
        return QStringLiteral("[QR %1]").arg(l.text);
    case PrintedLine::Raster:
    case PrintedLine::ColumnImage:
        return QStringLiteral("[IMAGE %1x%2]").arg(l.image.width()).arg(l.image.height());
    default:
        return l.text;
    }
}

// Encodes the data afresh in the smallest version that fits, always at level L, so the picture
// carries the ticket's content but its pattern may differ from a printer's. A null image comes
// back when encoding fails, for instance on empty data.
QImage qrImage(const QString &data, int module)
{
    const QByteArray bytes = data.toLatin1();
    QRcode *code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_L);
    if (!code)
        return {};
    // The size is 0 when the ticket never set one, which would make an empty image.
    module = std::max(1, module);
    QImage img(code->width * module, code->width * module, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                p.fillRect(x * module, y * module, module, module, Qt::black);
    QRcode_free(code);
    return img;
}

// Gives the left edge within the printable width; callers add the margin. Content wider than the
// line gets a negative edge when centred or right-aligned.
int alignedX(Align align, double width)
{
    if (align == Align::Center)
        return int(std::lround((EscPos::kLineDots - width) / 2.0));
    if (align == Align::Right)
        return int(std::lround(EscPos::kLineDots - width));
    return 0;
}

} // namespace

DecodedTicket EscPosDecoder::decode(const QByteArray &bytes) { return Parser(bytes).run(); }

QStringList DecodedTicket::texts() const { return texts(-1); }

QStringList DecodedTicket::texts(int job) const
{
    QStringList out;
    for (const auto &l : lines) {
        if (job >= 0 && l.job != job)
            continue;
        // isEmpty() is true only for text and rows, so images and QR codes stay in the list even
        // without text.
        if (l.kind == PrintedLine::Feed || l.kind == PrintedLine::Cut || l.isEmpty())
            continue;
        out << describe(l);
    }
    return out;
}

// The result points into this ticket's own list, so keep the ticket alive and its lines unchanged
// while using it. QR data is not searched.
const PrintedLine *DecodedTicket::find(const QString &needle) const
{
    for (const auto &l : lines)
        if ((l.kind == PrintedLine::Text || l.kind == PrintedLine::Row) && l.text.contains(needle))
            return &l;
    return nullptr;
}

int DecodedTicket::count(PrintedLine::Kind kind) const
{
    return int(std::count_if(lines.begin(), lines.end(), [kind](const PrintedLine &l) { return l.kind == kind; }));
}

QString DecodedTicket::toText() const
{
    QStringList out;
    const int width = EscPos::kCharsPerLine;
    auto aligned = [width](const QString &t, Align a) {
        // Ten characters centred in 48 columns get (48 - 10) / 2 = 19 blanks in front; an odd
        // remainder rounds down.
        if (a == Align::Center && t.size() < width)
            return QString((width - t.size()) / 2, u' ') + t;
        if (a == Align::Right && t.size() < width)
            return QString(width - t.size(), u' ') + t;
        return t;
    };
    for (const auto &l : lines) {
        switch (l.kind) {
        case PrintedLine::Text:
            out << aligned(l.text, l.align);
            break;
        case PrintedLine::Row:
            // Rows already have their blanks from placeSegments(), so aligning them again would
            // shift the columns.
            out << l.text;
            break;
        case PrintedLine::Feed:
            for (int i = 0; i < l.feedLines; ++i)
                out << QString();
            break;
        case PrintedLine::Cut:
            out << QString(width, u'~');
            break;
        default:
            out << aligned(describe(l), l.align);
        }
    }
    for (QString &l : out)
        while (!l.isEmpty() && l.back() == u' ')
            l.chop(1);
    return out.join(u'\n') + u'\n';
}

// Works in two passes, since the picture's height must be known before painting. The heights added
// in the first must match the steps of y in the second, or the end of the ticket is cut off or
// followed by blank paper.
QImage DecodedTicket::render() const
{
    int height = 2 * kMargin;
    QList<QImage> qrs;
    for (const auto &l : lines) {
        switch (l.kind) {
        case PrintedLine::Raster:
        case PrintedLine::ColumnImage:
            height += l.image.height() + 4;
            // Each line adds one entry, null unless it is a QR code, so that qrs[i] belongs to
            // lines[i] in the drawing pass.
            qrs << QImage();
            break;
        case PrintedLine::Qr:
            qrs << qrImage(l.text, l.qrModuleSize);
            height += qrs.back().height() + 8;
            break;
        case PrintedLine::Feed:
            height += l.feedLines * kLinePx;
            qrs << QImage();
            break;
        default:
            height += kLinePx;
            qrs << QImage();
        }
    }
    QImage img(kPaperPx, std::max(height, 1), QImage::Format_RGB32);
    img.fill(QColor(0xFA, 0xFA, 0xF5));
    QPainter p(&img);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(19);
    font.setStyleHint(QFont::Monospace);
    int y = kMargin;
    auto drawText = [&](const QString &t, double x, bool isBold) {
        QFont f = font;
        f.setBold(isBold);
        p.setFont(f);
        p.setPen(Qt::black);
        // Characters are placed one by one on the printer's grid, so columns line up whatever the
        // font's own widths.
        for (int i = 0; i < t.size(); ++i)
            p.drawText(QPointF(kMargin + x + i * EscPos::kCharDots, y + kLinePx - 7), QString(t[i]));
    };
    for (int i = 0; i < lines.size(); ++i) {
        const auto &l = lines[i];
        switch (l.kind) {
        case PrintedLine::Text:
            drawText(l.text, alignedX(l.align, l.text.size() * EscPos::kCharDots), l.bold);
            y += kLinePx;
            break;
        case PrintedLine::Row:
            for (const auto &s : l.segments)
                drawText(s.text, s.dot, s.bold);
            y += kLinePx;
            break;
        case PrintedLine::Raster:
        case PrintedLine::ColumnImage:
            p.drawImage(kMargin + alignedX(l.align, l.image.width()), y + 2, l.image);
            y += l.image.height() + 4;
            break;
        case PrintedLine::Qr:
            p.drawImage(kMargin + alignedX(l.align, qrs[i].width()), y + 4, qrs[i]);
            y += qrs[i].height() + 8;
            break;
        case PrintedLine::Feed:
            y += l.feedLines * kLinePx;
            break;
        case PrintedLine::Cut:
            p.setPen(QPen(Qt::gray, 1, Qt::DashLine));
            p.drawLine(0, y + kLinePx / 2, kPaperPx, y + kLinePx / 2);
            y += kLinePx;
            break;
        }
    }
    return img;
}

bool DecodedTicket::savePng(const QString &path) const
{
    // A folder that cannot be created shows up as a failed save, so its result is not checked
    // here.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return render().save(path, "PNG");
}
