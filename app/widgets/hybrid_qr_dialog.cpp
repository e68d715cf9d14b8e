#include "widgets/hybrid_qr_dialog.h"

#include "platform/json_utils.h"
#include "platform/navigator.h"
#include "services/hybrid_session_service.h"
#include "widgets/hybrid_session_widgets.h"
#include "widgets/kiosk_theme.h"
#include "widgets/touch_scroll.h"

#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The close mark of a member's row: a thin cross.
class KickButton : public QPushButton
{
public:
    explicit KickButton(QWidget *parent = nullptr) : QPushButton(parent)
    {
        setObjectName(QStringLiteral("hybridQrKick"));
        setToolTip(QStringLiteral("Quitar participante"));
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(10, 10, -10, -10);
        p.setPen(QPen(Theme::color(Theme::kHybridExpandText), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
    }
};

std::optional<QString> memberText(const Json &p, const char *key)
{
    const Json &v = JsonUtil::member(p, key);
    if (v.is_null())
        return std::nullopt;
    return JsonUtil::textForm(v);
}

} // namespace

HybridQrDialog::HybridQrDialog(HybridSessionService *service, QWidget *parent) : QWidget(parent), _service(service)
{
    setObjectName(QStringLiteral("hybridQrDialog"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#hybridQrDialog { background: white; border-radius: 20px; }"
                                 "#hybridQrDialog QLabel { font-family: 'Poppins'; background: transparent; }"));
    setFixedWidth(kMaxWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 18);
    column->setSpacing(10);

    _tag = new QLabel;
    _tag->setObjectName(QStringLiteral("hybridQrTag"));
    _tag->setFixedHeight(30);
    column->addWidget(_tag, 0, Qt::AlignHCenter);

    auto *title = new QLabel(QStringLiteral("Escanea para unirte al pedido"));
    title->setObjectName(QStringLiteral("hybridQrTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setStyleSheet(
        QStringLiteral("font-size:19px; font-weight:700; color:%1;").arg(Theme::color(Theme::kHybridChipText).name()));
    column->addWidget(title);

    _qrField = new QWidget;
    _qrField->setObjectName(QStringLiteral("hybridQrField"));
    _qrField->setAttribute(Qt::WA_StyledBackground);
    _qrField->setStyleSheet(
        QStringLiteral("#hybridQrField { background: white; border: 1px solid %1; border-radius: 12px; }")
            .arg(Theme::color(Theme::kHybridRim).name()));
    auto *fieldLayout = new QVBoxLayout(_qrField);
    fieldLayout->setContentsMargins(8, 8, 8, 8);
    _qr = new QLabel;
    _qr->setObjectName(QStringLiteral("hybridQrCode"));
    _qr->setFixedSize(kQrSize, kQrSize);
    fieldLayout->addWidget(_qr);
    column->addWidget(_qrField, 0, Qt::AlignHCenter);

    auto *hint = new QLabel(QStringLiteral("Sin descargar apps · Se actualiza en vivo"));
    hint->setObjectName(QStringLiteral("hybridQrHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("font-size:12px; color:%1;").arg(Theme::color(Theme::kHybridExpandText).name()));
    column->addWidget(hint);

    _membersTitle = new QLabel;
    _membersTitle->setObjectName(QStringLiteral("hybridQrMembersTitle"));
    _membersTitle->setStyleSheet(
        QStringLiteral("font-size:13px; font-weight:700; color:%1;").arg(Theme::color(Theme::kHybridChipText).name()));
    column->addWidget(_membersTitle);

    _membersScroll = new QScrollArea;
    _membersScroll->setObjectName(QStringLiteral("hybridQrMembersScroll"));
    _membersScroll->setFrameShape(QFrame::NoFrame);
    _membersScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _membersScroll->setWidgetResizable(true);
    _membersScroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _members = new QWidget;
    _members->setObjectName(QStringLiteral("hybridQrMembers"));
    _membersLayout = new QVBoxLayout(_members);
    _membersLayout->setContentsMargins(0, 0, 0, 0);
    _membersLayout->setSpacing(2);
    _membersScroll->setWidget(_members);
    TouchScroll::enable(_membersScroll);
    column->addWidget(_membersScroll);

    _continue = new QPushButton(QStringLiteral("Seguir pidiendo"));
    _continue->setObjectName(QStringLiteral("hybridQrContinue"));
    _continue->setCursor(Qt::PointingHandCursor);
    _continue->setFixedHeight(48);
    _continue->setStyleSheet(QStringLiteral("QPushButton { background:%1; color:white; border:none; border-radius:14px;"
                                            " font-family:'Poppins'; font-size:15px; font-weight:700; }")
                                 .arg(Theme::color(Theme::kHybridChipText).name()));
    connect(_continue, &QPushButton::clicked, this, &HybridQrDialog::closeRequested);
    column->addWidget(_continue);

    if (_service)
        connect(_service, &HybridSessionService::changed, this, &HybridQrDialog::rebuild);
    rebuild();
}

void HybridQrDialog::rebuild()
{
    if (!_service)
        return;
    HybridSessionService &s = *_service;
    const QColor kiosk = parseHybridColor(s.totemColor, Theme::color(Theme::kHybridKioskFallback));
    _tag->setText(s.totemLabel + QStringLiteral(" · Grupo #") + s.shortCode);
    _tag->setStyleSheet(QStringLiteral("color:white; background:%1; font-size:13px; font-weight:700;"
                                       " border-radius:15px; padding:0px 16px;")
                            .arg(kiosk.name()));

    if (s.qrUrl.isEmpty()) {
        _qrText.clear();
        _qr->clear();
        _qrField->hide();
    } else {
        if (s.qrUrl != _qrText) {
            _qrText = s.qrUrl;
            const qreal dpr = devicePixelRatioF();
            QImage image = hybridQrImage(_qrText, int(kQrSize * dpr));
            image.setDevicePixelRatio(dpr);
            _qr->setPixmap(QPixmap::fromImage(image));
        }
        _qrField->show();
    }

    const Json participants = s.participants();
    _membersTitle->setText(QStringLiteral("Miembros conectados (%1)").arg(participants.size()));

    // The service redraws on every poll. A member's row is kept while what it
    // shows is unchanged, so a finger already on its close mark is not lost to
    // a row rebuilt under it; only rows whose member changed or left go.
    QHash<QString, QList<QWidget *>> kept;
    while (QLayoutItem *item = _membersLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            kept[w->property("rowKey").toString()].append(w);
        delete item;
    }
    for (const Json &p : participants) {
        const bool host = JsonUtil::member(p, "is_host") == true; // only the boolean counts
        const long long id = JsonUtil::readInt(JsonUtil::member(p, "id")).value_or(0);
        const QString aliasText = memberText(p, "alias").value_or(QString())
            + (host ? QStringLiteral(" (Anfitrión)") : QStringLiteral(" (Celular)"));
        const QColor color = parseHybridColor(memberText(p, "color_hex"));
        const QString key = QString::number(id) + QLatin1Char('\n') + color.name(QColor::HexArgb) + QLatin1Char('\n')
            + aliasText;
        QList<QWidget *> &same = kept[key];
        if (!same.isEmpty()) {
            _membersLayout->addWidget(same.takeFirst());
            continue;
        }
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("hybridQrMember"));
        row->setProperty("participantId", id);
        row->setProperty("rowKey", key);
        row->setFixedHeight(36);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(4, 0, 0, 0);
        line->setSpacing(10);
        auto *dot = new HybridMemberDot(color, 10);
        dot->setObjectName(QStringLiteral("hybridQrMemberDot"));
        line->addWidget(dot, 0, Qt::AlignVCenter);
        auto *alias = new QLabel(aliasText);
        alias->setObjectName(QStringLiteral("hybridQrMemberAlias"));
        alias->setStyleSheet(QStringLiteral("font-size:14px; font-weight:600; color:%1;")
                                 .arg(Theme::color(Theme::kHybridChipText).name()));
        line->addWidget(alias, 1);
        if (!host) {
            auto *kick = new KickButton;
            QPointer<HybridSessionService> service = _service;
            connect(kick, &QPushButton::clicked, this, [service, id] {
                if (service)
                    service->kickParticipant(id); // not waited for: the next snapshot removes the row
            });
            line->addWidget(kick, 0, Qt::AlignVCenter);
        }
        _membersLayout->addWidget(row);
    }
    // A row may be going while its own button's click is still being handled.
    for (const QList<QWidget *> &gone : std::as_const(kept))
        for (QWidget *w : gone) {
            w->hide();
            w->setObjectName(QString());
            w->deleteLater();
        }
    _membersLayout->addStretch();
    const int rows = int(participants.size());
    _membersScroll->setFixedHeight(qMin(kMembersMaxHeight, qMax(1, rows) * 38));
}

QCoro::Task<> showHybridQrModal(QWidget *context)
{
    auto *dialog = new HybridQrDialog(HybridSessionService::instance());
    QWidget *layer = nullptr;
    if (Navigator *nav = Navigator::instance())
        layer = nav->overlayLayer();
    else if (context)
        layer = context->window();
    auto *overlay = new ModalOverlay(dialog, /*dismissible=*/true, layer);
    QObject::connect(dialog, &HybridQrDialog::closeRequested, overlay, [overlay] { overlay->done(true); });
    // The dialog belongs to the screen that opened it: it goes with it.
    if (context)
        QObject::connect(context, &QObject::destroyed, overlay, &ModalOverlay::dismiss);
    co_await overlay->exec();
}
