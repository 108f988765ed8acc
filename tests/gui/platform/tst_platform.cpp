// The platform's Qt implementations: the real dialogs as a person sees them
// (Polish buttons, icons, masked input), and programs started detached.
#include "Dialogs.h"
#include "Fixtures.h"
#include "QtDialogs.h"
#include "QtSound.h"
#include "SystemDesktop.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#ifndef Q_OS_WIN // the Windows build plays its cue without Qt's multimedia module
#include <QAudioDevice>
#include <QMediaDevices>
#endif
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#ifdef Q_OS_WIN
#include <QSettings>
#endif
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QtTest/QTest>

#include <functional>
#include <optional>

using nimbrak::platform::QtDialogs;

namespace {

// Runs `answer` on the next modal dialog, from inside its event loop.
void onNextModal(std::function<void(QWidget *)> answer)
{
    // The dialog calls in these tests block until the dialog closes, so the answer has to be
    // arranged before the call. The timer keeps firing in the dialog's own event loop and looks
    // for a modal widget every 20 ms. It has no parent and deletes itself once it has found one,
    // so one call answers one dialog.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // Stopped before the answer runs, so that no later tick answers the same dialog again.
            // deleteLater() is needed because the timer is the sender of the signal being handled,
            // and deleting it here would destroy the running lambda.
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
}

// What a box showed, copied while it was open, because the box can no longer be asked once the
// dialog call has returned. If no message box came, the buttons stay empty and the format stays
// AutoText, so the comparisons in messageBoxes() fail.
struct BoxSeen {
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    QString labelText; // what the box's label was given to show
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Records what the message box shows, then presses the button with `press` on it.
void answerBox(BoxSeen *seen, const QString &press)
{
    // Only the pointer is copied, so the caller's BoxSeen must live until the dialog call returns.
    onNextModal([seen, press](QWidget *w) {
        // Any other modal widget is closed so that the blocked call can return; its class name
        // goes into the title, where the failed comparison then shows it.
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box) {
            seen->title = QStringLiteral("<not a message box: %1>").arg(w->metaObject()->className());
            w->close();
            return;
        }
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->format = box->textFormat();
        // Qt gives the text label inside a QMessageBox this object name. The box's text() returns
        // what was set whatever the format, so the label is asked as well: unless it is in plain
        // text mode, a marker is recorded that matches no expected text.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            seen->labelText = label->textFormat() == Qt::PlainText ? label->text() : QStringLiteral("<rendered>");
        seen->icon = box->icon();
        // The ampersand that marks a keyboard shortcut is dropped, so a button labelled "&Tak" is
        // recorded as "Tak".
        for (QAbstractButton *b : box->buttons())
            seen->buttons << b->text().remove(QLatin1Char('&'));
        // The order of the buttons depends on the platform's layout; sorted, the list can be
        // compared with one fixed expectation.
        seen->buttons.sort();
        // The click ends the box's event loop, so it comes after all the recording. The text in
        // press must equal a button's text without its ampersand, or the box stays open and the
        // call under test does not return.
        for (QAbstractButton *b : box->buttons())
            if (b->text().remove(QLatin1Char('&')) == press)
                b->click();
    });
}

#ifndef Q_OS_WIN
// Files that record how they were started; tests run them as if they were
// the desktop's opener or any program.
QString recorderScript(const QString &dir, const QString &name)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The record holds the working folder on its first line, then one line for each argument, and
    // "done" once the recorder ends. It is written under a temporary name and renamed when whole,
    // because waitForRecord() reads the file as soon as it exists.
    f.write("#!/bin/sh\n"
            "out=\"$NIMBRAK_RECORD_FILE\"\n"
            "pwd > \"$out.tmp\"\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
            "mv \"$out.tmp\" \"$out\"\n"
            // Runs on until the test lets it end (a minute at most), as an
            // opened application would: no machine is slow enough to end it early.
            "i=0\n"
            "while [ ! -e \"$out.release\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
            "echo done >> \"$out\"\n");
    // Closing writes out the buffered text before the script is started; Linux also refuses to
    // execute a file that is still open for writing.
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return path;
}
#endif

