// A repaired photo keeps what its file recorded about it: the Exif data (date
// taken, camera, lens, exposure, GPS) and the colour profile go into the
// saved JPEG, PNG and TIFF files, upright (orientation 1) and without the
// old thumbnail, and the file is dated the day the photo was taken.
#include "dng_fixture.h"
#include "fixtures.h"
#include "modal_answerer.h"
#include "quillon_photo_repair.h"

#include "exiv2_library.h"
#include "image_export.h"
#include "metadata_reading.h"
#include "metadata_writing.h"
#include "photo_metadata.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QComboBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include "image_decoding.h"

#include <functional>

using namespace Fixtures;

namespace {

// The fixture writes these strings into the Exif block and the tests compare them with what is
// read back, so a change here stays consistent. kTaken has the Exif form with colons in the date,
// which the tests parse as "yyyy:MM:dd HH:mm:ss".
const char* const kMake = "Quillon Test Optics";
const char* const kModel = "QT-100 Mark II";
const char* const kLens = "QT 24-70mm F2.8";
const char* const kTaken = "2019:05:12 14:03:27";

// A TIFF structure (big-endian) of directories the test lays out itself.
struct TiffEntry
{
    quint16 tag;
    quint16 type; // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    // Counted in units of the type, not in bytes: one RATIONAL of 8 bytes counts 1, and an ASCII
    // count includes the closing NUL.
    quint32 count;
    QByteArray value; // big-endian bytes; for pointer entries filled in by the layout
};

// Most significant byte first, as the "MM" header announces. Bits above the lower 16 are dropped,
// so a value over 65535 would wrap.
void put16(QByteArray& out, quint32 v)
{
    out.append(char(v >> 8)).append(char(v));
}
void put32(QByteArray& out, quint32 v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
QByteArray u16(quint32 v)
{
    QByteArray b;
    put16(b, v);
    return b;
}
QByteArray u32(quint32 v)
{
    QByteArray b;
    put32(b, v);
    return b;
}
TiffEntry ascii(quint16 tag, const char* text)
{
    // The NUL belongs to the value and its count: "N" becomes 2 bytes with count 2, short enough
    // to stand inside the entry itself.
    const QByteArray value = QByteArray(text) + '\0';
    return {tag, 2, quint32(value.size()), value};
}
TiffEntry rationals(quint16 tag, const QList<QPair<quint32, quint32>>& values)
{
    QByteArray value;
    for (const auto& v : values) {
        put32(value, v.first);
        put32(value, v.second);
    }
    return {tag, 5, quint32(values.size()), value};
}

// Predicts the length of what directoryBytes returns for the same entries: 2 bytes of entry count,
// 12 per entry, 4 for the link to the next directory, then each value longer than 4 bytes rounded
// up to an even length. The two must stay in step, because all offsets are worked out from this
// before any bytes exist. An odd value of 15 bytes counts as 16.
int directorySize(const QList<TiffEntry>& entries)
{
    int size = 2 + 12 * entries.size() + 4;
    for (const TiffEntry& e : entries)
        size += e.value.size() > 4 ? (e.value.size() + 1) / 2 * 2 : 0;
    return size;
}

// Lays out one directory followed by its long values. `at` is where the directory will stand,
// counted from the start of the TIFF structure and not of the file, and `next` is the offset of
// the following directory, 0 for none.
QByteArray directoryBytes(const QList<TiffEntry>& entries, int at, quint32 next)
{
    QByteArray ifd, data;
    // The first long value stands right behind the entries. For the first directory, at 8 with
    // five entries, that is 8 + 2 + 60 + 4 = 74.
    const int dataAt = at + 2 + 12 * entries.size() + 4;
    put16(ifd, quint32(entries.size()));
    for (const TiffEntry& e : entries) {
        put16(ifd, e.tag);
        put16(ifd, e.type);
        put32(ifd, e.count);
        if (e.value.size() <= 4) {
            // A value of up to 4 bytes replaces the offset. It is aligned to the left, so a SHORT
            // of 6 is stored as 00 06 00 00.
            ifd.append(e.value.leftJustified(4, '\0'));
        } else {
            put32(ifd, quint32(dataAt + data.size()));
            data.append(e.value);
            // Keeps the next value at an even offset, as TIFF asks. The padding is not part of the
            // entry's count, but directorySize reckons with it.
            if (data.size() % 2)
                data.append('\0');
        }
    }
    put32(ifd, next);
    return ifd + data;
}

// The Exif block of a camera: make, model, orientation, date taken,
// exposure, lens, GPS position and a JPEG thumbnail.
QByteArray cameraExifTiff(int orientation, int width, int height, const QByteArray& thumbnail)
{
    // The two pointer entries start as zeros of their final length of 4 bytes, so the directory's
    // size is already right when the offsets behind it are computed. Entries stand in ascending
    // tag order, as TIFF requires.
    QList<TiffEntry> ifd0{ascii(0x010F, kMake), ascii(0x0110, kModel), {0x0112, 3, 1, u16(orientation)},
                          {0x8769, 4, 1, u32(0)}, {0x8825, 4, 1, u32(0)}};
    const QList<TiffEntry> exif{rationals(0x829A, {{1, 250}}), ascii(0x9003, kTaken), ascii(0x9004, kTaken),
                                {0xA002, 4, 1, u32(width)}, {0xA003, 4, 1, u32(height)}, ascii(0xA434, kLens)};
    // Degrees, minutes and seconds as fractions: 2948/100 is 29.48 seconds. The tests expect the
    // fractions back unreduced.
    const QList<TiffEntry> gps{{0x0000, 1, 4, QByteArray("\x02\x03\x00\x00", 4)}, ascii(0x0001, "N"),
                               rationals(0x0002, {{48, 1}, {51, 1}, {2948, 100}}), ascii(0x0003, "E"),
                               rationals(0x0004, {{2, 1}, {17, 1}, {4000, 100}})};
    // The second directory describes the thumbnail: JPEG compression, its offset (filled in below)
    // and its length.
    QList<TiffEntry> ifd1{{0x0103, 3, 1, u16(6)}, {0x0201, 4, 1, u32(0)}, {0x0202, 4, 1, u32(thumbnail.size())}};
    const int ifd0At = 8;
    // The blocks stand one behind the other. The first directory takes 66 bytes plus 20 for the
    // make and 16 for the model, 102 in all, so the next one starts at 8 + 102 = 110.
    const int exifAt = ifd0At + directorySize(ifd0);
    const int gpsAt = exifAt + directorySize(exif);
    const int ifd1At = gpsAt + directorySize(gps);
    const int thumbnailAt = ifd1At + directorySize(ifd1);
    // The indices refer to the order of the lists above: an entry inserted in front of a pointer
    // means adjusting them here.
    ifd0[3].value = u32(exifAt);
    ifd0[4].value = u32(gpsAt);
    ifd1[1].value = u32(thumbnailAt);
    // The explicit length keeps the NUL inside the signature; without it the string would end
    // after "MM".
    QByteArray tiff("MM\0*", 4);
    put32(tiff, ifd0At);
    // Appended in the order in which the offsets were computed. Only the first directory links to
    // another, the thumbnail's; the Exif and GPS directories are reached through their pointer
    // entries and end with 0.
    tiff += directoryBytes(ifd0, ifd0At, ifd1At);
    tiff += directoryBytes(exif, exifAt, 0);
    tiff += directoryBytes(gps, gpsAt, 0);
    tiff += directoryBytes(ifd1, ifd1At, 0);
    return tiff + thumbnail;
}

// A JPEG segment: marker, length, payload. The length counts its own two bytes but not the marker,
// so a payload may have at most 65533 bytes before put16 would wrap.
QByteArray segment(quint8 marker, const QByteArray& payload)
{
    QByteArray s;
    s.append(char(0xFF)).append(char(marker));
    put16(s, quint32(payload.size() + 2));
    return s + payload;
}

// A small but well-formed ICC profile: a header and an empty tag table.
QByteArray iccProfile()
{
    // 128 bytes of header and a tag count of zero. Each replacement below swaps as many bytes as
    // it puts in, so the length stays 132, which the first four bytes state as well.
    QByteArray profile(132, '\0');
    const QByteArray size = u32(132);
    profile.replace(0, 4, size);
    profile.replace(4, 4, "qltn");
    profile.replace(8, 4, QByteArray("\x02\x10\x00\x00", 4));
    profile.replace(12, 4, "mntr");
    profile.replace(16, 4, "RGB ");
    profile.replace(20, 4, "XYZ ");
    profile.replace(36, 4, "acsp");
    return profile;
}

// `jpeg` with `app1` (an Exif payload, "Exif\0\0" on) and the ICC profile
// in APP2 right after its SOI.
QByteArray withMetadata(const QByteArray& jpeg, const QByteArray& exifPayload)
{
    // The 14 bytes are the identifier with its NUL (12) and then "chunk 1 of 1", as a profile that
    // fits one segment is stored.
    const QByteArray icc = segment(0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14) + iccProfile());
    // The first two bytes are the SOI. Everything else of the JPEG follows unchanged behind the
    // two new segments.
    return jpeg.left(2) + segment(0xE1, exifPayload) + icc + jpeg.mid(2);
}

// The photo of the tests: 96 x 64 as stored, orientation 6 (shown 64 x 96).
const int kWidth = 96, kHeight = 64;

QByteArray cameraPhoto(const QByteArray& exifPayload)
{
    return withMetadata(jpeg(kWidth, kHeight, 3, 92), exifPayload);
}

QByteArray goodExifPayload()
{
    // The six bytes in front are not part of the TIFF structure: its offsets count from the "MM"
    // behind them.
    return QByteArray("Exif\0\0", 6) + cameraExifTiff(6, kWidth, kHeight, jpeg(32, 24, 4, 70));
}

// A phone's HEIC whose image data is lost: only the JPEG preview stored in
// it comes out, and its Exif item (a 4-byte offset, then "Exif\0\0" and
// the TIFF structure) is found by its pattern.
QByteArray heicWithExifItem()
{
    // The offset of 6 leads past "Exif\0\0" to the TIFF header.
    const QByteArray exifItem = QByteArray("\0\0\0\x06", 4) + goodExifPayload();
    return heicLike(exifItem + jpeg(400, 300, 3, 92));
}

// Damage that needs repair. Junk in the scan: the file still parses up to
// its picture data. A lost start: nothing recognises the file as a JPEG, so
// its Exif and ICC segments must be found by their patterns.
QByteArray damaged(QByteArray photo, const QString& how)
{
    // Overwrites 24 bytes in the middle of the picture data and leaves every segment in front of
    // it alone. As i stays below 32, only the low five bits change: the junk lies between 0xA0 and
    // 0xBF and never contains an 0xFF, which would start a marker.
    if (how == "scan") {
        const int scan = mainScanPos(photo);
        const int at = scan + (photo.size() - scan) / 2;
        for (int i = 0; i < 24; ++i)
            photo[at + i] = char(0xA5 ^ i);
    } else if (how == "start") {
        // Only the SOI is wiped, and the length stays the same, so the Exif and ICC segments are
        // still there in full.
        photo[0] = 0;
        photo[1] = 0;
    }
    return photo;
}

// What a file's metadata reads as, through the library itself.
struct WrittenMetadata
{
    // Tells a file without metadata from one that could not be read: both leave the map empty, but
    // only the first sets this.
    bool parsed = false;
    QMap<QString, QString> exif; // key -> value
    QByteArray icc;
};

WrittenMetadata readWritten(const QByteArray& bytes)
{
    WrittenMetadata written;
    try {
        prepareExiv2();
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                               long(bytes.size()));
        image->readMetadata();
        // Values become text here: a fraction reads "1/250", and several are separated by blanks.
        // If a key occurs twice, the last value stays in the map.
        for (const Exiv2::Exifdatum& datum : image->exifData())
            written.exif.insert(QString::fromStdString(datum.key()), QString::fromStdString(datum.toString()));
        if (image->iccProfileDefined())
            written.icc = QByteArray(reinterpret_cast<const char*>(image->iccProfile()->pData_),
                                     int(image->iccProfile()->size_));
        // Reached only when nothing above threw. What was inserted before an exception remains in
        // the map, so callers that expect metadata to be absent check this flag too.
        written.parsed = true;
    } catch (...) {
    }
    return written;
}

