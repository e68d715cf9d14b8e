#pragma once
// The ordering screen's category column: a model of the distinct visible
// categories (name and label in the current language) and the delegate that
// paints each tile (the name in "Staatliches" shrinking to fit, a chevron, a
// divider, the selected tile tinted).
#include "platform/json_utils.h"
#include "platform/shrink_label.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QStyledItemDelegate>
#include <vector>

class CategoryListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;
    // Replaces the tiles; false when they are the same as before. The label
    // is the localised name, else `categoria_nombre`, else "Unknown".
    bool setCategories(const std::vector<const Json *> &categories);
    int rowCount(const QModelIndex &parent = {}) const override;
    // DisplayRole: the label; UserRole: `categoria_nombre`.
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QStringList _names;
    QStringList _labels;
};

class CategoryTileDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    int padding = 30; // space above and below the name
    bool highContrast = false;
    QString selected;
    bool hasSelection = false;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Forgets the laid-out names (a change of language or look).
    void clearCache() { _texts.clear(); }

private:
    static QRect _textRect(const QRect &r) { return r.adjusted(10, 0, -28, 0); }
    const ShrinkText::Fit &_fit(const QString &text, int width) const;
    mutable ShrinkText::Cache _texts;
};
