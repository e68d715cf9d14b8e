#pragma once
// The flash-offer strip's cards: a model of the offer products and the
// delegate that paints each card (picture, the offer's label chip, the
// product's name in the current language, the list price struck through and
// the offer price in the strip's accent).
#include "platform/json_utils.h"

#include <QAbstractListModel>
#include <QColor>
#include <QStyledItemDelegate>

class OfferListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;
    void setOffers(const Json &offers);
    const Json &offer(int row) const { return _offers[size_t(row)]; }
    const Json &all() const { return _offers; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    Json _offers = Json::array();
};

class OfferCardDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QColor accent;
    bool highContrast = false;

    static constexpr int kWidth = 225;
    static constexpr int kHeight = 112;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {kWidth, kHeight}; }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The label of an offer: the first present of "etiqueta", "nombre_oferta"
    // and "descuento_texto", in text form.
    static QString label(const Json &offer);
    // The name a card shows: the localised name, else `producto_nombre`.
    static QString nameText(const Json &product);
};
