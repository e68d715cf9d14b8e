/*
 * Paints PNG pictures in memory, with colours and initials derived from the requested name, so the
 * demo needs no image files. picture() is the entry for a folder and name: it looks in a cache
 * kept for the life of the process, and otherwise picks a painter by folder, encodes the result
 * and stores it. The painters share hueOf() for the colour, and those with lettering from the name
 * share title(). productPicture() can also be called directly and then draws anew each time.
 */
#include "demo_pictures.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace DemoPictures {
namespace {

QByteArray png(const QImage &img)
{
    QByteArray bytes;
    // The buffer writes straight into the byte array, so the encoded picture is there without a
    // temporary file.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// The remainder is taken before the cast, so the result stays within 0 to 359, the hue range
// QColor expects, however large the hash is.
int hueOf(const QString &name) { return int(qHash(name) % 360); }

// The name without its extension and with blanks for underscores, for the pictures' own text.
QString title(const QString &name)
{
    // Cuts at the first dot: "logo_demo.png" gives "logo demo", and "a.b.png" gives just "a".
    QString t = name.section(u'.', 0, 0);
    t.replace(u'_', u' ');
    return t;
}

QImage logo(const QString &name)
{
    QImage img(600, 600, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels. The circle leaves the corners uncovered, so they need
    // this fill to come out transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const int hue = hueOf(name);
    QRadialGradient g(QPointF(240, 220), 420);
    g.setColorAt(0, QColor::fromHsv(hue, 170, 250));
    g.setColorAt(1, QColor::fromHsv(hue, 230, 150));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0, 0, 600, 600));
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawEllipse(QRectF(110, 110, 380, 380));
    QFont f;
    f.setPixelSize(170);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor::fromHsv(hue, 230, 140));
    // The name's initial followed by a fixed D: "logo_demo.png" shows "LD".
    p.drawText(QRectF(0, 0, 600, 600), Qt::AlignCenter, title(name).left(1).toUpper() + QStringLiteral("D"));
    return img;
}

QImage banner(const QString &name)
{
    QImage img(2400, 460, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const int hue = hueOf(name);
    QLinearGradient g(0, 0, 2400, 460);
    g.setColorAt(0, QColor::fromHsv(hue, 200, 200));
    // The remainder wraps the second hue round the colour circle: 340 + 40 becomes 20.
    g.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 220, 120));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::NoPen);
    // Nine circles run to the right, each smaller and more opaque. The first is at (1200, 140)
    // with radius 140 and alpha 18, the last at (2400, 320) with radius 76 and alpha 42, half of
    // it beyond the edge.
    for (int i = 0; i < 9; ++i) {
        p.setBrush(QColor(255, 255, 255, 18 + i * 3));
        p.drawEllipse(QPointF(1200 + i * 150, 230 + ((i % 3) - 1) * 90), 140 - i * 8, 140 - i * 8);
    }
    QFont f;
    f.setPixelSize(110);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(780, 140, 1500, 120), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Orvanta Demo"));
    f.setPixelSize(50);
    f.setBold(false);
    // The painter holds its own copy of the font, so the new size and weight count only once it is
    // set again.
    p.setFont(f);
    p.drawText(QRectF(786, 262, 1500, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Pide aquí · Paga aquí · Retira en caja"));
    return img;
}

QImage leftBar(const QString &name)
{
    QImage img(460, 1600, QImage::Format_RGB32);
    QPainter p(&img);
    const int hue = hueOf(name);
    QLinearGradient g(0, 0, 0, 1600);
    g.setColorAt(0, QColor::fromHsv(hue, 20, 255));
    g.setColorAt(1, QColor::fromHsv(hue, 45, 240));
    p.fillRect(img.rect(), g);
    return img;
}

QImage background(const QString &name)
{
    QImage img(1920, 1920, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const int hue = hueOf(name);
    p.fillRect(img.rect(), QColor::fromHsv(hue, 8, 250));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv(hue, 25, 240));
    // Rows and columns are 160 apart, and every second row starts at x = 80 instead of 0, which
    // staggers the dots. That makes 12 rows of 12.
    for (int y = 0; y < 1920; y += 160)
        for (int x = (y / 160) % 2 * 80; x < 1920; x += 160)
            p.drawEllipse(QPointF(x, y), 18, 18);
    return img;
}

} // namespace

QByteArray productPicture(const QString &name)
{
    // A flat colour picked from the name, a plate and the name's initial.
    const int hue = hueOf(name);
    QImage img(320, 240, QImage::Format_RGB32);
    QLinearGradient g(0, 0, 320, 240);
    g.setColorAt(0, QColor::fromHsv(hue, 110, 240));
    g.setColorAt(1, QColor::fromHsv(hue, 160, 205));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(img.rect(), g);
    p.setBrush(QColor(255, 255, 255, 170));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(160, 120), 84, 84);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawEllipse(QPointF(160, 120), 62, 62);
    QFont f;
    f.setPixelSize(80);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor::fromHsv(hue, 200, 120));
    p.drawText(img.rect(), Qt::AlignCenter, title(name).left(1).toUpper());
    // Painting has to be finished before the image is encoded.
    p.end();
    return png(img);
}

QByteArray picture(const QString &folder, const QString &name)
{
    // Drawing and encoding the big ones takes a while: each is made once.
    static QHash<QString, QByteArray> made;
    // The folder is part of the key because one name gives different pictures in different
    // folders. Entries are never dropped, and the table has no lock, so calls must come from one
    // thread.
    const QString key = folder + QLatin1Char('/') + name;
    if (const auto it = made.constFind(key); it != made.constEnd())
        return *it;
    QByteArray bytes;
    if (folder == QLatin1String("logos"))
        bytes = png(logo(name));
    else if (folder == QLatin1String("banners"))
        bytes = png(banner(name));
    else if (folder == QLatin1String("leftBars"))
        bytes = png(leftBar(name));
    else if (folder == QLatin1String("backgrounds"))
        bytes = png(background(name));
    else
        bytes = productPicture(name);
    made.insert(key, bytes);
    return bytes;
}

} // namespace DemoPictures
