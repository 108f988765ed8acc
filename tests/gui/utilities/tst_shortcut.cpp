// The desktop shortcut (a desktop entry in the user's desktop folder, found
// through the XDG user dirs; a shell link in the shell's desktop folder on
// Windows) and the information box.
#include "UtilitiesHarness.h"

#include "PermissionBits.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#undef MessageBox
#endif

using nimbrak::test::entriesOf;
using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;
using nimbrak::test::TempProgramDir;

namespace {

// QVERIFY and QCOMPARE return only from the function they stand in, so a failed open or short
// write marks the test as failed but the caller carries on. Missing parent folders are made first,
// which lets init() write into a .config folder that does not exist yet.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

const QString kDone = QStringLiteral("Skrót został utworzony na pulpicie !!!");

// Checked by the desktop's own validator; empty when the entry passes.
QString validatorComplaints(const QString &path)
{
    // Merged channels put whatever the validator writes, on either stream, into the one text that
    // becomes the failure message.
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    // False both when the tool could not be started and when it runs past 30 seconds. Either way
    // the test gets a text and fails, so a machine without the validator does not pass unnoticed.
    if (!validate.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not run (%1): install desktop-file-utils")
            .arg(validate.errorString());
    const QString output = QString::fromLocal8Bit(validate.readAll());
    // Output alone is not a complaint: a run that ends with code 0 and prints text without "error"
    // in it passes. A failing run that printed nothing still needs a non-empty result, hence the
    // exit code as text.
    if (validate.exitStatus() != QProcess::NormalExit || validate.exitCode() != 0 ||
        output.contains(QStringLiteral("error")))
        return output.isEmpty() ? QStringLiteral("exit code %1").arg(validate.exitCode()) : output;
    return QString();
}

#ifdef Q_OS_WIN
// The user's desktop as the shell names it, not through Qt as the program finds it.
QString windowsDesktop()
{
    wchar_t *path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    // The shell allocates the path and the caller frees it, on failure too; CoTaskMemFree accepts
    // null. The text has been copied into the QString by then.
    CoTaskMemFree(path);
    return folder;
}

// Everything a test compares about one link. The other fields mean something only while error is
// empty: a read that stops half way keeps what it got so far.
struct ShellLinkRead {
    QString error; // empty when the link was read
    QString target, arguments, workingDir, icon;
    int iconIndex = -1;
};

// Read back through the shell, as Explorer reads it when the icon is clicked.
ShellLinkRead readShellLink(const QString &path)
{
    ShellLinkRead read;
    const HRESULT init = CoInitialize(nullptr);
    // CoInitialize also succeeds, with S_FALSE, when COM is already running on this thread, and
    // that call has to be balanced as well. Only a failed one must not be. Guards run in reverse
    // order of declaration, so both interfaces are released before COM is closed.
    const auto uninit = qScopeGuard([init] {
        if (SUCCEEDED(init))
            CoUninitialize();
    });
    // Names the step that failed and returns the result in one go. The cast to quint32 keeps a
    // negative HRESULT at eight hex digits: E_FAIL from Load reads "Load: 0x80004005".
    const auto failed = [&read](const char *step, HRESULT result) {
        read.error =
            QStringLiteral("%1: 0x%2").arg(QLatin1String(step)).arg(quint32(result), 8, 16, QLatin1Char('0'));
        return read;
    };
    IShellLinkW *link = nullptr;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void **>(&link));
    if (FAILED(result))
        return failed("CoCreateInstance", result);
    const auto releaseLink = qScopeGuard([link] { link->Release(); });
    IPersistFile *file = nullptr;
    result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file));
    if (FAILED(result))
        return failed("QueryInterface", result);
    const auto releaseFile = qScopeGuard([file] { file->Release(); });
    const QString native = QDir::toNativeSeparators(path);
    result = file->Load(reinterpret_cast<const wchar_t *>(native.utf16()), STGM_READ);
    if (FAILED(result))
        return failed("Load", result);
    // One element more than the size passed to the calls below, so the zeroed last element ends
    // the text even when a path fills the rest.
    wchar_t buffer[MAX_PATH + 1] = {};
    if (FAILED(result = link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH)))
        return failed("GetPath", result);
    read.target = QString::fromWCharArray(buffer);
    // Emptied before each further call, so that text from the previous field cannot be taken for
    // the next one.
    buffer[0] = 0;
    if (FAILED(result = link->GetArguments(buffer, MAX_PATH)))
        return failed("GetArguments", result);
    read.arguments = QString::fromWCharArray(buffer);
    buffer[0] = 0;
    if (FAILED(result = link->GetWorkingDirectory(buffer, MAX_PATH)))
        return failed("GetWorkingDirectory", result);
    read.workingDir = QString::fromWCharArray(buffer);
    buffer[0] = 0;
    if (FAILED(result = link->GetIconLocation(buffer, MAX_PATH, &read.iconIndex)))
        return failed("GetIconLocation", result);
    read.icon = QString::fromWCharArray(buffer);
    return read;
}
#endif

} // namespace

