// The desktop shortcut (a desktop entry in the user's desktop folder, found
// through the XDG user dirs) and the information box.
#include "UtilitiesHarness.h"

#include "PermissionBits.h"

#include <QPushButton>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <optional>

using nimbrak::test::entriesOf;
using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;
using nimbrak::test::TempProgramDir;

namespace {

// QVERIFY and QCOMPARE return from this helper only. A failed write is recorded as a test failure,
// but the calling test or init() carries on after it.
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
    QProcess validate;
    // Both output streams end up in one readAll() below, so a complaint is found whichever stream
    // the tool prints it on.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    // This is also false when the tool could not be started, so a machine without it fails the
    // test with a hint instead of passing unchecked.
    if (!validate.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not run (%1): install desktop-file-utils")
            .arg(validate.errorString());
    const QString output = QString::fromLocal8Bit(validate.readAll());
    // An empty return means the entry passed. A tool that fails without printing anything must
    // therefore still give a text, such as "exit code 1".
    if (validate.exitStatus() != QProcess::NormalExit || validate.exitCode() != 0 ||
        output.contains(QStringLiteral("error")))
        return output.isEmpty() ? QStringLiteral("exit code %1").arg(validate.exitCode()) : output;
    return QString();
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, so each row gets an empty home of its
// own. HOME and the two XDG variables are process-wide, and init() must set them before a form is
// started or a path helper is used.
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
    // Both path helpers read m_home, so they may be called only between init() and the reset at
    // the end of cleanup().
    QString desktop() const { return m_home->path() + QStringLiteral("/Pulpit"); }
    // This is the XDG default for user data. It holds only because init() unsets XDG_DATA_HOME.
    QString menu() const { return m_home->path() + QStringLiteral("/.local/share/applications"); }

    // Held in an optional so that init() can make a new directory for each row and cleanup() can
    // delete it at a known point.
    std::optional<QTemporaryDir> m_home;
    // qgetenv() gives a null array for a variable that is not set; cleanup() uses this to tell an
    // unset XDG_DATA_HOME from an empty one.
    QByteArray m_savedHome, m_savedConfig, m_savedData;
};

void TestShortcut::init()
{
    // The desktop folder is the one the XDG user dirs name, under a home of our own.
    m_home.emplace();
    m_savedHome = qgetenv("HOME");
    m_savedConfig = qgetenv("XDG_CONFIG_HOME");
    m_savedData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", m_home->path().toLocal8Bit());
    qunsetenv("XDG_DATA_HOME");
    // This must name the folder in which user-dirs.dirs is written next, or the real user's
    // desktop setting would be looked up.
    qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/.config")).toLocal8Bit());
    writeFile(m_home->path() + QStringLiteral("/.config/user-dirs.dirs"),
              "XDG_DESKTOP_DIR=\"$HOME/Pulpit\"\n");
    QVERIFY(QDir().mkpath(desktop()));
}

void TestShortcut::cleanup()
{
    qputenv("HOME", m_savedHome);
    qputenv("XDG_CONFIG_HOME", m_savedConfig);
    if (m_savedData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_savedData);
    // Write permission comes back before the directory is deleted, because a failed check in
    // shortcutFailures() returns early and leaves the folder read-only. When the desktop folder
    // was removed the call just returns false.
    QFile::setPermissions(desktop(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_home.reset();
}

void TestShortcut::shortcutOnDesktop_data()
{
    QTest::addColumn<QString>("programFolder"); // under the fixture's root; empty: its program folder
    QTest::newRow("program folder") << QString();
    // Covers quoting, UTF-8 and a nested folder in one row: the path has blanks, a Polish letter
    // and two levels.
    QTest::newRow("program folder with blanks and Polish letters") << QStringLiteral("mój program/wersja 1");
}

void TestShortcut::shortcutOnDesktop()
{
    QFETCH(QString, programFolder);
    FormHarness h;
    // The path has to end in a slash, since file names are appended to it directly, both here and
    // in the expected entry.
    const QString programDir = programFolder.isEmpty()
                                   ? h.dir.programDir()
                                   : h.dir.root() + QLatin1Char('/') + programFolder + QLatin1Char('/');
    QDir().mkpath(programDir);
    nimbrak::test::startUtilities(h, nullptr, programDir);

    h.widget<QPushButton>("BitBtn1")->click();

    const QString entry = desktop() + QStringLiteral("/Nimbrak.desktop");
    const QString program = programDir + QStringLiteral("nimbrak");
    // Only Exec is a command line, so only it is quoted when there is a blank: "<root>/mój
    // program/wersja 1/nimbrak". Path and Icon keep the bare path.
    const QString exec =
        programDir.contains(QLatin1Char(' ')) ? QLatin1Char('"') + program + QLatin1Char('"') : program;
    // The two-argument arg() fills %1 and both %2 in a single pass, so a percent sign inside a
    // path is not taken for a placeholder.
    const QByteArray expected = QStringLiteral("[Desktop Entry]\n"
                                               "Type=Application\n"
                                               "Name=Nimbrak\n"
                                               "Exec=%1\n"
                                               "Path=%2\n"
                                               "Icon=%2nimbrak.ico\n")
                                    .arg(exec, programDir)
                                    .toUtf8();
    // Compared as bytes, which also fixes UTF-8 as the encoding and a line feed as the line end.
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
    // The dialog record grows over the test: one box from the first click and one from the second.
    QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message), QStringList({kDone, kDone}));
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
}

void TestShortcut::shortcutFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("error");
    // The error number is turned into text by strerror() in the test, so the expected wording is
    // not tied to one language.
    QTest::newRow("desktop folder cannot be written") << QStringLiteral("read-only") << EACCES;
    QTest::newRow("no desktop folder, menu folder cannot be written") << QStringLiteral("menu read-only")
                                                                      << EACCES;
}

