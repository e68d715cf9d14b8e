#include "widgets/hybrid_session_widgets.h"

#include "services/hybrid_session_service.h"
#include "widgets/kiosk_theme.h"
#include "widgets/touch_scroll.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <qrencode.h>

namespace {

QString rgba(const QColor &c, double alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha, 0, 'f', 2);
}

// The QR icon of the invite button: three finder squares and a few modules.
void paintQrIcon(QPainter &p, const QRectF &r, const QColor &colour)
{
    p.save();
    p.setPen(QPen(colour, r.width() / 12.0));
    p.setBrush(Qt::NoBrush);
    const double s = r.width() * 0.38;
    const double inner = s * 0.4;
    for (const QPointF &o : {r.topLeft(), QPointF(r.right() - s, r.top()), QPointF(r.left(), r.bottom() - s)}) {
        p.drawRect(QRectF(o, QSizeF(s, s)).adjusted(1, 1, -1, -1));
        p.fillRect(QRectF(o + QPointF((s - inner) / 2, (s - inner) / 2), QSizeF(inner, inner)), colour);
    }
    const double m = r.width() / 8.0;
    p.fillRect(QRectF(r.right() - s, r.bottom() - s, m, m), colour);
    p.fillRect(QRectF(r.right() - m, r.bottom() - m, m, m), colour);
    p.fillRect(QRectF(r.right() - s / 2 - m / 2, r.bottom() - s / 2 - m / 2, m, m), colour);
    p.restore();
}

// Four corners pointing outwards: the "full screen" icon.
void paintExpandIcon(QPainter &p, const QRectF &r, const QColor &colour)
{
    p.save();
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double l = r.width() * 0.35;
    p.drawPolyline(QPolygonF({QPointF(r.left(), r.top() + l), r.topLeft(), QPointF(r.left() + l, r.top())}));
    p.drawPolyline(QPolygonF({QPointF(r.right() - l, r.top()), r.topRight(), QPointF(r.right(), r.top() + l)}));
    p.drawPolyline(QPolygonF({QPointF(r.left(), r.bottom() - l), r.bottomLeft(), QPointF(r.left() + l, r.bottom())}));
    p.drawPolyline(
        QPolygonF({QPointF(r.right() - l, r.bottom()), r.bottomRight(), QPointF(r.right(), r.bottom() - l)}));
    p.restore();
}

class ExpandIcon : public QWidget
{
public:
    explicit ExpandIcon(QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedSize(12, 12);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintExpandIcon(p, QRectF(rect()).adjusted(1, 1, -1, -1), Theme::color(Theme::kHybridExpandText));
    }
};


} // namespace

QImage hybridQrImage(const QString &text, int size)
{
    if (text.isEmpty() || size <= 0)
        return {};
    const QByteArray utf8 = text.toUtf8();
    QRcode *code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return {};
    const int n = code->width;
    QImage modules(n, n, QImage::Format_RGB32);
    modules.fill(Qt::white);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code->data[y * n + x] & 1)
                modules.setPixel(x, y, qRgb(0, 0, 0));
    QRcode_free(code);
    return modules.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// ---- Invite button ---------------------------------------------------------

HybridMemberDot::HybridMemberDot(const QColor &colour, int diameter, QWidget *parent)
    : QWidget(parent), _colour(colour)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HybridMemberDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_colour);
    p.drawEllipse(rect());
}

HybridInviteButton::HybridInviteButton(bool busy, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), _onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("hybridInviteButton"));
    setText(kText);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(13);
    f.setBold(true);
    setFont(f);
    auto *glow = new QGraphicsDropShadowEffect(this);
    glow->setColor(QColor::fromRgba(Theme::kHybridInviteGlow));
    glow->setBlurRadius(18);
    glow->setOffset(0, 4);
    setGraphicsEffect(glow);
    _spin = new QTimer(this);
    _spin->setInterval(50);
    connect(_spin, &QTimer::timeout, this, [this] {
        _angle = (_angle + 30) % 360;
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!_busy && _onTap)
            _onTap();
    });
    setBusy(busy);
}

void HybridInviteButton::setBusy(bool busy)
{
    _busy = busy;
    if (_busy)
        _spin->start();
    else
        _spin->stop();
    update();
}

QSize HybridInviteButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(kText) + 18 + 18 + 8 + 18, qMax(40, fm.height() + 20)};
}

void HybridInviteButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, Theme::color(Theme::kHybridInviteFrom));
    g.setColorAt(1, Theme::color(Theme::kHybridInviteTo));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);

    const double icon = 18;
    const QRectF iconRect(18, (height() - icon) / 2, icon, icon);
    if (_busy) {
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(iconRect.adjusted(1, 1, -1, -1), -_angle * 16, 270 * 16);
    } else {
        paintQrIcon(p, iconRect, Qt::white);
    }
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(QRectF(iconRect.right() + 8, 0, width() - iconRect.right() - 8 - 14, height()),
        Qt::AlignVCenter | Qt::AlignLeft, kText);
}

// ---- Header bar ------------------------------------------------------------

