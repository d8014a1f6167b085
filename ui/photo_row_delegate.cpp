/*
 * Gives the picture of a row the view's icon size as its box, once the base class has filled the
 * option.
 */
#include "photo_row_delegate.h"

#include <QAbstractItemView>

void PhotoRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const auto* view = qobject_cast<const QAbstractItemView*>(option->widget);
    if (view != nullptr && (option->features & QStyleOptionViewItem::HasDecoration))
        option->decorationSize = view->iconSize();
}
