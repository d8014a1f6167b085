// Times handing out output names and writing the outputs for N photos that
// all want one name (a camera's "2019-05-12 14.00001.jpg" style, or one photo
// copied from many cards) against N photos with names of their own, in the
// same call. Two stages: the names alone (the planner), and the names with
// small files written through the commit step into an empty folder and then
// again into the same folder (a second run, every name taken). A benchmark,
// not a test: it asserts nothing.
//
//   quillon-bench-output-names [--count N]
#include "image_export.h"
#include "output_commit.h"
#include "output_naming.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QStringList photoNames(int count, bool shared)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << (shared ? QString("/card/DCIM/%1/2019-05-12 14.00001.jpg").arg(i)
                         : QString("/card/DCIM/2019-05-12 14.%1.jpg").arg(i, 5, 10, QChar('0')));
    return names;
}

double planSeconds(const QStringList& photos, const QString& folder)
{
    QElapsedTimer clock;
    clock.start();
    OutputNamePlanner planner(photos);
    const QDir dir(folder);
    for (const QString& photo : photos)
        planner.claim(dir.filePath(repairedFileName(photo, "jpg")));
    return clock.nsecsElapsed() / 1e9;
}

double writeSeconds(const QStringList& photos, const QString& folder)
{
    QElapsedTimer clock;
    clock.start();
    OutputFolder out = OutputFolder::open(folder, true);
    out.setDurable(false); // the naming is measured, not the disk's flushes
    OutputNamePlanner planner(photos);
    const QByteArray bytes(2048, 'x');
    for (const QString& photo : photos) {
        const QString wanted = out.filePath(repairedFileName(photo, "jpg"));
        const auto next = [&](const QString&) { return QFileInfo(planner.claim(wanted)).fileName(); };
        out.writeNew(next(QString()), bytes, next);
    }
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 2000;
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf("--count");
    if (at >= 0 && at + 1 < arguments.size())
        count = qMax(1, arguments.at(at + 1).toInt());

    QTemporaryDir work;
    const QStringList distinct = photoNames(count, false);
    const QStringList shared = photoNames(count, true);
    const double planDistinct = planSeconds(distinct, work.filePath("plan-distinct"));
    const double planShared = planSeconds(shared, work.filePath("plan-shared"));
    const double firstDistinct = writeSeconds(distinct, work.filePath("write-distinct"));
    const double firstShared = writeSeconds(shared, work.filePath("write-shared"));
    const double secondDistinct = writeSeconds(distinct, work.filePath("write-distinct"));
    const double secondShared = writeSeconds(shared, work.filePath("write-shared"));

    std::printf("%d photos                         | distinct names | one shared name | shared / distinct\n", count);
    std::printf("---------------------------------|----------------|-----------------|------------------\n");
    std::printf("names planned                    | %12.3f s | %13.3f s | %16.2f\n", planDistinct, planShared,
                planShared / planDistinct);
    std::printf("written, empty folder            | %12.3f s | %13.3f s | %16.2f\n", firstDistinct, firstShared,
                firstShared / firstDistinct);
    std::printf("written again, every name taken  | %12.3f s | %13.3f s | %16.2f\n", secondDistinct, secondShared,
                secondShared / secondDistinct);
    return 0;
}
