// The replacing copy: the target is replaced whole or not at all, with the
// time asked for, on real files (and real write failures).
#include "Error.h"
#include "FileCopy.h"
#include "Fixtures.h"
#include "PermissionBits.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <csignal>
#include <optional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

using nimbrak::platform::CopiedTime;
using nimbrak::platform::CopyFileReplacing;
using nimbrak::test::TempProgramDir;

namespace {

// Creates missing parent folders, then replaces the content. The file is closed when the helper
// returns, so the bytes are on their way to the system before a test copies it. A failed check
// returns from this helper only, not from the test that called it.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

const qint64 kChunk = 1 << 16; // what the copy reads and writes at once
// Lies far in the past, so a kept time cannot be mistaken for the moment of the copy.
const QDateTime kSourceTime(QDate(2001, 2, 3), QTime(4, 5, 6));

// Lowers the file-size limit of the process, so a write past it fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which
        // the copy can report.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit lowered = m_saved;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without privileges.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        // The limit goes back up before the signal handler returns; in the other order a write in
        // between could still end the process.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

} // namespace

// Both the successful and the failing copies look at the folder afterwards as well as at the
// target, so a leftover working file would be noticed.
class TestFileCopy : public QObject {
    Q_OBJECT
private slots:
    void replacesTarget_data();
    void replacesTarget();
    void failureKeepsEarlierTarget_data();
    void failureKeepsEarlierTarget();
    void newCopyIsOwnerOnly();
};

void TestFileCopy::replacesTarget_data()
{
    QTest::addColumn<CopiedTime>("time");
    QTest::addColumn<bool>("ontoItself");
    QTest::newRow("keeps the source's time") << CopiedTime::KeepSource << false;
    QTest::newRow("carries the moment of the copy") << CopiedTime::Now << false;
    QTest::newRow("onto itself") << CopiedTime::KeepSource << true;
}

void TestFileCopy::replacesTarget()
{
    QFETCH(CopiedTime, time);
    QFETCH(bool, ontoItself);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("źródło.bin"));
    // In the last row source and target are one path, and the content has to survive being its own
    // replacement.
    const QString target = ontoItself ? source : dir.filePath(QStringLiteral("kopia.bin"));
    // 200000 bytes are three full chunks of 65536 and a rest of 3392, so the loop has to handle
    // several reads and a short last one.
    const QByteArray content = nimbrak::test::randomBytes(200000, 3);
    writeFile(source, content);
    {
        // Append opens the file without emptying it. The time is set after the content, because a
        // later write would change it again.
        QFile f(source);
        QVERIFY(f.open(QIODevice::Append));
        QVERIFY(f.setFileTime(kSourceTime, QFileDevice::FileModificationTime));
    }
    if (!ontoItself)
        writeFile(target, QByteArray(500000, 'o')); // longer: no tail may stay

    // The clock is read on both sides of the copy, since the time of a fresh copy can only be
    // checked as a range.
    const QDateTime before = QDateTime::currentDateTime();
    CopyFileReplacing(source, target, time);
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(TempProgramDir::readFile(target), content);
    const QDateTime modified = QFileInfo(target).lastModified();
    if (time == CopiedTime::KeepSource)
        QCOMPARE(modified, kSourceTime);
    else
        QVERIFY2(modified >= before && modified <= after, qPrintable(modified.toString(Qt::ISODateWithMs)));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), ontoItself ? 1 : 2);
}

void TestFileCopy::failureKeepsEarlierTarget_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");
    QTest::newRow("source missing") << QStringLiteral("missing")
                                    << QStringLiteral("Nie można otworzyć pliku");
    QTest::newRow("source is a folder") << QStringLiteral("folder") << QStringLiteral("jest folderem");
    QTest::newRow("folder cannot be written")
        << QStringLiteral("read-only") << QStringLiteral("Nie można zapisać kopii");
    QTest::newRow("file size limit half-way") << QStringLiteral("full") << QStringLiteral("Błąd zapisu kopii");
    QTest::newRow("no space left on the disk") << QStringLiteral("no-space")
                                               << QStringLiteral("Brak wolnego miejsca na dysku");
    QTest::newRow("source is a FIFO") << QStringLiteral("fifo") << QStringLiteral("nie jest zwykłym plikiem");
    QTest::newRow("source is a device") << QStringLiteral("device") << QStringLiteral("nie jest zwykłym plikiem");
}

