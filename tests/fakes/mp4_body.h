#pragma once
// The bytes of a small MP4 as far as its structure goes: a file-type box, a
// movie box and one media box that runs to the last byte, its payload filled
// with one character (so that copies of different videos differ).
#include <QByteArray>
#include <QtEndian>

namespace Mp4Body {

inline QByteArray box(const char type[4], const QByteArray &payload)
{
    QByteArray size(4, '\0');
    qToBigEndian(quint32(8 + payload.size()), size.data());
    return size + QByteArray(type, 4) + payload;
}

// An MP4 of exactly `size` bytes (at least 64).
inline QByteArray make(qint64 size, char fill = 'v')
{
    const QByteArray head = box("ftyp", QByteArray("isom\0\0\x02\0isommp42", 16)) + box("moov", QByteArray(8, fill));
    const qint64 payload = qMax<qint64>(0, size - head.size() - 8);
    return head + box("mdat", QByteArray(qsizetype(payload), fill));
}

} // namespace Mp4Body
