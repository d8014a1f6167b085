/*
 * Draws one line of text cut to the width at hand and keeps the tooltip in step with that cut.
 * Painting, resizing and font changes all go through the same cut, so the drawn text and the
 * tooltip agree.
 */
#include "elided_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace {

// Wide enough for "Repairing..." and the like; longer texts are cut.
constexpr int kPreferredWidth = 360;
constexpr int kMinimumWidth = 80;

} // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    // As plain text, QLabel measures the same characters that paintEvent draws.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ElidedLabel::sizeHint() const
{
    const QSize full = QLabel::sizeHint();
    // A text 900 pixels wide asks for 360, one 120 wide for 120.
    return QSize(qMin(full.width(), kPreferredWidth), full.height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(kMinimumWidth, QLabel::minimumSizeHint().height());
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    updateToolTip(); // setText is no event: the text may have changed since
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, option.palette,
                          isEnabled(), shownText(), foregroundRole());
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateToolTip();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::updateToolTip()
{
    // An uncut text gets an empty tooltip, which shows none.
    setToolTip(shownText() == text() ? QString() : text());
}