// Lets a recorder started with this record file end.
void releaseRecorder(const QString &file)
{
    // Opening the file for writing creates it, and its existence is the whole signal. The recorder
    // looks for it every 0.1 s, then adds "done" and ends.
    QFile f(file + QStringLiteral(".release"));
    f.open(QIODevice::WriteOnly);
}

#ifndef Q_OS_WIN
// A program that records its environment, one VAR=value a line.
QString environmentScript(const QString &dir, const QString &name)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // Unlike recorderScript(), this one ends at once, needs no release and writes no "done". The
    // rename again keeps a half-written record from being read.
    f.write("#!/bin/sh\n"
            "out=\"$NIMBRAK_RECORD_FILE\"\n"
            "env > \"$out.tmp\"\n"
            "mv \"$out.tmp\" \"$out\"\n");
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return path;
}
#endif

#ifdef Q_OS_WIN
// No shell runs a script there: this test program records instead when started
// with NIMBRAK_RECORDER set ("arguments" or "environment"), as the scripts above do.
int recordStart(int argc, char *argv[])
{
    // On Windows, Qt takes the arguments from the process's Unicode command line, so Polish
    // letters arrive whole whatever the code page of argv.
    QCoreApplication app(argc, argv);
    const QString out = qEnvironmentVariable("NIMBRAK_RECORD_FILE");
    const bool environment = qEnvironmentVariable("NIMBRAK_RECORDER") == QLatin1String("environment");
    QFile tmp(out + QStringLiteral(".tmp"));
    if (!tmp.open(QIODevice::WriteOnly))
        return 1;
    // Same layout as the scripts' records: the environment as NAME=value lines, or the working
    // folder followed by the arguments. mid(1) leaves out the program's own name, which "$@" does
    // not hold either.
    const QStringList lines = environment ? QProcessEnvironment::systemEnvironment().toStringList()
                                          : QStringList{QDir::currentPath()} + app.arguments().mid(1);
    for (const QString &line : lines)
        tmp.write(line.toUtf8() + '\n');
    // The record gets its final name only when it is complete. QFile::rename() does not replace an
    // existing file, so a record already there makes the recorder end with 1.
    tmp.close();
    if (!tmp.rename(out))
        return 1;
    // Only the "arguments" mode waits for the release file, at most 600 times 100 ms, which is one
    // minute. The "environment" mode goes straight on to the end.
    for (int i = 0; !environment && i < 600 && !QFileInfo::exists(out + QStringLiteral(".release")); ++i)
        QThread::msleep(100);
    // A folder a running program works in cannot be removed there: it is left
    // before the test hears that the recorder ends.
    QDir::setCurrent(QDir::rootPath());
    // Written in both modes, and only after the folder was left: the tests wait for this line
    // before their temporary folder is removed.
    QFile done(out);
    if (done.open(QIODevice::Append))
        done.write("done\n");
    return 0;
}

// The recorder as the program files of one type open in, in the user's own
// classes (no rights needed), as an installed application registers itself;
// gone again with the object. Wine's shell reads only the machine's classes, so
// they get it too where they can be written.
const QString kRecordedType = QStringLiteral(".nimbrakzapis");

