#pragma once
// Pictures built in memory for the tests and benchmarks that feed hostile
// ones to the kiosk: PNGs whose header declares far more than they carry,
// and plain encodings of a drawn image.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include <array>

namespace HostileImages {

// The CRC-32 of PNG chunks and gzip members.
inline quint32 crc32(const QByteArray &data)
{
    static const auto table = [] {
        std::array<quint32, 256> t {};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data)
        c = table[(c ^ quint8(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline QByteArray be32(quint32 v)
{
    QByteArray b(4, 0);
    qToBigEndian(v, b.data());
    return b;
}

// A PNG that declares width x height but carries only `zeros` bytes of
// compressed rows: what a decoder would allocate is in the header.
inline QByteArray pngDeclaring(quint32 width, quint32 height, int zeros = 4096)
{
    auto chunk = [](const QByteArray &type, const QByteArray &data) {
        return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
    };
    const QByteArray ihdr = be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr)
        + chunk("IDAT", qCompress(QByteArray(zeros, 0)).mid(4)) + chunk("IEND", {});
}

// 20000 x 20000 declared (1.2 GB decoded) in about a kilobyte.
inline QByteArray pngBomb()
{
    return pngDeclaring(20000, 20000, 1 << 20);
}

inline QByteArray encoded(const QImage &image, const char *format, int quality = 70)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, format, quality);
    return bytes;
}

} // namespace HostileImages
