#include "widgets/product_card.h"

#include "app_config.h"
#include "platform/hex_color.h"
#include "platform/price_format.h"
#include "services/hybrid_session_service.h"
#include "services/kiosk_localization.h"
#include "widgets/home_widgets.h"
#include "widgets/kiosk_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <cmath>

// ---------------------------------------------------------------- icons

namespace CardIcons {

void paint(QPainter &p, Icon icon, const QRectF &r, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = qMin(r.width(), r.height());
    const QRectF b(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
    auto at = [&](double x, double y) { return QPointF(b.x() + x * s, b.y() + y * s); };
    QPen pen(color, qMax(1.2, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case Icon::Category: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPolygonF tri{at(0.5, 0.1), at(0.78, 0.45), at(0.22, 0.45)};
        p.drawPolygon(tri);
        p.drawEllipse(QRectF(at(0.14, 0.56), QSizeF(s * 0.3, s * 0.3)));
        p.drawRect(QRectF(at(0.56, 0.56), QSizeF(s * 0.3, s * 0.3)));
        break;
    }
    case Icon::Lightning: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF{at(0.58, 0.05), at(0.2, 0.55), at(0.47, 0.55), at(0.4, 0.95), at(0.8, 0.42), at(0.52, 0.42)});
        break;
    }
    case Icon::Plus:
        pen.setWidthF(s * 0.13);
        p.setPen(pen);
        p.drawLine(at(0.5, 0.2), at(0.5, 0.8));
        p.drawLine(at(0.2, 0.5), at(0.8, 0.5));
        break;
    case Icon::Bag: {
        QPainterPath body;
        body.addRoundedRect(QRectF(at(0.18, 0.34), QSizeF(s * 0.64, s * 0.56)), s * 0.06, s * 0.06);
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(body);
        p.setBrush(Qt::NoBrush);
        p.setPen(pen);
        p.drawArc(QRectF(at(0.34, 0.12), QSizeF(s * 0.32, s * 0.4)), 0, 180 * 16);
        break;
    }
    case Icon::Cutlery:
        // fork
        p.drawLine(at(0.32, 0.1), at(0.32, 0.9));
        p.drawLine(at(0.2, 0.1), at(0.2, 0.35));
        p.drawLine(at(0.44, 0.1), at(0.44, 0.35));
        p.drawArc(QRectF(at(0.2, 0.2), QSizeF(s * 0.24, s * 0.3)), 180 * 16, 180 * 16);
        // knife
        p.drawLine(at(0.7, 0.55), at(0.7, 0.9));
        p.setBrush(color);
        p.drawPolygon(QPolygonF{at(0.7, 0.1), at(0.82, 0.3), at(0.82, 0.55), at(0.7, 0.55)});
        break;
    case Icon::Swap:
        p.drawLine(at(0.2, 0.35), at(0.8, 0.35));
        p.drawLine(at(0.65, 0.2), at(0.8, 0.35));
        p.drawLine(at(0.8, 0.65), at(0.2, 0.65));
        p.drawLine(at(0.35, 0.8), at(0.2, 0.65));
        break;
    case Icon::ArrowForward:
        p.drawLine(at(0.15, 0.5), at(0.85, 0.5));
        p.drawLine(at(0.55, 0.2), at(0.85, 0.5));
        p.drawLine(at(0.55, 0.8), at(0.85, 0.5));
        break;
    case Icon::Home:
        p.drawPolyline(QPolygonF{at(0.12, 0.5), at(0.5, 0.15), at(0.88, 0.5)});
        p.drawPolyline(QPolygonF{at(0.25, 0.42), at(0.25, 0.85), at(0.75, 0.85), at(0.75, 0.42)});
        p.drawLine(at(0.5, 0.85), at(0.5, 0.62));
        break;
    case Icon::Wheelchair:
        p.setBrush(color);
        p.drawEllipse(QRectF(at(0.42, 0.05), QSizeF(s * 0.16, s * 0.16)));
        p.setBrush(Qt::NoBrush);
        p.drawLine(at(0.48, 0.28), at(0.48, 0.58));
        p.drawLine(at(0.48, 0.58), at(0.72, 0.58));
        p.drawLine(at(0.72, 0.58), at(0.82, 0.85));
        p.drawLine(at(0.48, 0.4), at(0.68, 0.4));
        p.drawArc(QRectF(at(0.16, 0.46), QSizeF(s * 0.44, s * 0.44)), 60 * 16, 250 * 16);
        break;
    case Icon::Close:
        p.drawLine(at(0.25, 0.25), at(0.75, 0.75));
        p.drawLine(at(0.75, 0.25), at(0.25, 0.75));
        break;
    case Icon::PriceTag: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPainterPath tag;
        tag.moveTo(at(0.1, 0.1));
        tag.lineTo(at(0.5, 0.1));
        tag.lineTo(at(0.92, 0.52));
        tag.lineTo(at(0.52, 0.92));
        tag.lineTo(at(0.1, 0.5));
        tag.closeSubpath();
        QPainterPath hole;
        hole.addEllipse(QRectF(at(0.24, 0.24), QSizeF(s * 0.14, s * 0.14)));
        p.drawPath(tag.subtracted(hole));
        break;
    }
    case Icon::FastFood: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPainterPath bun;
        bun.moveTo(at(0.12, 0.45));
        bun.cubicTo(at(0.12, 0.15), at(0.88, 0.15), at(0.88, 0.45));
        bun.closeSubpath();
        p.drawPath(bun);
        p.drawRoundedRect(QRectF(at(0.1, 0.52), QSizeF(s * 0.8, s * 0.1)), s * 0.04, s * 0.04);
        p.drawRoundedRect(QRectF(at(0.14, 0.68), QSizeF(s * 0.72, s * 0.16)), s * 0.06, s * 0.06);
        break;
    }
    case Icon::CheckCircle:
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(b.adjusted(s * 0.05, s * 0.05, -s * 0.05, -s * 0.05));
        p.setPen(QPen(QColor(0, 0, 0, 0), 0));
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{at(0.3, 0.52), at(0.44, 0.66), at(0.72, 0.36)});
        break;
    case Icon::Warning: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF{at(0.5, 0.08), at(0.95, 0.88), at(0.05, 0.88)});
        p.setPen(QPen(Qt::white, s * 0.1, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.5, 0.38), at(0.5, 0.6));
        p.drawPoint(at(0.5, 0.75));
        break;
    }
    case Icon::Chevron:
        p.drawPolyline(QPolygonF{at(0.38, 0.22), at(0.66, 0.5), at(0.38, 0.78)});
        break;
    case Icon::Storefront:
        p.drawLine(at(0.12, 0.3), at(0.88, 0.3));
        p.drawPolyline(QPolygonF{at(0.18, 0.12), at(0.82, 0.12), at(0.9, 0.3)});
        p.drawLine(at(0.18, 0.12), at(0.1, 0.3));
        p.drawPolyline(QPolygonF{at(0.18, 0.42), at(0.18, 0.88), at(0.82, 0.88), at(0.82, 0.42)});
        p.drawRect(QRectF(at(0.3, 0.55), QSizeF(s * 0.18, s * 0.33)));
        break;
    case Icon::QrCode: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        auto finder = [&](double x, double y) {
            QPainterPath f;
            f.addRect(QRectF(at(x, y), QSizeF(s * 0.34, s * 0.34)));
            QPainterPath inner;
            inner.addRect(QRectF(at(x + 0.07, y + 0.07), QSizeF(s * 0.2, s * 0.2)));
            p.drawPath(f.subtracted(inner));
            p.drawRect(QRectF(at(x + 0.11, y + 0.11), QSizeF(s * 0.12, s * 0.12)));
        };
        finder(0.08, 0.08);
        finder(0.58, 0.08);
        finder(0.08, 0.58);
        p.drawRect(QRectF(at(0.6, 0.6), QSizeF(s * 0.12, s * 0.12)));
        p.drawRect(QRectF(at(0.78, 0.78), QSizeF(s * 0.12, s * 0.12)));
        p.drawRect(QRectF(at(0.78, 0.6), QSizeF(s * 0.08, s * 0.08)));
        break;
    }
    }
    p.restore();
}

} // namespace CardIcons