class RecorderAssociation {
public:
    // The mode is "arguments" or "environment". It is put into this process's environment because
    // the started copy inherits it, and main() there records instead of running tests. Another
    // program path makes the type open in that program instead.
    RecorderAssociation(const QByteArray &mode,
                        const QString &program = QCoreApplication::applicationFilePath())
        : m_savedMode(qgetenv("NIMBRAK_RECORDER"))
    {
        qputenv("NIMBRAK_RECORDER", mode);
        for (const QString &root : kClasses) {
            // With the native format, a path that begins with HKEY_ addresses the registry itself.
            // A root that cannot be written does not stop the loop, so the other one still gets
            // its entries.
            QSettings classes(root, QSettings::NativeFormat);
            // "Default" is QSettings' name for a key's unnamed value. The file type points to the
            // program's entry, and that entry holds the command to open with.
            classes.setValue(kRecordedType + QStringLiteral("/Default"), kProgId);
            // Both places are filled in one call, which does not expand inserted text again, so
            // the second one receives a literal "%1", where the shell later puts the file. For
            // C:\t\a.exe the command becomes "C:\t\a.exe" "%1"; the quotes keep a path with blanks
            // in one argument.
            classes.setValue(
                kProgId + QStringLiteral("/shell/open/command/Default"),
                QStringLiteral("\"%1\" \"%2\"").arg(QDir::toNativeSeparators(program), QStringLiteral("%1")));
        }
    }
    ~RecorderAssociation()
    {
        for (const QString &root : kClasses) {
            QSettings classes(root, QSettings::NativeFormat);
            // Removing a key takes everything below it along, so the command under shell/open goes
            // with the second call.
            classes.remove(kRecordedType);
            classes.remove(kProgId);
        }
        // qgetenv() gives a null array for a variable that was not set, and that must be unset
        // again: main() asks only whether it is set, so even an empty value would turn a started
        // copy into a recorder.
        m_savedMode.isNull() ? qunsetenv("NIMBRAK_RECORDER") : qputenv("NIMBRAK_RECORDER", m_savedMode);
    }
    // The destructor takes back the registry entries and the variable, so a copy would undo them
    // while the original is still in use.
    RecorderAssociation(const RecorderAssociation &) = delete;
    RecorderAssociation &operator=(const RecorderAssociation &) = delete;

private:
    const QStringList kClasses = {QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes"),
                                  QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Classes")};
    const QString kProgId = QStringLiteral("Nimbrak.TestRecorder");
    QByteArray m_savedMode;
};
#endif

// Returns the record's lines as they are now, or an empty list when no file came within 3000 waits
// of 20 ms. Once the file exists it answers at once, so it can be called again and again until
// "done" appears. Empty lines are skipped, so an empty argument would not show up.
QStringList waitForRecord(const QString &file)
{
    // A minute at most: a busy machine may take long to start the program.
    for (int i = 0; i < 3000 && !QFileInfo::exists(file); ++i)
        QTest::qWait(20);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs initTestCase() first and then the tests in the order of their declaration; a slot
// ending in _data fills the rows for the test of the same name.
class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void errorBoxText_data();
    void errorBoxText();
    void messageBoxes_data();
    void messageBoxes();
    void passwordBox_data();
    void passwordBox();
    void openFileDialog();
    void launcherPassesArgumentsWithoutShell();
    void fileOpenerDoesNotWait();
    void childrenGetNoSecrets_data();
    void childrenGetNoSecrets();
    void fileOpenerSaysWhenNothingOpens_data();
    void fileOpenerSaysWhenNothingOpens();
    void soundWithoutAudioDeviceIsSilent();

private:
    // installTranslator() does not take ownership, so the translator has to live as long as the
    // tests that show dialogs.
    QTranslator m_translator;
};

void TestPlatform::initTestCase()
{
#ifdef Q_OS_WIN
    // A person answers the system's own file dialog; the test answers Qt's, which
    // the program sets up the same way.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
#endif
    // Loads qtbase_pl from Qt's own translations folder. Without it the standard buttons keep
    // their English texts and the expected "Tak", "Nie" and "Anuluj" cannot match; a failure here
    // ends the run before the first test.
    QVERIFY2(m_translator.load(QLocale(QLocale::Polish), QStringLiteral("qtbase"), QStringLiteral("_"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath)),
             "Qt's Polish translation (qtbase_pl.qm) is missing: install qt6-translations-l10n");
    QApplication::installTranslator(&m_translator);
}

// The rows hold the rule that a full stop is added only when the last character's code is above
// that of "." (0x2E). A slash is 0x2F and gets one; a hyphen (0x2D), a closing parenthesis (0x29),
// an exclamation mark (0x21) and a blank (0x20) do not, and empty text stays empty.
void TestPlatform::errorBoxText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << QStringLiteral("database is locked") << QStringLiteral("database is locked.");
    QTest::newRow("Polish letter") << QStringLiteral("Błąd zapisu: ś") << QStringLiteral("Błąd zapisu: ś.");
    QTest::newRow("digit") << QStringLiteral("kod 5") << QStringLiteral("kod 5.");
    QTest::newRow("slash, just above '.'") << QStringLiteral("/tmp/") << QStringLiteral("/tmp/.");
    QTest::newRow("full stop") << QStringLiteral("Koniec.") << QStringLiteral("Koniec.");
    QTest::newRow("hyphen, just below '.'") << QStringLiteral("a -") << QStringLiteral("a -");
    QTest::newRow("trailing blank") << QStringLiteral("tekst ") << QStringLiteral("tekst ");
    QTest::newRow("exclamation mark") << QStringLiteral("Uwaga!") << QStringLiteral("Uwaga!");
    QTest::newRow("closing parenthesis") << QStringLiteral("(x)") << QStringLiteral("(x)");
    QTest::newRow("empty") << QString() << QString();
}

