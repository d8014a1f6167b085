#pragma once

#include <QListWidget>

// The photo list: while it has no rows it says what to do with it, and a
// right-click (or the menu key) on a row asks for that row's menu.
class PhotoListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit PhotoListWidget(QWidget* parent = nullptr);

    // The words drawn in the middle of the empty list.
    QString emptyHint() const { return hint; }
    void setEmptyHint(const QString& text);

signals:
    // The menu of `row`, to be opened at `globalPos`.
    void rowMenuRequested(int row, const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString hint;
};
