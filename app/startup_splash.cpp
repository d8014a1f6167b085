/*
 * Paints the start-up splash and keeps it current while the main event loop is not running yet.
 * The constructor paints the background once; each step then copies it, draws the bar and message
 * on the copy, hands that to the splash window and processes pending events so that it appears.
 * The closing hold draws on the picture last shown instead. The advances have to add up to
 * kCountedSteps for the bar to end full.
 */
#include "startup_splash.h"

#include <QCoreApplication>
#include <QDate>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>

namespace {

QString splashText(const char* text)
{
    return QCoreApplication::translate("StartupSplash", text);
}


// The bar is 400 px wide, so one percent is 4 px; the `barPercent * 4` and the gradient's 150 to
// 550 below rely on it.
const QRect kBarRect(150, StartupSplash::kHeight - 100, 400, 20);
const QRect kProgressTextRect(150, StartupSplash::kHeight - 125, 400, 20);
const QString kWebAddress = QStringLiteral("quillon.app");

QFont arial(int pointSize, bool bold)
{
    QFont font("Arial", pointSize);
    if (bold)
        font.setWeight(QFont::Bold);
    return font;
}

void drawText(QPainter& p, const QRect& rect, int flags, const QFont& font, const QColor& colour,
              const QString& text)
{
    p.setFont(font);
    p.setPen(colour);
    p.drawText(rect, flags, text);
}

void paintNoise(QPainter& p)
{
    // Also scales the random alpha: 49, the highest, comes to about 1.5 of 255, a barely visible
    // grain. It has to go back to 1.0 afterwards, or the logo and text would be drawn at 3 % too.
    p.setOpacity(0.03);
    QRandomGenerator* random = QRandomGenerator::global();
    for (int i = 0; i < 1000; ++i) {
        p.setPen(QColor(255, 255, 255, random->bounded(50)));
        const int y = random->bounded(StartupSplash::kHeight);
        const int x = random->bounded(StartupSplash::kWidth);
        p.drawPoint(x, y);
    }
    p.setOpacity(1.0);
}

} // namespace

// splashBase is declared before splash in the class, so it is painted by the time the splash
// window is built from it.
StartupSplash::StartupSplash(const QPixmap& logo)
    : splashBase(paintBackground(logo)), splash(splashBase)
{
}

QPixmap StartupSplash::paintBackground(const QPixmap& logo)
{
    QPixmap base(kWidth, kHeight);
    base.fill(Qt::transparent);
    QPainter p(&base);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);

    QLinearGradient gradient(0, 0, 0, kHeight);
    gradient.setColorAt(0.0, QColor(52, 73, 94));
    gradient.setColorAt(1.0, QColor(44, 62, 80));
    p.fillRect(0, 0, kWidth, kHeight, gradient);
    paintNoise(p);

    if (!logo.isNull()) {
        const QPixmap scaled = logo.scaled(180, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawPixmap((kWidth - scaled.width()) / 2, 50, scaled);
    } else {
        drawText(p, QRect(0, 60, kWidth, 80), Qt::AlignCenter, arial(36, true), Qt::white, splashText("Quillon"));
        drawText(p, QRect(0, 130, kWidth, 40), Qt::AlignCenter, arial(18, false), QColor(52, 152, 219),
                 splashText("Photo Repair"));
    }

    drawText(p, QRect(0, 230, kWidth, 30), Qt::AlignCenter, arial(14, true), Qt::white,
             splashText("Quillon Photo Repair Advanced"));
    p.setPen(QColor(100, 100, 100, 150));
    p.drawLine(200, 270, 500, 270);
    const QString version = splashText("Version %1 (Build %2)")
                                .arg(QCoreApplication::applicationVersion(),
                                     QDate::currentDate().toString("yyyyMMdd"));
    drawText(p, QRect(20, 390, 660, 20), Qt::AlignLeft | Qt::AlignTop, arial(9, false), QColor(180, 180, 180),
             version);
    drawText(p, QRect(20, 390, 660, 20), Qt::AlignRight | Qt::AlignTop, arial(9, false), QColor(180, 180, 180),
             kWebAddress);

    p.setPen(QColor(80, 80, 80));
    p.setBrush(QColor(60, 60, 60));
    p.drawRoundedRect(kBarRect, 5, 5, Qt::AbsoluteSize);
    return base;
}

void StartupSplash::show()
{
    splash.show();
    QCoreApplication::processEvents();
}

void StartupSplash::showSplashStep(const QString& message, int advance)
{
    stepCounter += advance;
    const int barPercent = percent();
    // The copy detaches when painting starts, so splashBase stays free of bars and messages and
    // the previous step's text vanishes.
    QPixmap frame = splashBase;
    {
        // The painter ends with this block, before the pixmap is handed over.
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        // Spans the full bar, not the filled part, so a given spot keeps its colour as the bar
        // grows.
        QLinearGradient fill(150, 0, 550, 0);
        fill.setColorAt(0.0, QColor(52, 152, 219));
        fill.setColorAt(1.0, QColor(41, 128, 185));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRect(kBarRect.x(), kBarRect.y(), barPercent * 4, kBarRect.height()), 5, 5);
        drawText(p, kProgressTextRect, Qt::AlignCenter, arial(10, true), Qt::white,
                 splashText("%1% - %2").arg(barPercent).arg(message));
    }
    splash.setPixmap(frame);
    splash.show();
    QCoreApplication::processEvents();
}

void StartupSplash::holdWithAllReady(int remainingMs)
{
    // Starts from the shown frame, not splashBase, so the bar and the last message stay.
    QPixmap frame = splash.pixmap();
    {
        QPainter p(&frame);
        p.setRenderHint(QPainter::TextAntialiasing);
        drawText(p, QRect(150, 300, 400, 20), Qt::AlignCenter, arial(10, false), QColor(46, 204, 113),
                 splashText("[OK] All systems ready"));
    }
    splash.setPixmap(frame);
    splash.show();
    QCoreApplication::processEvents();
    if (remainingMs > 0)
        QThread::msleep(static_cast<unsigned long>(remainingMs));
}

void StartupSplash::finish(QWidget* mainWindow)
{
    splash.finish(mainWindow);
}
