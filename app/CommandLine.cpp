/*
 * Runs the program's console options and turns each outcome into an exit code: 0 for success, 1
 * for a failure, 2 for wrong usage. Run picks the option from the arguments and hands the larger
 * jobs to one worker each. The check and the preparation load the settings, then the account, then
 * start the local emulator if the settings describe one, and only then talk to the storage. An
 * emulator started here lives as long as the worker's local variable that holds it. Messages go to
 * the caller's two streams, while a new administrator password has a stream of its own.
 */
#include "CommandLine.h"

#include "Error.h"
#include "IniFile.h"
#include "InstallSettings.h"
#include "LocalEmulator.h"
#include "StorageAccount.h"
#include "StorageSetup.h"
#include "azure1.h"

#include <QDir>
#include <QFile>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nimbrak::commandline {

namespace {

using nimbrak::cloud::StorageAccount;
using nimbrak::config::InstallSettings;
using nimbrak::setup::LocalEmulator;

// Turns an exception from loading into a message in err and *ok = false. The settings returned in
// that case are default-constructed, so callers test ok before they use them.
InstallSettings loadSettings(const QString &programDir, QTextStream &err, bool *ok)
{
    try {
        *ok = true;
        return InstallSettings::load(programDir);
    } catch (const std::exception &e) {
        err << errorText(e) << Qt::endl;
        *ok = false;
        return {};
    }
}

// Gives nothing, with an explanation in err, when the settings hold no storage account. Callers
// run it inside their try block, so an exception thrown while the connection string is parsed ends
// as a message and exit code 1.
std::optional<StorageAccount> loadAccount(const InstallSettings &s, QTextStream &err)
{
    if (!s.hasStorage()) {
        err << QStringLiteral(
                   "Brak konta Azure Storage w ustawieniach: ustaw [Storage] ConnectionString w pliku "
                   "\"%1\" albo zmienną NIMBRAK_STORAGE_CONNECTIONSTRING. Lokalny katalog działa bez "
                   "niego; chmura nie.")
                   .arg(QDir::toNativeSeparators(s.settingsFile))
            << Qt::endl;
        return std::nullopt;
    }
    StorageAccount account = StorageAccount::fromConnectionString(s.storageConnectionString);
    // The CA file is a setting of its own and not part of the connection string, so it is added
    // after parsing.
    account.caFile = s.storageCaFile;
    return account;
}

void print(QTextStream &to, const QStringList &lines)
{
    for (const QString &line : lines)
        to << line << Qt::endl;
}

// The prepared local emulator is started when it does not answer; it stops
// with the returned object.
std::unique_ptr<LocalEmulator> startEmulator(const InstallSettings &s, const QString &programDir, QTextStream &err,
                                             bool *ok)
{
    *ok = true;
    // There are three outcomes: a null pointer with *ok true when the settings do not describe the
    // prepared emulator, an object with *ok true when it answers, and an object with *ok false
    // when it could not be brought up. Callers must therefore judge by ok and not by the pointer.
    const auto entry = LocalEmulator::fromSettings(s, programDir);
    if (!entry)
        return nullptr;
    auto emulator = std::make_unique<LocalEmulator>(*entry);
    QString why;
    if (!emulator->ensureRunning(&why)) {
        err << why << Qt::endl;
        *ok = false;
    }
    return emulator;
}

// Gives 0 only when the storage report is good. Unreadable settings, an absent account, a bad
// report and an exception all give 1.
int CheckSettings(const QString &programDir, QTextStream &out, QTextStream &err)
{
    bool ok = false;
    const InstallSettings s = loadSettings(programDir, err, &ok);
    if (!ok)
        return 1;
    out << QStringLiteral("Plik ustawień: %1").arg(QDir::toNativeSeparators(s.settingsFile)) << Qt::endl;
    try {
        const auto account = loadAccount(s, err);
        if (!account)
            return 1;
        out << QStringLiteral("Konto: %1").arg(account->accountName) << Qt::endl;
        bool started = false;
        // The variable looks unused but keeps the emulator alive while CheckStorage talks to it; a
        // discarded result would stop the emulator at once. A failed start does not end the check:
        // its reason is already in err, and the report follows all the same.
        const auto emulator = startEmulator(s, programDir, err, &started);
        const nimbrak::setup::Report report = nimbrak::setup::CheckStorage(*account, s.storageContainer);
        print(out, report.lines);
        if (report.ok) {
            out << QStringLiteral("Połączenie z chmurą działa.") << Qt::endl;
            return 0;
        }
        out << QStringLiteral("Połączenie z chmurą nie działa w pełni: popraw to, co wyżej zgłoszono.")
            << Qt::endl;
        return 1;
    } catch (const std::exception &e) {
        err << errorText(e) << Qt::endl;
        return 1;
    }
}

// Creates what the storage needs for one table. The name is checked before anything is read or
// started, so a wrong name costs nothing and gives 2, the code for wrong usage, while later
// failures give 1.
int PrepareStorage(const QString &programDir, const QString &table, QTextStream &out, QTextStream &err)
{
    if (!nimbrak::setup::ValidTableName(table)) {
        err << QStringLiteral("Nazwa tablicy musi mieć od 3 do 63 liter i cyfr i zaczynać się literą.")
            << Qt::endl;
        return 2;
    }
    bool ok = false;
    const InstallSettings s = loadSettings(programDir, err, &ok);
    if (!ok)
        return 1;
    try {
        const auto account = loadAccount(s, err);
        if (!account)
            return 1;
        if (s.storageContainer.isEmpty()) {
            err << QStringLiteral("Brak nazwy kontenera ([Storage] Container) w ustawieniach.") << Qt::endl;
            return 1;
        }
        // Unlike the check, this stops when the emulator did not come up, since nothing could be
        // created in it. With an account that is not the prepared emulator, started is true and
        // the pointer null, and the work goes on.
        bool started = false;
        const auto emulator = startEmulator(s, programDir, err, &started);
        if (!started)
            return 1;
        const nimbrak::setup::Report report = nimbrak::setup::PrepareStorage(*account, s.storageContainer, table);
        // The report's lines go to out on success and to err on failure, so a calling script can
        // tell them apart by stream as well as by exit code.
        print(report.ok ? out : err, report.lines);
        if (!report.ok)
            return 1;
        return 0;
    } catch (const std::exception &e) {
        err << errorText(e) << Qt::endl;
        return 1;
    }
}

// Where a new administrator password may be shown: the terminal or a pipe,
// never a file that the output was sent to.
std::unique_ptr<QTextStream> passwordStream(QFile &tty)
{
#ifdef Q_OS_UNIX
    // Standard output is used when it is a terminal or a pipe. With "nimbrak --setup-emulator >
    // log.txt" it is a regular file, so the controlling terminal is opened instead and the
    // password stays out of the file. Without such a terminal the result is null, which tells the
    // caller to make no password.
    struct stat st {};
    if (::isatty(STDOUT_FILENO) || (::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)))
        return std::make_unique<QTextStream>(stdout);
    // The returned stream writes through the caller's file object, which must therefore outlive
    // it.
    tty.setFileName(QStringLiteral("/dev/tty"));
    if (tty.open(QIODevice::WriteOnly))
        return std::make_unique<QTextStream>(&tty);
#else
    Q_UNUSED(tty);
#endif
    return nullptr;
}

