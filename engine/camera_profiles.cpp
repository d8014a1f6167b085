/*
 * Turns a healthy photo into a camera profile, stores it as a JSON file and reads such files back.
 * Learning checks the photo's first bytes, cuts out the JPEG header or the leading HEIC boxes and
 * names the result from the Exif data, with the file name as a fallback. Saving derives the file
 * name from camera and format; loading goes through the folder in name order and passes over files
 * that are too large or do not parse. Both ways share one size limit for the structure, so a
 * structure that was learned is not refused for its size when loaded.
 */
#include "camera_profiles.h"

#include "byte_reader.h"
#include "heic_plan.h"
#include "heif_boxes.h"
#include "jpeg_markers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// A structure of the largest size, 524288 bytes, becomes 699052 characters of base64, which leaves
// room under this limit for the other fields.
constexpr qint64 kMaxProfileFile = 1 << 20;
constexpr int kMaxStructure = 512 * 1024;
constexpr int kMaxLearned = 256;
const char* const kSuffix = ".qcam";

// An ASCII value of an IFD entry of the TIFF structure at `tiff`.
QString asciiEntry(const ByteReader& bytes, qint64 tiff, qint64 entry, bool big)
{
    // An entry is 12 bytes: tag at 0, type at 2, count at 4, value at 8. Type 2 is ASCII. Text of
    // up to four bytes sits in the value field itself; longer text lies at an offset counted from
    // the TIFF header.
    const quint32 count = bytes.u32(entry + 4, big);
    if (bytes.u16(entry + 2, big) != 2 || count == 0 || count > 256)
        return QString();
    const qint64 at = count <= 4 ? entry + 8 : tiff + bytes.u32(entry + 8, big);
    if (!bytes.has(at, count))
        return QString();
    QByteArray text(reinterpret_cast<const char*>(bytes.bytes(at)), int(count));
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return QString::fromLatin1(text).simplified();
}

// The header of a JPEG file up to and with its main scan's header, without
// application segments or comments. Empty when the header does not walk.
QByteArray jpegStructure(const QByteArray& photo)
{
    const JpegHeaderWalk walk = walkJpegHeader(photo);
    const ByteReader bytes(photo.constData(), photo.size());
    if (walk.mainScanPos < 0 || !walk.hasFrame || bytes.u16(0) != 0xFFD8)
        return QByteArray();
    QByteArray structure("\xFF\xD8", 2);
    qint64 pos = 2;
    while (pos + 4 <= photo.size() && pos <= walk.mainScanPos) {
        if (bytes.at(pos) != 0xFF)
            return QByteArray();
        const int marker = bytes.at(pos + 1);
        // Extra 0xFF bytes may fill the space before a marker; they are stepped over and not
        // copied.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        // The length counts its own two bytes but not the marker's: a length of 67 means 69 bytes
        // to copy and to step over.
        const qint64 length = bytes.u16(pos + 2);
        if (length < 2 || !bytes.has(pos + 2, length))
            return QByteArray();
        const bool application = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
        if (!application)
            structure.append(photo.constData() + pos, int(length + 2));
        if (marker == 0xDA)
            return structure.size() <= kMaxStructure ? structure : QByteArray();
        pos += length + 2;
    }
    return QByteArray();
}

// The leading boxes of a HEIC file up to its media data, when they describe
// a picture on their own.
QByteArray heicStructure(const QByteArray& photo, QString& why)
{
    const HeifLayout layout = readHeifLayout(photo.constData(), photo.size());
    if (!layout.metaFound || layout.metaFoundBySearch || !layout.ilocFound) {
        why = QStringLiteral("its structure is damaged: learn from a healthy photo");
        return QByteArray();
    }
    const HeicPlan plan = planFor(photo.constData(), photo.size(), layout);
    if (!plan.usable) {
        why = QStringLiteral("it holds no HEVC picture this program can decode");
        return QByteArray();
    }
    // Searches backwards from the media data for the box type, then goes four bytes further back
    // to the size field that opens the box: a type at 4100 gives 4096. A type that is not found
    // gives a negative value, which the next check refuses.
    const qint64 mdatHeader = layout.mdatFound ? photo.lastIndexOf("mdat", int(layout.mdat.offset)) - 4 : -1;
    if (mdatHeader <= 0 || mdatHeader > kMaxStructure) {
        why = QStringLiteral("its picture settings do not come before its picture data");
        return QByteArray();
    }
    const QByteArray structure = photo.left(int(mdatHeader));
    // The cut piece must yield a plan by itself, since it will be used without the rest of the
    // photo; this catches settings stored behind the media data.
    const HeifLayout own = readHeifLayout(structure.constData(), structure.size());
    if (!planFor(structure.constData(), structure.size(), own).usable) {
        why = QStringLiteral("its picture settings do not come before its picture data");
        return QByteArray();
    }
    return structure;
}

// "Acme (X1)" and "jpeg" give "acme-x1-jpeg". Runs of other characters become one dash, so no
// slash or dot from a photo's Exif text gets into the path.
QString fileStem(const CameraProfile& profile)
{
    QString stem = (profile.name + QLatin1Char('-') + profile.format).toLower();
    stem.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    stem.remove(QRegularExpression(QStringLiteral("^-+|-+$")));
    return stem.left(80);
}

} // namespace

QString cameraProfileFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("quillon-photo-repair/cameras"));
}

