/*
 * Holds the two display flags and draws the controls that show and flip them. A click on the
 * floating button opens a sheet at the bottom edge; its switches call the service's toggles, and
 * the service emits changed(), which repaints the button and makes the sheet rebuild its look from
 * the flags. The flags in the service are the single state: widgets read them back and keep no
 * copy that counts. A toggle takes effect at once, so closing the sheet by either button leaves
 * the modes as they are.
 */
#include "kiosk_accessibility_service.h"

#include "platform/navigator.h"
#include "services/kiosk_localization.h"
#include "widgets/kiosk_icons.h"
#include "widgets/kiosk_texts.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

// Built on first use and kept until the process ends, so connections to it need no check that the
// sender still exists.
KioskAccessibilityService &KioskAccessibilityService::instance()
{
    static KioskAccessibilityService s;
    return s;
}

void KioskAccessibilityService::toggleWheelchairMode()
{
    // The flag is flipped before the signal goes out, since listeners read it back from the
    // service instead of getting it as an argument.
    _isWheelchairMode = !_isWheelchairMode;
    emit changed();
}

void KioskAccessibilityService::toggleHighContrast()
{
    _isHighContrast = !_isHighContrast;
    emit changed();
}

// Every measure is a fraction of the shorter side, so the figure stays centred and undistorted in
// a rectangle that is not square. The farthest points stay inside: the head reaches 0.34 + 0.11 =
// 0.45 above the centre, and the feet 0.40 plus half the pen, about 0.455, below it. The painter's
// state is saved and restored, so the caller's pen and brush survive.
void paintAccessibilityFigure(QPainter &p, const QRectF &r, const QColor &colour)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = qMin(r.width(), r.height());
    const QPointF c = r.center();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(c.x(), c.y() - s * 0.34), s * 0.11, s * 0.11);
    // The stroke is as thick as the head's radius; in a 24 px square both are 2.64 px. Round caps
    // add half of that beyond each line's end.
    QPen pen(colour, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(c.x() - s * 0.36, c.y() - s * 0.14), QPointF(c.x() + s * 0.36, c.y() - s * 0.14)); // arms
    p.drawLine(QPointF(c.x(), c.y() - s * 0.14), QPointF(c.x(), c.y() + s * 0.08));                     // body
    p.drawLine(QPointF(c.x(), c.y() + s * 0.08), QPointF(c.x() - s * 0.17, c.y() + s * 0.40));           // legs
    p.drawLine(QPointF(c.x(), c.y() + s * 0.08), QPointF(c.x() + s * 0.17, c.y() + s * 0.40));
    p.restore();
}

// ---------------------------------------------------------------- button

KioskAccessibilityButton::KioskAccessibilityButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("kioskAccessibilityButton"));
    setFixedSize(56, 56);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 90));
    setGraphicsEffect(shadow);
    // Any mode change repaints the button, wherever it was made. update() has several overloads,
    // so the one without arguments must be picked by name.
    connect(&KioskAccessibilityService::instance(), &KioskAccessibilityService::changed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::clicked, this, [this] { KioskAccessibilityService::showAccessibilityDialog(this); });
}