// The installation's first preparation (scripts/prepare.sh): with no account in the
// settings, the local emulator (started for the time being, its ports those wanted
// when free), its container and first table; the table-name key and the
// administrator password when missing. An account of the user's own is left as it is.
int SetupEmulator(const QString &programDir, quint16 wantBlob, quint16 wantTable, QTextStream &out,
                  QTextStream &err)
{
    bool ok = false;
    const InstallSettings s = loadSettings(programDir, err, &ok);
    if (!ok)
        return 1;
    // The file is read directly besides the loaded settings, because those may carry an account
    // from the environment, and the decision here depends on what the file itself records.
    const nimbrak::config::IniFile ini(s.settingsFile);
    const QString fileCs = ini.readString(QStringLiteral("Storage"), QStringLiteral("ConnectionString"));
    std::optional<LocalEmulator::Entry> ours;
    if (!fileCs.isEmpty()) {
        // A copy of the settings with the file's own connection string lets fromSettings judge the
        // file's entry, whatever the environment has put in force.
        InstallSettings fromFile = s;
        fromFile.storageConnectionString = fileCs;
        ours = LocalEmulator::fromSettings(fromFile, programDir);
        if (!ours) {
            out << QStringLiteral("Plik ustawień %1 wskazuje konto Azure Storage: zostawiam go bez zmian.")
                       .arg(QDir::toNativeSeparators(s.settingsFile))
                << Qt::endl;
            return 0;
        }
        // The recorded ports replace the requested ones. With 10000/10002 in the file, "--ports
        // 11000 11002" still tries 10000/10002 first, so a repeated setup keeps its entry.
        wantBlob = ours->blobPort;
        wantTable = ours->tablePort;
    }

    nimbrak::setup::Choice choice;
    // A hash from either the environment or the file counts as given; then no password is made and
    // no terminal is looked for.
    const bool hashGiven = !qEnvironmentVariable("NIMBRAK_ADMIN_PASSWORDHASH").isEmpty()
                           || !ini.readString(QStringLiteral("Admin"), QStringLiteral("PasswordHash")).isEmpty();
    // Declared before the stream that may write to it: locals are destroyed in reverse order, so
    // the stream is flushed and gone before the file closes.
    QFile tty;
    const std::unique_ptr<QTextStream> shown = hashGiven ? nullptr : passwordStream(tty);
    // A password is requested only when there is somewhere to show it. Only its hash is stored, so
    // one made without being shown would be lost.
    choice.makeAdminPassword = shown != nullptr;
    // Called after the settings are written. It shows the new password or, when none was made and
    // no hash was given, explains in err how to create one.
    const auto finish = [&](const nimbrak::setup::Written &w) {
        if (!w.adminPassword.isEmpty())
            *shown << QStringLiteral("Hasło administratora (pokazane tylko teraz; zapisano wyłącznie jego skrót): %1")
                          .arg(w.adminPassword)
                   << Qt::endl;
        else if (!hashGiven)
            err << QStringLiteral("Hasło administratora nie zostało utworzone: wyjście nie trafia do terminala, a "
                                  "hasła nie zapisuję do pliku. Uruchom polecenie w terminalu albo ustaw [Admin] "
                                  "PasswordHash poleceniem nimbrak --hash-admin-password.")
                << Qt::endl;
    };

    try {
        // A foreign account in the file has already returned above, so an account in force that is
        // not ours can only come from outside the file. It is not copied into the file.
        if (s.hasStorage() && !ours) {
            // The account comes from the environment: no emulator, only the key and the password.
            choice.writeAccount = false;
            finish(nimbrak::setup::WriteSettings(programDir, choice));
            out << QStringLiteral("Konto Azure Storage podane w zmiennej środowiskowej: lokalnego emulatora nie "
                                  "uruchamiam.")
                << Qt::endl;
            return 0;
        }

        // From here on the local emulator is set up, either for the first time or again from its
        // recorded entry.
        LocalEmulator::Entry entry;
        entry.script = LocalEmulator::findScript(
            programDir, ini.readString(QStringLiteral("Storage"), QStringLiteral("Emulator")));
        entry.dataDir = LocalEmulator::defaultDataDir();
        if (entry.script.isEmpty()) {
            err << QStringLiteral("Nie znaleziono emulatora Azurite: uruchom scripts/install-deps.sh albo wskaż "
                                  "go zmienną NIMBRAK_AZURITE_JS.")
                << Qt::endl;
            return 1;
        }
        if (!ours)
            out << QStringLiteral("Brak konta Azure Storage w ustawieniach: ustawiam lokalny emulator (dane w %1).")
                       .arg(QDir::toNativeSeparators(entry.dataDir))
                << Qt::endl;
        // Our own emulator may already be running on the recorded ports. They would then look
        // occupied to choosePorts, which would move the installation to new ports, so this case is
        // recognised first and the ports are kept.
        const bool running = ours && LocalEmulator::answers(wantBlob) && LocalEmulator::answers(wantTable);
        if (running) {
            entry.blobPort = wantBlob;
            entry.tablePort = wantTable;
        } else if (!LocalEmulator::choosePorts(entry, wantBlob, wantTable)) {
            // Only a change of recorded ports is announced here; on a first setup the message
            // after the start names the ports in use.
            if (ours)
                out << QStringLiteral("Zapisane porty emulatora są zajęte: zapisuję nowe (%1/%2).")
                           .arg(entry.blobPort)
                           .arg(entry.tablePort)
                    << Qt::endl;
        }
        // Must stay in scope until the container and table are made. Its destructor stops the
        // emulator on each return below, but only if this object started it.
        LocalEmulator emulator(entry);
        QString why;
        if (!emulator.ensureRunning(&why)) {
            err << why << Qt::endl;
            return 1;
        }
        out << (emulator.startedHere() ? QStringLiteral("Uruchomiono lokalny emulator Azure Storage (Azurite) na "
                                                         "portach %1/%2.")
                                       : QStringLiteral("Lokalny emulator Azure Storage (Azurite) już działa na "
                                                        "portach %1/%2."))
                   .arg(entry.blobPort)
                   .arg(entry.tablePort)
            << Qt::endl;
        // Built from the ports finally chosen, which may differ from those wanted.
        choice.connectionString = LocalEmulator::connectionString(entry.blobPort, entry.tablePort);
        // A container name already recorded is kept; the default serves only when there is none.
        choice.container = ini.readString(QStringLiteral("Storage"), QStringLiteral("Container"));
        if (choice.container.isEmpty())
            choice.container = nimbrak::setup::defaultContainer();
        choice.emulator = true;
        choice.emulatorScript = entry.script;
        StorageAccount account = StorageAccount::fromConnectionString(choice.connectionString);
        const nimbrak::setup::Report report =
            nimbrak::setup::PrepareStorage(account, choice.container, nimbrak::setup::defaultTable());
        print(report.ok ? out : err, report.lines);
        // The settings are written only after the storage was prepared, so a failure up to here
        // leaves the settings file as it was.
        if (!report.ok)
            return 1;
        finish(nimbrak::setup::WriteSettings(programDir, choice));
        return 0;
    } catch (const std::exception &e) {
        err << errorText(e) << Qt::endl;
        return 1;
    }
}

} // namespace