// Exiv2 files the second directory under "Thumbnail", so any leftover entry of it counts, not only
// the picture itself.
bool hasThumbnail(const WrittenMetadata& written)
{
    for (auto it = written.exif.cbegin(); it != written.exif.cend(); ++it) {
        if (it.key().startsWith("Exif.Thumbnail."))
            return true;
    }
    return false;
}

struct Run
{
    // Stays -1 when the tool did not start, did not finish in time or died by a signal, so a
    // comparison with any real exit code fails.
    int exitCode = -1;
    QString output;
    QString recovery; // as the report names it
};

// Runs the command-line tool on one file and waits for it. Each call needs an output folder of its
// own, since the result is recognised by being the only file there.
Run repairWithTool(const QString& input, const QString& outDir, const QString& format, bool strip,
                   const QStringList& more = {})
{
    QStringList arguments = more + QStringList{"--json", "-o", outDir, "-f", format, input};
    if (strip)
        arguments.prepend("--strip-metadata");
    QProcess process;
    process.start(QStringLiteral(QUILLON_REPAIR_BIN), arguments);
    Run run;
    if (!process.waitForFinished(120000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // With a single input the whole standard output is one JSON object. Output that does not parse
    // gives an empty string.
    run.recovery = QJsonDocument::fromJson(process.readAllStandardOutput()).object().value("recovery").toString();
    const QStringList files = QDir(outDir).entryList(QDir::Files);
    // No file, or a second one such as a leftover, leaves the path empty, and the checks of the
    // caller then fail.
    if (files.size() == 1)
        run.output = QDir(outDir).filePath(files.first());
    return run;
}

} // namespace

class TestMetadata : public QObject
{
    Q_OBJECT

private slots:
    void outputsCarryTheMetadata_data();
    void outputsCarryTheMetadata();
    void pixelsAsStoredKeepTheirOrientation();
    void rawFileKeepsItsCamera_data();
    void rawFileKeepsItsCamera();
    void windowSavesTheMetadata_data();
    void windowSavesTheMetadata();
    void strippedOrUnreadableMetadataLeavesNone_data();
    void strippedOrUnreadableMetadataLeavesNone();
    void writingKeepsThePixels_data();
    void writingKeepsThePixels();
    void damagedExifNeverCrashes();
    void dateTakenParsing_data();
    void dateTakenParsing();

private:
    // One folder for all tests and their rows, so file and folder names carry the format and the
    // kind of damage to keep the rows apart.
    QTemporaryDir dir;
};

// Nine rows: each of three formats with both kinds of damage and with the HEIC. "heic" selects a
// different input file and is never passed to damaged().
void TestMetadata::outputsCarryTheMetadata_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("damage");
    for (const char* format : {"jpg", "png", "tiff"}) {
        for (const char* damage : {"scan", "start"})
            QTest::addRow("%s, damaged %s", format, damage) << format << damage;
        QTest::addRow("%s, HEIC preview", format) << format << "heic";
    }
}

