/*
 * Checks how IniFile reads and rewrites a small config file, comparing exact bytes on disk rather
 * than only parsed values. The table-driven tests put given content into a fresh temporary folder,
 * act through IniFile, then compare the returned text, the file bytes or the folder listing. Other
 * tests provoke failures (refused text, a parent that is no folder, a file-size limit, a read-only
 * folder) and expect a nimbrak::Error while the old content stays. Process-wide state such as the
 * umask, size limit and permissions is changed just around the write and put back before the
 * results are checked.
 */
#include "Error.h"
#include "FileSizeLimit.h"
#include "IniFile.h"
#include "PermissionBits.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#ifdef Q_OS_WIN
#include "FileAccess_win.h"
#include "FileAcl_win.h"
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif

using nimbrak::config::IniFile;

namespace {

// Handed to readString as the fallback. No row's content holds this text, so getting it back means
// the key was not found, which an empty fallback could not tell from an empty value.
const QString kDefault = QStringLiteral("<domyślna>");

// Writes the bytes unchanged, with no text mode, so line ends and byte order marks reach the disk
// as given. A failed open records a test failure but returns from this helper alone; the calling
// test goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
    f.write(content);
}

// A file that cannot be opened gives a null array, which QCOMPARE treats as equal to an empty one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The text with a byte order mark, in UTF-16 of either byte order, as
// Windows editors save it ("Unicode", "Unicode big endian").
QByteArray utf16(const QString &text, bool littleEndian)
{
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        // Splits each 16-bit unit into two bytes: ł is U+0142, so lo is 0x42 and hi is 0x01,
        // giving 42 01 in little endian and 01 42 in big endian. Appending single chars keeps the
        // zero high bytes of ASCII letters, which a C string would end at.
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        out.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
    }
    return out;
}

// Only config.ini itself: a write leaves no temporary file behind.
QStringList entries(const QString &dir)
{
    // Hidden and System are needed because a leftover temporary file may have a dot name or be of
    // a kind that a plain listing leaves out.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// Qt Test runs the private slots as tests, and a slot with the suffix _data fills the table for
// the slot of the same name, which then runs once per row. Rename the two together, and keep the
// column names equal to those in QFETCH.
class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void write_data();
    void write();
    void writeKeepsFilePermissions();
    void newFileIsOwnerOnly();
    void writeRefusesTextThatWouldBreakTheFile_data();
    void writeRefusesTextThatWouldBreakTheFile();
    void failedCreateNamesTheFile();
    void failedWriteLeavesExistingFileIntact();
    void writeWhereNoTemporaryFileCanBeMade_data();
    void writeWhereNoTemporaryFileCanBeMade();
};

void TestIniFile::read_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString none = kDefault;
    // QByteArray() is null while QByteArray("") is empty but not null. The tests rely on that
    // difference to tell a missing file from an existing one of zero bytes.
    QTest::newRow("no file") << QByteArray() << "PassHash" << none;
    QTest::newRow("empty file") << QByteArray("") << "PassHash" << none;
    QTest::newRow("keys before any section") << QByteArray("PassHash=ABC\nmail=T\n") << "PassHash" << none;
    QTest::newRow("names in other case") << QByteArray("[security]\npasshash=ABC\n") << "PassHash" << "ABC";
    QTest::newRow("CRLF line ends") << QByteArray("[Security]\r\nPassHash=ABC\r\nmail=T\r\n") << "mail" << "T";
    QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF[Security]\nmail=N\n") << "mail" << "N";
    // The line splits at the first =, and blanks are trimmed from both sides: "  NazTab  =  YWJj==
    // " gives the key NazTab and the value YWJj==, with its own = signs kept.
    QTest::newRow("blanks around names and value, = inside value")
        << QByteArray("  [ Security ]  \n  NazTab  =  YWJj==  \n") << "NazTab" << "YWJj==";
    QTest::newRow("key only in another section")
        << QByteArray("[Other]\nmail=N\n[Security]\nPassHash=X\n") << "mail" << none;
    // Lookup stops at the first matching section, so N is expected although a later section of the
    // same name says T.
    QTest::newRow("first section of a name counts")
        << QByteArray("[Security]\nmail=N\n[Security]\nmail=T\n") << "mail" << "N";
    QTest::newRow("empty value is a value, not absent") << QByteArray("[Security]\nmail=\n") << "mail" << "";
    QTest::newRow("no line end after the last line") << QByteArray("[Security]\nmail=N") << "mail" << "N";
    QTest::newRow("commented-out key") << QByteArray("[Security]\n;mail=N\n") << "mail" << none;
    QTest::newRow("Polish text") << QByteArray("[Security]\nmail=zażółć\n") << "mail" << QStringLiteral("zażółć");
    for (const bool le : {true, false}) {
        const QByteArray name = le ? "UTF-16 LE BOM" : "UTF-16 BE BOM";
        // The decoy mail=X in the other section shows that section headers are recognised after
        // decoding too, not just the key.
        QTest::newRow(name + ", CRLF, Polish text")
            << utf16(QStringLiteral("[Other]\r\nmail=X\r\n[Security]\r\nmail=zażółć\r\n"), le) << "mail"
            << QStringLiteral("zażółć");
        QTest::newRow(name + ", blanks and no line end")
            << utf16(QStringLiteral("  [ security ]\r\n PassHash = ABC"), le) << "PassHash" << "ABC";
    }
}