// High contrast is tested first and wins: with both modes on the button looks just as with high
// contrast alone, and the purple fill shows only for wheelchair mode by itself.
void KioskAccessibilityButton::paintEvent(QPaintEvent *)
{
    const auto &a = KioskAccessibilityService::instance();
    QColor bg(0, 0, 0, int(0.65 * 255));
    QColor border(255, 255, 255, int(0.54 * 255));
    qreal borderWidth = 1.5;
    QColor icon = Qt::white;
    if (a.isHighContrast()) {
        bg = Qt::black;
        border = QColor(0xFF, 0xEB, 0x3B);
        borderWidth = 2.5;
        icon = border;
    } else if (a.isWheelchairMode()) {
        bg = QColor(0x7B, 0x1F, 0xA2);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so half of it falls outside the ellipse. Insetting by the
    // whole width keeps the ring unclipped: with 2.5 the ellipse is 51 px wide in the 56 px
    // button, and the ring's outer edge stays 1.25 px inside.
    const QRectF r = QRectF(rect()).adjusted(borderWidth, borderWidth, -borderWidth, -borderWidth);
    p.setPen(QPen(border, borderWidth));
    p.setBrush(bg);
    p.drawEllipse(r);
    const qreal iconSize = 24;
    paintAccessibilityFigure(p, QRectF(r.center().x() - iconSize / 2, r.center().y() - iconSize / 2, iconSize, iconSize), icon);
}

// ---------------------------------------------------------------- sheet

namespace {

// A sliding switch drawn by hand. A click flips its own checked state first and then emits
// clicked(); the sheet passes that on to the service and sets the checked state again from the
// flag.
class ModeSwitch : public QAbstractButton
{
public:
    explicit ModeSwitch(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setCheckable(true);
        setFixedSize(56, 32);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }
    // A plain field without a setter, so whoever changes it must call update() to have it drawn.
    QColor onTrack = QColor(0x9C, 0x27, 0xB0);

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The track is narrower than the thumb, and the white thumb has a rim
        // and a soft shadow, so that it shows whole on the white sheet.
        const QRectF track = QRectF(rect()).adjusted(4, 7, -4, -7);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? onTrack : QColor(0xBD, 0xBD, 0xBD));
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        // In the 56 x 32 switch the thumb is 32 - 8 = 24 px wide. Its left edge is at 3 when off
        // and at 56 - 24 - 3 = 29 when on, which leaves the same 3 px margin at either end.
        const qreal d = height() - 8;
        const qreal x = isChecked() ? width() - d - 3 : 3;
        const QRectF thumb(x, 3, d, d);
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawEllipse(thumb.translated(0, 1.2));
        p.setPen(QPen(QColor(0, 0, 0, 60), 1));
        p.setBrush(Qt::white);
        p.drawEllipse(thumb);
    }
};

// The coloured icon tile at the start of a row or of the header: a circle for the accessibility
// figure, a rounded square for the two modes.
class Badge : public QWidget
{
public:
    enum Kind { Accessibility, Wheelchair, Contrast };
    Badge(Kind kind, QWidget *parent = nullptr) : QWidget(parent), _kind(kind) { setFixedSize(48, 48); }
    // Invalid colours until the sheet's refresh() sets them; a later change also needs update().
    QColor fg, bg;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        if (_kind == Accessibility)
            p.drawEllipse(rect());
        else
            p.drawRoundedRect(rect(), 12, 12);
        // A 12 px margin on each side leaves a 24 px square in the 48 px badge.
        const QRectF inner = QRectF(rect()).adjusted(12, 12, -12, -12);
        if (_kind == Contrast) {
            p.setPen(QPen(fg, 2.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(inner);
            QPainterPath half;
            half.moveTo(inner.center());
            // Angles run counter-clockwise from three o'clock, so starting at 90 and sweeping 180
            // goes from the top over the left side to the bottom. Starting from the centre and
            // closing the path fills the left half of the ring.
            half.arcTo(inner, 90, 180);
            half.closeSubpath();
            p.fillPath(half, fg);
        } else if (_kind == Wheelchair) {
            QFont f = font();
            f.setPixelSize(24);
            p.setFont(f);
            p.setPen(fg);
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("♿"));
        } else {
            paintAccessibilityFigure(p, inner, fg);
        }
    }

private:
    Kind _kind;
};

