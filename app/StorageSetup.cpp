/*
 * Checks, creates and records the storage an installation works with. CheckStorage asks the blob
 * service and then the table service; PrepareStorage creates the container and then the table,
 * stopping at the first failure; WriteSettings puts the choice into the settings file. Refusals
 * and lost connections become lines of a Report, while trouble with the settings file is thrown as
 * Error. WriteSettings narrows the file's access first, then changes it both through the INI
 * object and through placeMarker, so the order of its steps matters.
 */
#include "StorageSetup.h"

#include "CloudClientAzure.h"
#include "Error.h"
#include "HttpTransport.h"
#include "IniFile.h"
#include "InstallSettings.h"
#include "ServiceOutcome.h"
#include "SharedKey.h"
#include "TableService.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#ifdef Q_OS_WIN
#include "OwnerOnly_win.h"
#endif

namespace nimbrak::setup {

namespace {

using nimbrak::cloud::HttpRequest;
using nimbrak::cloud::HttpResponse;
using nimbrak::cloud::StorageAccount;
using nimbrak::cloud::TransportError;

constexpr int kTimeoutSeconds = 15;

// An endpoint as it may be shown: no user part, no query.
QString shownEndpoint(const QString &endpoint)
{
    return QUrl(endpoint).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// "403 Server failed to authenticate the request. (AuthorizationFailure)"
QString answerText(int status, const QByteArray &reason, const QByteArray &code)
{
    return nimbrak::cloud::refusalText({status, reason, code, {}});
}

QString advice(int status)
{
    // Other statuses give an empty string, so callers append the result unconditionally; the text
    // starts with a space because it follows their full stop.
    if (status == 401 || status == 403)
        return QStringLiteral(" Sprawdź AccountName i AccountKey w [Storage] ConnectionString.");
    return QString();
}

// A signed GET on the blob service, with the service's error code kept.
HttpResponse blobGet(const StorageAccount &account, const QByteArray &pathAndQuery)
{
    HttpRequest request;
    request.method = "GET";
    // pathAndQuery is appended as it stands, so it must bring its own leading slash and be
    // percent-encoded already.
    request.url = account.blobEndpoint.toUtf8() + pathAndQuery;
    request.timeoutSeconds = kTimeoutSeconds;
    request.caFile = account.caFile;
    // Signing comes after the method and URL are set, because the signature covers them; changing
    // either afterwards would make the service refuse the request.
    nimbrak::cloud::signBlobRequest(request, account.accountName, account.accountKey);
    return nimbrak::cloud::sendHttp(request);
}

// True when the service accepts the listing and the container exists. *containerMissing is
// assigned only when the container request gets an answer other than 200; the other exits leave it
// alone, so the caller must start it at false.
bool checkBlob(const StorageAccount &account, const QString &container, QStringList &lines,
               bool *containerMissing)
{
    const QString service = QStringLiteral("Usługa blobów (%1)").arg(shownEndpoint(account.blobEndpoint));
    try {
        // Listing at most one container is enough to prove the endpoint and the key, however many
        // the account holds.
        const HttpResponse r = blobGet(account, "/?comp=list&maxresults=1");
        if (r.status != 200) {
            lines << service + QStringLiteral(": odmowa, odpowiedź ")
                         + answerText(r.status, r.reason, r.header("x-ms-error-code")) + QLatin1Char('.')
                         + advice(r.status);
            return false;
        }
        lines << service + QStringLiteral(": działa (") + answerText(r.status, r.reason, {}) + QStringLiteral(").");
    } catch (const TransportError &e) {
        lines << service + QStringLiteral(": brak połączenia: ") + e.message();
        return false;
    }

    // With no name there is nothing to ask for. The check fails, but containerMissing stays false,
    // so an unset container is not reported as one that merely has to be created.
    if (container.isEmpty()) {
        lines << QStringLiteral("Kontener: nie ustawiono ([Storage] Container); wysyłka plików nie zadziała.");
        return false;
    }
    const QString named = QStringLiteral("Kontener \"%1\"").arg(container);
    try {
        const HttpResponse r = blobGet(account, "/" + QUrl::toPercentEncoding(container) + "?restype=container");
        if (r.status == 200) {
            lines << named + QStringLiteral(": istnieje (") + answerText(r.status, r.reason, {}) + QStringLiteral(").");
            return true;
        }
        *containerMissing = r.status == 404;
        // A 404 means the service knows no such container; another status, such as 403, is worded
        // as a refusal. No key advice is added, since the same key has just passed the listing.
        lines << named
                     + (r.status == 404 ? QStringLiteral(": nie istnieje, odpowiedź ")
                                        : QStringLiteral(": odmowa, odpowiedź "))
                     + answerText(r.status, r.reason, r.header("x-ms-error-code")) + QLatin1Char('.');
    } catch (const TransportError &e) {
        lines << named + QStringLiteral(": brak połączenia: ") + e.message();
    }
    return false;
}

bool checkTable(const StorageAccount &account, QStringList &lines)
{
    const QString service = QStringLiteral("Usługa tablic (%1)").arg(shownEndpoint(account.tableEndpoint));
    try {
        nimbrak::cloud::TableService tables(account);
        const nimbrak::cloud::TablePage page = tables.queryTables({}, 1);
        if (page.status != 200) {
            lines << service + QStringLiteral(": odmowa, odpowiedź ")
                         + answerText(page.status, page.reason, page.errorCode) + QLatin1Char('.')
                         + advice(page.status);
            return false;
        }
        lines << service + QStringLiteral(": działa (") + answerText(page.status, page.reason, {})
                     + QStringLiteral(").");
        return true;
    } catch (const TransportError &e) {
        lines << service + QStringLiteral(": brak połączenia: ") + e.message();
    } catch (const std::exception &e) {
        // Catches what is left after a transport failure, such as an answer that cannot be parsed,
        // so that it too ends as a report line instead of leaving CheckStorage.
        lines << service + QStringLiteral(": nieczytelna odpowiedź: ") + errorText(e);
    }
    return false;
}

QString randomFrom(const QString &alphabet, int count)
{
    // The system generator is fit for secrets, unlike a seeded one. bounded(n) gives 0 to n-1,
    // which is a valid index as long as the alphabet is not empty; characters may repeat.
    QString out;
    for (int i = 0; i < count; ++i)
        out += alphabet.at(int(QRandomGenerator::system()->bounded(quint32(alphabet.size()))));
    return out;
}

// Owner-only from its first byte; an existing file is narrowed before a secret goes in.
void makeOwnerOnly(const QString &path)
{
    QFile f(path);
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!f.exists()) {
        // NewOnly makes the open fail if the file has appeared since exists() was asked, so a file
        // made by someone else in between is not taken over.
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, owner))
            throw Error(QStringLiteral("Nie można utworzyć pliku ustawień \"%1\": %2")
                            .arg(QDir::toNativeSeparators(path), f.errorString()));
        f.close();
    }
    // Both branches come through here: an older file with mode 0644 drops to 0600 with its content
    // untouched.
    if (!f.setPermissions(owner))
        throw Error(QStringLiteral("Nie można ograniczyć dostępu do pliku ustawień \"%1\" do właściciela: %2")
                        .arg(QDir::toNativeSeparators(path), f.errorString()));
#ifdef Q_OS_WIN
    // The mode bits are only the read-only flag there: the file would keep its
    // folder's access list, and the next start would refuse it as readable by others.
    if (!nimbrak::platform::RestrictToOwner(path))
        throw Error(QStringLiteral("Nie można ograniczyć dostępu do pliku ustawień \"%1\" do właściciela.")
                        .arg(QDir::toNativeSeparators(path)));
#endif
}

