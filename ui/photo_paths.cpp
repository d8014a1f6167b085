/*
 * Turns dropped URLs, command-line arguments and folders into a list of photo files, and gathers
 * what a row says of one file. localPaths and pathsFromArguments reduce their input to plain
 * paths, the form collectPhotoPaths takes. That function sorts paths into photos, a count of other
 * files and missing names, walking folders recursively. photoFileFacts works on a single file and
 * ends by building its label. Nothing is kept between calls but the suffix list, filled on first
 * use.
 */
#include "photo_paths.h"
#include "format_detection.h"
#include "format_table.h"

#include <QDir>
#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The folder the walk starts from is depth 0, so folders down to depth 32 have their files listed
// and deeper ones are left out.
constexpr int kMaxFolderDepth = 32;

bool hasPhotoSuffix(const QFileInfo& info)
{
    static const QStringList suffixes = photoSuffixes();
    // Only the part after the last dot counts, lowered first: "a.b.JPG" is looked up as "jpg".
    return suffixes.contains(info.suffix().toLower());
}

// Names as people sort them: IMG_2 before IMG_10, case aside. One collator,
// set up once per sort; each name's sort key made once, so a folder of
// 20,000 photos sorts in a blink.
void sortNaturally(QStringList& names)
{
    // The "C" locale's collator compares code units only, numbers as text:
    // there the neutral English order stands in.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::pair<QCollatorSortKey, int>> keys;
    keys.reserve(size_t(names.size()));
    for (int i = 0; i < names.size(); ++i)
        keys.emplace_back(collator.sortKey(names.at(i)), i);
    // The keys carry indexes into names, so names must stay as it is until sorted is filled.
    std::sort(keys.begin(), keys.end(), [&names](const auto& a, const auto& b) {
        const int order = a.first.compare(b.first);
        if (order != 0)
            return order < 0;
        return names.at(a.second) < names.at(b.second); // equal but for case: a stable order still
    });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const auto& key : keys)
        sorted.append(names.at(key.second));
    names = sorted;
}

// A folder's photos in name order, then each subfolder's in turn; links to
// folders are not followed, and the depth is bounded.
void walkFolder(const QString& folder, int depth, QStringList& found, int& notPhotos)
{
    const QDir dir(folder);
    QStringList files = dir.entryList(QDir::Files | QDir::Readable);
    sortNaturally(files);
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
    sortNaturally(folders);
    for (const QString& name : folders)
        walkFolder(dir.filePath(name), depth + 1, found, notPhotos);
}

} // namespace

PhotoPaths collectPhotoPaths(const QStringList& paths)
{
    PhotoPaths result;
    QSet<QString> seen;
    auto add = [&](const QString& path) {
        // The absolute path is the key, so a relative and an absolute spelling of one file count
        // once, and the spelling met first is kept. Links are not resolved.
        const QString key = QFileInfo(path).absoluteFilePath();
        if (!seen.contains(key)) {
            seen.insert(key);
            result.photos.append(path);
        }
    };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // isDir is also true for a link to a folder, so a link named here directly is walked,
        // unlike one found inside a folder.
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
            // A link whose target is gone lands here too, since exists follows links.
            result.missing.append(path);
        }
    }
    return result;
}

PhotoFile photoFileFacts(const QString& path)
{
    PhotoFile file;
    file.path = path;
    file.format = detectFormat(path);
    file.size = QFileInfo(path).size();
    file.isRaw = isRawFile(path);
    file.isHeic = isHeicFile(path);
    // Comes last, as the label is built from the fields set above.
    file.label = photoRowLabel(path, file.isRaw, file.isHeic, file.format, file.size);
    return file;
}

QString photoRowLabel(const QString& path, bool isRaw, bool isHeic, const QString& format, qint64 size)
{
    // Whole KB, rounded down: 2,097,152 bytes give 2048, and 1,000 bytes give 0.
    return QFileInfo(path).fileName() + displayTag(isRaw, isHeic, format) + QLatin1Char('\n')
           + QCoreApplication::translate("QuillonPhotoRepair", "%1 KB").arg(int(size / 1024));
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
        // A dash argument that names an existing file is kept. With no file called -x, "prog -x
        // a.jpg -- -b.jpg" gives a.jpg and -b.jpg.
        if (!namesOnly && argument.startsWith('-') && !QFileInfo::exists(argument))
            continue;
        if (!argument.isEmpty())
            paths.append(argument);
    }
    return paths;
}