void TestIniFile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    if (!content.isNull())
        writeFile(path, content);

    const IniFile ini(path);
    // The file exists even when it has no bytes, so exists() must follow null and not emptiness.
    QCOMPARE(ini.exists(), !content.isNull());
    QCOMPARE(ini.readString("Security", key, kDefault), expected);
}

void TestIniFile::write_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

#ifdef Q_OS_WIN
    const QByteArray eol("\r\n"); // a new profile file's line end there
#else
    const QByteArray eol("\n");
#endif
    QTest::newRow("first write creates the file") << QByteArray() << "PassHash"
                                                  << "H1"
                                                  << "[Security]" + eol + "PassHash=H1" + eol;
    // An empty file has no line end to copy, so the platform's own is used, as for a new file. The
    // rows below that already hold lines expect the style found in them, on every platform.
    QTest::newRow("empty file") << QByteArray("") << "mail"
                                << "T"
                                << "[Security]" + eol + "mail=T" + eol;
    QTest::newRow("replace keeps other lines and their order")
        << QByteArray("; notatka\nstray=1\n[A]\nx=1\n[Security]\nmail=T\nPassHash=OLD\nNazTab=Q\n\n[Z]\nk=v\n")
        << "PassHash" << "NEW"
        << QByteArray("; notatka\nstray=1\n[A]\nx=1\n[Security]\nmail=T\nPassHash=NEW\nNazTab=Q\n\n[Z]\nk=v\n");
    // The key keeps the spelling the file has, not the caller's, but the blanks around it and the
    // old value go: "  passhash = OLD " becomes "passhash=NEW". The section header stays
    // untouched.
    QTest::newRow("replace a key written in other case")
        << QByteArray("[SECURITY]\n  passhash = OLD \nmail=T\n") << "PassHash" << "NEW"
        << QByteArray("[SECURITY]\npasshash=NEW\nmail=T\n");
    // The new key goes after the last non-blank line of the section, so the empty line before the
    // next header still separates the two.
    QTest::newRow("append to the end of its section")
        << QByteArray("[Security]\nPassHash=H\n\n[Other]\nk=v\n") << "mail" << "T"
        << QByteArray("[Security]\nPassHash=H\nmail=T\n\n[Other]\nk=v\n");
    QTest::newRow("same key in another section is not touched")
        << QByteArray("[Other]\nmail=X\n[Security]\nPassHash=H\n") << "mail" << "T"
        << QByteArray("[Other]\nmail=X\n[Security]\nPassHash=H\nmail=T\n");
    // The unfinished last line must get its line end first; otherwise the result would be the
    // single line PassHash=Hmail=T.
    QTest::newRow("append after a last line without line end")
        << QByteArray("[Security]\nPassHash=H") << "mail" << "T" << QByteArray("[Security]\nPassHash=H\nmail=T\n");
    QTest::newRow("missing section is appended")
        << QByteArray("[Other]\nk=v\n") << "mail" << "T" << QByteArray("[Other]\nk=v\n[Security]\nmail=T\n");
    QTest::newRow("CRLF file stays CRLF")
        << QByteArray("[Security]\r\nPassHash=H\r\n") << "mail" << "N"
        << QByteArray("[Security]\r\nPassHash=H\r\nmail=N\r\n");
    QTest::newRow("BOM is kept")
        << QByteArray("\xEF\xBB\xBF[Security]\nmail=T\n") << "mail" << "N"
        << QByteArray("\xEF\xBB\xBF[Security]\nmail=N\n");
    // Writing an empty value keeps the key with nothing after the =; it does not remove the line.
    QTest::newRow("empty value") << QByteArray("[Security]\nmail=T\n") << "mail" << "" << QByteArray("[Security]\nmail=\n");
    for (const bool le : {true, false}) {
        const QByteArray name = le ? "UTF-16 LE" : "UTF-16 BE";
        // ł and the accented comment line would be damaged if the text went through an 8-bit
        // encoding or were written back as UTF-8 behind a UTF-16 mark.
        QTest::newRow(name + " stays UTF-16 with its BOM, other lines kept")
            << utf16(QStringLiteral("; zażółć\r\n[Security]\r\nmail=T\r\nPassHash=H\r\n"), le) << "mail"
            << QStringLiteral("ł")
            << utf16(QStringLiteral("; zażółć\r\n[Security]\r\nmail=ł\r\nPassHash=H\r\n"), le);
        QTest::newRow(name + ", key appended")
            << utf16(QStringLiteral("[Security]\nmail=T\n"), le) << "PassHash" << "H2"
            << utf16(QStringLiteral("[Security]\nmail=T\nPassHash=H2\n"), le);
    }
}

void TestIniFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    if (!before.isNull())
        writeFile(path, before);

    IniFile ini(path);
    ini.writeString("Security", key, value);

    QCOMPARE(readFile(path), after);
    // Read through the same object that wrote, so an IniFile must see its own change without being
    // built again.
    QCOMPARE(ini.readString("Security", key, kDefault), value);
    QCOMPARE(entries(dir.path()), QStringList{"config.ini"});
}

void TestIniFile::writeKeepsFilePermissions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    writeFile(path, "[Security]\nmail=T\n");
#ifdef Q_OS_WIN
    // There the rights are the access list, which the rename of the new file over
    // the old one would replace by the folder's: an owner-only file stays so.
    QVERIFY(nimbrak::test::SetReadAcl(path, false, false));
    // Confirms the starting state: the check after the write means something only if the file was
    // closed to others before it.
    QVERIFY(!nimbrak::config::ReadableByOthersAcl(path));
    QVERIFY(nimbrak::test::SetReadAcl(dir.path(), true, true, true)); // the folder hands on a read for all

    IniFile(path).writeString("Security", "mail", "N");

    QCOMPARE(readFile(path), QByteArray("[Security]\nmail=N\n"));
    if (nimbrak::config::ReadableByOthersAcl(path) &&
        nimbrak::test::WineKeepsNoAcl(path, nimbrak::config::ReadableByOthersAcl))
        QSKIP("Wine keeps no protected access list (it shows one made from the Unix mode bits), so the one "
              "put back after the rename inherits the folder's");
    QVERIFY2(!nimbrak::config::ReadableByOthersAcl(path), "the rewritten file is readable by others");
#else
    // Group read is the telling bit: a replacement file created for the owner alone would lack it,
    // so equality shows that the old mode was carried over. On Unix Qt reports the rights of the
    // owner and of the current user separately, hence both sets are listed.
    const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                       | QFileDevice::WriteUser | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(path, perms));

    IniFile(path).writeString("Security", "mail", "N");

    QCOMPARE(QFile::permissions(path), perms);
#endif
}

