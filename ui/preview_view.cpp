/*
 * Shows a picture or a text in a scroll area and keeps its zoom. The zoom methods change fitting
 * and scale, and render alone draws from them, reporting the result through viewChanged. When
 * render needs more pixels than the copy has, requestFullSize either runs the given loader on a
 * pool thread or emits fullPictureWanted, to be answered through provideFullPicture. Either way
 * the full picture replaces source and is rendered again. pictureToken ties a background load to
 * the picture it was started for.
 */
#include "preview_view.h"

#include <QFutureWatcher>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtConcurrent>

namespace {

constexpr double kWheelStep = 1.25;
constexpr double kLargestZoom = 8.0;

} // namespace

PreviewView::PreviewView(QWidget* parent) : QScrollArea(parent), pictureLabel(new QLabel)
{
    pictureLabel->setAlignment(Qt::AlignCenter);
    // Without this the pixmap's own size would be the label's minimum, and a fitted picture could
    // not shrink with the pane.
    pictureLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setWidget(pictureLabel);
    setWidgetResizable(true);
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::NoFrame);
}

void PreviewView::showPicture(const QImage& screen, const QSize& size, std::function<QImage()> loadFull)
{
    ++pictureToken;
    source = screen;
    fullSize = size.isValid() && !size.isEmpty() ? size : screen.size();
    fullLoader = std::move(loadFull);
    // Nothing is left to load without a loader, or when the copy is already full size.
    fullLoaded = !fullLoader || fullSize == screen.size();
    fullRequested = false;
    fullFromOutside = false;
    actualSizeWanted = false;
    fitting = true;
    render();
}

void PreviewView::showPictureWithFullOnRequest(const QImage& screen)
{
    showPicture(screen, screen.size());
    // Set after showPicture, which clears the first flag and, having no loader, sets the second to
    // true.
    fullFromOutside = true;
    fullLoaded = false;
}

// The scale is against fullSize, so it is converted when the size changes: a preview 256 wide at
// scale 2.0 covers 512 pixels, and with a full picture 4096 wide, 2.0 * 256 / 4096 = 0.125 covers
// 512 again. A null picture, or one that comes after a text or a full picture is shown, is
// ignored.
void PreviewView::provideFullPicture(const QImage& full)
{
    if (!fullFromOutside || fullLoaded || full.isNull() || source.isNull())
        return;
    // The picture shown keeps its size on the screen, unless "100 %" was
    // asked for: then it is the full picture's own.
    if (!fitting)
        scale = actualSizeWanted ? 1.0 : scale * double(fullSize.width()) / double(full.width());
    source = full;
    fullSize = full.size();
    fullLoaded = true;
    render();
}

void PreviewView::showText(const QString& text)
{
    // Keeps a load still running from replacing the text when it ends.
    ++pictureToken;
    fullFromOutside = false;
    source = QImage();
    fullSize = QSize();
    fullLoader = nullptr;
    fitting = true;
    setWidgetResizable(true);
    pictureLabel->setPixmap(QPixmap());
    pictureLabel->setText(text);
    emit viewChanged(true, 0);
}

double PreviewView::fitScale() const
{
    if (fullSize.isEmpty())
        return 1.0;
    const QSize area = viewport()->size();
    // The tighter side decides: 6000 x 4000 in a pane of 1200 x 1000 gives min(0.2, 0.25) = 0.2. A
    // picture smaller than the pane gets more than 1.0 and is enlarged.
    return qMin(double(area.width()) / fullSize.width(), double(area.height()) / fullSize.height());
}

double PreviewView::zoom() const
{
    return fitting ? fitScale() : scale;
}

PreviewView::View PreviewView::view() const
{
    return {fitting, scale, QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value())};
}

void PreviewView::setView(const View& view)
{
    if (source.isNull())
        return;
    if (view.fitting) {
        fitToPane();
        return;
    }
    fitting = false;
    scale = qBound(fitScale(), view.scale, kLargestZoom);
    render();
    // The scroll bars clamp to their range, which follows the label's size, so they are set after
    // render has resized it.
    horizontalScrollBar()->setValue(view.scroll.x());
    verticalScrollBar()->setValue(view.scroll.y());
}

void PreviewView::fitToPane()
{
    fitting = true;
    actualSizeWanted = false;
    render();
}

void PreviewView::showActualSize()
{
    if (source.isNull())
        return;
    fitting = false;
    scale = 1.0;
    actualSizeWanted = true;
    render();
}