void TestMetadata::outputsCarryTheMetadata()
{
    QFETCH(QString, format);
    QFETCH(QString, damage);
    const bool heic = damage == "heic";
    const QString input = dir.filePath(QStringLiteral("photo-%1-%2.%3").arg(format, damage, heic ? "heic" : "jpg"));
    QVERIFY(writeFile(input, heic ? heicWithExifItem() : damaged(cameraPhoto(goodExifPayload()), damage)));
    const QString outDir = dir.filePath(QStringLiteral("out-%1-%2").arg(format, damage));

    const Run run = repairWithTool(input, outDir, format, false);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.recovery != "decoded", qPrintable(run.recovery)); // it took a repair
    QVERIFY(run.output.endsWith("_repaired." + format));
    const QByteArray bytes = readFile(run.output);
    const cv::Mat picture = decodeImage(bytes);
    if (!heic) { // turned upright by its Exif orientation
        // Width and height change places: stored 96 x 64 with orientation 6, the upright picture
        // is 64 wide and 96 high.
        QCOMPARE(picture.cols, kHeight);
        QCOMPARE(picture.rows, kWidth);
    }

    const WrittenMetadata written = readWritten(bytes);
    QVERIFY(written.parsed);
    QCOMPARE(written.exif.value("Exif.Image.Make"), QString(kMake));
    QCOMPARE(written.exif.value("Exif.Image.Model"), QString(kModel));
    QCOMPARE(written.exif.value("Exif.Photo.DateTimeOriginal"), QString(kTaken));
    QCOMPARE(written.exif.value("Exif.Photo.LensModel"), QString(kLens));
    QCOMPARE(written.exif.value("Exif.Photo.ExposureTime"), QString("1/250"));
    QCOMPARE(written.exif.value("Exif.GPSInfo.GPSLatitudeRef"), QString("N"));
    QCOMPARE(written.exif.value("Exif.GPSInfo.GPSLatitude"), QString("48/1 51/1 2948/100"));
    QCOMPARE(written.exif.value("Exif.GPSInfo.GPSLongitude"), QString("2/1 17/1 4000/100"));
    QCOMPARE(written.exif.value("Exif.Image.Orientation"), QString("1"));
    // Compared with the decoded picture, not with the fixture: its Exif says 96 x 64, which is
    // wrong for the upright 64 x 96 picture and for the HEIC's preview alike. Copying the old
    // values unchanged would fail here.
    QCOMPARE(written.exif.value("Exif.Photo.PixelXDimension"), QString::number(picture.cols));
    QCOMPARE(written.exif.value("Exif.Photo.PixelYDimension"), QString::number(picture.rows));
    QVERIFY2(!hasThumbnail(written), "the old thumbnail went along");
    // The HEIC fixture holds no profile, so none may turn up in its output.
    QCOMPARE(written.icc, heic ? QByteArray() : iccProfile());
    if (format == "png") { // the standard chunks, before the picture data
        // The test for > 0 is needed beside the order: a missing chunk gives -1, which would also
        // be smaller than the position of "IDAT".
        QVERIFY(bytes.indexOf("eXIf") > 0 && bytes.indexOf("eXIf") < bytes.indexOf("IDAT"));
        if (!heic)
            QVERIFY(bytes.indexOf("iCCPICC Profile\0\0") > 0 && bytes.indexOf("iCCP") < bytes.indexOf("IDAT"));
        QVERIFY(!bytes.contains("Raw profile type exif"));
    }

    // The fixture records no time zone, so the date is taken as local time, here and for the
    // file's date.
    const QDateTime taken = QDateTime::fromString(kTaken, "yyyy:MM:dd HH:mm:ss");
    QCOMPARE(QFileInfo(run.output).lastModified(), taken);
}