void TestIniFile::newFileIsOwnerOnly()
{
    // The file may hold a password hash: not readable by others under the usual umask.
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
#ifdef Q_OS_WIN
    // There the rights are the access list, not the umask: what the folder hands on is not kept.
    IniFile(path).writeString("Security", "Hash", "abc");
    QVERIFY(!nimbrak::config::ReadableByOthersAcl(path));
#else
    // Umask 022 lets an ordinary create end up readable by group and others, so an owner-only
    // result must come from the writer itself. The mask belongs to the whole process and is put
    // back before QCOMPARE, which may leave the function early.
    const mode_t saved = ::umask(022);
    IniFile(path).writeString("Security", "Hash", "abc");
    ::umask(saved);

    // Qt's permission flags use one hex digit per class, so the mask is hexadecimal, not octal.
    // 0x0777 keeps the user, group and other digits and drops the owner digit 0x7000.
    QCOMPARE(QFile::permissions(path) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
#endif
}

void TestIniFile::writeRefusesTextThatWouldBreakTheFile_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // Written as it is, this value would become three lines and add an [Admin] section with its
    // own PassHash.
    QTest::newRow("line break in value") << "Security" << "mail" << "T\n[Admin]\nPassHash=X";
    QTest::newRow("carriage return in value") << "Security" << "mail" << "T\rX";
    // The line a=b=T would read back as key a with value b=T, because the first = ends the key.
    QTest::newRow("= in key") << "Security" << "a=b" << "T";
    QTest::newRow("line break in key") << "Security" << "a\nb" << "T";
    QTest::newRow("] in section") << "Sec]urity" << "mail" << "T";
    QTest::newRow("empty key") << "Security" << "" << "T";
}

void TestIniFile::writeRefusesTextThatWouldBreakTheFile()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    const QByteArray before("[Security]\nmail=T\n");
    writeFile(path, before);

    // The refusal must come before the disk is touched: the exception alone is not enough, the
    // bytes are compared as well.
    QVERIFY_THROWS_EXCEPTION(nimbrak::Error, IniFile(path).writeString(section, key, value));
    QCOMPARE(readFile(path), before);
}

// Tests run as root, which ignores permission bits, so a read-only folder
// cannot make a write fail. The failures here are ones root cannot bypass:
// a parent that is a regular file, and a file-size limit on the process.
void TestIniFile::failedCreateNamesTheFile()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("ProgramDir"), "not a folder");
    // ProgramDir is a regular file, so no path below it can be created, whatever the rights of the
    // user.
    const QString path = dir.filePath("ProgramDir/config.ini");

    try {
        IniFile(path).writeString("Security", "PassHash", "H");
        QFAIL("the write reported success");
    } catch (const nimbrak::Error &e) {
        // The error shows the path in the platform's form, with backslashes on Windows, so the
        // expected path is converted before the search.
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(path)), qPrintable(e.message()));
    }
    QVERIFY(!IniFile(path).exists());
}

#ifndef Q_OS_WIN
namespace {
// Lowers the soft limit on the size of files this process writes, and puts it back.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // The signal is ignored before the limit drops, and the destructor restores in the
        // opposite order, so the low limit does not apply while the default action could end the
        // process.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // fail the write with EFBIG instead of dying
        rlimit lower = m_old;
        // Only the soft limit changes. The hard limit stays, which lets a process without
        // privileges raise the soft one again in the destructor.
        lower.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};
} // namespace
#endif

void TestIniFile::failedWriteLeavesExistingFileIntact()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    const QByteArray before("[Security]\nPassHash=900150983CD24FB0D6963F7D28E17F72\nmail=T\n");
    writeFile(path, before);
    NIMBRAK_SKIP_WITHOUT_FILE_SIZE_LIMIT();

    QString message;
    bool threw = false;
    bool limited = false;
#ifndef Q_OS_WIN
    {
        // The existing content is 60 bytes, so any full rewrite passes 16 bytes and fails. The
        // limit binds the whole process, test log included, so the outcome is kept in locals and
        // checked after this block has lifted it.
        FileSizeLimit limit(16);
        limited = limit.ok();
        try {
            IniFile(path).writeString("Security", "NazTab", QString(80, QLatin1Char('Q')));
        } catch (const nimbrak::Error &e) {
            threw = true;
            message = e.message();
        }
    }
#endif
    QVERIFY2(limited, "could not lower the file-size limit");
    QVERIFY2(threw, "the write reported success");
    QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
    QCOMPARE(readFile(path), before);
    QCOMPARE(entries(dir.path()), QStringList{"config.ini"});
}