void TestFileCopy::failureKeepsEarlierTarget()
{
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    const QString target = out + QStringLiteral("/kopia.bin");
    bool mounted = false;
    // Declared after dir, so it runs before the temporary folder is deleted, which could not
    // succeed with a file system still mounted inside. It captures by reference because mounted is
    // set later. MNT_DETACH unmounts even while something there is in use.
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            umount2(QFile::encodeName(out).constData(), MNT_DETACH);
    });
    if (failure == QLatin1String("no-space")) {
        // A real file system too small for the copy: the kernel's own ENOSPC.
        QVERIFY(QDir().mkpath(out));
        mounted = mount("tmpfs", QFile::encodeName(out).constData(), "tmpfs", 0, "size=64k") == 0;
        QVERIFY2(mounted, "mounting a small tmpfs failed: this test needs root (CAP_SYS_ADMIN)");
    }
    // Written after the mount, which would otherwise hide it. The folder out holds this one file
    // and the source lies outside it, so the listing at the end can be exact.
    writeFile(target, "earlier copy");
    // The regular source has 65536 + 100 = 65636 bytes, more than the 64k tmpfs can hold. A
    // missing source is simply never written.
    QString source = dir.filePath(QStringLiteral("source.bin"));
    if (failure == QLatin1String("folder"))
        source = out;
    else if (failure == QLatin1String("fifo"))
        QVERIFY(mkfifo(QFile::encodeName(source).constData(), 0600) == 0); // no writer: opening it would wait
    else if (failure == QLatin1String("device"))
        source = QStringLiteral("/dev/zero"); // reading it never ends
    else if (failure != QLatin1String("missing"))
        writeFile(source, nimbrak::test::randomBytes(kChunk + 100, 5));

    std::optional<nimbrak::test::PermissionBitsApply> permissions;
    std::optional<FileSizeLimit> limit;
    // Gives the folder its write permission back, on a failed check too, so that QTemporaryDir can
    // remove its content.
    const auto restore = qScopeGuard([&out] {
        QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    // Both obstacles are set up only now, because the earlier copy and the source had to be
    // written without them.
    if (failure == QLatin1String("read-only")) {
        QVERIFY(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        permissions.emplace();
    } else if (failure == QLatin1String("full")) {
        // Past the first chunk: only the buffered tail fails, when it is flushed.
        limit.emplace(kChunk + 50);
    }

    // Stays empty if the copy does not throw, and the check for the reason then fails.
    QString message;
    try {
        CopyFileReplacing(source, target, CopiedTime::Now);
    } catch (const nimbrak::Error &e) {
        message = e.message();
    }
    // Both are lifted before the checks, so that reading the target and writing the test report
    // are not hindered by them.
    limit.reset();
    permissions.reset();

    QVERIFY2(message.contains(reason), qPrintable(message));
    QCOMPARE(TempProgramDir::readFile(target), QByteArray("earlier copy"));
    // Hidden entries are listed too, so a temporary file left by the failed copy would show up
    // beside kopia.bin.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("kopia.bin")});
}

void TestFileCopy::newCopyIsOwnerOnly()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("źródło.bin"));
    writeFile(source, "x");
    // The source may be read by group and others, so an owner-only copy cannot have taken its mode
    // from the source.
    QVERIFY(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const QString earlier = dir.filePath(QStringLiteral("earlier.bin"));
    writeFile(earlier, "old");
    // Qt reports the current user's rights in the User flags besides the Owner flags, so both sets
    // are needed for an exact comparison.
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                          | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(earlier, readable));

    // This common mask would leave a new file readable by everyone, so the owner-only mode has to
    // come from the copy itself. The mask belongs to the whole process, hence the guard that
    // restores it.
    const mode_t saved = ::umask(022);
    const auto restore = qScopeGuard([saved] { ::umask(saved); });
    // Two missing levels, because the parent KOPIA must become owner-only as well as the last
    // folder.
    const QString folder = dir.filePath(QStringLiteral("KOPIA/2024"));
    QVERIFY(nimbrak::platform::MakeOwnerOnlyPath(folder));
    CopyFileReplacing(source, folder + QStringLiteral("/kopia.bin"), CopiedTime::Now);
    CopyFileReplacing(source, earlier, CopiedTime::Now);

    const auto ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                               | QFileDevice::WriteUser;
    const auto ownerOnlyFolder = ownerOnlyFile | QFileDevice::ExeOwner | QFileDevice::ExeUser;
    QCOMPARE(QFile::permissions(folder + QStringLiteral("/kopia.bin")), ownerOnlyFile);
    QCOMPARE(QFile::permissions(folder), ownerOnlyFolder);
    QCOMPARE(QFile::permissions(dir.filePath(QStringLiteral("KOPIA"))), ownerOnlyFolder);
    QCOMPARE(QFile::permissions(earlier), readable); // the user's own mode stays
}

// The copy is tested without any Qt application object.
QTEST_APPLESS_MAIN(TestFileCopy)
#include "tst_filecopy.moc"