// --keep-orientation writes the pixels as stored: the orientation they need
// goes with them.
void TestMetadata::pixelsAsStoredKeepTheirOrientation()
{
    const QString input = dir.filePath("as-stored.jpg");
    QVERIFY(writeFile(input, damaged(cameraPhoto(goodExifPayload()), "scan")));
    const Run run = repairWithTool(input, dir.filePath("out-as-stored"), "jpg", false, {"--keep-orientation"});
    QCOMPARE(run.exitCode, 0);
    const QByteArray bytes = readFile(run.output);
    const cv::Mat picture = decodeImage(bytes);
    // Not turned: 96 x 64 as stored. With upright pixels, orientation 6 would make a viewer turn
    // them a second time.
    QCOMPARE(picture.cols, kWidth);
    QCOMPARE(picture.rows, kHeight);
    const WrittenMetadata written = readWritten(bytes);
    QCOMPARE(written.exif.value("Exif.Image.Orientation"), QString("6"));
    QCOMPARE(written.exif.value("Exif.Image.Make"), QString(kMake));
}

void TestMetadata::rawFileKeepsItsCamera_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("jpg") << "jpg";
    QTest::newRow("tiff") << "tiff";
}

// A DNG's first directory holds its camera beside the sensor data's layout
// and the raw-development tags: the camera comes along, the rest does not.
void TestMetadata::rawFileKeepsItsCamera()
{
    QFETCH(QString, format);
    const QString input = dir.filePath("camera-" + format + ".dng");
    // An undamaged raw file with an embedded JPEG, which is why, unlike above, the kind of
    // recovery is not checked.
    QVERIFY(writeFile(input, uncompressedDng(patternImage(96, 64, 2), jpeg(160, 120, 3)).bytes));
    const Run run = repairWithTool(input, dir.filePath("out-dng-" + format), format, false);
    QCOMPARE(run.exitCode, 0);
    const QByteArray bytes = readFile(run.output);
    const cv::Mat picture = decodeImage(bytes);
    QVERIFY(!picture.empty());
    const WrittenMetadata written = readWritten(bytes);
    QCOMPARE(written.exif.value("Exif.Image.Make"), QString("Quillon"));
    QCOMPARE(written.exif.value("Exif.Image.Model"), QString("Fixture"));
    QCOMPARE(written.exif.value("Exif.Image.Orientation"), QString("1"));
    for (const char* key : {"Exif.Image.DNGVersion", "Exif.Image.UniqueCameraModel", "Exif.Image.CFAPattern",
                            "Exif.SubImage1.ImageWidth"})
        QVERIFY2(!written.exif.contains(key), key);
    // The file's own layout is the new one's.
    QCOMPARE(written.exif.value("Exif.Image.ImageWidth", QString::number(picture.cols)), QString::number(picture.cols));
}