// ---------------------------------------------------------------- model

void ProductListModel::setProducts(const Json &products)
{
    beginResetModel();
    _products = products.is_array() ? products : Json::array();
    endResetModel();
}

const Json &ProductListModel::product(int row) const
{
    static const Json none = Json::object();
    return row >= 0 && row < int(_products.size()) ? _products[size_t(row)] : none;
}

int ProductListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_products.size()); }

QVariant ProductListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return ProductCardDelegate::nameText(product(index.row()));
}

// ---------------------------------------------------------------- flags

CardFlags CardFlags::of(const Json &p)
{
    CardFlags f;
    const auto mayoreo = JsonUtil::readNumber(JsonUtil::member(p, "precio_mayoreo"));
    const auto cantidad = JsonUtil::readNumber(JsonUtil::member(p, "cantidad_mayoreo"));
    f.wholesale = mayoreo && cantidad && *mayoreo > 0 && *cantidad > 0;
    if (f.wholesale)
        f.wholesaleQuantity = static_cast<long long>(std::trunc(*cantidad));
    if (const auto stock = JsonUtil::readNumber(JsonUtil::member(p, "stock"))) {
        f.soldOut = *stock <= 0;
        f.lowStock = *stock > 0 && *stock <= 5;
        f.stockUnits = static_cast<long long>(std::trunc(*stock));
    }
    const Json &offer = JsonUtil::member(p, "rescate_flash");
    f.offerPrice = offer.is_object() && offer.contains("precio_final") && !offer["precio_final"].is_null();
    return f;
}