// The constructor builds the widgets once, without texts or mode colours; refresh() fills those in
// and runs again whenever a mode or the language changes, so an open sheet follows both.
class AccessibilitySheet : public QWidget
{
public:
    AccessibilitySheet()
    {
        // The style sheet in refresh() selects by this name, which keeps the background and border
        // off the child widgets.
        setObjectName(QStringLiteral("accessibilitySheet"));
        // A plain QWidget subclass does not paint a style sheet background unless this attribute
        // is set.
        setAttribute(Qt::WA_StyledBackground);
        setMinimumWidth(520);
        setMaximumWidth(720);
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(24);
        shadow->setOffset(0, -2);
        shadow->setColor(QColor(0, 0, 0, 60));
        setGraphicsEffect(shadow);

        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(24, 22, 24, 24);
        col->setSpacing(14);

        auto *header = new QHBoxLayout;
        _headBadge = new Badge(Badge::Accessibility);
        header->addWidget(_headBadge);
        _title = new QLabel;
        _title->setObjectName(QStringLiteral("accessibilityTitle"));
        _title->setWordWrap(true);
        header->addWidget(_title, 1);
        auto *x = new QPushButton;
        x->setObjectName(QStringLiteral("accessibilityClose"));
        x->setIcon(KioskIcons::icon(KioskIcons::Kind::Close, QColor(0x47, 0x55, 0x69), 22));
        x->setIconSize(QSize(22, 22));
        x->setFixedSize(40, 40);
        x->setStyleSheet(QStringLiteral("QPushButton { border:none; background:transparent; font-size:20px; color:#475569; }"));
        header->addWidget(x);
        col->addLayout(header);

        // Builds one mode's row and hands the new widgets back through the reference parameters,
        // so the members are set here. They are created without a parent and get the sheet as
        // theirs when the row's layout joins the column.
        auto row = [&](Badge::Kind kind, Badge *&badge, QLabel *&title, QLabel *&desc, ModeSwitch *&sw, const char *name) {
            auto *h = new QHBoxLayout;
            h->setSpacing(14);
            badge = new Badge(kind);
            h->addWidget(badge, 0, Qt::AlignTop);
            auto *v = new QVBoxLayout;
            v->setSpacing(2);
            title = new QLabel;
            desc = new QLabel;
            desc->setWordWrap(true);
            v->addWidget(title);
            v->addWidget(desc);
            h->addLayout(v, 1);
            sw = new ModeSwitch;
            sw->setObjectName(QString::fromLatin1(name));
            h->addWidget(sw, 0, Qt::AlignVCenter);
            col->addLayout(h);
        };
        row(Badge::Wheelchair, _wBadge, _wTitle, _wDesc, _wSwitch, "switchWheelchair");
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color:#E2E8F0;"));
        col->addWidget(divider);
        row(Badge::Contrast, _cBadge, _cTitle, _cDesc, _cSwitch, "switchContrast");

        _apply = new QPushButton;
        _apply->setObjectName(QStringLiteral("accessibilityApply"));
        _apply->setFixedHeight(52);
        col->addSpacing(6);
        col->addWidget(_apply);

        auto &a = KioskAccessibilityService::instance();
        // The switch only reports a change; the service's flag is the state.
        connect(_wSwitch, &QAbstractButton::clicked, this, [] { KioskAccessibilityService::instance().toggleWheelchairMode(); });
        connect(_cSwitch, &QAbstractButton::clicked, this, [] { KioskAccessibilityService::instance().toggleHighContrast(); });
        // Having the sheet as context ends these connections with it, while the service and the
        // localization live on.
        connect(&a, &KioskAccessibilityService::changed, this, [this] { refresh(); });
        connect(&KioskLocalization::instance(), &KioskLocalizationNotifier::changed, this, [this] { refresh(); });
        // Must come last, because it dereferences every widget pointer set above.
        refresh();
    }