void TestMetadata::windowSavesTheMetadata_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("jpg") << "jpg";
    QTest::newRow("png") << "png";
    QTest::newRow("tiff") << "tiff";
}

// Repair All in worker processes, then Save Repaired: the file the window
// writes carries the photo's metadata as the command-line tool's does.
void TestMetadata::windowSavesTheMetadata()
{
    QFETCH(QString, format);
    useFreshSettings();
    QuillonPhotoRepair window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString input = dir.filePath(QStringLiteral("window-%1.jpg").arg(format));
    QVERIFY(writeFile(input, damaged(cameraPhoto(goodExifPayload()), "start")));
    window.addFiles({input});
    // Adding files starts work on previews in the background; the repair is started only once that
    // has settled.
    QTRY_VERIFY_WITH_TIMEOUT(!window.previewsPending(), 30000);
    {
        // Set up before the click, because a modal box runs its own event loop and would otherwise
        // wait for a person. The block ends this answerer's life before the second one below is
        // made.
        ModalAnswerer answerer;
        answerer.box();
        QTest::mouseClick(window.repairAllButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isRepairing, 60000);
        QTRY_VERIFY(answerer.done());
    }
    QVERIFY(!window.entries.at(0).repairedImage.empty());
    // Chosen by the item's data rather than its text. The comparison after it proves that the
    // window took the format over before anything is saved.
    window.exportFormatCombo->setCurrentIndex(window.exportFormatCombo->findData(format));
    QCOMPARE(window.exportFormat, format);

    const QString folder = dir.filePath("window-out-" + format);
    QVERIFY(QDir().mkpath(folder));
    ModalAnswerer answerer;
    // Saving asks twice, first for a folder and then with a message box, and the answers are lined
    // up in that order.
    answerer.folder(folder).box();
    window.onSave();
    QTRY_VERIFY(answerer.done());
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString saved = QDir(folder).filePath(files.first());
    const WrittenMetadata written = readWritten(readFile(saved));
    QCOMPARE(written.exif.value("Exif.Image.Make"), QString(kMake));
    QCOMPARE(written.exif.value("Exif.Photo.DateTimeOriginal"), QString(kTaken));
    QCOMPARE(written.exif.value("Exif.GPSInfo.GPSLatitude"), QString("48/1 51/1 2948/100"));
    QCOMPARE(written.exif.value("Exif.Image.Orientation"), QString("1"));
    QVERIFY(!hasThumbnail(written));
    QCOMPARE(written.icc, iccProfile());
    QCOMPARE(QFileInfo(saved).lastModified(), QDateTime::fromString(kTaken, "yyyy:MM:dd HH:mm:ss"));
}

