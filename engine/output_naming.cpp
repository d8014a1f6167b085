#include "output_naming.h"

#include "output_commit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr int kNameMaxBytes = 255;
constexpr int kNumberRoomBytes = 7; // "-999999"

} // namespace

QString fittedOutputName(const QString& stem, const QString& ending)
{
    const int room = kNameMaxBytes - kNumberRoomBytes - QFile::encodeName(ending).size();
    QString fitted = stem;
    while (!fitted.isEmpty() && QFile::encodeName(fitted).size() > room) {
        int cut = 1;
        if (fitted.size() >= 2 && fitted.at(fitted.size() - 1).isLowSurrogate()
            && fitted.at(fitted.size() - 2).isHighSurrogate())
            cut = 2; // a character outside the basic plane is two units
        fitted.chop(cut);
    }
    return fitted + ending;
}

QString numberedOutputName(const QString& name, int n)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString number = "-" + QString::number(n);
    return dot > 0 ? name.left(dot) + number + name.mid(dot) : name + number;
}

OutputNamePlanner::OutputNamePlanner(const QStringList& protectedFiles)
{
    for (const QString& file : protectedFiles) {
        protectedKeys.insert(key(file));
        protectedFoldedKeys.insert(key(file).toCaseFolded());
    }
}

QString OutputNamePlanner::key(const QString& path)
{
    const QFileInfo info(path);
    // An existing file is known by its canonical path, which sees through
    // links and ".."; a file still to be written by its folder's canonical
    // path and its name.
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString canonicalDir = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!canonicalDir.isEmpty())
        return canonicalDir + "/" + info.fileName();
    return QDir::cleanPath(info.absoluteFilePath());
}

void OutputNamePlanner::reserveExistingNames(const QString& folder)
{
    const QDir dir(folder);
    const QString canonicalDir = QFileInfo(dir.absolutePath()).canonicalFilePath();
    if (canonicalDir.isEmpty())
        return;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QMutexLocker lock(&mutex);
    for (const QString& name : names)
        claimedKeys.insert((canonicalDir + "/" + name).toCaseFolded());
}

bool OutputNamePlanner::isProtected(const QString& path) const
{
    const QString k = key(path);
    QMutexLocker lock(&mutex);
    return protectedKeys.contains(k);
}

bool OutputNamePlanner::isFree(const QString& path) const
{
    QMutexLocker lock(&mutex);
    return isFreeLocked(path);
}

bool OutputNamePlanner::isFreeLocked(const QString& path) const
{
    // A link, a folder or anything else that is not a regular file is never
    // written to or through: its name counts as taken.
    if (isTakenByNonRegularFile(path))
        return false;
    const QString folded = key(path).toCaseFolded();
    return !protectedFoldedKeys.contains(folded) && !claimedKeys.contains(folded);
}

QString OutputNamePlanner::claim(const QString& wanted)
{
    QMutexLocker lock(&mutex);
    const QString wantedKey = QDir::cleanPath(QFileInfo(wanted).absoluteFilePath()).toCaseFolded();
    int& next = nextNumber[wantedKey];
    QString candidate = wanted;
    if (next > 0 || !isFreeLocked(candidate)) {
        const QFileInfo info(wanted);
        const QDir dir(info.path());
        for (int n = qMax(2, next);; ++n) {
            candidate = dir.filePath(numberedOutputName(info.fileName(), n));
            if (isFreeLocked(candidate)) {
                next = n + 1;
                break;
            }
        }
    } else {
        next = 2;
    }
    claimedKeys.insert(key(candidate).toCaseFolded());
    return candidate;
}

QString outputBaseName(const QString& filePath)
{
    // Everything before the last dot; a name whose only dot leads it (a
    // hidden file) keeps that dot.
    const QString name = QFileInfo(filePath).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString repairedFileName(const QString& filePath, const QString& format)
{
    return fittedOutputName(outputBaseName(filePath), "_repaired." + format);
}

QString thumbnailFileName(const QString& filePath)
{
    return fittedOutputName(outputBaseName(filePath), QStringLiteral("_thumb.png"));
}
