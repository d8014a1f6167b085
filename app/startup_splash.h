#pragma once

#include <QPixmap>
#include <QSplashScreen>
#include <QString>

// The start-up splash: a painted 700 x 450 background with the logo, product
// and version lines, and a progress bar with a message for each start-up step.
class StartupSplash
{
public:
    static constexpr int kWidth = 700;
    static constexpr int kHeight = 450;
    static constexpr int kCountedSteps = 7;

    // `logo` may be null: the title and subtitle are then drawn as text.
    explicit StartupSplash(const QPixmap& logo);

    void show();

    // Advances the step counter by `advance` (1 for a counted step, 0 for the
    // final message) and shows the bar and `message`.
    void showSplashStep(const QString& message, int advance);

    // Shows "[OK] All systems ready" above the full bar and keeps the splash up
    // for `remainingMs`.
    void holdWithAllReady(int remainingMs);

    void finish(QWidget* mainWindow);

    // The background every update starts from.
    const QPixmap& background() const { return splashBase; }
    int percent() const { return stepCounter * 100 / kCountedSteps; }

private:
    static QPixmap paintBackground(const QPixmap& logo);

    QPixmap splashBase;
    QSplashScreen splash;
    int stepCounter = 0;
};