HybridSessionHeaderBar::HybridSessionHeaderBar(
    HybridSessionService *service, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), _service(service), _onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("hybridSessionHeaderBar"));
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);

    auto *column = new QVBoxLayout;
    column->setSpacing(8);
    column->addStretch();
    _tag = new QLabel;
    _tag->setObjectName(QStringLiteral("hybridTag"));
    _tag->setFixedHeight(26);
    column->addWidget(_tag, 0, Qt::AlignLeft);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("hybridChipsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _chips = new QWidget;
    _chips->setObjectName(QStringLiteral("hybridChips"));
    _chipsLayout = new QHBoxLayout(_chips);
    _chipsLayout->setContentsMargins(0, 0, 0, 0);
    _chipsLayout->setSpacing(8);
    scroll->setWidget(_chips);
    scroll->setFixedHeight(30);
    TouchScroll::enable(scroll);
    column->addWidget(scroll);
    column->addStretch();
    row->addLayout(column, 1);

    _box = new QWidget;
    _box->setObjectName(QStringLiteral("hybridQrBox"));
    _box->setAttribute(Qt::WA_StyledBackground);
    _box->setStyleSheet(QStringLiteral("#hybridQrBox { background:%1; border:1px solid %2; border-radius:10px; }")
                            .arg(Theme::color(Theme::kHybridBoxFill).name(), Theme::color(Theme::kHybridRim).name()));
    auto *boxColumn = new QVBoxLayout(_box);
    boxColumn->setContentsMargins(8, 6, 8, 6);
    boxColumn->setSpacing(2);
    _qr = new QLabel;
    _qr->setObjectName(QStringLiteral("hybridQr"));
    _qr->setFixedSize(56, 56);
    _qr->setAttribute(Qt::WA_TransparentForMouseEvents);
    boxColumn->addWidget(_qr, 0, Qt::AlignHCenter);
    auto *expandRow = new QHBoxLayout;
    expandRow->setSpacing(3);
    expandRow->addStretch();
    expandRow->addWidget(new ExpandIcon);
    auto *expand = new QLabel(kExpandText);
    expand->setObjectName(QStringLiteral("hybridExpand"));
    expand->setAttribute(Qt::WA_TransparentForMouseEvents);
    expand->setStyleSheet(QStringLiteral("color:%1; font-size:10px; font-weight:700; background:transparent;")
                              .arg(Theme::color(Theme::kHybridExpandText).name()));
    expandRow->addWidget(expand);
    expandRow->addStretch();
    boxColumn->addLayout(expandRow);
    row->addWidget(_box, 0, Qt::AlignVCenter);

    if (_service)
        connect(_service, &HybridSessionService::changed, this, &HybridSessionHeaderBar::refresh);
    refresh();
}

void HybridSessionHeaderBar::refresh()
{
    if (!_service)
        return;
    const QColor kiosk = parseHybridColor(_service->totemColor, Theme::color(Theme::kHybridKioskFallback));
    _tag->setText(_service->totemLabel + QStringLiteral(" · Grupo #") + _service->shortCode);
    _tag->setStyleSheet(QStringLiteral("color:%1; background:%2; font-size:12px; font-weight:700;"
                                       " border-radius:13px; padding:0px 12px;")
                            .arg(kiosk.name(), rgba(kiosk, 0.12)));

    while (QLayoutItem *item = _chipsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const Json participants = _service->participants();
    for (const Json &p : participants) {
        const Json &colourValue = JsonUtil::member(p, "color_hex");
        const std::optional<QString> colourText
            = colourValue.is_null() ? std::nullopt : std::optional<QString>(JsonUtil::textForm(colourValue));
        const QColor colour = parseHybridColor(colourText);
        const Json &aliasValue = JsonUtil::member(p, "alias");
        const QString alias = aliasValue.is_null() ? QStringLiteral("Invitado") : JsonUtil::textForm(aliasValue);

        auto *chip = new QWidget;
        chip->setObjectName(QStringLiteral("hybridChip"));
        chip->setAttribute(Qt::WA_StyledBackground);
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        chip->setStyleSheet(QStringLiteral("#hybridChip { background:%1; border:1px solid %2; border-radius:13px; }")
                                .arg(rgba(colour, 0.12), rgba(colour, 0.30)));
        auto *chipRow = new QHBoxLayout(chip);
        chipRow->setContentsMargins(9, 4, 10, 4);
        chipRow->setSpacing(6);
        chipRow->addWidget(new HybridMemberDot(colour, 8), 0, Qt::AlignVCenter);
        auto *name = new QLabel(alias);
        name->setObjectName(QStringLiteral("hybridChipAlias"));
        name->setStyleSheet(QStringLiteral("color:%1; font-size:12px; font-weight:600; background:transparent;")
                                .arg(Theme::color(Theme::kHybridChipText).name()));
        chipRow->addWidget(name);
        chip->setProperty("participantColor", colour);
        _chipsLayout->addWidget(chip);
    }
    _chipsLayout->addStretch();

    if (_service->qrUrl.isEmpty()) {
        _qrText.clear();
        _qr->clear();
        _qr->hide();
    } else {
        // Encoded once per address: most changes leave the address as it was.
        if (_service->qrUrl != _qrText) {
            _qrText = _service->qrUrl;
            _qr->setPixmap(QPixmap::fromImage(hybridQrImage(_qrText, 56)));
        }
        _qr->show();
    }
    update();
}

void HybridSessionHeaderBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::color(Theme::kHybridRim), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

void HybridSessionHeaderBar::mousePressEvent(QMouseEvent *event)
{
    _pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void HybridSessionHeaderBar::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tapped = _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    _pressed = false;
    event->accept();
    if (tapped && _onTap)
        _onTap();
}
