#include "language_selector.h"

#include "kiosk_fonts.h"
#include "services/kiosk_localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVariantAnimation>
#include <QtMath>
#include <cmath>

namespace {
struct Lang
{
    const char *code;
    const char *label; // the button's name, flag emoji included
    const char *text;  // what is written beside the drawn flag
};
constexpr Lang kLangs[] = {{"es", "🇨🇱 ES", "ES"}, {"en", "🇺🇸 EN", "EN"}, {"pt", "🇧🇷 PT", "PT"}};

// A flag emoji needs a colour emoji font: with the system's, the flag is its
// emoji; without one (the display fonts have none, and a text font shows two
// letters or a box), the flag is drawn.
QIcon drawnFlag(const QString &code);
QIcon flag(const QString &code, const QString &emoji)
{
    const QIcon fromFont = KioskFonts::emojiIcon(emoji, QSize(22, 15));
    return fromFont.isNull() ? drawnFlag(code) : fromFont;
}

QIcon drawnFlag(const QString &code)
{
    const qreal dpr = 2.0;
    const QSizeF size(22, 15);
    QPixmap pm((size * dpr).toSize());
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), size), 2.5, 2.5);
    p.setClipPath(clip);
    const qreal w = size.width(), h = size.height();
    auto star = [&](QPointF c, qreal r, const QColor &colour) {
        QPolygonF poly;
        for (int i = 0; i < 10; ++i) {
            const qreal a = -M_PI / 2 + i * M_PI / 5;
            const qreal rr = (i % 2 == 0) ? r : r * 0.4;
            poly << QPointF(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(poly);
    };
    if (code == QLatin1String("es")) { // Chile
        p.fillRect(QRectF(0, 0, w, h / 2), Qt::white);
        p.fillRect(QRectF(0, h / 2, w, h / 2), QColor(0xD5, 0x2B, 0x1E));
        p.fillRect(QRectF(0, 0, h / 2, h / 2), QColor(0x00, 0x39, 0xA6));
        star(QPointF(h / 4, h / 4), h / 6, Qt::white);
    } else if (code == QLatin1String("en")) { // United States
        p.fillRect(QRectF(0, 0, w, h), Qt::white);
        for (int i = 0; i < 7; ++i) // 13 stripes, red first and last
            p.fillRect(QRectF(0, 2 * i * h / 13, w, h / 13), QColor(0xB2, 0x22, 0x34));
        p.fillRect(QRectF(0, 0, w * 0.42, h * 7 / 13), QColor(0x3C, 0x3B, 0x6E));
    } else { // Brazil
        p.fillRect(QRectF(0, 0, w, h), QColor(0x00, 0x9C, 0x3B));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0xDF, 0x00));
        p.drawPolygon(QPolygonF({QPointF(w / 2, 1.5), QPointF(w - 2, h / 2), QPointF(w / 2, h - 1.5), QPointF(2, h / 2)}));
        p.setBrush(QColor(0x00, 0x27, 0x76));
        p.drawEllipse(QPointF(w / 2, h / 2), h * 0.24, h * 0.24);
    }
    p.end();
    return QIcon(pm);
}

QString buttonStyle(qreal fill)
{
    // fill 0..1 blends from no fill to amber; the text follows.
    const QColor amber(0xFF, 0xB3, 0x00);
    const int alpha = int(fill * 255);
    const bool selected = fill > 0.5;
    return QStringLiteral("QPushButton { background: rgba(%1,%2,%3,%4); border: none; border-radius: 14px;"
                          " padding: 6px 12px; font-size: 13pt; color: %5; font-weight: %6; }")
        .arg(amber.red())
        .arg(amber.green())
        .arg(amber.blue())
        .arg(alpha)
        .arg(selected ? QStringLiteral("black") : QStringLiteral("rgba(255,255,255,178)"))
        .arg(selected ? QStringLiteral("bold") : QStringLiteral("normal"));
}
} // namespace

KioskLanguageSelector::KioskLanguageSelector(const Json &config, QWidget *parent) : QWidget(parent), _config(config)
{
    setObjectName(QStringLiteral("KioskLanguageSelector"));
    setAttribute(Qt::WA_TranslucentBackground);
    build();
    connect(&KioskLocalization::instance(), &KioskLocalizationNotifier::changed, this, &KioskLanguageSelector::_restyle);
}

void KioskLanguageSelector::setConfig(const Json &config)
{
    _config = config;
    build();
}

void KioskLanguageSelector::build()
{
    qDeleteAll(_buttons);
    _buttons.clear();
    delete layout();
    if (!KioskLocalization::isMultiLanguageActive(_config)) {
        // An element of no size.
        setFixedSize(0, 0);
        hide();
        return;
    }
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 5, 6, 5);
    row->setSpacing(4);
    const QString current = KioskLocalization::instance().currentLanguage();
    for (const Lang &l : kLangs) {
        const QString code = QString::fromLatin1(l.code);
        QPushButton *b = _buildLangBtn(code, QString::fromUtf8(l.label), code == current);
        b->setText(QString::fromLatin1(l.text));
        b->setIcon(flag(code, QString::fromUtf8(l.label).section(u' ', 0, 0)));
        b->setIconSize(QSize(22, 15));
        row->addWidget(b);
        _buttons << b;
    }
    show();
}

QPushButton *KioskLanguageSelector::_buildLangBtn(const QString &code, const QString &label, bool selected)
{
    auto *b = new QPushButton(label, this);
    b->setAccessibleName(label);
    b->setObjectName(QStringLiteral("lang_") + code);
    b->setProperty("langCode", code);
    b->setProperty("fill", selected ? 1.0 : 0.0);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(buttonStyle(selected ? 1.0 : 0.0));
    connect(b, &QPushButton::clicked, this, [code] { KioskLocalization::instance().setLanguage(code); });
    return b;
}

void KioskLanguageSelector::_restyle()
{
    const QString current = KioskLocalization::instance().currentLanguage();
    for (QPushButton *b : std::as_const(_buttons)) {
        const qreal from = b->property("fill").toReal();
        const qreal to = b->property("langCode").toString() == current ? 1.0 : 0.0;
        if (qFuzzyCompare(from + 1, to + 1))
            continue;
        auto *anim = new QVariantAnimation(b);
        anim->setDuration(200);
        anim->setStartValue(from);
        anim->setEndValue(to);
        connect(anim, &QVariantAnimation::valueChanged, b, [b](const QVariant &v) {
            b->setProperty("fill", v.toReal());
            b->setStyleSheet(buttonStyle(v.toReal()));
        });
        b->setProperty("fill", to);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void KioskLanguageSelector::paintEvent(QPaintEvent *)
{
    if (_buttons.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(path, QColor(0, 0, 0, 166));
    p.setPen(QPen(QColor(255, 255, 255, 61), 1));
    p.drawPath(path);
}
