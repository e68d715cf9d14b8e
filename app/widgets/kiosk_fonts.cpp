#include "widgets/kiosk_fonts.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>

namespace KioskFonts {

namespace {
QString firstInstalled(const QStringList &families)
{
    for (const QString &f : families)
        if (QFontDatabase::hasFamily(f))
            return f;
    return {};
}
} // namespace

QFont displayFont(int pixels, int weight)
{
    QFont f(QStringLiteral("Staatliches"));
    f.setPixelSize(pixels);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QFont textFont(int pixels, int weight)
{
    QFont f(QStringLiteral("Poppins"));
    f.setPixelSize(pixels);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QString emojiFamily()
{
    static const QString family = firstInstalled({QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji"),
                                                  QStringLiteral("Apple Color Emoji"), QStringLiteral("Twemoji"),
                                                  QStringLiteral("EmojiOne Color"), QStringLiteral("JoyPixels")});
    return family;
}

void installEmojiFallback()
{
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    const QString emoji = emojiFamily();
    if (emoji.isEmpty()) {
        qDebug() << "[KioskFonts] Sin fuente de emoji en el sistema; los símbolos se dibujan";
        return;
    }
    // The plain symbol family first: it draws "✔", "✖", "ℹ" in the text's
    // own colour; only what it lacks ("✅", "❌", flags) falls to the emoji.
    const QString symbols = firstInstalled({QStringLiteral("Segoe UI Symbol"), QStringLiteral("DejaVu Sans")});
    QStringList chain;
    if (!symbols.isEmpty())
        chain << symbols;
    chain << emoji;
    const QStringList families{QStringLiteral("Poppins"), QStringLiteral("Staatliches"), QApplication::font().family(),
                               QFontDatabase::systemFont(QFontDatabase::FixedFont).family(),
                               QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()};
    for (const QString &family : families) {
        if (family.isEmpty() || family == emoji)
            continue;
        QStringList wanted;
        for (const QString &f : chain)
            if (f.compare(family, Qt::CaseInsensitive) != 0 && !QFont::substitutes(family).contains(f, Qt::CaseInsensitive))
                wanted << f;
        if (!wanted.isEmpty())
            QFont::insertSubstitutions(family, wanted);
    }
    qDebug().noquote() << "[KioskFonts] Emoji con" << emoji;
}

bool canShow(const QString &text, const QFont &font)
{
    const QFontMetricsF metrics(font);
    for (const char32_t c : text.toUcs4())
        if (c > 0x20 && c != 0xFE0F && c != 0x200D && !metrics.inFontUcs4(c))
            return false;
    return true;
}

QIcon emojiIcon(const QString &emoji, const QSize &size)
{
    const QString family = emojiFamily();
    if (family.isEmpty())
        return {};
    QFont font(family);
    font.setPixelSize(size.height() * 2);
    if (!canShow(emoji, font))
        return {};
    const qreal dpr = 2.0;
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawn large and scaled down into the box, centred, whatever the
    // font's own proportions.
    const QFontMetricsF metrics(font);
    const QRectF box = metrics.boundingRect(emoji);
    if (box.isEmpty())
        return {};
    const qreal scale = qMin(size.width() / box.width(), size.height() / box.height());
    p.translate(size.width() / 2.0, size.height() / 2.0);
    p.scale(scale, scale);
    p.setFont(font);
    p.drawText(QPointF(-box.center().x(), -box.center().y()), emoji);
    p.end();
    return QIcon(pm);
}

} // namespace KioskFonts
