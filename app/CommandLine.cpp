#include "CommandLine.h"

#include "Error.h"
#include "InstallSettings.h"
#include "LocalEmulator.h"
#include "StorageAccount.h"
#include "StorageSetup.h"
#include "azure1.h"

#include <QDir>

#include <memory>

namespace nimbrak::commandline {

namespace {

using nimbrak::cloud::StorageAccount;
using nimbrak::config::InstallSettings;
using nimbrak::setup::LocalEmulator;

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
        bool started = false;
        const auto emulator = startEmulator(s, programDir, err, &started);
        if (!started)
            return 1;
        const nimbrak::setup::Report report = nimbrak::setup::PrepareStorage(*account, s.storageContainer, table);
        print(report.ok ? out : err, report.lines);
        if (!report.ok)
            return 1;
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
        "\n"
        "Ustawienia: plik nimbrak-settings.ini w folderze programu; każdą wartość zastępuje zmienna\n"
        "NIMBRAK_<SEKCJA>_<KLUCZ>, np. NIMBRAK_STORAGE_CONNECTIONSTRING.\n");
}

std::optional<int> Run(const QStringList &args, const QString &programDir, QTextStream &out, QTextStream &err)
{
    if (args.size() < 2)
        return std::nullopt;
    const QString option = args.at(1);
    const auto noMore = [&](int count) {
        if (args.size() == count)
            return true;
        err << QStringLiteral("Nadmiarowe argumenty po %1. Zobacz: nimbrak --help").arg(option) << Qt::endl;
        return false;
    };
    if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
        out << HelpText();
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
    return std::nullopt;
}

} // namespace nimbrak::commandline
