#include "photo_paths.h"

#include "format_table.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

constexpr int kMaxFolderDepth = 32;

bool hasPhotoSuffix(const QFileInfo& info)
{
    static const QStringList suffixes = photoSuffixes();
    return suffixes.contains(info.suffix().toLower());
}

// Names as people sort them: IMG_2 before IMG_10, case aside.
bool naturalLess(const QString& a, const QString& b)
{
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            int endA = i, endB = j;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            const QString numberA = a.mid(i, endA - i).remove(QRegularExpression("^0+(?=\\d)"));
            const QString numberB = b.mid(j, endB - j).remove(QRegularExpression("^0+(?=\\d)"));
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            if (numberA != numberB)
                return numberA < numberB;
            i = endA;
            j = endB;
            continue;
        }
        const QChar ca = a.at(i).toLower(), cb = b.at(j).toLower();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// A folder's photos in name order, then each subfolder's in turn; links to
// folders are not followed, and the depth is bounded.
void walkFolder(const QString& folder, int depth, QStringList& found, int& notPhotos)
{
    const QDir dir(folder);
    QStringList files = dir.entryList(QDir::Files | QDir::Readable);
    std::sort(files.begin(), files.end(), naturalLess);
    for (const QString& name : files) {
        const QFileInfo info(dir.filePath(name));
        if (hasPhotoSuffix(info))
            found.append(info.filePath());
        else
            ++notPhotos;
    }
    if (depth >= kMaxFolderDepth)
        return;
    QStringList folders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    std::sort(folders.begin(), folders.end(), naturalLess);
    for (const QString& name : folders)
        walkFolder(dir.filePath(name), depth + 1, found, notPhotos);
}

} // namespace

PhotoPaths collectPhotoPaths(const QStringList& paths)
{
    PhotoPaths result;
    QSet<QString> seen;
    auto add = [&](const QString& path) {
        const QString key = QFileInfo(path).absoluteFilePath();
        if (!seen.contains(key)) {
            seen.insert(key);
            result.photos.append(path);
        }
    };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            QStringList found;
            walkFolder(path, 0, found, result.notPhotos);
            for (const QString& photo : found)
                add(photo);
        } else if (info.exists()) {
            if (hasPhotoSuffix(info))
                add(path);
            else
                ++result.notPhotos;
        } else {
            result.missing.append(path);
        }
    }
    return result;
}

QStringList localPaths(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            paths.append(QDir::cleanPath(url.toLocalFile()));
    }
    return paths;
}

QStringList pathsFromArguments(const QStringList& arguments)
{
    QStringList paths;
    bool namesOnly = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!namesOnly && argument == QLatin1String("--")) {
            namesOnly = true;
            continue;
        }
        if (!namesOnly && argument.startsWith('-') && !QFileInfo::exists(argument))
            continue;
        if (!argument.isEmpty())
            paths.append(argument);
    }
    return paths;
}