void PreviewView::zoomBy(double factor)
{
    if (source.isNull())
        return;
    // With a fit of 0.2, one step out from 0.22 gives 0.176, is raised to 0.2 and turns back into
    // fitting, so the picture follows the pane again. The small margin absorbs rounding.
    const double next = qBound(fitScale(), zoom() * factor, kLargestZoom);
    if (next <= fitScale() * 1.0001) {
        fitToPane();
        return;
    }
    fitting = false;
    scale = next;
    actualSizeWanted = false;
    render();
}

void PreviewView::zoomIn()
{
    zoomBy(kWheelStep);
}

void PreviewView::zoomOut()
{
    zoomBy(1.0 / kWheelStep);
}

void PreviewView::render()
{
    if (source.isNull())
        return;
    pictureLabel->setText(QString());
    if (fitting) {
        setWidgetResizable(true);
        pictureLabel->setPixmap(QPixmap::fromImage(
            source.scaled(viewport()->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        emit viewChanged(true, qRound(fitScale() * 100));
        return;
    }
    // Above the copy's own size the full picture is needed: until it comes,
    // the copy is shown enlarged.
    const QSize shown(qMax(1, qRound(fullSize.width() * scale)), qMax(1, qRound(fullSize.height() * scale)));
    // A list preview asks at any zoom, since its fullSize is only the preview's own. Otherwise the
    // copy serves up to its size: for one 2000 wide of a 6000 wide picture, scale 0.3 needs 1800
    // and asks nothing, 0.5 needs 3000 and asks.
    if (!fullLoaded && (fullFromOutside || shown.width() > source.width() || shown.height() > source.height()))
        requestFullSize();
    const Qt::TransformationMode mode = scale >= 1.0 ? Qt::FastTransformation : Qt::SmoothTransformation;
    const QImage picture = shown == source.size() ? source : source.scaled(shown, Qt::IgnoreAspectRatio, mode);
    // The label must be free to outgrow the viewport, or there would be nothing to scroll.
    setWidgetResizable(false);
    pictureLabel->setPixmap(QPixmap::fromImage(picture));
    pictureLabel->resize(picture.size());
    emit viewChanged(false, qRound(scale * 100));
}

void PreviewView::requestFullSize()
{
    // One request for each picture shown, however often render runs; showPicture clears the flag.
    if (fullRequested)
        return;
    if (fullFromOutside) {
        fullRequested = true;
        emit fullPictureWanted();
        return;
    }
    if (!fullLoader)
        return;
    fullRequested = true;
    const quint64 token = pictureToken;
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, token] {
        const QImage full = watcher->result();
        watcher->deleteLater();
        if (token != pictureToken || full.isNull())
            return; // another picture is shown meanwhile
        source = full;
        fullSize = full.size();
        fullLoaded = true;
        render();
    });
    // Set after the connection, so that a load that ends at once is still noticed.
    watcher->setFuture(QtConcurrent::run(fullLoader));
}

void PreviewView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // A zoomed picture keeps its scale; only the fitted one depends on the pane's size.
    if (fitting)
        render();
}

void PreviewView::wheelEvent(QWheelEvent* event)
{
    if (source.isNull()) {
        QScrollArea::wheelEvent(event);
        return;
    }
    // Only the sign is used: a delta of 240 gives 2 steps, yet zooms by one kWheelStep.
    const int steps = event->angleDelta().y() / 120;
    if (steps > 0)
        zoomIn();
    else if (steps < 0)
        zoomOut();
    event->accept();
}

void PreviewView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // On a text, fitting is true and showActualSize returns without a change.
    if (fitting)
        showActualSize();
    else
        fitToPane();
    event->accept();
}

void PreviewView::mousePressEvent(QMouseEvent* event)
{
    dragStart = event->pos();
    QScrollArea::mousePressEvent(event);
}

void PreviewView::mouseMoveEvent(QMouseEvent* event)
{
    if (!fitting && (event->buttons() & Qt::LeftButton)) {
        const QPoint moved = event->pos() - dragStart;
        // Restarted at each move, so only the distance since the last event is scrolled. Dragging
        // 10 pixels right lowers the bar by 10, and the picture follows the pointer.
        dragStart = event->pos();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - moved.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - moved.y());
    }
    QScrollArea::mouseMoveEvent(event);
}