void TestShortcut::shortcutFailures()
{
    QFETCH(QString, failure);
    QFETCH(int, error);
    FormHarness h;
    // The form is started before any permission is taken away, so only the click meets the
    // read-only folder.
    nimbrak::test::startUtilities(h);
    std::optional<nimbrak::test::PermissionBitsApply> permissions;
    const bool menu = failure == QLatin1String("menu read-only");
    // The local flag hides the method of the same name, hence this->.
    const QString folder = menu ? this->menu() : desktop();
    if (menu) {
        QVERIFY(QDir(desktop()).removeRecursively());
        // The menu folder must exist already to be made read-only.
        QVERIFY(QDir().mkpath(folder));
    }
    // Read and execute let the folder be entered and listed, but no file can be made in it.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Kept alive only around the click, so that setup and the later checks run outside it. An
    // early return would end it as well.
    permissions.emplace();

    h.widget<QPushButton>("BitBtn1")->click();
    permissions.reset();

    const QStringList errors = h.dialogs.texts(ScriptedDialogs::Error);
    QCOMPARE(h.dialogs.shown().size(), 1); // no success box
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.at(0).contains(QString::fromLocal8Bit(std::strerror(error))), qPrintable(errors.at(0)));
    QVERIFY2(errors.at(0).contains(folder), qPrintable(errors.at(0)));
    QVERIFY(entriesOf(folder).isEmpty());
    // cleanup() gives write permission back only to the desktop folder, so the menu folder has to
    // be restored here.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (menu)
        QVERIFY(!QFileInfo::exists(desktop())); // never made for the user
}

// Without a desktop folder the entry goes into the user's menu, and the box says where.
void TestShortcut::menuEntryWithoutDesktop()
{
    FormHarness h;
    nimbrak::test::startUtilities(h);
    // The folder goes after the form is up, so the click has to cope with its absence.
    QVERIFY(QDir(desktop()).removeRecursively());

    h.widget<QPushButton>("BitBtn1")->click();

    const QString entry = menu() + QStringLiteral("/Nimbrak.desktop");
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
    QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message),
             QStringList{QStringLiteral("Nie ma folderu pulpitu: skrót dodano do menu programów:\r") + entry});
    // The expected Exec is unquoted, which relies on the fixture's program folder having no
    // blanks.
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
    // With both values empty the box is still expected with all three labels, and nothing after
    // the colons of the last two.
    QTest::newRow("not set") << QString() << QString();
}

void TestShortcut::informationBox()
{
    QFETCH(QString, phone);
    QFETCH(QString, email);
    FormHarness h;
    // Set before startUtilities(), so the form starts with these values.
    h.settings.infoPhone = phone;
    h.settings.infoEmail = email;
    nimbrak::test::startUtilities(h);

    h.widget<QPushButton>("Button10")->click();

    const auto shown = h.dialogs.shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).kind, ScriptedDialogs::Help);
    QCOMPARE(shown.at(0).caption, QStringLiteral("Informacja o programie"));
    // The runs of blanks and the line ends are part of the expected text. In the first row the
    // second line ends in "+48 600 700 800".
    QCOMPARE(shown.at(0).text, QStringLiteral("autor programu  :  Zbrowik\r\n"
                                              "telefon                  :  %1\r\n"
                                              "adres poczty        :  %2")
                                   .arg(phone, email));
}

QTEST_MAIN(TestShortcut)
#include "tst_shortcut.moc"
