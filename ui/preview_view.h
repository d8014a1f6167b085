#pragma once

#include <QImage>
#include <QScrollArea>

#include <functional>

class QLabel;

// The preview pane's picture: fitted to the pane by default and following
// its size; a double-click shows it at 100 % (and back), the mouse wheel
// zooms, and a zoomed picture is panned with the scroll bars or by dragging.
// It shows a screen-sized copy; the full-size pixels, needed only above the
// copy's size, are loaded off the window's thread when asked for.
class PreviewView : public QScrollArea
{
    Q_OBJECT

public:
    explicit PreviewView(QWidget* parent = nullptr);

    // The label that holds the picture or a text.
    QLabel* label() const { return pictureLabel; }

    // Shows `screen` (a copy of a picture `fullSize` large) fitted to the
    // pane. `loadFull`, when given, makes the full-size picture; it runs on
    // a pool thread.
    void showPicture(const QImage& screen, const QSize& fullSize, std::function<QImage()> loadFull = {});
    // Shows `screen`, a list preview whose photo's size is not known yet:
    // zoomed in, the view asks for the full picture (fullPictureWanted) and
    // shows it once provideFullPicture brings it.
    void showPictureWithFullOnRequest(const QImage& screen);
    void provideFullPicture(const QImage& full);
    void showText(const QString& text);

    bool isFitting() const { return fitting; }
    // The zoom and the part of the picture shown, to show another picture
    // of the same photo the same way (comparing a repair with its file).
    struct View
    {
        bool fitting = true;
        double scale = 1.0;
        QPoint scroll;
    };
    View view() const;
    void setView(const View& view);
    // The zoom against the full-size picture (1.0 is 100 %).
    double zoom() const;
    void fitToPane();
    void showActualSize();
    void zoomBy(double factor);
    // One step of the mouse wheel in or out.
    void zoomIn();
    void zoomOut();
    // True while a picture is shown (not a text).
    bool hasPicture() const { return !source.isNull(); }

signals:
    // After every change of zoom: fitted, or the percentage shown.
    void viewChanged(bool fitting, int percent);
    void fullPictureWanted();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    double fitScale() const;
    void render();
    void requestFullSize();

    QLabel* pictureLabel;
    QImage source;       // what is shown now: the screen copy, or the full picture once loaded
    QSize fullSize;
    std::function<QImage()> fullLoader;
    bool fullLoaded = false;
    bool fullRequested = false;
    bool fullFromOutside = false; // the full picture comes through provideFullPicture
    bool actualSizeWanted = false; // "100 %" was asked for before the full picture came
    bool fitting = true;
    double scale = 1.0;  // against the full size, when not fitting
    quint64 pictureToken = 0;
    QPoint dragStart;
};
