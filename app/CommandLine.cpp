#include "CommandLine.h"

#include "CloudClientAzure.h"
#include "Error.h"
#include "HttpTransport.h"
#include "InstallSettings.h"
#include "SharedKeyBlob.h"
#include "StorageAccount.h"
#include "TableService.h"
#include "azure1.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace nimbrak::commandline {

namespace {

using nimbrak::cloud::HttpRequest;
using nimbrak::cloud::HttpResponse;
using nimbrak::cloud::StorageAccount;
using nimbrak::cloud::TransportError;
using nimbrak::config::InstallSettings;

constexpr int kTimeoutSeconds = 15;

// An endpoint as it may be shown: no user part, no query.
QString shownEndpoint(const QString &endpoint)
{
    return QUrl(endpoint).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// "403 Server failed to authenticate the request. [AuthorizationFailure]"
QString answerText(int status, const QByteArray &reason, const QByteArray &code)
{
    QString text = QString::number(status);
    if (!reason.isEmpty())
        text += QLatin1Char(' ') + QString::fromUtf8(reason).trimmed();
    if (!code.isEmpty())
        text += QStringLiteral(" [%1]").arg(QString::fromUtf8(code));
    return text;
}

QString advice(int status)
{
    if (status == 401 || status == 403)
        return QStringLiteral(" Sprawdź AccountName i AccountKey w [Storage] ConnectionString.");
    return QString();
}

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

// A signed GET on the blob service, with the service's error code kept.
HttpResponse blobGet(const StorageAccount &account, const QByteArray &pathAndQuery)
{
    HttpRequest request;
    request.method = "GET";
    request.url = account.blobEndpoint.toUtf8() + pathAndQuery;
    request.timeoutSeconds = kTimeoutSeconds;
    request.caFile = account.caFile;
    nimbrak::cloud::signBlobRequest(request, account.accountName, account.accountKey);
    return nimbrak::cloud::sendHttp(request);
}

bool checkBlob(const StorageAccount &account, const QString &container, QTextStream &out)
{
    const QString service = QStringLiteral("Usługa blobów (%1)").arg(shownEndpoint(account.blobEndpoint));
    try {
        const HttpResponse r = blobGet(account, "/?comp=list&maxresults=1");
        if (r.status != 200) {
            out << service << QStringLiteral(": odmowa, odpowiedź ")
                << answerText(r.status, r.reason, r.header("x-ms-error-code")) << QLatin1Char('.')
                << advice(r.status) << Qt::endl;
            return false;
        }
        out << service << QStringLiteral(": działa (") << answerText(r.status, r.reason, {})
            << QStringLiteral(").") << Qt::endl;
    } catch (const TransportError &e) {
        out << service << QStringLiteral(": brak połączenia: ") << e.message() << Qt::endl;
        return false;
    }

    if (container.isEmpty()) {
        out << QStringLiteral("Kontener: nie ustawiono ([Storage] Container); wysyłka plików nie zadziała.")
            << Qt::endl;
        return false;
    }
    const QString named = QStringLiteral("Kontener \"%1\"").arg(container);
    try {
        const HttpResponse r =
            blobGet(account, "/" + QUrl::toPercentEncoding(container) + "?restype=container");
        if (r.status == 200) {
            out << named << QStringLiteral(": istnieje (") << answerText(r.status, r.reason, {})
                << QStringLiteral(").") << Qt::endl;
            return true;
        }
        out << named
            << (r.status == 404 ? QStringLiteral(": nie istnieje, odpowiedź ")
                                : QStringLiteral(": odmowa, odpowiedź "))
            << answerText(r.status, r.reason, r.header("x-ms-error-code")) << QLatin1Char('.') << Qt::endl;
    } catch (const TransportError &e) {
        out << named << QStringLiteral(": brak połączenia: ") << e.message() << Qt::endl;
    }
    return false;
}

bool checkTable(const StorageAccount &account, QTextStream &out)
{
    const QString service = QStringLiteral("Usługa tablic (%1)").arg(shownEndpoint(account.tableEndpoint));
    try {
        nimbrak::cloud::TableService tables(account);
        const nimbrak::cloud::TablePage page = tables.queryTables({}, 1);
        if (page.status != 200) {
            out << service << QStringLiteral(": odmowa, odpowiedź ")
                << answerText(page.status, page.reason, page.errorCode) << QLatin1Char('.')
                << advice(page.status) << Qt::endl;
            return false;
        }
        out << service << QStringLiteral(": działa (") << answerText(page.status, page.reason, {})
            << QStringLiteral(").") << Qt::endl;
        return true;
    } catch (const TransportError &e) {
        out << service << QStringLiteral(": brak połączenia: ") << e.message() << Qt::endl;
    } catch (const std::exception &e) {
        out << service << QStringLiteral(": nieczytelna odpowiedź: ") << errorText(e) << Qt::endl;
    }
    return false;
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
        const bool blob = checkBlob(*account, s.storageContainer, out);
        const bool table = checkTable(*account, out);
        if (blob && table) {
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
    static const QRegularExpression tableRule(QStringLiteral("^[A-Za-z][A-Za-z0-9]{2,62}$"));
    if (!tableRule.match(table).hasMatch()) {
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
        TAzureClient client(*account, apHTTPS, kTimeoutSeconds);
        TAzureResponseInfo info;
        const QString named = QStringLiteral("Kontener \"%1\"").arg(s.storageContainer);
        if (client.CreateContainer(s.storageContainer, bpaPrivate, info)) {
            out << named << QStringLiteral(": utworzony, bez publicznego dostępu.") << Qt::endl;
        } else if (info.StatusCode == 409) {
            out << named << QStringLiteral(": już istnieje.") << Qt::endl;
        } else {
            err << named << QStringLiteral(": nie można utworzyć, odpowiedź ")
                << answerText(info.StatusCode, info.StatusMsg.toUtf8(), {}) << QLatin1Char('.') << Qt::endl;
            return 1;
        }

        nimbrak::cloud::TableService tables(*account);
        const nimbrak::cloud::TableOutcome t = tables.createTable(table);
        const QString tableNamed = QStringLiteral("Tablica \"%1\"").arg(table);
        if (t.status == 201) {
            out << tableNamed << QStringLiteral(": utworzona.") << Qt::endl;
        } else if (t.status == 409) {
            out << tableNamed << QStringLiteral(": już istnieje.") << Qt::endl;
        } else {
            err << tableNamed << QStringLiteral(": nie można utworzyć, odpowiedź ")
                << answerText(t.status, t.reason, t.errorCode) << QLatin1Char('.') << Qt::endl;
            return 1;
        }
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
        "  --hash-admin-password   tworzy skrót hasła administratora do [Admin] PasswordHash\n"
        "                          (hasło z pierwszego wiersza standardowego wejścia)\n"
        "  --prepare-storage TABLICA\n"
        "                          tworzy kontener (bez publicznego dostępu) i tablicę, jeśli ich nie "
        "ma;\n"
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
