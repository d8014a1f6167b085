// Start-up: identity and style, the splash with its timed steps, the main
// window and the event loop.
#include "english_plurals.h"
#include "exit_signals.h"
#include "file_name_codec.h"
#include "image_decoding.h"
#include "mat_metatype.h"
#include "photo_paths.h"
#include "quillon_version.h"
#include "quillon_photo_repair.h"
#include "resources_init.h"
#include "startup_splash.h"

#include <QApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// Start-up's debug lines, shown only when asked for
// (QT_LOGGING_RULES="quillon.startup.debug=true").
Q_LOGGING_CATEGORY(startupLog, "quillon.startup", QtInfoMsg)

constexpr int kMinimumSplashMs = 2500;

// Blocks the GUI thread: no event is handled meanwhile, so a first signal caught here takes effect
// only at the next showSplashStep, which processes events.
void pause(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace

// Locals are destroyed in reverse order, so `app` outlives the translator, the pixmaps and the
// splash; the window is reset by hand before the return.
int main(int argc, char* argv[])
{
    installFileNameCodec();
    QApplication app(argc, argv);
    // Needs the application object, which becomes the notifier's parent.
    quitEventLoopOnSignals();
    // --verbose: the repair log and the decoders' own warnings on standard error.
    const bool verbose = QCoreApplication::arguments().contains(QStringLiteral("--verbose"));
    // The pattern covers quillon.startup as well, so --verbose also shows the start-up lines.
    if (verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("quillon.*.debug=true"));
    initialiseDecoders(verbose);
    initQuillonResources();
    QApplication::setStyle("Fusion");
    // Counted texts read "1 photo", "3 photos".
    EnglishPlurals plurals;
    QApplication::installTranslator(&plurals);
    QApplication::setApplicationName(QString::fromUtf8("Quillon Photo Repair \u2013 Advanced"));
    // Must be set before the splash is built, as its background is painted once with this version
    // in it.
    QApplication::setApplicationVersion(QUILLON_VERSION);
    QApplication::setOrganizationName("Quillon");
    QApplication::setOrganizationDomain("quillon.app");
    QGuiApplication::setDesktopFileName("app.quillon.PhotoRepair");

    const QIcon appIcon(":/icons/icons/Orvoicon64.ico");
    const bool iconLoaded = !appIcon.isNull() && !appIcon.availableSizes().isEmpty();
    if (iconLoaded)
        QApplication::setWindowIcon(appIcon);

    QPixmap logo(":/icons/icons/app_logo.png");
    if (logo.isNull())
        logo.load(":/icons/icons/splash_logo.png");

    StartupSplash splash(logo);
    splash.show();
    QElapsedTimer elapsed;
    elapsed.start();

    // Seven calls pass 1, matching kCountedSteps, so the bar goes 14, 28, 42, 57, 71, 85 and 100
    // %. A counted step added or removed here needs that constant changed too.
    splash.showSplashStep(QCoreApplication::translate("StartupSplash", "Registering ..."), 1);
    registerRepairMetaTypes();
    pause(300);

    splash.showSplashStep(QCoreApplication::translate("StartupSplash", "Initializing network services..."), 1);
    pause(400);

    splash.showSplashStep(QCoreApplication::translate("StartupSplash", "Loading ..."), 1);
    const cv::Mat probe = cv::Mat::zeros(100, 100, CV_8UC3);
    if (!probe.empty())
        qCDebug(startupLog) << "OpenCV initialized successfully";
    pause(400);

    splash.showSplashStep(QCoreApplication::translate("StartupSplash", "Loading format support..."), 1);
    qCDebug(startupLog) << "Supported formats:" << QImageReader::supportedImageFormats();
    pause(300);

    splash.showSplashStep(QCoreApplication::translate("StartupSplash", "Initializing repair engine..."), 1);
    pause(450);

    splash.showSplashStep(QCoreApplication::translate("StartupSplash", "Loading user interface..."), 1);
    pause(350);

    splash.showSplashStep(QCoreApplication::translate("StartupSplash", "Building main application..."), 1);
    auto window = std::make_unique<QuillonPhotoRepair>();
    if (iconLoaded)
        window->setWindowIcon(appIcon);

    splash.showSplashStep(QCoreApplication::translate("StartupSplash", "Ready to repair photos!"), 0);
    // The pauses add up to 2200 ms, so at 2300 ms elapsed the splash is held for another 200. The
    // clock is read again for the argument, so the remainder can reach zero or less;
    // holdWithAllReady then does not sleep.
    if (elapsed.elapsed() < kMinimumSplashMs)
        splash.holdWithAllReady(int(kMinimumSplashMs - elapsed.elapsed()));

    window->show();
    splash.finish(window.get());
    // Files and folders named on the command line ("Open with" in a file
    // manager) are loaded once the window is up.
    const QStringList startPaths = pathsFromArguments(QApplication::arguments());
    // The timer fires once the event loop runs; with the window as its context, the call is
    // dropped if the window is gone first.
    if (!startPaths.isEmpty())
        QTimer::singleShot(0, window.get(), [&window, startPaths] { window->openPaths(startPaths); });
    // QCoreApplication::exit has no effect on a loop not yet started, so a signal handled during
    // the splash is looked up here.
    const int exitCode = exitSignalStatus() != 0 ? exitSignalStatus() : app.exec();
    window.reset(); // stops a running batch before the application object goes
    return exitCode;
}