void TestIniFile::writeWhereNoTemporaryFileCanBeMade_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("fileWritable");
    QTest::addColumn<int>("sizeLimit"); // 0: none
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after"); // null: the write fails and the file stays as before

    const QByteArray config("[Security]\nPassHash=H\nmail=Tak\n");
    // The text shrinks from 31 to 29 bytes. Written over the old bytes without cutting the file to
    // its new length, it would leave a stray "k" and line end from "Tak" behind.
    QTest::newRow("file written in place, shorter") << config << true << 0 << "mail" << "N"
                                                    << QByteArray("[Security]\nPassHash=H\nmail=N\n");
    QTest::newRow("file written in place, longer")
        << config << true << 0 << "NazTab" << QString(84, QLatin1Char('Q'))
        << "[Security]\nPassHash=H\nmail=Tak\nNazTab=" + QByteArray(84, 'Q') + "\n";
    QTest::newRow("file read-only too") << config << false << 0 << "mail" << "N" << QByteArray();
    // The old 31 bytes fit under the limit of 40 but the new 123 do not, so the write breaks off
    // partway. The old content must then be put back, which the limit still allows.
    QTest::newRow("in-place write cut short") << config << true << 40 << "NazTab" << QString(84, QLatin1Char('Q'))
                                              << QByteArray();
}

// A folder that takes no new file, so no temporary file beside config.ini.
void TestIniFile::writeWhereNoTemporaryFileCanBeMade()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, fileWritable);
    QFETCH(int, sizeLimit);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    if (sizeLimit > 0)
        NIMBRAK_SKIP_WITHOUT_FILE_SIZE_LIMIT();

    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    writeFile(path, before);
    const auto filePermissions = QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup
                                 | (fileWritable ? QFileDevice::WriteOwner | QFileDevice::WriteUser
                                                 : QFileDevice::Permissions());
    QVERIFY(QFile::setPermissions(path, filePermissions));
    const auto folderPermissions = QFile::permissions(dir.path());
    // Read and execute without write: config.ini can still be reached and opened, but nothing can
    // be created, renamed or removed in the folder.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    QString message;
    bool folderHeld = false;
    bool limited = true;
    {
        // Root passes every permission check: hold this thread to the bits.
        nimbrak::test::PermissionBitsApply bits;
        // Tries to create a file first, to prove that the folder really refuses new ones.
        // Otherwise the write could use a temporary file and the in-place path would go untested.
        QFile probe(dir.filePath("probe"));
        folderHeld = !probe.open(QIODevice::WriteOnly);
#ifndef Q_OS_WIN
        // A pointer, because the limit is optional yet must outlast the if block and cover the
        // write. Being declared after bits, it is released before them.
        std::unique_ptr<FileSizeLimit> limit;
        if (sizeLimit > 0) {
            limit = std::make_unique<FileSizeLimit>(rlim_t(sizeLimit));
            limited = limit->ok();
        }
#endif
        try {
            IniFile(path).writeString("Security", key, value);
        } catch (const nimbrak::Error &e) {
            message = e.message();
        }
    }
    // Restored before any check, since a failing check returns at once and QTemporaryDir could not
    // remove the file from a folder without write permission.
    QFile::setPermissions(dir.path(), folderPermissions);

    NIMBRAK_REQUIRE_REFUSED_FOLDER(folderHeld, "the read-only folder still takes new files");
    QVERIFY2(limited, "could not lower the file-size limit");
    if (after.isNull()) {
        // An empty message means nothing was thrown, so this one check covers both a missing error
        // and one that does not name the file.
        QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable("no error naming the file: " + message));
        QCOMPARE(readFile(path), before);
    } else {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(readFile(path), after);
    }
    QCOMPARE(entries(dir.path()), QStringList{"config.ini"});
    // The ...User bits tell what this process may do, not what the file holds.
    const auto userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    // Compares the owner, group and other bits, so writing in place must neither widen a read-only
    // file nor leave it changed after a failure.
    QCOMPARE(QFile::permissions(path) & ~userBits, filePermissions & ~userBits);
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_config_inifile.moc"
