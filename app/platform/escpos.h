#pragma once
// ESC/POS command generator for the kiosk's 80 mm printers (receipt printer on
// USB, kitchen printers on TCP 9100).
//
// Every byte-level choice about how a ticket is laid out lives here, once:
// - a job starts with ESC @ (initialise: the state a previous job left is
//   unknown) followed by ESC t n for code table CP1252;
// - text is encoded to CP1252 and a character the table lacks is replaced, so
//   no text can make a ticket fail;
// - a text line is placed at dot 0 and aligned by ESC a; a row of columns is
//   printed with ESC a 0 and every column text placed by its own dot (ESC $),
//   because printers apply ESC a to the whole line, absolute positions
//   included; an empty column writes nothing;
// - fractional positions round to the nearest dot;
// - images become black and white at a luminance of one half (transparent is
//   white); images and QR codes are centred with ESC a 1;
// - a QR code selects model 2 before its size, error level, data and print.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

namespace EscPos {

enum class Align { Left = 0, Center = 1, Right = 2 };

struct Style
{
    bool bold = false;
    Align align = Align::Left;
};

inline constexpr Style kNormal{};
inline constexpr Style kBold{true, Align::Left};
inline constexpr Style kCenter{false, Align::Center};
inline constexpr Style kBoldCenter{true, Align::Center};

struct Column
{
    QString text;
    int width = 1; // twelfths of the line
    Align align = Align::Left;
    bool bold = false;
};

// Paper and font geometry of an 80 mm printer with its standard font.
inline constexpr int kLineDots = 558;
inline constexpr double kCharDots = 11.625; // 48 characters a line
inline constexpr int kCharsPerLine = 48;
inline constexpr int kColumnGap = 5;        // dots kept free at the end of a column
// ESC t number of code page 1252 in the standard ESC/POS numbering.
inline constexpr int kCodeTableCp1252 = 16;
// QR codes: module size and the largest byte payload of model 2 at level L.
inline constexpr int kQrModuleSize = 4;
inline constexpr int kQrMaxBytes = 2953;

// A row whose widths do not add up to 12.
class RowError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// CP1252 with replacement: never fails. Characters the table lacks are written
// by a close equivalent when there is an obvious one (accents dropped, odd
// dashes and spaces), else as "?"; invisible joiners and variation selectors
// vanish so that a composed emoji costs one "?"; control characters become a
// space so that a note cannot break the layout.
QByteArray encodeCp1252(const QString &text);
QString decodeCp1252(const QByteArray &bytes);
// What a text looks like once printed (encode, then decode).
QString printable(const QString &text);

// Geometry of one column of a row: its first dot, the last dot its text may
// reach and how many characters fit.
struct ColumnGeometry
{
    int start = 0;
    int limit = 0;
    int capacity = 0;
};
QList<ColumnGeometry> rowGeometry(const QList<int> &widths); // throws RowError

// Black-and-white conversion used for every image.
bool isBlack(QRgb pixel);

class Generator
{
public:
    explicit Generator(int codeTable = kCodeTableCp1252) : _codeTable(codeTable) {}

    int codeTable() const { return _codeTable; }

    // ESC @ then ESC t n; every job begins with it.
    QByteArray beginJob();
    // ESC t n alone.
    QByteArray selectCodeTable() const;
    // One text line (ESC $ 0, style, text, LF), plus extra empty lines.
    QByteArray text(const QString &text, Style style = {}, int emptyLinesAfter = 0);
    // A row of columns; text that does not fit its column continues in the
    // same column on the following physical lines.
    QByteArray row(const QList<Column> &columns);
    QByteArray qrCode(const QString &data, int moduleSize = kQrModuleSize);
    // GS v 0 raster, centred.
    QByteArray rasterImage(const QImage &image);
    // ESC * 33 (24-dot double density) column image, centred.
    QByteArray columnImage(const QImage &image);
    QByteArray feed(int lines);
    // Five line feeds and GS V 0 (full cut).
    QByteArray cut();

private:
    QByteArray _setAlign(Align align);
    QByteArray _setBold(bool bold);
    QByteArray _styleCommands(bool bold);

    int _codeTable;
    // What the printer is known to be set to; unknown before the first job.
    std::optional<Align> _align;
    std::optional<bool> _bold;
};

} // namespace EscPos
