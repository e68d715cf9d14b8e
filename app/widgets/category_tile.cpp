#include "widgets/category_tile.h"

#include "home_catalogue.h"
#include "services/kiosk_localization.h"
#include "widgets/home_widgets.h"
#include "widgets/kiosk_theme.h"
#include "widgets/product_card.h"

#include <QPainter>

bool CategoryListModel::setCategories(const std::vector<const Json *> &categories)
{
    QStringList names;
    QStringList labels;
    for (const Json *cp : categories) {
        const Json &c = *cp;
        names << HomeCatalogue::categoryName(c);
        QString label = KioskLocalization::instance().getLocalizedCategoryName(c);
        if (label.isEmpty())
            label = HomeCatalogue::categoryName(c);
        labels << (label.isEmpty() ? QStringLiteral("Unknown") : label);
    }
    if (names == _names && labels == _labels)
        return false;
    beginResetModel();
    _names = names;
    _labels = labels;
    endResetModel();
    return true;
}

int CategoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_names.size());
}

QVariant CategoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _names.size())
        return {};
    if (role == Qt::DisplayRole)
        return _labels[index.row()];
    if (role == Qt::UserRole)
        return _names[index.row()];
    return {};
}

QSize CategoryTileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int w = option.rect.width() > 0 ? option.rect.width() : 200;
    const ShrinkText::Fit &fit = _fit(index.data().toString(), w);
    return {w, padding * 2 + fit.height()};
}

void CategoryTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (hasSelection && index.data(Qt::UserRole).toString() == selected) {
        QColor tint
            = highContrast ? Theme::color(Theme::kOrderTileSelectedContrast) : Theme::color(Theme::kOrderTileSelected);
        if (!highContrast)
            tint.setAlphaF(0.2);
        p.fillRect(r, tint);
    }
    const ShrinkText::Fit &fit = _fit(index.data().toString(), r.width());
    p.setPen(highContrast ? QColor(Qt::black) : QColor(0x21, 0x21, 0x21));
    ShrinkText::draw(p, _textRect(r), fit, Qt::AlignCenter);
    const int chevron = 18;
    CardIcons::paint(p, CardIcons::Icon::Chevron,
        QRectF(r.right() - chevron - 6, r.center().y() - chevron / 2.0, chevron, chevron),
        highContrast ? QColor(Qt::black) : QColor(0x75, 0x75, 0x75));
    const double line = highContrast ? 2 : 1;
    p.fillRect(QRectF(r.x(), r.bottom() + 1 - line, r.width(), line),
        highContrast ? QColor(Qt::black) : QColor(0xBD, 0xBD, 0xBD));
    p.restore();
}

const ShrinkText::Fit &CategoryTileDelegate::_fit(const QString &text, int width) const
{
    return _texts.get(
        text, HomeFonts::staatliches(22, highContrast), QSize(_textRect(QRect(0, 0, width, 10)).width(), 0), 22, 12, 3);
}
