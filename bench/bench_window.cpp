// Times the window on a folder of photos (by default the one quillon-bench-cli
// made): adding them (previews are made on the GUI thread), then "Repair All"
// on the worker thread, while a 10 ms timer measures how long the window went
// without handling events. Prints figures; asserts nothing.
//
//   QT_QPA_PLATFORM=offscreen quillon-bench-window [FOLDER]
#include "quillon_photo_repair.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

// The longest pause between two ticks of a 10 ms timer while it runs.
class ResponsivenessProbe : public QObject
{
public:
    ResponsivenessProbe()
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] {
            longestGapMs = qMax(longestGapMs, sinceTick.restart());
        });
    }
    void start()
    {
        longestGapMs = 0;
        sinceTick.start();
        timer.start();
    }
    qint64 stop()
    {
        timer.stop();
        return longestGapMs;
    }

private:
    QTimer timer;
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
};

long peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::temp().filePath("quillon-bench/input");
    QStringList files;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
        files << info.absoluteFilePath();
    if (files.isEmpty()) {
        std::fprintf(stderr, "no files in %s (run quillon-bench-cli first)\n", qPrintable(folder));
        return 1;
    }

    QuillonPhotoRepair window;
    window.show();
    ResponsivenessProbe probe;

    // Close the end-of-batch message box as a user would.
    QTimer boxCloser;
    boxCloser.setInterval(50);
    QObject::connect(&boxCloser, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                box->done(QMessageBox::No);
        }
    });
    boxCloser.start();

    QElapsedTimer clock;
    probe.start();
    clock.start();
    window.addFiles(files);
    const qint64 addMs = clock.elapsed();
    QApplication::processEvents();
    const qint64 addGap = probe.stop();
    std::printf("add %d files: %.1f s (window unresponsive for %.1f s), peak %ld MiB\n", int(files.size()),
                addMs / 1000.0, addGap / 1000.0, peakMiB());

    auto* status = window.findChild<QLabel*>("statusLabel");
    probe.start();
    clock.restart();
    window.findChild<QPushButton*>("repairAllButton")->click();
    while (!status->text().startsWith("Finished"))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 repairMs = clock.elapsed();
    const qint64 repairGap = probe.stop();
    std::printf("Repair All: %.1f s, longest pause in event handling %lld ms, peak %ld MiB\n",
                repairMs / 1000.0, static_cast<long long>(repairGap), peakMiB());
    std::printf("status: %s\n", qPrintable(status->text()));
    return 0;
}
