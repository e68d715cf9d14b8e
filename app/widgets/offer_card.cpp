#include "widgets/offer_card.h"

#include "app_config.h"
#include "home_catalogue.h"
#include "platform/network_image.h"
#include "platform/price_format.h"
#include "platform/shrink_label.h"
#include "services/kiosk_localization.h"
#include "widgets/home_widgets.h"
#include "widgets/kiosk_theme.h"
#include "widgets/product_card.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

void OfferListModel::setOffers(const Json &offers)
{
    beginResetModel();
    _offers = offers;
    endResetModel();
}

int OfferListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_offers.size());
}

QVariant OfferListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount())
        return {};
    return OfferCardDelegate::nameText(offer(index.row()));
}

QString OfferCardDelegate::label(const Json &offer)
{
    for (const char *key : {"etiqueta", "nombre_oferta", "descuento_texto"})
        if (!JsonUtil::member(offer, key).is_null())
            return JsonUtil::textForm(offer[key]);
    return {};
}

QString OfferCardDelegate::nameText(const Json &product)
{
    QString name = KioskLocalization::instance().getLocalizedProductName(product);
    if (name.isEmpty())
        name = JsonUtil::stringOr(product, "producto_nombre");
    return name;
}

void OfferCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    using HomeFonts::poppins;
    const auto *model = static_cast<const OfferListModel *>(index.model());
    const Json &product = model->offer(index.row());
    const Json &offer = JsonUtil::member(product, "rescate_flash");
    const QColor accentColour = accent.isValid() ? accent : Theme::color(Theme::kOrderOffer);
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(option.rect).adjusted(3, 3, -3, -5);
    // light shadow, then the white card with the accent rim
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 18));
    p.drawRoundedRect(card.translated(0, 2), 10, 10);
    QColor rim = accentColour;
    rim.setAlphaF(0.35);
    p.setPen(QPen(rim, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 10, 10);

    // picture
    const QRect pic(int(card.x()) + 8, int(card.center().y()) - 46, 66, 92);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(pic), 8, 8);
    ImageRequest req;
    const Json &img = JsonUtil::member(product, "producto_imagen");
    if (img.is_string() && !JsonUtil::toQ(img.get<std::string>()).trimmed().isEmpty())
        req.url = AppConfig::getProductImageUrl(JsonUtil::toQ(img.get<std::string>()));
    const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
    req.decode = QSize(0, int(std::lround(92 * dpr)));
    req.diskMaxWidth = 600;
    const QPixmap pm = req.url.isEmpty() ? QPixmap() : NetworkImageCache::instance().get(req);
    if (!pm.isNull()) {
        p.save();
        p.setClipPath(clip);
        paintFitted(p, pic, pm, NetworkImage::Fit::Cover);
        p.restore();
    } else {
        p.fillPath(clip, Theme::color(Theme::kOrderOfferPlaceholder));
        CardIcons::paint(p, CardIcons::Icon::FastFood, QRectF(pic.center().x() - 14, pic.center().y() - 14, 28, 28),
            QColor(0x9E, 0x9E, 0x9E));
    }

    // texts
    const double x = pic.right() + 10;
    const double w = card.right() - 8 - x;
    double y = card.y() + 8;
    const QString chip = label(offer);
    if (!chip.isEmpty()) {
        const QFont f = poppins(10, QFont::Bold);
        const QFontMetrics fm(f);
        const QString text = fm.elidedText(chip, Qt::ElideRight, int(w) - 12);
        const QRectF r(x, y, qMin(w, fm.horizontalAdvance(text) + 12.0), fm.height() + 4);
        p.setPen(Qt::NoPen);
        p.setBrush(highContrast ? QColor(Qt::black) : accentColour);
        p.drawRoundedRect(r, 6, 6);
        p.setPen(Qt::white);
        p.setFont(f);
        p.drawText(r, Qt::AlignCenter, text);
        y = r.bottom() + 4;
    }
    const QFont nf = poppins(13, QFont::Bold);
    const QFontMetrics nfm(nf);
    p.setFont(nf);
    p.setPen(QColor(0x21, 0x21, 0x21));
    const ShrinkText::Fit fit = ShrinkText::fit(nameText(product), nf, QSize(int(w), nfm.lineSpacing() * 2), 13, 13, 2);
    ShrinkText::draw(p, QRect(int(x), int(y), int(w), fit.height()), fit, Qt::AlignLeft | Qt::AlignTop);
    y += fit.height() + 2;

    const double list = HomeCatalogue::realFromText(JsonUtil::member(product, "producto_precio")).value_or(0);
    const Json &finalPrice = JsonUtil::member(offer, "precio_final");
    const double price = finalPrice.is_number() ? finalPrice.get<double>() : list;
    QFont struck = poppins(11);
    struck.setStrikeOut(true);
    p.setFont(struck);
    p.setPen(QColor(0x9E, 0x9E, 0x9E));
    const QString listText = PriceFormat::formatValue(Json(list));
    const QFontMetrics sfm(struck);
    const double priceY = qMax(y, card.bottom() - 8 - 22.0);
    p.drawText(QRectF(x, priceY, w, 22), Qt::AlignLeft | Qt::AlignVCenter, listText);
    const QFont pf = poppins(15, QFont::Bold);
    p.setFont(pf);
    p.setPen(highContrast ? QColor(Qt::black) : accentColour);
    p.drawText(QRectF(x + sfm.horizontalAdvance(listText) + 6, priceY, w, 22), Qt::AlignLeft | Qt::AlignVCenter,
        PriceFormat::formatValue(Json(price)));
    p.restore();
}