void TestPlatform::errorBoxText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(nimbrak::platform::errorBoxText(text), shown);
}

// The title is handed only to help(); for the other kinds it is what the box must show by itself.
// The result has a meaning only for confirm(), so the other rows expect the false that the test
// starts with.
void TestPlatform::messageBoxes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("press");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<bool>("result");

    // In sorted order, as answerBox() records the buttons.
    const QStringList yesNo = {QStringLiteral("Nie"), QStringLiteral("Tak")};
    QTest::newRow("confirm, Yes") << "confirm" << "Tak" << "Nimbrak" << "Czy napewno ?" << int(QMessageBox::Question)
                                  << yesNo << true;
    QTest::newRow("confirm, No") << "confirm" << "Nie" << "Nimbrak" << "Czy napewno ?" << int(QMessageBox::Question)
                                 << yesNo << false;
    QTest::newRow("message") << "message" << "OK" << "Nimbrak" << "Hasło zapisane." << int(QMessageBox::NoIcon)
                             << QStringList{QStringLiteral("OK")} << false;
    // The empty line and the blank at the end are deliberate parts of the row: the box must show
    // the text without trimming or joining it.
    QTest::newRow("help") << "help" << "OK" << "Ekran pomocy" << "Pierwsza linia\n\nDruga "
                          << int(QMessageBox::Information) << QStringList{QStringLiteral("OK")} << false;
    QTest::newRow("error") << "error" << "OK" << "Nimbrak" << "database is locked" << int(QMessageBox::Critical)
                           << QStringList{QStringLiteral("OK")} << false;

    // Texts from outside (paths, names, a service's message) are shown as written, never as markup.
    const QString markup = QStringLiteral("Nie znaleziono pliku: /dane/<b>raport</b> & <a href=\"x\">link</a>.txt");
    QTest::newRow("confirm with markup") << "confirm" << "Tak" << "Nimbrak" << markup << int(QMessageBox::Question)
                                         << yesNo << true;
    QTest::newRow("message with markup") << "message" << "OK" << "Nimbrak" << markup << int(QMessageBox::NoIcon)
                                         << QStringList{QStringLiteral("OK")} << false;
    QTest::newRow("help with markup") << "help" << "OK" << "Ekran <i>pomocy</i>" << markup
                                      << int(QMessageBox::Information) << QStringList{QStringLiteral("OK")} << false;
    // The text ends with a letter, so the box must add a full stop after "Forbidden", while the
    // tags and the entity before it stay as written.
    QTest::newRow("error with markup") << "error" << "OK" << "Nimbrak" << "<html><body>403 &amp; Forbidden"
                                       << int(QMessageBox::Critical) << QStringList{QStringLiteral("OK")} << false;
}

void TestPlatform::messageBoxes()
{
    QFETCH(QString, kind);
    QFETCH(QString, press);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(QStringList, buttons);
    QFETCH(bool, result);

    QtDialogs dialogs;
    BoxSeen seen;
    // Must come before the dialog call, which returns only after the button was pressed.
    answerBox(&seen, press);
    bool answer = false;
    if (kind == QLatin1String("confirm"))
        answer = dialogs.confirm(text);
    else if (kind == QLatin1String("message"))
        dialogs.message(text);
    else if (kind == QLatin1String("help"))
        dialogs.help(title, text);
    else
        dialogs.error(text);

    // Only the error box changes its text, so the row's text goes through the same function that
    // errorBoxText() checks on its own.
    const QString shownText = kind == QLatin1String("error") ? nimbrak::platform::errorBoxText(text) : text;
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.text, shownText);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.labelText, shownText);
    QCOMPARE(int(seen.icon), icon);
    QCOMPARE(seen.buttons, buttons);
    QCOMPARE(answer, result);
}