// ---------------------------------------------------------------- delegate

namespace {
constexpr int kPad = 6;
const QColor kNameColor(0x1E, 0x1E, 0x1E);

using HomeFonts::staatliches;
// The badges' bold "Poppins"; their sizes come in halves (9.5), rounded to whole pixels.
QFont poppins(double px) { return HomeFonts::poppins(qMax(1, int(std::lround(px))), QFont::Bold); }

// A chip with fully rounded ends holding text (and an optional icon) at pos; returns its width.
int paintChip(QPainter &p, QPointF pos, const QString &text, const QFont &font, const QColor &fill, const QColor &ink,
              bool lightning = false, double radius = -1)
{
    const QFontMetrics fm(font);
    const int h = fm.height() + 4;
    const int iconW = lightning ? h - 4 : 0;
    const int w = fm.horizontalAdvance(text) + 12 + iconW;
    const QRectF r(pos, QSizeF(w, h));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const double rr = radius < 0 ? h / 2.0 : radius;
    p.drawRoundedRect(r, rr, rr);
    if (lightning)
        CardIcons::paint(p, CardIcons::Icon::Lightning, QRectF(r.x() + 5, r.y() + 2, iconW, h - 4), ink);
    p.setPen(ink);
    p.setFont(font);
    p.drawText(r.adjusted(6 + iconW, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    return w;
}

void paintSpinner(QPainter &p, const QPointF &centre, double radius, const QColor &color)
{
    const int angle = int((QDateTime::currentMSecsSinceEpoch() / 4) % 360);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(centre.x() - radius, centre.y() - radius, radius * 2, radius * 2), -angle * 16, 270 * 16);
}
} // namespace

ProductCardDelegate::ProductCardDelegate(const CardContext *context, QObject *parent)
    : QStyledItemDelegate(parent), _context(context)
{
}

QSize ProductCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return option.rect.size();
}

QRect ProductCardDelegate::pictureBand(const QRect &card)
{
    const int h = card.height() - 2 * kPad;
    return {card.x() + kPad, card.y() + kPad, card.width() - 2 * kPad, int(std::lround(h * 0.6))};
}

QRect ProductCardDelegate::nameBand(const QRect &card)
{
    const QRect pic = pictureBand(card);
    const int h = card.height() - 2 * kPad;
    return {card.x() + kPad + 2, pic.bottom() + 1, card.width() - 2 * kPad - 4, int(std::lround(h * 0.2))};
}