// Puts the emulator marker on its own line right before [Storage] ConnectionString,
// or takes it away; the rest of the file stays byte for byte.
void placeMarker(const QString &path, bool wanted)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Nie można odczytać pliku ustawień \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), in.errorString()));
    const QByteArray content = in.readAll();
    in.close();
    // A UTF-16 file is left to the INI module alone.
    if (content.startsWith("\xff\xfe") || content.startsWith("\xfe\xff"))
        return;
    // One CRLF anywhere selects CRLF for the lines joined below.
    const QByteArray eol = content.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
    QList<QByteArray> lines = content.split('\n');
    // A final newline makes split() yield an empty last piece. Dropping it keeps the closing line
    // end added below from growing into a blank line: "a\nb\n" splits into a, b and an empty
    // piece, and is written back as "a\nb\n".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const QByteArray marker = emulatorMarker().toUtf8();
    QList<QByteArray> out;
    QByteArray section;
    static const QRegularExpression header(QStringLiteral("^\\s*\\[(.*)\\]\\s*$"));
    static const QRegularExpression csLine(QStringLiteral("^\\s*ConnectionString\\s*="),
                                           QRegularExpression::CaseInsensitiveOption);
    for (QByteArray line : lines) {
        // Splitting at '\n' leaves the '\r' of a CRLF on the line; kept, it would be doubled by
        // the join.
        if (line.endsWith('\r'))
            line.chop(1);
        // Old markers are dropped wherever they stand and a wanted one is added again below, so
        // repeated runs do not stack them up and wanted == false simply removes them.
        if (line.trimmed() == marker)
            continue;
        // The decoded text serves matching alone; the original bytes go into the output, so bytes
        // that are not valid UTF-8 survive.
        const QString text = QString::fromUtf8(line);
        const QRegularExpressionMatch h = header.match(text);
        if (h.hasMatch())
            section = h.captured(1).trimmed().toLower().toUtf8();
        else if (wanted && section == "storage" && csLine.match(text).hasMatch())
            out << marker;
        out << line;
    }
    QByteArray result = out.join(eol);
    result += eol;
    // With the marker already as wanted, the file is not rewritten.
    if (result == content)
        return;
