#pragma once
// Reads ESC/POS bytes back the way a printer would, so that tests assert on
// what a person reads on the ticket: lines of text with their weight and
// alignment, rows of columns with their dot positions, images, QR codes,
// feeds and cuts. Renders a whole ticket as text or as a PNG picture.
#include "platform/escpos.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

struct PrintedSegment
{
    int dot = 0; // absolute position (ESC $)
    QString text;
    bool bold = false;
};

struct PrintedLine
{
    enum Kind { Text, Row, Qr, Raster, ColumnImage, Feed, Cut };
    Kind kind = Text;
    // Text: the line as sent; Row: the columns placed at their character
    // positions (right-trimmed); Qr: the code's data.
    QString text;
    bool bold = false; // Text lines; rows carry it per segment
    EscPos::Align align = EscPos::Align::Left;
    QList<PrintedSegment> segments;
    QImage image; // Raster and ColumnImage, black on white
    int feedLines = 0;
    int qrModuleSize = 0;
    int qrModel = 0;
    char qrErrorLevel = 0;
    int job = 0; // which job (ESC @) the line belongs to, from 0
    int codeTable = -1;

    bool isEmpty() const { return (kind == Text || kind == Row) && text.trimmed().isEmpty(); }
};

struct DecodedTicket
{
    QList<PrintedLine> lines;
    int jobs = 0;           // ESC @ seen
    QList<int> codeTables;  // every ESC t value, in order
    QStringList problems;   // unknown commands, cut-short data
    bool startsWithInit = false;

    // What a person reads, line by line: text and rows (empty ones left out),
    // "[QR <data>]", "[IMAGE WxH]"; feeds and cuts left out.
    QStringList texts() const;
    // Same, but only the lines of one job.
    QStringList texts(int job) const;
    // The first text or row line whose text contains the needle; nullptr when none.
    const PrintedLine *find(const QString &needle) const;
    int count(PrintedLine::Kind kind) const;
    // The ticket as 48 columns of text, alignment applied, cuts marked.
    QString toText() const;
    // The ticket drawn on an 80 mm paper strip (one pixel a dot).
    QImage render() const;
    bool savePng(const QString &path) const;
};

namespace EscPosDecoder {
DecodedTicket decode(const QByteArray &bytes);
}