QString HelpText()
{
    return QStringLiteral(
        "Użycie: nimbrak [opcja]\n"
        "Bez opcji otwiera okno programu (najpierw logowanie).\n"
        "\n"
        "  --help                  ten opis\n"
        "  --version               wersja programu\n"
        "  --check-settings        sprawdza połączenie z usługą blobów i tablic skonfigurowanego konta\n"
        "                          (lokalny emulator przygotowanej instalacji uruchamia na ten czas)\n"
        "  --hash-admin-password   tworzy skrót hasła administratora do [Admin] PasswordHash\n"
        "                          (hasło z pierwszego wiersza standardowego wejścia)\n"
        "  --prepare-storage TABLICA\n"
        "                          tworzy kontener (prywatny) i tablicę, jeśli ich nie ma;\n"
        "                          używane przez scripts/run.sh\n"
        "  --setup-emulator [--ports BLOB TABLICE]\n"
        "                          bez konta w ustawieniach: lokalny emulator Azurite (domyślnie porty\n"
        "                          10000/10002, zajęte zastępuje wolnymi), jego kontener i tablica, klucz\n"
        "                          nazwy tablicy i hasło administratora; używane przez scripts/prepare.sh\n"
        "\n"
        "Ustawienia: plik nimbrak-settings.ini w folderze programu; każdą wartość zastępuje zmienna\n"
        "NIMBRAK_<SEKCJA>_<KLUCZ>, np. NIMBRAK_STORAGE_CONNECTIONSTRING.\n");
}