// Each data row runs between its own init() and cleanup(), so each starts with a new home folder
// and an existing, empty desktop folder. The tests click the form's buttons and then look at two
// things: what was written to disk and which boxes ScriptedDialogs recorded.
class TestShortcut : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void shortcutOnDesktop_data();
    void shortcutOnDesktop();
    void shortcutFailures_data();
    void shortcutFailures();
    void menuEntryWithoutDesktop();
    void informationBox_data();
    void informationBox();

private:
    // The folder name has to match the XDG_DESKTOP_DIR line that init() writes.
    QString desktop() const { return m_home->path() + QStringLiteral("/Pulpit"); }
    // The default place for user data under HOME; it holds because init() unsets XDG_DATA_HOME.
    QString menu() const { return m_home->path() + QStringLiteral("/.local/share/applications"); }

    // Optional so that init() can make a new folder for each row and cleanup() can delete it at a
    // chosen moment.
    std::optional<QTemporaryDir> m_home;
    QByteArray m_savedHome, m_savedConfig, m_savedData;
#ifdef Q_OS_WIN
    // The shell's desktop is the user's own: a link of ours already there is put back afterwards.
    QString windowsLink() const
    {
        return windowsDesktop() + QStringLiteral("/Nimbrak.lnk");
    }
    // Lies inside the temporary home, so it must be moved back before m_home is reset.
    QString savedLink() const
    {
        return m_home->path() + QStringLiteral("/Nimbrak.lnk.saved");
    }
#endif
};

void TestShortcut::init()
{
    // The desktop folder is the one the XDG user dirs name, under a home of our own.
    m_home.emplace();
    // Read before the variables are overwritten below. qgetenv gives a null array for an unset
    // variable, which cleanup() uses to tell unset from empty for XDG_DATA_HOME.
    m_savedHome = qgetenv("HOME");
    m_savedConfig = qgetenv("XDG_CONFIG_HOME");
    m_savedData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", m_home->path().toLocal8Bit());
    qunsetenv("XDG_DATA_HOME");
    // Points the lookup of user-dirs.dirs at the temporary home; a value inherited from the
    // session would lead to the real user's desktop.
    qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/.config")).toLocal8Bit());
    writeFile(m_home->path() + QStringLiteral("/.config/user-dirs.dirs"),
              "XDG_DESKTOP_DIR=\"$HOME/Pulpit\"\n");
    QVERIFY(QDir().mkpath(desktop()));
#ifdef Q_OS_WIN
    QVERIFY2(!windowsDesktop().isEmpty(), "the shell names no desktop folder");
    if (QFileInfo::exists(windowsLink()))
        QVERIFY(QFile::rename(windowsLink(), savedLink()));
#endif
}

