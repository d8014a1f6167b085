// Draws the program's icons and logos into resources/icons/, and the
// desktop icon theme's sizes of the program's mark into
// resources/icons/hicolor/<N>x<N>/apps/. Run it after a change of design and
// commit the files it writes:
//
//   cmake --build build --target quillon-make-icons
//   QT_QPA_PLATFORM=offscreen build/bin/quillon-make-icons resources/icons
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

// The palette is shared between drawings, so a change here reaches several icons: kNavy, for
// example, is the lower end of the tile's gradient, the dark ring of the lens, and the outline of
// both the support and the manual icon.
const QColor kNavy(44, 62, 80);
const QColor kSlate(52, 73, 94);
const QColor kBlue(52, 152, 219);
const QColor kDeepBlue(41, 128, 185);
const QColor kGreen(46, 204, 113);

QImage canvas(int size)
{
    // A new QImage holds uninitialised pixels, so the fill has to come before any painting;
    // without it, the corners the shapes leave uncovered would show leftover memory.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void prepare(QPainter& p)
{
    // Shapes are filled without an outline until a function sets a pen of its own, which is why
    // the strokes come last or are followed by a return to NoPen.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
}

// A camera lens on a rounded tile with a green "mended" badge.
QImage appMark(int size, bool tile, bool badge)
{
    QImage image = canvas(size);
    QPainter p(&image);
    prepare(p);
    // Every length below is a fraction of s, so one description serves each size from 16 to 512
    // pixels. The parts are painted back to front, and moving a call changes what covers what.
    const double s = size;
    if (tile) {
        QLinearGradient background(0, 0, 0, s);
        background.setColorAt(0, kSlate);
        background.setColorAt(1, kNavy);
        p.setBrush(background);
        p.drawRoundedRect(QRectF(0.03 * s, 0.03 * s, 0.94 * s, 0.94 * s), 0.2 * s, 0.2 * s);
    }
    const QPointF centre(0.5 * s, 0.5 * s);
    p.setBrush(QColor(236, 240, 241));
    p.drawEllipse(centre, 0.34 * s, 0.34 * s);
    p.setBrush(kNavy);
    p.drawEllipse(centre, 0.28 * s, 0.28 * s);
    // The gradient's centre sits up and left of the lens centre, by 0.06 of the size each way, to
    // agree with the highlight, which is shifted the same way by 0.08.
    QRadialGradient iris(centre - QPointF(0.06 * s, 0.06 * s), 0.26 * s);
    iris.setColorAt(0, QColor(133, 193, 233));
    iris.setColorAt(0.6, kBlue);
    iris.setColorAt(1, kDeepBlue);
    p.setBrush(iris);
    p.drawEllipse(centre, 0.22 * s, 0.22 * s);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(centre - QPointF(0.08 * s, 0.08 * s), 0.06 * s, 0.06 * s);
    // A crack across the lens, the damage being mended.
    p.setPen(QPen(QColor(255, 255, 255, 170), qMax(1.0, 0.025 * s), Qt::SolidLine, Qt::RoundCap));
    QPainterPath crack(QPointF(0.3 * s, 0.62 * s));
    crack.lineTo(0.42 * s, 0.55 * s);
    crack.lineTo(0.47 * s, 0.63 * s);
    crack.lineTo(0.6 * s, 0.52 * s);
    p.drawPath(crack);
    if (badge) {
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        // The badge reaches 0.76 + 0.17 = 0.93 of the size, which keeps it inside the tile's edge
        // at 0.97.
        const QPointF b(0.76 * s, 0.76 * s);
        p.drawEllipse(b, 0.17 * s, 0.17 * s);
        // The minimum width keeps the tick visible when small: at 16 pixels 0.045 * 16 is only
        // 0.72, so 1.5 is used, while at 64 pixels the computed 2.88 wins.
        p.setPen(QPen(Qt::white, qMax(1.5, 0.045 * s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath check(b + QPointF(-0.08 * s, 0.0));
        check.lineTo(b + QPointF(-0.02 * s, 0.06 * s));
        check.lineTo(b + QPointF(0.085 * s, -0.06 * s));
        p.drawPath(check);
    }
    return image;
}

QImage infoIcon(int size)
{
    QImage image = canvas(size);
    QPainter p(&image);
    prepare(p);
    const double s = size;
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(0.06 * s, 0.06 * s, 0.88 * s, 0.88 * s));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(0.5 * s, 0.29 * s), 0.07 * s, 0.07 * s);
    // The stem starts at 0.42 of the size and the dot above ends at 0.29 + 0.07 = 0.36, which
    // leaves a gap that separates the two.
    p.drawRoundedRect(QRectF(0.43 * s, 0.42 * s, 0.14 * s, 0.36 * s), 0.04 * s, 0.04 * s);
    return image;
}

QImage supportIcon(int size)
{
    QImage image = canvas(size);
    QPainter p(&image);
    prepare(p);
    const double s = size;
    const QRectF ring(0.1 * s, 0.1 * s, 0.8 * s, 0.8 * s);
    for (int i = 0; i < 8; ++i) {
        p.setBrush(i % 2 == 0 ? QColor(231, 76, 60) : QColor(Qt::white));
        // drawPie counts in sixteenths of a degree, hence the factor 16. The start of 22 degrees
        // turns the ring by about half a wedge: the last one runs from 337 to 382 degrees and so
        // straddles the horizontal axis.
        p.drawPie(ring, (i * 45 + 22) * 16, 45 * 16);
    }
    // Clear mode erases to transparency whatever the brush, which cuts a real hole instead of
    // painting a white disc. Normal mode must be back before the outlines, or they would erase
    // too.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawEllipse(QPointF(0.5 * s, 0.5 * s), 0.2 * s, 0.2 * s);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Without this the last wedge's brush would fill both circles and cover the wedges and the
    // hole.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kNavy, qMax(1.0, 0.05 * s)));
    p.drawEllipse(ring);
    p.drawEllipse(QPointF(0.5 * s, 0.5 * s), 0.2 * s, 0.2 * s);
    return image;
}

QImage manualIcon(int size)
{
    QImage image = canvas(size);
    QPainter p(&image);
    prepare(p);
    const double s = size;
    p.setPen(QPen(kNavy, qMax(1.0, 0.05 * s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    QPainterPath left(QPointF(0.5 * s, 0.25 * s));
    left.quadTo(0.3 * s, 0.15 * s, 0.08 * s, 0.2 * s);
    left.lineTo(0.08 * s, 0.8 * s);
    left.quadTo(0.3 * s, 0.75 * s, 0.5 * s, 0.85 * s);
    left.closeSubpath();
    // The right page mirrors the left, each x becoming 1 - x, and both close along the same spine
    // at 0.5. A change to one page needs the matching change in the other.
    QPainterPath right(QPointF(0.5 * s, 0.25 * s));
    right.quadTo(0.7 * s, 0.15 * s, 0.92 * s, 0.2 * s);
    right.lineTo(0.92 * s, 0.8 * s);
    right.quadTo(0.7 * s, 0.75 * s, 0.5 * s, 0.85 * s);
    right.closeSubpath();
    p.drawPath(left);
    p.drawPath(right);
    p.setPen(QPen(kBlue, qMax(1.0, 0.04 * s), Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        const double y = (0.38 + 0.13 * i) * s;
        // Each line drops by 0.02 of the size towards the spine, following the slope of the pages.
        p.drawLine(QPointF(0.17 * s, y), QPointF(0.41 * s, y + 0.02 * s));
        p.drawLine(QPointF(0.59 * s, y + 0.02 * s), QPointF(0.83 * s, y));
    }
    return image;
}

bool save(const QImage& image, const QString& path, const char* format)
{
    const bool ok = image.save(path, format);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    out.mkpath(".");
    bool ok = save(appMark(64, true, true), out.filePath("Orvoicon64.ico"), "ICO");
    // save() stands before && so that it still runs after an earlier failure; one bad file doesn't
    // stop the rest, yet ok stays false to the end.
    ok = save(infoIcon(32), out.filePath("info.png"), "PNG") && ok;
    ok = save(supportIcon(32), out.filePath("support.png"), "PNG") && ok;
    ok = save(manualIcon(32), out.filePath("manual.png"), "PNG") && ok;
    ok = save(appMark(360, false, true), out.filePath("app_logo.png"), "PNG") && ok;
    ok = save(appMark(256, true, false), out.filePath("splash_logo.png"), "PNG") && ok;
    // The menu and "Open with" icon, drawn at each size rather than scaled,
    // under the name the desktop entry gives.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        // A single arg() replaces both %1 markers, so 16 gives hicolor/16x16/apps. The folder is
        // made first because QImage::save does not create missing directories.
        const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        out.mkpath(folder);
        ok = save(appMark(size, true, true), out.filePath(folder + "/app.quillon.PhotoRepair.png"), "PNG") && ok;
    }
    return ok ? 0 : 1;
}
