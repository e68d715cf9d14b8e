/*
 * Paints one symbol per call into an off-screen pixmap and returns it as a QIcon. The pixmap, the
 * scale, the default pen and an empty brush are set up first, and one switch case then draws the
 * shape. Cases share that painter, so one that needs a heavier line or a fill changes the pen or
 * brush for itself. Nothing is cached or kept between calls.
 */
#include "kiosk_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace KioskIcons {

// The size is in logical pixels and must be above zero, since an empty pixmap cannot be painted
// on. With size 26 the pixmap is 52 x 52 real pixels, and the grid's centre (12, 12) lands on
// logical (13, 13).
QIcon icon(Kind kind, const QColor &color, int size)
{
    // Drawn at twice the size so they stay crisp on scaled screens.
    const qreal dpr = 2.0;
    QPixmap pm(int(size * dpr), int(size * dpr));
    // Must come before the painter is opened, so that the painter works in logical pixels and the
    // scale below needs to deal only with the grid.
    pm.setDevicePixelRatio(dpr);
    // A new pixmap's content is undefined, so it is cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0); // every shape below lives on a 24 x 24 grid
    // The width is in grid units and scales with the icon: 1.8 logical pixels at size 24, but 1.2
    // at size 16.
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Each Kind has a case here. A value added to the enum without one would come back as a fully
    // transparent icon.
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
        // The control point pulls the curve but is not on it: with y going from 12 towards 2.5,
        // the lid peaks at 7.25. That leaves room for the pupil, which spans 9 to 15.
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
        // Sixteen points, 22.5 degrees apart, alternate between radius 9.5 and 7.2 and so form
        // eight pointed teeth. Point 0 is (21.5, 12) and point 1 about (18.65, 14.76).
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
    case Kind::ArrowBack:
        p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(4.5, 12), QPointF(19.5, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 5.5), QPointF(4.5, 12), QPointF(11, 18.5)}));
        break;
    case Kind::Refresh: {
        p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // An open circle with an arrow head at its upper end.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 300 * 16);
        // Arc angles are in sixteenths of a degree, counter-clockwise from three o'clock, so the
        // arc runs from 60 to 360 degrees and leaves a gap at the upper right. The tip sits on its
        // start, about (15.75, 5.5); the sine is subtracted because y grows downwards.
        const QPointF tip(12 + 7.5 * qCos(qDegreesToRadians(60.0)), 12 - 7.5 * qSin(qDegreesToRadians(60.0)));
        p.drawPolyline(QPolygonF({tip + QPointF(-4.6, -1.6), tip, tip + QPointF(-0.6, 4.4)}));
        break;
    }
    case Kind::Close:
        p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Kind::Pencil: {
        QPainterPath pencil;
        pencil.moveTo(15.5, 4.5);
        pencil.lineTo(19.5, 8.5);
        pencil.lineTo(9, 19);
        pencil.lineTo(4, 20);
        pencil.lineTo(5, 15);
        pencil.closeSubpath();
        p.drawPath(pencil);
        p.drawLine(QPointF(13, 7), QPointF(17, 11));
        break;
    }
    case Kind::Exit:
        // A door frame open on the right, with an arrow leaving through it.
        p.drawPolyline(QPolygonF({QPointF(13, 4.5), QPointF(5, 4.5), QPointF(5, 19.5), QPointF(13, 19.5)}));
        p.drawLine(QPointF(10, 12), QPointF(20.5, 12));
        p.drawPolyline(QPolygonF({QPointF(17, 8.5), QPointF(20.5, 12), QPointF(17, 15.5)}));
        break;
    case Kind::Check:
        p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(4.5, 12.5), QPointF(9.5, 17.5), QPointF(19.5, 6.5)}));
        break;
    case Kind::Backspace: {
        QPainterPath key;
        key.moveTo(8.5, 5.5);
        key.lineTo(20.5, 5.5);
        key.lineTo(20.5, 18.5);
        key.lineTo(8.5, 18.5);
        key.lineTo(2.5, 12);
        key.closeSubpath();
        p.drawPath(key);
        p.drawLine(QPointF(11.5, 9), QPointF(17.5, 15));
        p.drawLine(QPointF(17.5, 9), QPointF(11.5, 15));
        break;
    }
    case Kind::CapsLock:
    case Kind::Shift: {
        QPainterPath arrow;
        arrow.moveTo(12, 3.5);
        arrow.lineTo(20.5, 12.5);
        arrow.lineTo(15.5, 12.5);
        // Caps lock gets a shorter shaft, ending at 16, to leave room for the bar at 20 that only
        // it has.
        arrow.lineTo(15.5, kind == Kind::CapsLock ? 16 : 19.5);
        arrow.lineTo(8.5, kind == Kind::CapsLock ? 16 : 19.5);
        arrow.lineTo(8.5, 12.5);
        arrow.lineTo(3.5, 12.5);
        arrow.closeSubpath();
        if (kind == Kind::CapsLock) {
            p.setBrush(color);
            p.drawPath(arrow);
            p.drawLine(QPointF(8.5, 20), QPointF(15.5, 20));
        } else {
            p.drawPath(arrow);
        }
        break;
    }
    case Kind::SpaceBar:
        p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(3.5, 10), QPointF(3.5, 16), QPointF(20.5, 16), QPointF(20.5, 10)}));
        break;
    }
    // Painting is finished before the icon takes its copy of the pixmap.
    p.end();
    return QIcon(pm);
}

} // namespace KioskIcons