// Text typed before Cancel is dropped. OK on an empty field and Cancel give the same result, so a
// caller cannot tell them apart.
void TestPlatform::passwordBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("result");
    QTest::newRow("OK") << QStringLiteral("tajne hasło") << true << QStringLiteral("tajne hasło");
    QTest::newRow("OK with nothing typed") << QString() << true << QString();
    QTest::newRow("Cancel gives empty text") << QStringLiteral("wpisane") << false << QString();
}

void TestPlatform::passwordBox()
{
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(QString, result);

    QtDialogs dialogs;
    QString title, label;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    int maskChar = 0;
    QStringList buttons;
    // The locals can be captured by reference because password() does not return before the dialog
    // is closed.
    onNextModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QInputDialog *>(w);
        if (!dialog) {
            w->close();
            return;
        }
        title = dialog->windowTitle();
        label = dialog->labelText();
        auto *edit = dialog->findChild<QLineEdit *>();
        echo = edit->echoMode();
        // The style decides which character hides the input, so the field's own style is asked,
        // with the field as the widget it would draw.
        maskChar = edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit);
        for (QAbstractButton *b : dialog->findChild<QDialogButtonBox *>()->buttons())
            buttons << b->text().remove(QLatin1Char('&'));
        buttons.sort();
        edit->setText(typed);
        if (ok)
            dialog->accept();
        else
            dialog->reject();
    });
    const QString answer = dialogs.password(QStringLiteral("Logowanie"), QStringLiteral("Podaj hasło:"));

    QCOMPARE(title, QStringLiteral("Logowanie"));
    QCOMPARE(label, QStringLiteral("Podaj hasło:"));
    QCOMPARE(echo, QLineEdit::Password);
    QCOMPARE(maskChar, int('*'));
    QCOMPARE(buttons, QStringList({QStringLiteral("Anuluj"), QStringLiteral("OK")}));
    QCOMPARE(answer, result);
}

void TestPlatform::openFileDialog()
{
    nimbrak::test::TempProgramDir dir;
    // The file has to exist: a dialog in ExistingFile mode does not accept a missing name and
    // would stay open.
    dir.writeFile(dir.path(QStringLiteral("wybrany.txt")), "x");
    QtDialogs dialogs;

    // The dialog opens with the file already chosen, so accepting it without typing must return
    // that path; rejecting it must return empty text although a file was chosen.
    for (const bool accept : {true, false}) {
        QString title, directory;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QStringList filters;
        onNextModal([&, accept](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog) {
                w->close();
                return;
            }
            title = dialog->windowTitle();
            directory = dialog->directory().absolutePath();
            mode = dialog->fileMode();
            filters = dialog->nameFilters();
            // QFileDialog::accept() is protected; its "Open" button leads to it.
            if (accept)
                QMetaObject::invokeMethod(dialog, "accept");
            else
                dialog->reject();
        });
        const QString chosen = dialogs.openFile(QStringLiteral("Wybierz plik"), QStringLiteral("Wszystkie pliki (*)"),
                                                dir.programDir(), dir.path(QStringLiteral("wybrany.txt")));
        QCOMPARE(title, QStringLiteral("Wybierz plik"));
        // absolutePath() has no slash at its end, while programDir() has one.
        QCOMPARE(directory + QLatin1Char('/'), dir.programDir());
        QCOMPARE(mode, QFileDialog::ExistingFile);
        QCOMPARE(filters, QStringList{QStringLiteral("Wszystkie pliki (*)")});
        QCOMPARE(chosen, accept ? dir.path(QStringLiteral("wybrany.txt")) : QString());
    }
}