QVector<CameraProfile> learnedCameraProfiles(const QString& folder)
{
    QVector<CameraProfile> profiles;
    if (folder.isEmpty())
        return profiles;
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
        if (profiles.size() >= kMaxLearned)
            break;
        if (info.size() > kMaxProfileFile)
            continue;
        QFile file(info.filePath());
        CameraProfile profile;
        if (file.open(QIODevice::ReadOnly) && parseCameraProfile(file.read(kMaxProfileFile), profile)) {
            profile.source = QStringLiteral("learned");
            profiles.append(profile);
        }
    }
    return profiles;
}

QVector<CameraProfile> cameraProfiles(const QString& format, const QString& folder)
{
    QVector<CameraProfile> profiles;
    for (const QVector<CameraProfile>& group : {learnedCameraProfiles(folder), builtInCameraProfiles()}) {
        for (const CameraProfile& profile : group) {
            if (format.isEmpty() || profile.format == format)
                profiles.append(profile);
        }
    }
    return profiles;
}

QString exifCameraName(const QByteArray& data)
{
    const ByteReader bytes(data.constData(), data.size());
    // A block that has no TIFF header or whose entry table runs past the data is passed over for
    // the next one. The first block that fits ends the search, even if it names no camera.
    for (qint64 pos = bytes.find("Exif\0\0", 6); pos >= 0; pos = bytes.find("Exif\0\0", 6, pos + 1)) {
        const qint64 tiff = pos + 6;
        const bool big = bytes.matches(tiff, "MM\0*", 4);
        if (!big && !bytes.matches(tiff, "II*\0", 4))
            continue;
        const qint64 ifd = tiff + bytes.u32(tiff + 4, big);
        const int entries = int(bytes.u16(ifd, big));
        if (!bytes.has(ifd + 2, qint64(entries) * 12))
            continue;
        QString make;
        QString model;
        for (int i = 0; i < entries && i < 512; ++i) {
            const qint64 entry = ifd + 2 + qint64(i) * 12;
            const quint32 tag = bytes.u16(entry, big);
            if (tag == 0x010F)
                make = asciiEntry(bytes, tiff, entry, big);
            else if (tag == 0x0110)
                model = asciiEntry(bytes, tiff, entry, big);
        }
        // Make "Acme" with model "ACME X1" gives "ACME X1", not the make twice. An empty make
        // counts as a prefix too, so the model then stands alone.
        if (model.startsWith(make, Qt::CaseInsensitive))
            return model;
        return (make + QLatin1Char(' ') + model).trimmed();
    }
    return QString();
}

bool profileFromPhoto(const QByteArray& photo, const QString& fileName, CameraProfile& profile, QString& why)
{
    const ByteReader bytes(photo.constData(), photo.size());
    profile = CameraProfile();
    if (bytes.u16(0) == 0xFFD8) {
        profile.format = QStringLiteral("jpeg");
        profile.structure = jpegStructure(photo);
        if (profile.structure.isEmpty())
            why = QStringLiteral("its JPEG header does not read whole: learn from a healthy photo");
    } else if (bytes.matches(4, "ftyp")) {
        profile.format = QStringLiteral("heic");
        profile.structure = heicStructure(photo, why);
    } else {
        why = QStringLiteral("it is neither a JPEG nor a HEIC photo");
        return false;
    }
    if (profile.structure.isEmpty())
        return false;
    // Read from the photo and not from the structure, because a JPEG structure has lost its Exif
    // segment.
    profile.name = exifCameraName(photo);
    if (profile.name.isEmpty())
        profile.name = QFileInfo(fileName).completeBaseName();
    if (profile.name.isEmpty())
        profile.name = QStringLiteral("camera");
    profile.source = QStringLiteral("learned");
    return true;
}

QByteArray serialiseCameraProfile(const CameraProfile& profile)
{
    QJsonObject object;
    object[QStringLiteral("camera")] = profile.name;
    object[QStringLiteral("format")] = profile.format;
    // Base64, because a JSON string cannot hold raw bytes. The source is not stored; the loader
    // sets it.
    object[QStringLiteral("structure")] = QString::fromLatin1(profile.structure.toBase64());
    return QJsonDocument(object).toJson();
}

bool parseCameraProfile(const QByteArray& bytes, CameraProfile& profile)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    // The fields are filled in before they are checked, so after a false return the profile may
    // hold part of a rejected file.
    profile.name = object.value(QStringLiteral("camera")).toString();
    profile.format = object.value(QStringLiteral("format")).toString();
    profile.structure = QByteArray::fromBase64(object.value(QStringLiteral("structure")).toString().toLatin1());
    return !profile.name.isEmpty() && (profile.format == QLatin1String("heic") || profile.format == QLatin1String("jpeg"))
           && !profile.structure.isEmpty() && profile.structure.size() <= kMaxStructure;
}

bool saveCameraProfile(const CameraProfile& profile, const QString& folder, QString& path, QString& why)
{
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        why = QStringLiteral("cannot make the folder '%1'").arg(folder);
        return false;
    }
    path = QDir(folder).filePath(fileStem(profile) + kSuffix);
    // QSaveFile writes to a temporary file until commit, so a failure leaves an earlier profile as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(serialiseCameraProfile(profile)) < 0 || !file.commit()) {
        why = QStringLiteral("cannot write '%1': %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