#ifdef Q_OS_WIN
    const nimbrak::platform::KeptAccessList kept(path); // the rename would hand on the folder's
#endif
    // The new content goes to a temporary file that commit() renames over the old one, so a failed
    // or short write leaves the previous settings in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(result) != result.size() || !f.flush() || !f.commit())
        throw Error(QStringLiteral("Nie można zapisać pliku ustawień \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), f.errorString()));
#ifdef Q_OS_WIN
    if (!kept.restoreOn(path))
        throw Error(QStringLiteral("Nie można przywrócić listy dostępu pliku ustawień \"%1\"")
                        .arg(QDir::toNativeSeparators(path)));
#endif
}

} // namespace

Report CheckStorage(const StorageAccount &account, const QString &container)
{
    Report r;
    bool containerMissing = false;
    // Both checks run before their results are combined: joining the calls with && would skip the
    // table service after a blob failure and lose its line.
    const bool blob = checkBlob(account, container, r.lines, &containerMissing);
    const bool table = checkTable(account, r.lines);
    r.ok = blob && table;
    // The table service must work too. Listing 200, container 404 and table 200 give ok false and
    // this flag true; a container answer of 403 leaves both false.
    r.onlyContainerMissing = !blob && containerMissing && table;
    return r;
}

bool ValidContainerName(const QString &name)
{
    // One character, 1 to 61 more and a last one make 3 to 63 in all. The lookahead rejects two
    // hyphens in a row, and the ends must be a letter or digit: "my-files" passes, while "ab" and
    // "a--b" fail.
    static const QRegularExpression rule(QStringLiteral("^[a-z0-9](?!.*--)[a-z0-9-]{1,61}[a-z0-9]$"));
    return rule.match(name).hasMatch();
}

bool ValidTableName(const QString &name)
{
    return nimbrak::cloud::isValidTableName(name);
}

Report PrepareStorage(const StorageAccount &account, const QString &container, const QString &table)
{
    Report r;
    TAzureClient client(account, apHTTPS, kTimeoutSeconds);
    TAzureResponseInfo info;
    const QString named = QStringLiteral("Kontener \"%1\"").arg(container);
    try {
        if (client.CreateContainer(container, bpaPrivate, info)) {
            r.lines << named + QStringLiteral(": utworzony, prywatny (bez dostępu anonimowego).");
        } else if (info.StatusCode == 409) {
            // 409 is taken as already there and lets the run go on to the table, so preparing
            // twice succeeds both times. The access level of an existing container is not changed
            // here.
            r.lines << named + QStringLiteral(": już istnieje.");
        } else {
            r.lines << named + QStringLiteral(": nie można utworzyć, odpowiedź ")
                           + answerText(info.StatusCode, info.StatusMsg.toUtf8(), {}) + QLatin1Char('.')
                           + advice(info.StatusCode);
            // ok is still false, and the table is not tried without its container.
            return r;
        }
    } catch (const std::exception &e) {
        r.lines << named + QStringLiteral(": nie można utworzyć: ") + errorText(e);
        return r;
    }

    const QString tableNamed = QStringLiteral("Tablica \"%1\"").arg(table);
    try {
        nimbrak::cloud::TableService tables(account);
        const nimbrak::cloud::TableOutcome t = tables.createTable(table);
        // Only 201 counts as created and 409 as present; other statuses end the run with ok false.
        if (t.status == 201) {
            r.lines << tableNamed + QStringLiteral(": utworzona.");
        } else if (t.status == 409) {
            r.lines << tableNamed + QStringLiteral(": już istnieje.");
        } else {
            r.lines << tableNamed + QStringLiteral(": nie można utworzyć, odpowiedź ")
                           + answerText(t.status, t.reason, t.errorCode) + QLatin1Char('.') + advice(t.status);
            return r;
        }
    } catch (const std::exception &e) {
        r.lines << tableNamed + QStringLiteral(": nie można utworzyć: ") + errorText(e);
        return r;
    }
    r.ok = true;
    return r;
}

