#include "kiosk_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace KioskIcons {

QIcon icon(Kind kind, const QColor &color, int size)
{
    // Drawn at twice the size so they stay crisp on scaled screens.
    const qreal dpr = 2.0;
    QPixmap pm(int(size * dpr), int(size * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0); // every shape below lives on a 24 x 24 grid
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case Kind::Envelope:
        p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(3.8, 6.5), QPointF(12, 13), QPointF(20.2, 6.5)}));
        break;
    case Kind::Key:
        p.drawEllipse(QPointF(8, 12), 4, 4);
        p.drawLine(QPointF(12, 12), QPointF(21, 12));
        p.drawLine(QPointF(18, 12), QPointF(18, 15.5));
        p.drawLine(QPointF(21, 12), QPointF(21, 15));
        break;
    case Kind::Server:
        p.drawRoundedRect(QRectF(3.5, 4, 17, 7), 1.8, 1.8);
        p.drawRoundedRect(QRectF(3.5, 13, 17, 7), 1.8, 1.8);
        p.setBrush(color);
        p.drawEllipse(QPointF(7, 7.5), 0.9, 0.9);
        p.drawEllipse(QPointF(7, 16.5), 0.9, 0.9);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(11, 7.5), QPointF(17, 7.5));
        p.drawLine(QPointF(11, 16.5), QPointF(17, 16.5));
        break;
    case Kind::Eye:
    case Kind::EyeOff: {
        QPainterPath eye;
        eye.moveTo(2.5, 12);
        eye.quadTo(12, 2.5, 21.5, 12);
        eye.quadTo(12, 21.5, 2.5, 12);
        p.drawPath(eye);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        if (kind == Kind::EyeOff)
            p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
    case Kind::Gear: {
        p.drawEllipse(QPointF(12, 12), 3, 3);
        QPainterPath body;
        const int teeth = 8;
        for (int i = 0; i < teeth * 2; ++i) {
            const qreal a = i * M_PI / teeth;
            const qreal r = (i % 2 == 0) ? 9.5 : 7.2;
            const QPointF pt(12 + r * qCos(a), 12 + r * qSin(a));
            i == 0 ? body.moveTo(pt) : body.lineTo(pt);
        }
        body.closeSubpath();
        p.drawPath(body);
        break;
    }
    case Kind::Globe:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawEllipse(QPointF(12, 12), 4, 9);
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    }
    p.end();
    return QIcon(pm);
}

} // namespace KioskIcons