QRect ProductCardDelegate::priceBand(const QRect &card)
{
    const QRect name = nameBand(card);
    return {card.x() + kPad + 2, name.bottom() + 1, card.width() - 2 * kPad - 4, card.bottom() - kPad - name.bottom()};
}

QRect ProductCardDelegate::quickAddRect(const QRect &card)
{
    const QRect band = priceBand(card);
    return {band.right() - 30 + 1, band.center().y() - 15, 30, 30};
}

QString ProductCardDelegate::nameText(const Json &product)
{
    QString name = KioskLocalization::instance().getLocalizedProductName(product);
    if (name.isEmpty())
        name = JsonUtil::stringOr(product, "producto_nombre");
    return name.isEmpty() ? QStringLiteral("Unknown") : name;
}

ImageRequest ProductCardDelegate::pictureRequest(const Json &product, const CardContext &context, int bandHeight)
{
    ImageRequest r;
    const Json &picture = JsonUtil::member(product, "producto_imagen");
    if (picture.is_string()) {
        const QString name = JsonUtil::toQ(picture.get<std::string>());
        if (!name.trimmed().isEmpty())
            r.url = AppConfig::getProductImageUrl(name);
    }
    r.decode = QSize(0, bandHeight > 0 ? qMin(bandHeight, context.decodeHeight) : context.decodeHeight);
    r.diskMaxWidth = 600;
    return r;
}

