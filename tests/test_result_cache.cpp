// The window's cache folder: gone with the window, also when the process ends
// through exit(); what a killed window left is removed by the next one.
#include "fixtures.h"
#include "result_cache_folder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Fixtures;

class TestResultCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void heldFoldersStayAbandonedOnesGo();
    void goneAfterExit();
    void windowEndsLikeQuitOnSignals_data();
    void windowEndsLikeQuitOnSignals();

private:
    QTemporaryDir temp;
};

void TestResultCache::initTestCase()
{
    // A temporary folder of the test's own: other windows' folders are not ours to judge.
    QVERIFY(temp.isValid());
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
}

void TestResultCache::heldFoldersStayAbandonedOnesGo()
{
    const QDir dir(temp.path());
    // One a killed window left (no lock held), with a picture in it.
    const QString abandoned = dir.filePath(ResultCacheFolder::namePrefix() + "killed");
    QVERIFY(QDir().mkpath(abandoned));
    QFile picture(QDir(abandoned).filePath("picture-1.qimg"));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.close();
    // One that another running window holds (its lock, taken here by another open).
    const QString held = dir.filePath(ResultCacheFolder::namePrefix() + "running");
    QVERIFY(QDir().mkpath(held));
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // Something else of the same user that is no cache folder of ours.
    const QString unrelated = dir.filePath("quillon-repair-notes");
    QVERIFY(QDir().mkpath(unrelated));

    {
        ResultCacheFolder own;
        QVERIFY(own.isValid());
        QVERIFY(own.path().startsWith(dir.filePath(ResultCacheFolder::namePrefix())));
        QCOMPARE(ResultCacheFolder::removeAbandoned(), 1); // only the killed window's
        QVERIFY(!QFileInfo::exists(abandoned));
        QVERIFY(QFileInfo(held).isDir());
        QVERIFY(QFileInfo(own.path()).isDir());
        QVERIFY(QFileInfo(unrelated).isDir());
        QFile kept(QDir(own.path()).filePath("picture-2.qimg"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
    }
    // The window's own goes with it.
    QCOMPARE(dir.entryList({ResultCacheFolder::namePrefix() + "*"}, QDir::Dirs), QStringList{ResultCacheFolder::namePrefix() + "running"});
    ::close(holder);
    QCOMPARE(ResultCacheFolder::removeAbandoned(), 1); // its window has gone now
}

void TestResultCache::goneAfterExit()
{
    // A window ends through exit() when its display connection breaks: no
    // destructor runs, the folder goes all the same.
    int report[2];
    QCOMPARE(::pipe(report), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        auto* folder = new ResultCacheFolder; // never deleted, as the window is not
        const QByteArray path = QFile::encodeName(folder->path());
        if (::write(report[1], path.constData(), size_t(path.size())) != path.size())
            ::_exit(3);
        std::exit(1);
    }
    ::close(report[1]);
    QByteArray path;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(report[0], buffer, sizeof buffer)) > 0)
        path.append(buffer, int(got));
    ::close(report[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    QVERIFY(path.contains(QFile::encodeName(ResultCacheFolder::namePrefix())));
    QVERIFY(!QFileInfo::exists(QFile::decodeName(path)));
}

namespace {

// The worker processes that `parent` started and that still run.
QList<qint64> workersOf(qint64 parent)
{
    QList<qint64> found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> words = cmdline.readAll().split('\0');
        if (words.size() > 2 && words[1] == "--worker" && words[2].toLongLong() == parent)
            found << pid.toLongLong();
    }
    return found;
}

} // namespace

void TestResultCache::windowEndsLikeQuitOnSignals_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestResultCache::windowEndsLikeQuitOnSignals()
{
    QFETCH(int, signalNumber);
    // A folder of photos named on the command line: once its previews are
    // being made (workers running), the window's event loop is running.
    const QString photos = QDir(temp.path()).filePath("photos");
    QVERIFY(QDir().mkpath(photos));
    for (int i = 0; i < 3; ++i)
        QVERIFY(writeFile(QDir(photos).filePath(QString("p%1.png").arg(i)), encode(patternImage(40, 30, i), ".png")));
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", temp.path()); // settings of its own
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(QUILLON_WINDOW_BIN), {photos});
    QVERIFY(window.waitForStarted());
    const qint64 pid = window.processId();
    QTRY_VERIFY_WITH_TIMEOUT(!workersOf(pid).isEmpty(), 60000);
    QCOMPARE(::kill(pid_t(pid), signalNumber), 0);
    QVERIFY(window.waitForFinished(60000));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 128 + signalNumber);
    QTRY_VERIFY(workersOf(pid).isEmpty());
    QCOMPARE(QDir(temp.path()).entryList({ResultCacheFolder::namePrefix() + "*"}, QDir::Dirs), QStringList());
}

QTEST_GUILESS_MAIN(TestResultCache)
#include "test_result_cache.moc"