void TestShortcut::cleanup()
{
    qputenv("HOME", m_savedHome);
    qputenv("XDG_CONFIG_HOME", m_savedConfig);
    if (m_savedData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_savedData);
    // shortcutFailures() takes the write right from this folder and may stop at a failed check
    // before giving it back. Where a test has removed the folder, the call just fails and the
    // result is ignored.
    QFile::setPermissions(desktop(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#ifdef Q_OS_WIN
    // Comes before the rename because QFile::rename does not overwrite an existing file.
    QFile::remove(windowsLink());
    if (QFileInfo::exists(savedLink()))
        QFile::rename(savedLink(), windowsLink());
#endif
    // Last, since desktop() and savedLink() both build their paths from m_home, and the reset
    // deletes the folder with all it holds.
    m_home.reset();
}

void TestShortcut::shortcutOnDesktop_data()
{
    QTest::addColumn<QString>("programFolder"); // under the fixture's root; empty: its program folder
    QTest::newRow("program folder") << QString();
    // The blanks call for quotes in the Exec line, and the Polish letters show whether the path
    // survives being written as UTF-8 or into a shell link.
    QTest::newRow("program folder with blanks and Polish letters") << QStringLiteral("mój program/wersja 1");
}

void TestShortcut::shortcutOnDesktop()
{
    QFETCH(QString, programFolder);
    FormHarness h;
    // Both branches have to end with a slash, because file names are appended to programDir
    // directly.
    const QString programDir = programFolder.isEmpty()
                                   ? h.dir.programDir()
                                   : h.dir.root() + QLatin1Char('/') + programFolder + QLatin1Char('/');
    QDir().mkpath(programDir);
    nimbrak::test::startUtilities(h, nullptr, programDir);
#ifdef Q_OS_WIN
    h.dir.writeFile(programDir + QStringLiteral("Nimbrak.exe"), "MZ"); // what the link starts
    // This is the real desktop, which may hold other files; the list taken before the click is
    // what the final one is compared with.
    const QStringList before = entriesOf(windowsDesktop());

    h.widget<QPushButton>("BitBtn1")->click();

    const QString link = windowsLink();
    const QString nativeDir = QDir::toNativeSeparators(programDir);
    // A failed check inside the lambda leaves only the lambda, so each call is followed by a look
    // at currentTestFailed().
    const auto checkLink = [&] {
        const ShellLinkRead read = readShellLink(link);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.target, nativeDir + QStringLiteral("Nimbrak.exe"));
        QCOMPARE(read.arguments, QString());
        QCOMPARE(read.workingDir, nativeDir);
        QCOMPARE(read.icon, nativeDir + QStringLiteral("nimbrak.ico"));
        QCOMPARE(read.iconIndex, 0);
    };
    checkLink();
    if (QTest::currentTestFailed())
        return;
    const QByteArray written = TempProgramDir::readFile(link);
    QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message), QStringList{kDone});

    // A second click replaces whatever is there, longer or not, and leaves nothing beside it.
    writeFile(link, QByteArray(written.size() * 3, 'x'));
    h.widget<QPushButton>("BitBtn1")->click();
    checkLink();
    if (QTest::currentTestFailed())
        return;
    // The link holds the target's times, which reading the target may move: the size
    // shows that nothing of the longer file before it is left at its end.
    QCOMPARE(TempProgramDir::readFile(link).size(), written.size());
    QStringList after = before;
    if (!after.contains(QStringLiteral("Nimbrak.lnk")))
        after << QStringLiteral("Nimbrak.lnk");
    // Comparing lists depends on order, so the appended name has to move to its sorted place.
    after.sort();
    QCOMPARE(entriesOf(windowsDesktop()), after);
    QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message), QStringList({kDone, kDone}));
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
#else
    h.widget<QPushButton>("BitBtn1")->click();

    const QString entry = desktop() + QStringLiteral("/Nimbrak.desktop");
    const QString program = programDir + QStringLiteral("nimbrak");
    // Only Exec is quoted, as it is a command line; Path and Icon take the folder as it is. A
    // folder ending in "mój program/wersja 1/" gives Exec="…/mój program/wersja 1/nimbrak" with
    // the quotes. The test looks at the whole path, so a blank in the fixture's root counts too.
    const QString exec =
        programDir.contains(QLatin1Char(' ')) ? QLatin1Char('"') + program + QLatin1Char('"') : program;
    // The two-argument arg() fills the places in one pass: both %2 get the folder, and a percent
    // sign inside a path is not taken for another place.
    const QByteArray expected = QStringLiteral("[Desktop Entry]\n"
                                               "Type=Application\n"
                                               "Name=Nimbrak\n"
                                               "Exec=%1\n"
                                               "Path=%2\n"
                                               "Icon=%2nimbrak.ico\n")
                                    .arg(exec, programDir)
                                    .toUtf8();
    QCOMPARE(TempProgramDir::readFile(entry), expected);
    const QString complaints = validatorComplaints(entry);
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    QVERIFY(QFileInfo(entry).permissions().testFlag(QFileDevice::ExeOwner));
    QVERIFY(QFileInfo(entry).permissions().testFlag(QFileDevice::ExeOther));
    QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message), QStringList{kDone});

    // A second click replaces whatever is there, and leaves nothing beside it.
    writeFile(entry, "[Desktop Entry]\nType=Link\nName=stary skrót, dłuższy niż nowy\n"
                     "URL=http://example.invalid/\n"
                     "Comment=jeszcze dłuższy tekst, żeby stara treść nie mogła się schować\n");
    h.widget<QPushButton>("BitBtn1")->click();
    QCOMPARE(TempProgramDir::readFile(entry), expected);
    QCOMPARE(entriesOf(desktop()), QStringList{QStringLiteral("Nimbrak.desktop")});
    QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message), QStringList({kDone, kDone}));
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
#endif
}

void TestShortcut::shortcutFailures_data()
{
    QTest::addColumn<QString>("failure");
    // An errno value; the test looks for its strerror text in the error box.
    QTest::addColumn<int>("error");
    QTest::newRow("desktop folder cannot be written") << QStringLiteral("read-only") << EACCES;
    QTest::newRow("no desktop folder, menu folder cannot be written") << QStringLiteral("menu read-only")
                                                                      << EACCES;
}

