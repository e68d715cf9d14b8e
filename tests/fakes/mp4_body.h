#pragma once
// The bytes of a small MP4 as far as its structure goes: a file-type box, a
// movie box with its header and one track, and one media box that runs to
// the last byte, its payload filled with one character (so that copies of
// different videos differ).
#include <QByteArray>
#include <QtEndian>

namespace Mp4Body {

inline QByteArray box(const char type[4], const QByteArray &payload)
{
    QByteArray size(4, '\0');
    qToBigEndian(quint32(8 + payload.size()), size.data());
    return size + QByteArray(type, 4) + payload;
}

inline QByteArray fileType()
{
    return box("ftyp", QByteArray("isom\0\0\x02\0isommp42", 16));
}

// The movie box as a player reads it first: its header and one track (the
// track's header and its media description).
inline QByteArray movie(char fill = 'm')
{
    return box("moov",
        box("mvhd", QByteArray(100, '\0')) + box("trak", box("tkhd", QByteArray(84, '\0')) + box("mdia", QByteArray(8, fill))));
}

// The first bytes of an MP4 of `size` bytes: everything up to the media
// box's head, which announces the rest of the file as its payload.
inline QByteArray head(qint64 size)
{
    const QByteArray boxes = fileType() + movie();
    QByteArray mdat(4, '\0');
    qToBigEndian(quint32(size - boxes.size()), mdat.data());
    return boxes + mdat + "mdat";
}

// An MP4 of exactly `size` bytes (at least 300).
inline QByteArray make(qint64 size, char fill = 'v')
{
    const QByteArray start = fileType() + movie(fill);
    const qint64 payload = qMax<qint64>(0, size - start.size() - 8);
    return start + box("mdat", QByteArray(qsizetype(payload), fill));
}

} // namespace Mp4Body