const QPixmap &ProductCardDelegate::_frame(const QSize &card, const QRect &picture, qreal dpr) const
{
    const CardContext &ctx = *_context;
    const QString key = QStringLiteral("%1x%2|%3,%4,%5x%6|%7|%8|%9")
                            .arg(card.width())
                            .arg(card.height())
                            .arg(picture.x())
                            .arg(picture.y())
                            .arg(picture.width())
                            .arg(picture.height())
                            .arg(ctx.highContrast)
                            .arg(ctx.cardColor.rgba())
                            .arg(dpr);
    if (key == _frameKey)
        return _framePixmap;
    _frameKey = key;
    _framePixmap = QPixmap(card * dpr);
    _framePixmap.setDevicePixelRatio(dpr);
    _framePixmap.fill(Qt::transparent);
    QPainter p(&_framePixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(card)).adjusted(1.25, 1.25, -1.25, -1.25), 10, 10);
    QPainterPath hole;
    hole.addRoundedRect(QRectF(picture), 10, 10);
    p.fillPath(body.subtracted(hole), ctx.highContrast ? QColor(Qt::white) : ctx.cardColor);
    if (ctx.highContrast) {
        p.setPen(QPen(Qt::black, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(body);
    }
    return _framePixmap;
}

const QPixmap &ProductCardDelegate::_plusButton(qreal dpr) const
{
    const CardContext &ctx = *_context;
    const QString key = QStringLiteral("%1|%2|%3").arg(ctx.highContrast).arg(ctx.emphasis.rgba()).arg(dpr);
    if (key == _plusKey)
        return _plusPixmap;
    _plusKey = key;
    _plusPixmap = QPixmap(QSize(30, 30) * dpr);
    _plusPixmap.setDevicePixelRatio(dpr);
    _plusPixmap.fill(Qt::transparent);
    QPainter p(&_plusPixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF plus(0, 0, 30, 30);
    const bool hc = ctx.highContrast;
    p.setPen(hc ? QPen(Theme::color(Theme::kOrderContrastYellow), 1.5) : Qt::NoPen);
    p.setBrush(hc ? QColor(Qt::black) : ctx.emphasis);
    p.drawEllipse(plus.adjusted(0.75, 0.75, -0.75, -0.75));
    CardIcons::paint(p, CardIcons::Icon::Plus, plus.adjusted(7, 7, -7, -7), hc ? Theme::color(Theme::kOrderContrastYellow) : QColor(Qt::white));
    return _plusPixmap;
}

void ProductCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const ProductListModel *>(index.model());
    if (!model)
        return;
    const Json &product = model->product(index.row());
    const CardContext &ctx = *_context;
    const CardFlags flags = CardFlags::of(product);
    const bool hc = ctx.highContrast;
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect card = option.rect;

    // The picture band: the panel, then the picture (or its stand-in); the
    // card's frame drawn over it gives the band its rounded corners.
    const QRect pic = pictureBand(card);
    const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
    const ImageRequest request = pictureRequest(product, ctx, int(std::lround(pic.height() * dpr)));
    NetworkImageCache::State state = NetworkImageCache::State::Failed;
    const QPixmap pixmap = request.url.isEmpty() ? QPixmap() : NetworkImageCache::instance().get(request, &state);
    if (!pixmap.isNull()) {
        p.fillRect(pic, Theme::color(Theme::kOrderCardPanel));
        const qint64 age = NetworkImageCache::instance().msSinceReady(request.key());
        p.save();
        p.setClipRect(pic);
        if (age < 120) {
            p.setOpacity(qMax(0.0, age / 120.0));
            emit loadingShown();
        }
        paintFitted(p, pic, pixmap, NetworkImage::Fit::FitHeight);
        p.restore();
    } else {
        p.fillRect(pic, Theme::color(Theme::kOrderCardLoading));
        if (state == NetworkImageCache::State::Loading) {
            paintSpinner(p, QRectF(pic).center(), 9, QColor(0x94, 0xA3, 0xB8));
            emit loadingShown();
        } else {
            const double icon = qMin(50.0, pic.height() * 0.6);
            CardIcons::paint(p, CardIcons::Icon::Category,
                             QRectF(pic.center().x() - icon / 2, pic.center().y() - icon / 2, icon, icon),
                             Theme::color(Theme::kOrderIconGrey));
        }
    }
    p.drawPixmap(card.topLeft(), _frame(card.size(), pic.translated(-card.topLeft()), dpr));
    QPainterPath picPath;
    picPath.addRoundedRect(QRectF(pic), 10, 10);

    // Badges over the picture: group-order chips, wholesale, low stock, sold out.
    const QFont badgeFont = poppins(9.5);
    if (ctx.hybridActive) {
        const Json &entries = JsonUtil::member(ctx.productBadges, JsonUtil::textForm(JsonUtil::member(product, "producto_id")).toStdString().c_str());
        if (entries.is_array() && !entries.empty()) {
            const QFont chipFont = poppins(10);
            double x = pic.x() + 4;
            double y = pic.y() + (flags.wholesale ? 28 : 4);
            const int chipH = QFontMetrics(chipFont).height() + 4;
            for (const Json &e : entries) {
                const QString text = JsonUtil::textForm(e, "alias").value_or(QString()) + QStringLiteral(" x") +
                                     JsonUtil::textForm(e, "quantity").value_or(QString());
                const QColor colour = parseHybridColor(JsonUtil::textForm(e, "color_hex"), Theme::color(Theme::kOrderHybridFallback));
                const int w = QFontMetrics(chipFont).horizontalAdvance(text) + 12;
                if (x + w > pic.right() - 4 && x > pic.x() + 4) {
                    x = pic.x() + 4;
                    y += chipH + 3;
                }
                x += paintChip(p, QPointF(x, y), text, chipFont, colour, Qt::white) + 4;
            }
        }
    }
    if (flags.wholesale)
        paintChip(p, QPointF(pic.x() + 4, pic.y() + 4), QStringLiteral("MAYOREO %1+").arg(flags.wholesaleQuantity), badgeFont,
                  Theme::color(Theme::kGreen600), Qt::white, true, 6);
    if (flags.lowStock) {
        const QString text = KioskLocalization::instance().tr(QStringLiteral("ultimas_unidades"),
                                                              {{QStringLiteral("n"), QString::number(flags.stockUnits)}});
        const int w = QFontMetrics(badgeFont).horizontalAdvance(text) + 12;
        paintChip(p, QPointF(pic.right() - 4 - w, pic.y() + 4), text, badgeFont, Theme::color(Theme::kOrderLowStock), Qt::white,
                  false, 6);
    }
    if (flags.soldOut) {
        p.fillPath(picPath, QColor(0, 0, 0, 140));
        const QFont f = poppins(12);
        const QString text = KioskLocalization::instance().tr(QStringLiteral("agotado"));
        const QFontMetrics fm(f);
        const int w = fm.horizontalAdvance(text) + 20;
        const int h = fm.height() + 8;
        paintChip(p, QPointF(pic.center().x() - w / 2.0, pic.center().y() - h / 2.0), text, f,
                  Theme::color(Theme::kNoticeDarkRed), Qt::white, false, 6);
    }

    // Name band.
    const QRect name = nameBand(card);
    const ShrinkText::Fit &nameFit = _texts.get(nameText(product), staatliches(18, hc), name.size(), 18, 11, 2);
    p.setPen(hc ? QColor(Qt::black) : kNameColor);
    ShrinkText::draw(p, name, nameFit, Qt::AlignCenter);

    // Price band: the price at the left, the quick-add button at the right.
    const QRect band = priceBand(card);
    QRect priceArea = band;
    if (!flags.soldOut)
        priceArea.setRight(quickAddRect(card).left() - 6);
    const QString regular = PriceFormat::formatValue(JsonUtil::member(product, "producto_precio"));
    if (flags.offerPrice) {
        const Json &offer = product["rescate_flash"];
        QFont struck = staatliches(11);
        struck.setStrikeOut(true);
        const int struckH = QFontMetrics(struck).height();
        const int total = qMin(band.height(), struckH + QFontMetrics(staatliches(20)).height());
        const int top = band.y() + (band.height() - total) / 2;
        p.setFont(struck);
        p.setPen(QColor(0x9E, 0x9E, 0x9E));
        p.drawText(QRect(priceArea.x(), top, priceArea.width(), struckH), Qt::AlignLeft | Qt::AlignVCenter, regular);
        const QRect offerRect(priceArea.x(), top + struckH, priceArea.width(), total - struckH);
        const Json &badge = JsonUtil::member(offer, "color_badge");
        const QColor offerColour = hc ? QColor(Qt::black)
                                      : offer.contains("color_badge")
                                            ? (badge.is_null() ? QColor(0, 0, 0, 0)
                                                               : HexColor::read(JsonUtil::textForm(badge)).value_or(Theme::color(Theme::kOrderOffer)))
                                            : Theme::color(Theme::kOrderOffer);
        const ShrinkText::Fit &fit = _texts.get(PriceFormat::formatValue(JsonUtil::member(offer, "precio_final")), staatliches(20, true),
                                                QSize(offerRect.width(), 0), 20, 12, 1);
        p.setPen(offerColour);
        ShrinkText::draw(p, offerRect, fit, Qt::AlignLeft | Qt::AlignVCenter);
    } else {
        const ShrinkText::Fit &fit = _texts.get(regular, staatliches(20), QSize(priceArea.width(), 0), 20, 12, 1);
        p.setPen(hc ? QColor(Qt::black) : kNameColor);
        ShrinkText::draw(p, priceArea, fit, Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (!flags.soldOut)
        p.drawPixmap(quickAddRect(card).topLeft(), _plusButton(dpr));
    p.restore();
}

// ---------------------------------------------------------------- view

ProductGridView::ProductGridView(QWidget *parent) : QAbstractItemView(parent)
{
    setObjectName(QStringLiteral("productGrid"));
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(ScrollPerPixel);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    _animation = new QTimer(this);
    _animation->setInterval(40);
    connect(_animation, &QTimer::timeout, this, [this] {
        if (!_animate) {
            _animation->stop();
            return;
        }
        _animate = false;
        viewport()->update();
    });
    connect(&NetworkImageCache::instance(), &NetworkImageCache::ready, this, &ProductGridView::onPictureReady);
}

void ProductGridView::setGrid(int columns, double aspect, QMargins margins, int spacing)
{
    columns = qBound(1, columns, 12);
    if (!(aspect > 0) || !std::isfinite(aspect))
        aspect = 0.68;
    if (columns == _columns && qFuzzyCompare(aspect, _aspect) && margins == _margins && spacing == _spacing)
        return;
    _columns = columns;
    _aspect = aspect;
    _margins = margins;
    _spacing = spacing;
    updateGeometries();
    viewport()->update();
}

QSize ProductGridView::_cellSize() const
{
    const double avail = viewport()->width() - _margins.left() - _margins.right();
    const double w = qMax(1.0, (avail - _spacing * (_columns - 1)) / _columns);
    return {int(w), int(_rowHeight(w))};
}

double ProductGridView::_rowHeight(double w) const
{
    const double h = w / _aspect;
    if (!_fitOneRow)
        return h;
    // No taller than the room the grid shows, so that a whole row, its
    // prices and its "+" included, is in view; never flatter than twice as
    // wide as tall, where the name and price bands would not fit.
    const double room = viewport()->height() - _margins.top() - _margins.bottom();
    return room >= h ? h : qMax(room, qMin(h, w * 0.5));
}

void ProductGridView::setFitOneRow(bool fit)
{
    if (fit == _fitOneRow)
        return;
    _fitOneRow = fit;
    updateGeometries();
    viewport()->update();
}

int ProductGridView::_contentHeight() const
{
    const int rows = model() ? model()->rowCount() : 0;
    if (rows == 0)
        return 0;
    const double avail = viewport()->width() - _margins.left() - _margins.right();
    const double w = qMax(1.0, (avail - _spacing * (_columns - 1)) / _columns);
    const double h = _rowHeight(w);
    const int lines = (rows + _columns - 1) / _columns;
    return int(std::ceil(_margins.top() + lines * h + (lines - 1) * _spacing + _margins.bottom()));
}

QRect ProductGridView::cardRect(int row) const
{
    if (row < 0)
        return {};
    const double avail = viewport()->width() - _margins.left() - _margins.right();
    const double w = qMax(1.0, (avail - _spacing * (_columns - 1)) / _columns);
    const double h = _rowHeight(w);
    const int col = row % _columns;
    const int line = row / _columns;
    const double x = _margins.left() + col * (w + _spacing);
    const double y = _margins.top() + line * (h + _spacing) - verticalOffset();
    return QRectF(x, y, w, h).toAlignedRect().adjusted(0, 0, -1, -1);
}

int ProductGridView::rowAt(const QPoint &pos) const
{
    if (!model())
        return -1;
    const double avail = viewport()->width() - _margins.left() - _margins.right();
    const double w = qMax(1.0, (avail - _spacing * (_columns - 1)) / _columns);
    const double h = _rowHeight(w);
    const double x = pos.x() - _margins.left();
    const double y = pos.y() + verticalOffset() - _margins.top();
    if (x < 0 || y < 0)
        return -1;
    const int col = int(x / (w + _spacing));
    const int line = int(y / (h + _spacing));
    if (col >= _columns || x - col * (w + _spacing) > w || y - line * (h + _spacing) > h)
        return -1;
    const int row = line * _columns + col;
    return row < model()->rowCount() ? row : -1;
}

ImageRequest ProductGridView::pictureRequestFor(int row) const
{
    const auto *m = qobject_cast<const ProductListModel *>(model());
    const auto *delegate = qobject_cast<const ProductCardDelegate *>(itemDelegate());
    if (!m || !delegate || row < 0 || row >= m->rowCount())
        return {};
    const int band = ProductCardDelegate::pictureBand(cardRect(row)).height();
    return ProductCardDelegate::pictureRequest(m->product(row), delegate->context(), int(std::lround(band * devicePixelRatioF())));
}

void ProductGridView::setBackgroundPainter(std::function<void(QPainter &, const QRect &)> paint)
{
    _background = std::move(paint);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, bool(_background));
    viewport()->update();
}

QRect ProductGridView::visualRect(const QModelIndex &index) const { return index.isValid() ? cardRect(index.row()) : QRect(); }

QModelIndex ProductGridView::indexAt(const QPoint &point) const
{
    const int row = rowAt(point);
    return row >= 0 ? model()->index(row, 0) : QModelIndex();
}

void ProductGridView::scrollTo(const QModelIndex &index, ScrollHint)
{
    if (!index.isValid())
        return;
    const QRect r = cardRect(index.row());
    if (r.top() < 0)
        verticalScrollBar()->setValue(verticalOffset() + r.top() - _margins.top());
    else if (r.bottom() > viewport()->height() - _margins.bottom())
        // the bottom margin may lie under the cart bar: keep the card above it
        verticalScrollBar()->setValue(verticalOffset() + r.bottom() - viewport()->height() + _margins.bottom());
}

int ProductGridView::verticalOffset() const { return verticalScrollBar()->value(); }

void ProductGridView::updateGeometries()
{
    const int max = qMax(0, _contentHeight() - viewport()->height());
    verticalScrollBar()->setRange(0, max);
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    QAbstractItemView::updateGeometries();
}

void ProductGridView::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    updateGeometries();
}

void ProductGridView::scrollContentsBy(int dx, int dy)
{
    QAbstractItemView::scrollContentsBy(dx, dy);
}

void ProductGridView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    if (_background)
        _background(painter, exposed);
    if (!model() || !itemDelegate())
        return;
    const int rows = model()->rowCount();
    if (rows == 0)
        return;
    const double avail = viewport()->width() - _margins.left() - _margins.right();
    const double w = qMax(1.0, (avail - _spacing * (_columns - 1)) / _columns);
    const double h = _rowHeight(w);
    const double pitch = h + _spacing;
    const int firstLine = qMax(0, int((exposed.top() + verticalOffset() - _margins.top()) / pitch));
    const int lastLine = int((exposed.bottom() + verticalOffset() - _margins.top()) / pitch);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    bool loading = false;
    auto *delegate = qobject_cast<ProductCardDelegate *>(itemDelegate());
    QMetaObject::Connection watch;
    if (delegate)
        watch = connect(delegate, &ProductCardDelegate::loadingShown, this, [&loading] { loading = true; });
    for (int line = firstLine; line <= lastLine; ++line) {
        for (int col = 0; col < _columns; ++col) {
            const int row = line * _columns + col;
            if (row >= rows)
                break;
            option.rect = cardRect(row);
            if (!option.rect.intersects(exposed))
                continue;
            itemDelegate()->paint(&painter, option, model()->index(row, 0));
        }
    }
    if (watch)
        disconnect(watch);
    if (loading) {
        _animate = true;
        if (!_animation->isActive())
            _animation->start();
    }
}