void TestMetadata::strippedOrUnreadableMetadataLeavesNone_data()
{
    QTest::addColumn<QByteArray>("exifPayload");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<QString>("format");
    QByteArray noise(600, '\0');
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    QRandomGenerator random(22);
    for (char& c : noise)
        c = char(random.bounded(256));
    // "MM\0*" and a first directory whose entries and offsets are noise.
    const QByteArray noisyTiff = QByteArray("MM\0*\0\0\0\x08", 8) + noise;
    for (const char* format : {"jpg", "png", "tiff"}) {
        QTest::addRow("%s, --strip-metadata", format) << goodExifPayload() << true << format;
        QTest::addRow("%s, Exif of noise", format) << QByteArray("Exif\0\0", 6) + noise << false << format;
        QTest::addRow("%s, TIFF structure of noise", format) << QByteArray("Exif\0\0", 6) + noisyTiff << false << format;
    }
}

void TestMetadata::strippedOrUnreadableMetadataLeavesNone()
{
    QFETCH(QByteArray, exifPayload);
    QFETCH(bool, strip);
    QFETCH(QString, format);
    // Turns the row's name into a file name: each run of characters other than a to z becomes one
    // hyphen, so "tiff, TIFF structure of noise" gives "tiff-structure-of-noise".
    const QString name = QString(QTest::currentDataTag()).replace(QRegularExpression("[^a-z]+"), "-");
    const QString input = dir.filePath(name + ".jpg");
    QByteArray photo = damaged(jpeg(kWidth, kHeight, 3, 92), "scan");
    photo = photo.left(2) + segment(0xE1, exifPayload) + photo.mid(2);
    QVERIFY(writeFile(input, photo));
    // Five seconds of slack for coarse file times. The check at the end shows that, without a
    // usable date, the output keeps the time of its writing.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-5);

    const Run run = repairWithTool(input, dir.filePath("out-" + name), format, strip);
    QCOMPARE(run.exitCode, 0);
    const QByteArray bytes = readFile(run.output);
    QVERIFY(!decodeImage(bytes).empty());
    const WrittenMetadata written = readWritten(bytes);
    // The output must still be a well-formed file; otherwise the missing keys below would prove
    // nothing.
    QVERIFY(written.parsed);
    for (const char* key : {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.DateTimeOriginal",
                            "Exif.GPSInfo.GPSLatitude", "Exif.Photo.LensModel"})
        QVERIFY2(!written.exif.contains(key), key);
    QVERIFY(!hasThumbnail(written));
    QVERIFY(written.icc.isEmpty());
    QVERIFY(QFileInfo(run.output).lastModified() >= before);
}