void TestPlatform::launcherPassesArgumentsWithoutShell()
{
    nimbrak::test::TempProgramDir dir;
#ifdef Q_OS_WIN
    const RecorderAssociation recorder("arguments");
    const QString program = QCoreApplication::applicationFilePath();
#else
    const QString program = recorderScript(dir.root(), QStringLiteral("recorder"));
#endif
    const QString record = dir.root() + QStringLiteral("/record.txt");
    qputenv("NIMBRAK_RECORD_FILE", record.toLocal8Bit());
    const QString marker = dir.root() + QStringLiteral("/pwned");
    // A shell on the way would split the first argument at its blank and run touch for the next
    // two, which would create the marker file. The last one carries quotes and Polish letters. All
    // four must arrive as single, unchanged arguments.
    const QStringList args = {QStringLiteral("a b"), QStringLiteral("$(touch %1)").arg(marker),
                              QStringLiteral("x; touch %1").arg(marker), QStringLiteral("zażółć \"q\"")};

    nimbrak::platform::DetachedProcessLauncher launcher;
    QVERIFY(launcher.startDetached(program, args, dir.programDir()));
    const QStringList lines = waitForRecord(record);
    // Released before the comparisons: a failing one returns from the test at once, and the
    // recorder would run on until its minute is over.
    releaseRecorder(record);
#ifdef Q_OS_WIN
    // The recorder leaves its working folder before it says it ends.
    QTRY_VERIFY_WITH_TIMEOUT(waitForRecord(record).contains(QStringLiteral("done")), 30000);
#endif
    // The recorder's first line is its working folder, reported without the closing slash that
    // chopped(1) takes off here.
    QCOMPARE(lines, QStringList{dir.programDir().chopped(1)} + args);
    QVERIFY(!QFileInfo::exists(marker));
    QVERIFY(!launcher.startDetached(dir.root() + QStringLiteral("/no-such-program"), {}));
}

void TestPlatform::fileOpenerDoesNotWait()
{
    nimbrak::test::TempProgramDir dir;
    const QByteArray oldPath = qgetenv("PATH");
#ifdef Q_OS_WIN
    // The recorder is what files of the type open in: it records the file and
    // then keeps running as an opened application would.
    const RecorderAssociation recorder("arguments");
    const QString name = QStringLiteral("plik z odstępem") + kRecordedType;
    const QString expectedPath = QDir::toNativeSeparators(dir.workPath(name));
#else
    const QString name = QStringLiteral("plik z odstępem.pdf");
    const QString expectedPath = dir.workPath(name);
    // Our own xdg-open first on PATH: it records the file and then keeps running
    // as an opened application would.
    QDir().mkpath(dir.root() + QStringLiteral("/bin"));
    recorderScript(dir.root() + QStringLiteral("/bin"), QStringLiteral("xdg-open"));
    qputenv("PATH", (dir.root() + QStringLiteral("/bin:")).toLocal8Bit() + oldPath);
#endif
    const QString record = dir.root() + QStringLiteral("/opened.txt");
    qputenv("NIMBRAK_RECORD_FILE", record.toLocal8Bit());

    dir.writeFile(dir.workPath(name), "x");
    nimbrak::platform::SystemFileOpener opener;
    // The opener gets the bare name, yet the recorder must receive the full path under the work
    // folder.
    const bool started = opener.open(name);
    // No record yet, or a record without "done", means the opened program has not ended. An opener
    // that waited for it would return only when the recorder gave up after a minute, with "done"
    // already written.
    const bool stillRunning = !QFileInfo::exists(record) || !waitForRecord(record).contains(QStringLiteral("done"));
    // Put back before the checks, since a failing one leaves the test at once.
    qputenv("PATH", oldPath);

    QVERIFY(started);
    QVERIFY(stillRunning);
    const QStringList lines = waitForRecord(record);
    releaseRecorder(record);
    QCOMPARE(lines.value(1), expectedPath);
    QVERIFY(!lines.contains(QStringLiteral("done")));
#ifdef Q_OS_WIN
    QTRY_VERIFY_WITH_TIMEOUT(waitForRecord(record).contains(QStringLiteral("done")), 30000);
#endif
}

void TestPlatform::childrenGetNoSecrets_data()
{
    // Selects the class under test: false starts the program through DetachedProcessLauncher, true
    // opens a file through SystemFileOpener. Both have to keep the secrets back.
    QTest::addColumn<bool>("opener");
    QTest::newRow("a program started (7-Zip)") << false;
    QTest::newRow("the desktop's file opener") << true;
}