void ProductGridView::onPictureReady(const QString &key)
{
    auto *delegate = qobject_cast<ProductCardDelegate *>(itemDelegate());
    if (!model() || !delegate || !isVisible())
        return;
    const int rows = model()->rowCount();
    const QRect area = viewport()->rect();
    auto *m = qobject_cast<ProductListModel *>(model());
    if (!m)
        return;
    for (int row = 0; row < rows; ++row) {
        const QRect r = cardRect(row);
        if (r.bottom() < area.top())
            continue;
        if (r.top() > area.bottom())
            break;
        const Json &picture = JsonUtil::member(m->product(row), "producto_imagen");
        if (picture.is_string() && key.startsWith(AppConfig::getProductImageUrl(JsonUtil::toQ(picture.get<std::string>())) + QLatin1Char('|')))
            viewport()->update(r);
    }
}

void ProductGridView::mousePressEvent(QMouseEvent *event)
{
    _pressPos = event->position().toPoint();
    _pressRow = rowAt(_pressPos);
    event->accept();
}

void ProductGridView::mouseMoveEvent(QMouseEvent *event) { event->accept(); }

void ProductGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A quick second tap is a second tap (two quick adds), not a double click.
    mousePressEvent(event);
}

void ProductGridView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos);
    const int pressed = std::exchange(_pressRow, -1);
    event->accept();
    if (row < 0 || row != pressed || (pos - _pressPos).manhattanLength() > 24)
        return;
    const QRect card = cardRect(row);
    bool quickAdd = false;
    if (auto *m = qobject_cast<ProductListModel *>(model()))
        quickAdd = !CardFlags::of(m->product(row)).soldOut &&
                   ProductCardDelegate::quickAddRect(card).adjusted(-8, -8, 8, 8).contains(pos);
    emit cardTapped(row, quickAdd);
}