void TestMetadata::writingKeepsThePixels_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("type");
    QTest::newRow("jpg") << "jpg" << CV_8UC3;
    QTest::newRow("png") << "png" << CV_8UC3;
    QTest::newRow("png, 16 bits with alpha") << "png" << CV_16UC4;
    QTest::newRow("tiff") << "tiff" << CV_8UC3;
    QTest::newRow("tiff, 16 bits") << "tiff" << CV_16UC3;
}

void TestMetadata::writingKeepsThePixels()
{
    QFETCH(QString, format);
    QFETCH(int, type);
    const PhotoMetadata metadata = readPhotoMetadata(cameraPhoto(goodExifPayload()));
    // The comparison below only means something if there is metadata to carry, so that is settled
    // first.
    QVERIFY(!metadata.exif.isEmpty());
    QCOMPARE(metadata.icc, iccProfile());
    QCOMPARE(metadata.dateTaken, QString(kTaken));

    const cv::Mat image = patternImage(40, 30, 5, type);
    QByteArray plain;
    QVERIFY(encodeImage(image, format, 90, plain));
    QByteArray carried;
    // Same picture, format and quality as the plain encoding, so the metadata is the only
    // difference allowed. The 1 is the orientation to record.
    QVERIFY(encodeImageWithMetadata(image, format, 90, metadata, 1, carried));
    QVERIFY(carried != plain);
    const cv::Mat before = decodeImage(plain);
    const cv::Mat after = decodeImage(carried);
    QCOMPARE(after.type(), before.type());
    // The largest difference in any channel of any pixel. Zero is expected even for JPEG, since
    // both files come from the same encoding.
    QCOMPARE(cv::norm(before, after, cv::NORM_INF), 0.0);
    // The width of the written picture, not the 96 that the photo's Exif holds.
    QCOMPARE(readWritten(carried).exif.value("Exif.Photo.PixelXDimension"), QString("40"));
}