void TestPlatform::childrenGetNoSecrets()
{
    QFETCH(bool, opener);
    nimbrak::test::TempProgramDir dir;
    QDir().mkpath(dir.root() + QStringLiteral("/bin"));
#ifdef Q_OS_WIN
    const RecorderAssociation recorder("environment");
    const QString program = QCoreApplication::applicationFilePath();
    const QString fileName = QStringLiteral("plik") + kRecordedType;
    const char pathSeparator = ';';
    // Every Windows program needs it; an emptied environment would lose it first.
    const char *const everywhere = "SystemRoot";
#else
    // One script serves both rows: the launcher is given its path, and the opener finds it on PATH
    // by its name.
    const QString program = environmentScript(dir.root() + QStringLiteral("/bin"), QStringLiteral("xdg-open"));
    const QString fileName = QStringLiteral("plik.pdf");
    const char pathSeparator = ':';
    const char *const everywhere = "HOME";
#endif
    const QString record = dir.root() + QStringLiteral("/environment.txt");

    // Every way the program takes a secret from its environment, and ordinary variables.
    const QList<QPair<QByteArray, QByteArray>> secrets = {
        {"NIMBRAK_STORAGE_CONNECTIONSTRING", "DefaultEndpointsProtocol=http;AccountName=a;AccountKey=c2VjcmV0"},
        {"AZURE_STORAGE_CONNECTION_STRING", "DefaultEndpointsProtocol=http;AccountName=b;AccountKey=c2VjcmV0"},
        {"NIMBRAK_MAIL_PASSWORD", "haslo-poczty"},
        {"NIMBRAK_ADMIN_PASSWORDHASH", "0123456789abcdef"},
        {"NIMBRAK_SECURITY_TABLENAMEKEY", "KluczTablicy1"},
    };
    // These must reach the child unchanged. NIMBRAK_STORAGE_CONTAINER begins like the secret
    // names, so dropping everything with that prefix would fail here; without NIMBRAK_RECORD_FILE
    // the recorder would not know where to write.
    const QList<QPair<QByteArray, QByteArray>> ordinary = {
        {"NIMBRAK_STORAGE_CONTAINER", "kontener"},
        {"NIMBRAK_RECORD_FILE", record.toLocal8Bit()},
        {"PATH",
         (dir.root() + QStringLiteral("/bin") + QLatin1Char(pathSeparator)).toLocal8Bit() + qgetenv("PATH")},
    };
    QList<QPair<QByteArray, QByteArray>> saved;
    for (const auto &[name, value] : secrets + ordinary) {
        saved.append({name, qgetenv(name.constData())});
        qputenv(name.constData(), value);
    }
    // Runs on every way out, also when a check fails and returns early. A null value means the
    // variable was not set before and is removed again.
    const auto restore = qScopeGuard([&saved] {
        for (const auto &[name, value] : saved)
            value.isNull() ? qunsetenv(name.constData()) : qputenv(name.constData(), value);
    });
    QVERIFY2(qEnvironmentVariableIsSet(everywhere),
             qPrintable(QStringLiteral("%1 must be set for this test").arg(QLatin1String(everywhere))));

    dir.writeFile(dir.workPath(fileName), "x");
    if (opener) {
        nimbrak::platform::SystemFileOpener fileOpener;
        QVERIFY(fileOpener.open(fileName));
    } else {
        nimbrak::platform::DetachedProcessLauncher launcher;
        QVERIFY(launcher.startDetached(program, {QStringLiteral("a")}, dir.programDir()));
    }
    const QStringList lines = waitForRecord(record);
    QVERIFY2(!lines.isEmpty(), "the started program recorded no environment");

    QStringList names;
    // Cut at the first equals sign, because values may hold more of them: "A=b=c" gives "A".
    for (const QString &line : lines)
        names << line.section(QLatin1Char('='), 0, 0);
    // The name must be gone, and the value must not stand in any line either, so a secret passed
    // on under another name is found too.
    for (const auto &[name, value] : secrets) {
        QVERIFY2(!names.contains(QString::fromLatin1(name)), name.constData());
        for (const QString &line : lines)
            QVERIFY2(!line.contains(QString::fromLatin1(value)), name.constData());
    }
    for (const auto &[name, value] : ordinary)
        QVERIFY2(lines.contains(QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLocal8Bit(value)),
                 name.constData());
    // A variable the test did not set itself must come through as well, which shows that single
    // entries were taken out and the rest was kept. Case is ignored because Windows does so in
    // variable names.
    QVERIFY2(names.contains(QLatin1String(everywhere), Qt::CaseInsensitive), everywhere);
#ifdef Q_OS_WIN
    QTRY_VERIFY_WITH_TIMEOUT(waitForRecord(record).contains(QStringLiteral("done")), 30000);
#endif
}