    // Sets everything from the current flags and language, with nothing carried over from the
    // previous call, so it may run at any time and any number of times.
    void refresh()
    {
        const auto &a = KioskAccessibilityService::instance();
        const bool hc = a.isHighContrast();
        const QColor yellow(0xFF, 0xEB, 0x3B);
        setStyleSheet(hc ? QStringLiteral("#accessibilitySheet { background:white; border:3px solid black; border-radius:24px; }")
                         : QStringLiteral("#accessibilitySheet { background:white; border-radius:24px; }"));
        _headBadge->fg = hc ? yellow : QColor(0x21, 0x96, 0xF3);
        _headBadge->bg = hc ? Qt::black : QColor(0xE3, 0xF2, 0xFD);
        _wBadge->fg = hc ? yellow : QColor(0x9C, 0x27, 0xB0);
        _wBadge->bg = hc ? Qt::black : QColor(0xF3, 0xE5, 0xF5);
        _cBadge->fg = hc ? yellow : QColor(0xFF, 0xC1, 0x07);
        _cBadge->bg = hc ? Qt::black : QColor(0xFF, 0xF8, 0xE1);
        for (QWidget *w : {static_cast<QWidget *>(_headBadge), static_cast<QWidget *>(_wBadge), static_cast<QWidget *>(_cBadge)})
            w->update();
        const QString titleColour = hc ? QStringLiteral("black") : QStringLiteral("#1E293B");
        const QString descColour = hc ? QStringLiteral("rgba(0,0,0,222)") : QStringLiteral("#9E9E9E");
        _title->setText(kioskTr("accesibilidad_titulo"));
        _title->setStyleSheet(QStringLiteral("font-family:Poppins; font-size:20px; font-weight:700; color:%1;").arg(titleColour));
        _wTitle->setText(kioskTr("modo_silla"));
        _cTitle->setText(kioskTr("alto_contraste"));
        _wDesc->setText(kioskTr("modo_silla_desc"));
        _cDesc->setText(kioskTr("alto_contraste_desc"));
        for (QLabel *l : {_wTitle, _cTitle})
            l->setStyleSheet(QStringLiteral("font-family:Poppins; font-size:16px; font-weight:700; color:%1;").arg(titleColour));
        for (QLabel *l : {_wDesc, _cDesc})
            l->setStyleSheet(QStringLiteral("font-family:Poppins; font-size:13px; color:%1;").arg(descColour));
        // setChecked() does not emit clicked(), so bringing the switches in line cannot call the
        // toggles again and start a loop.
        _wSwitch->setChecked(a.isWheelchairMode());
        _cSwitch->setChecked(a.isHighContrast());
        _wSwitch->onTrack = hc ? QColor(Qt::black) : QColor(0x9C, 0x27, 0xB0);
        _cSwitch->onTrack = hc ? QColor(Qt::black) : QColor(0xFF, 0x8F, 0x00);
        // setChecked() repaints only when the state changes. Turning high contrast on while
        // wheelchair mode is on leaves that switch checked but turns its track from purple to
        // black, which needs this call.
        _wSwitch->update();
        _cSwitch->update();
        _apply->setText(kioskTr("aplicar_y_continuar"));
        _apply->setStyleSheet(hc ? QStringLiteral("QPushButton { background:black; color:#FFEB3B; border:2px solid black; border-radius:14px;"
                                                  " font-family:Poppins; font-size:16px; font-weight:700; }")
                                 : QStringLiteral("QPushButton { background:#1E293B; color:white; border:none; border-radius:14px;"
                                                  " font-family:Poppins; font-size:16px; font-weight:700; }"));
    }

private:
    // Uninitialised until the constructor body assigns them; the sheet owns them as its children.
    Badge *_headBadge, *_wBadge, *_cBadge;
    QLabel *_title, *_wTitle, *_wDesc, *_cTitle, *_cDesc;
    ModeSwitch *_wSwitch, *_cSwitch;
    QPushButton *_apply;
};

} // namespace

void KioskAccessibilityService::showAccessibilityDialog(QWidget *context)
{
    Q_UNUSED(context);
    // Tested before anything is allocated: without a navigator the call does nothing.
    if (!Navigator::instance())
        return;
    auto *sheet = new AccessibilitySheet;
    auto *modal = new ModalOverlay(sheet, /*dismissible=*/true);
    // A bottom sheet: drop the stretch under the content so it sits at the bottom edge.
    if (auto *l = qobject_cast<QVBoxLayout *>(modal->layout()); l && l->count() == 3)
        delete l->takeAt(2);
    // Becomes null when the overlay is deleted, so a click handler never reaches a dead one.
    QPointer<ModalOverlay> guard(modal);
    // Both buttons are found by object name, so renaming one in the sheet would leave it without
    // effect here.
    QObject::connect(sheet->findChild<QPushButton *>(QStringLiteral("accessibilityClose")), &QPushButton::clicked, modal,
                     [guard] { if (guard) guard->dismiss(); });
    QObject::connect(sheet->findChild<QPushButton *>(QStringLiteral("accessibilityApply")), &QPushButton::clicked, modal,
                     [guard] { if (guard) guard->done(true); });
    // Opened and left alone: the overlay deletes itself when it ends.
    [](ModalOverlay *m) -> QCoro::Task<> { co_await m->exec(); }(modal);
}