void TestShortcut::shortcutFailures()
{
    QFETCH(QString, failure);
    QFETCH(int, error);
#ifdef Q_OS_WIN
    // QSKIP returns from the test, so the second skip is reached only by the other row.
    if (failure == QLatin1String("read-only"))
        QSKIP("Windows ignores a folder's read-only mark: the desktop folder still takes the link");
    QSKIP("Windows has no menu folder the link falls back to: the shell always names a desktop folder");
#endif
    FormHarness h;
    nimbrak::test::startUtilities(h);
    // Held in an optional so that it covers just the click: emplaced once the folders are
    // prepared, reset before the results are read.
    std::optional<nimbrak::test::PermissionBitsApply> permissions;
    const bool menu = failure == QLatin1String("menu read-only");
    // The local flag hides the method of the same name, hence this->.
    const QString folder = menu ? this->menu() : desktop();
    if (menu) {
        // With the desktop folder gone the program has to turn to the menu folder, which must
        // exist before its write right can be taken away.
        QVERIFY(QDir(desktop()).removeRecursively());
        QVERIFY(QDir().mkpath(folder));
    }
    // Read and execute stay, so the folder can still be entered and listed, but no file can be
    // created in it.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    permissions.emplace();

    h.widget<QPushButton>("BitBtn1")->click();
    permissions.reset();

    const QStringList errors = h.dialogs.texts(ScriptedDialogs::Error);
    // Counts boxes of every kind, so together with the next line it shows that the one box was the
    // error.
    QCOMPARE(h.dialogs.shown().size(), 1); // no success box
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.at(0).contains(QString::fromLocal8Bit(std::strerror(error))), qPrintable(errors.at(0)));
    QVERIFY2(errors.at(0).contains(folder), qPrintable(errors.at(0)));
    QVERIFY(entriesOf(folder).isEmpty());
    // Gives the write right back so that the temporary home can be deleted.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (menu)
        QVERIFY(!QFileInfo::exists(desktop())); // never made for the user
}

// Without a desktop folder the entry goes into the user's menu, and the box says where.
void TestShortcut::menuEntryWithoutDesktop()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no menu folder the link falls back to: the shell always names a desktop folder");
#endif
    FormHarness h;
    nimbrak::test::startUtilities(h);
    // Removed after the form has started, so the program has to notice the missing folder at the
    // click.
    QVERIFY(QDir(desktop()).removeRecursively());

    h.widget<QPushButton>("BitBtn1")->click();

    // init() does not make the menu folder, so the click is expected to work without the test
    // preparing it.
    const QString entry = menu() + QStringLiteral("/Nimbrak.desktop");
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
    QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message),
             QStringList{QStringLiteral("Nie ma folderu pulpitu: skrót dodano do menu programów:\r") + entry});
    // Exec is expected without quotes here, which holds as long as the fixture's own program
    // folder has no blank in its path.
    const QString program = h.dir.programDir() + QStringLiteral("nimbrak");
    QCOMPARE(TempProgramDir::readFile(entry), QStringLiteral("[Desktop Entry]\n"
                                                             "Type=Application\n"
                                                             "Name=Nimbrak\n"
                                                             "Exec=%1\n"
                                                             "Path=%2\n"
                                                             "Icon=%2nimbrak.ico\n")
                                                  .arg(program, h.dir.programDir())
                                                  .toUtf8());
    const QString complaints = validatorComplaints(entry);
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    QVERIFY(!QFileInfo::exists(desktop())); // never made for the user
}

void TestShortcut::informationBox_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("email");
    QTest::newRow("set in the installation")
        << QStringLiteral("+48 600 700 800") << QStringLiteral("autor@example.pl");
    // The box still shows both labels, with nothing after the colon and its two blanks.
    QTest::newRow("not set") << QString() << QString();
}

void TestShortcut::informationBox()
{
    QFETCH(QString, phone);
    QFETCH(QString, email);
    FormHarness h;
    // Set before the form is started, so that it sees these values from the beginning.
    h.settings.infoPhone = phone;
    h.settings.infoEmail = email;
    nimbrak::test::startUtilities(h);

    h.widget<QPushButton>("Button10")->click();

    const auto shown = h.dialogs.shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).kind, ScriptedDialogs::Help);
    QCOMPARE(shown.at(0).caption, QStringLiteral("Informacja o programie"));
    QCOMPARE(shown.at(0).text, QStringLiteral("autor programu  :  Zbrowik\r\n"
                                              "telefon                  :  %1\r\n"
                                              "adres poczty        :  %2")
                                   .arg(phone, email));
}

// The class with Q_OBJECT is declared in this .cpp, so its moc output has to be included here,
// after the class.
QTEST_MAIN(TestShortcut)
#include "tst_shortcut.moc"