void TestPlatform::fileOpenerSaysWhenNothingOpens_data()
{
    // Elsewhere this is the code our xdg-open ends with; on Windows it only selects the case, 3
    // for a type with no registration and 4 for a registered program that does not exist.
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no application for the type") << 3;
    QTest::newRow("the application failed") << 4;
}

void TestPlatform::fileOpenerSaysWhenNothingOpens()
{
    QFETCH(int, exitCode);
    nimbrak::test::TempProgramDir dir;
#ifdef Q_OS_WIN
    // No application registered for the type, or one that cannot be started.
    std::optional<RecorderAssociation> missing;
    // emplace() builds the association in place, as it cannot be copied; the optional keeps it
    // registered until the test ends.
    if (exitCode != 3)
        missing.emplace("arguments", dir.root() + QStringLiteral("/brak.exe"));
    const QString name = QStringLiteral("dane") + kRecordedType;
    const QByteArray oldPath = qgetenv("PATH");
#else
    const QString name = QStringLiteral("dane.xyz");
    // Our own xdg-open first on PATH, ending as xdg-open does when nothing takes the file.
    const QString bin = dir.root() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    // The script ends at once with the row's code, for example "exit 3", and open() must report
    // that as a failure. fileOpenerDoesNotWait() sets the other bound: a program that keeps
    // running counts as started.
    dir.writeFile(bin + QStringLiteral("/xdg-open"), "#!/bin/sh\nexit " + QByteArray::number(exitCode) + "\n");
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", (bin + QLatin1Char(':')).toLocal8Bit() + oldPath);
#endif
    dir.writeFile(dir.workPath(name), "x");
    nimbrak::platform::SystemFileOpener opener;
    const bool opened = opener.open(dir.workPath(name));
    qputenv("PATH", oldPath);
    QVERIFY(!opened);
}

// A cue says nothing on the terminal, also on a machine without an audio device
// (as the test machines are).
void TestPlatform::soundWithoutAudioDeviceIsSilent()
{
#ifndef Q_OS_WIN
    // Printed before the handler below is installed, or this line itself would be counted as
    // noise.
    qInfo("audio outputs: %lld", qlonglong(QMediaDevices::audioOutputs().size()));
#endif
    // A message handler is a plain function pointer, so the lambda cannot capture anything; a
    // static list can be used without that. It outlives the call, hence the clear().
    static QStringList seen;
    seen.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { seen << text; });
    {
        // The inner block destroys the sound while the handler is still installed, so messages
        // from its end count as well. The waits run the event loop, which lets late messages
        // arrive, and the second play() covers a sound object already used.
        nimbrak::platform::QtSound sound;
        sound.play(QStringLiteral(NIMBRAK_CUE_FILE));
        QTest::qWait(500);
        sound.play(QStringLiteral(NIMBRAK_CUE_FILE));
        QTest::qWait(500);
    }
    // Put back before the comparison, which returns at once when it fails and would leave the
    // handler in place.
    qInstallMessageHandler(previous);
    QCOMPARE(seen, QStringList());
}

#ifdef Q_OS_WIN
int main(int argc, char *argv[])
{
    // Asked before any application object exists, because recordStart() makes its own. The test
    // process passes this point before RecorderAssociation sets the variable, so only the copies
    // started later become recorders.
    if (qEnvironmentVariableIsSet("NIMBRAK_RECORDER"))
        return recordStart(argc, argv);
    QApplication app(argc, argv);
    TestPlatform test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#else
QTEST_MAIN(TestPlatform)
#endif
#include "tst_platform.moc"