// Without an option the result is empty and the caller goes on to the window. Otherwise the option
// in args[1] decides.
std::optional<int> Run(const QStringList &args, const QString &programDir, QTextStream &out, QTextStream &err)
{
    if (args.size() < 2)
        return std::nullopt;
    const QString option = args.at(1);
    // The count includes the program name and the option: "--check-settings" alone makes 2, and
    // one word more makes 3, which is reported and ends with code 2.
    const auto noMore = [&](int count) {
        if (args.size() == count)
            return true;
        err << QStringLiteral("Nadmiarowe argumenty po %1. Zobacz: nimbrak --help").arg(option) << Qt::endl;
        return false;
    };
    if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
        out << HelpText();
        // The help text is written without Qt::endl, which would flush, so it is flushed here.
        out.flush();
        return 0;
    }
    if (option == QLatin1String("--version")) {
        out << QStringLiteral("Nimbrak %1").arg(TForm2::VersionText()) << Qt::endl;
        return 0;
    }
    if (option == QLatin1String("--check-settings"))
        return noMore(2) ? CheckSettings(programDir, out, err) : 2;
    if (option == QLatin1String("--prepare-storage")) {
        if (args.size() != 3) {
            err << QStringLiteral("Użycie: nimbrak --prepare-storage TABLICA") << Qt::endl;
            return 2;
        }
        return PrepareStorage(programDir, args.at(2), out, err);
    }
    if (option == QLatin1String("--setup-emulator")) {
        quint16 blob = LocalEmulator::kBlobPort, table = LocalEmulator::kTablePort;
        // With ports there are exactly five arguments: program, option, "--ports" and two numbers.
        // Any other form than this or the bare option is answered with the usage line and 2.
        if (args.size() == 5 && args.at(2) == QLatin1String("--ports")) {
            bool okBlob = false, okTable = false;
            blob = args.at(3).toUShort(&okBlob);
            table = args.at(4).toUShort(&okTable);
            // toUShort fails on text and on values beyond 65535, such as 70000. Zero converts
            // without an error, so it is refused separately.
            if (!okBlob || !okTable || blob == 0 || table == 0) {
                err << QStringLiteral("Porty muszą być liczbami od 1 do 65535.") << Qt::endl;
                return 2;
            }
        } else if (args.size() != 2) {
            err << QStringLiteral("Użycie: nimbrak --setup-emulator [--ports BLOB TABLICE]") << Qt::endl;
            return 2;
        }
        return SetupEmulator(programDir, blob, table, out, err);
    }
    // An option not matched above, "--hash-admin-password" among them, gives an empty result and
    // is left to the caller.
    return std::nullopt;
}

} // namespace nimbrak::commandline
