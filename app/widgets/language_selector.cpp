#include "language_selector.h"

#include "services/kiosk_localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVariantAnimation>

namespace {
struct Lang
{
    const char *code;
    const char *label;
};
constexpr Lang kLangs[] = {{"es", "🇨🇱 ES"}, {"en", "🇺🇸 EN"}, {"pt", "🇧🇷 PT"}};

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
        row->addWidget(b);
        _buttons << b;
    }
    show();
}

QPushButton *KioskLanguageSelector::_buildLangBtn(const QString &code, const QString &label, bool selected)
{
    auto *b = new QPushButton(label, this);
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
