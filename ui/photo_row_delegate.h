#pragma once

#include <QStyledItemDelegate>

// Draws the photo list's rows with every picture in a box of the list's icon
// size, centred: a portrait photo's narrower preview leaves its name where
// the names of the other rows start.
class PhotoRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