// Every cut and many byte flips of a photo's metadata blocks: whatever is
// read is written without trouble, and nothing throws or crashes.
void TestMetadata::damagedExifNeverCrashes()
{
    const QByteArray photo = cameraPhoto(goodExifPayload());
    // Everything in front of the picture data, which includes both metadata segments.
    const int metadataEnd = mainScanPos(photo);
    QByteArray small;
    QVERIFY(encodeImage(patternImage(16, 12, 1), "jpg", 90, small));
    QRandomGenerator random(5);
    int withExif = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = photo;
        if (round < 100) {
            // Leaves between 2 and metadataEnd + 1 bytes, so the SOI always survives.
            bytes.truncate(2 + random.bounded(metadataEnd));
        } else {
            // One to eight bytes are overwritten; round 100, for instance, gives 1 + 100 % 8 = 5.
            // The same place may be hit twice, and the SOI is left out.
            for (int flips = 0; flips < 1 + round % 8; ++flips)
                bytes[2 + random.bounded(metadataEnd - 2)] = char(random.bounded(256));
        }
        const PhotoMetadata metadata = readPhotoMetadata(bytes);
        withExif += metadata.exif.isEmpty() ? 0 : 1;
        for (const char* format : {"jpg", "png", "tiff"}) {
            // A fresh copy for each format, because embedMetadata changes the bytes it is given.
            QByteArray out = small;
            embedMetadata(out, format, metadata, 1, QSize(16, 12));
            QVERIFY(!decodeImage(out).empty());
        }
    }
    // Guards the test itself: if no damaged block were ever read, the loop would only have
    // embedded empty metadata.
    QVERIFY(withExif > 0);
}

void TestMetadata::dateTakenParsing_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime local(QDate(2019, 5, 12), QTime(14, 3, 27), Qt::LocalTime);
    QTest::newRow("local") << kTaken << "" << local;
    // The offset is subtracted to reach UTC: 14:03:27 at +02:00 is 12:03:27, and at -05:00 it is
    // 19:03:27.
    QTest::newRow("with offset") << kTaken << "+02:00" << QDateTime(QDate(2019, 5, 12), QTime(12, 3, 27), Qt::UTC);
    QTest::newRow("west of Greenwich") << kTaken << "-05:00" << QDateTime(QDate(2019, 5, 12), QTime(19, 3, 27), Qt::UTC);
    // An offset that cannot be read does not cost the date: it counts as local time, as if there
    // were none.
    QTest::newRow("offset unreadable") << kTaken << "+2" << local;
    // Here and in the rows below, an invalid QDateTime stands for "no date".
    QTest::newRow("zeros") << "0000:00:00 00:00:00" << "" << QDateTime();
    QTest::newRow("blanks") << "                   " << "" << QDateTime();
    QTest::newRow("month 13") << "2019:13:12 14:03:27" << "" << QDateTime();
    QTest::newRow("not a date") << "yesterday" << "" << QDateTime();
}

void TestMetadata::dateTakenParsing()
{
    QFETCH(QString, date);
    QFETCH(QString, offset);
    QFETCH(QDateTime, expected);
    const QDateTime parsed = exifDateTime(date, offset);
    // Validity comes first, as an invalid date has no moment to compare. The moments are then
    // compared in milliseconds, so the result may be in local time or UTC.
    QCOMPARE(parsed.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(parsed.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

// A full application object is needed here, since one of the tests opens the real window.
QTEST_MAIN(TestMetadata)
#include "test_metadata.moc"
