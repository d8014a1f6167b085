/*
 * Adds a hint to the empty list and turns context menu events into a signal with a row and a
 * screen position.
 */
#include "photo_list_widget.h"

#include <QContextMenuEvent>
#include <QPainter>

PhotoListWidget::PhotoListWidget(QWidget* parent) : QListWidget(parent) {}

void PhotoListWidget::setEmptyHint(const QString& text)
{
    hint = text;
    viewport()->update();
}

void PhotoListWidget::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    if (count() > 0 || hint.isEmpty())
        return;
    // A scroll area's paint events are for its viewport, so the painter opens there and not on the
    // list itself.
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    QFont font = painter.font();
    // A font set in pixels reports a point size of -1 and is left as it is.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.2);
    painter.setFont(font);
    painter.drawText(viewport()->rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, hint);
}

void PhotoListWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // The mouse names the row under it; the menu key the current row.
    int row = -1;
    QPoint at;
    if (event->reason() == QContextMenuEvent::Mouse) {
        row = indexAt(event->pos()).row();
        at = event->globalPos();
    } else if (QListWidgetItem* current = currentItem()) {
        row = currentRow();
        const QRect rect = visualItemRect(current);
        // The menu opens at the middle of the row but at most 80 pixels in: at 50 for a row 100
        // wide, at 80 for one 600 wide.
        at = viewport()->mapToGlobal(QPoint(rect.left() + qMin(rect.width() / 2, 80), rect.center().y()));
    }
    if (row < 0) {
        event->ignore();
        return;
    }
    event->accept();
    emit rowMenuRequested(row, at);
}
