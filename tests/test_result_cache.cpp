// The window's cache folder: gone with the window, also when the process ends
// through exit(); what a killed window left is removed by the next one.
#include "result_cache_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

class TestResultCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void heldFoldersStayAbandonedOnesGo();
    void goneAfterExit();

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

QTEST_GUILESS_MAIN(TestResultCache)
#include "test_result_cache.moc"