QString NewTableNameKey()
{
    // 13 picks from 62 characters give about 77 bits.
    return randomFrom(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), 13);
}

QString NewAdminPassword()
{
    // 32 characters that cannot be mistaken for one another: 60 bits in twelve.
    const QString w = randomFrom(QStringLiteral("abcdefghijkmnpqrstuvwxyz23456789"), 12);
    // The hyphens belong to the password: WriteSettings hashes the grouped string, so
    // "abcd-efgh-jkmn" has to be typed with them.
    return w.mid(0, 4) + QLatin1Char('-') + w.mid(4, 4) + QLatin1Char('-') + w.mid(8, 4);
}

Written WriteSettings(const QString &programDir, const Choice &choice)
{
    Written w;
    w.settingsFile = QDir(programDir).filePath(nimbrak::config::InstallSettings::fileName());
    // Must precede the writes below, which put the account key and the mail password into this
    // file.
    makeOwnerOnly(w.settingsFile);
    nimbrak::config::IniFile ini(w.settingsFile);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    // Unchanged values are not written again: a repeated preparation leaves the file as it was.
    const auto put = [&ini](const char *section, const char *key, const QString &value) {
        if (ini.readString(QLatin1String(section), QLatin1String(key)) != value)
            ini.writeString(QLatin1String(section), QLatin1String(key), value);
    };
    if (choice.writeAccount) {
        put("Storage", "ConnectionString", choice.connectionString);
        put("Storage", "Container", choice.container);
        if (choice.emulator)
            put("Storage", "Emulator", choice.emulatorScript);
        // Has to follow the ConnectionString write, because the marker goes before that line and a
        // new file has none until then. It changes the file directly, not through ini, so later
        // writes through ini must start from the file's current content.
        placeMarker(w.settingsFile, choice.emulator);
    }
    // Without a host the whole section is left alone: mail values already in the file are not
    // cleared, and the other mail fields of the choice are ignored.
    if (!choice.mailHost.isEmpty()) {
        put("Mail", "Host", choice.mailHost);
        put("Mail", "User", choice.mailUser);
        put("Mail", "Password", choice.mailPassword);
        put("Mail", "Address", choice.mailAddress);
        put("Mail", "CaFile", choice.mailCaFile);
    }

    // A key or a hash already in force stays: the stored table name and the
    // administrator's password depend on them.
    w.tableNameKey = env.value(QStringLiteral("NIMBRAK_SECURITY_TABLENAMEKEY"));
    // The environment wins over the file. A key found there is returned but not copied into the
    // settings; a new one is made only when both are empty.
    if (w.tableNameKey.isEmpty())
        w.tableNameKey = ini.readString(QStringLiteral("Security"), QStringLiteral("TableNameKey"));
    if (w.tableNameKey.isEmpty()) {
        w.tableNameKey = NewTableNameKey();
        ini.writeString(QStringLiteral("Security"), QStringLiteral("TableNameKey"), w.tableNameKey);
    }
    // A password is made only if the caller can show it and neither the environment nor the file
    // holds a hash; otherwise adminPassword stays empty, which tells the caller there is nothing
    // to show.
    if (choice.makeAdminPassword && env.value(QStringLiteral("NIMBRAK_ADMIN_PASSWORDHASH")).isEmpty()
        && ini.readString(QStringLiteral("Admin"), QStringLiteral("PasswordHash")).isEmpty()) {
        const QString password = NewAdminPassword();
        ini.writeString(QStringLiteral("Admin"), QStringLiteral("PasswordHash"),
                        nimbrak::config::MakeAdminPasswordHash(password));
        // The file receives just the hash, so this returned value is the one chance to show the
        // password. It is set after the hash is written, so a failed write that throws hands out
        // no password.
        w.adminPassword = password;
    }
    return w;
}

} // namespace nimbrak::setup
