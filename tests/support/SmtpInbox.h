#pragma once

// The test SMTP server as the mail tests see it: its settings from the test services'
// environment and the messages it took, as Python's own e-mail parser read them.

#include "Fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

namespace nimbrak::test {

struct SmtpServer {
    QString host;
    QString port, plainPort, wrongHostPort, untrustedPort;
    QString user, password, address, caFile, mailDir;

    QString hostPort(const QString &p) const { return host + QLatin1Char(':') + p; }
};

// Fills `server` from the environment; a missing variable fails the running test.
inline bool smtpServer(SmtpServer &server)
{
    const struct {
        const char *name;
        QString SmtpServer::*field;
    } vars[] = {{kSmtpHostVar, &SmtpServer::host},
                {kSmtpPortVar, &SmtpServer::port},
                {kSmtpPlainPortVar, &SmtpServer::plainPort},
                {kSmtpWrongHostPortVar, &SmtpServer::wrongHostPort},
                {kSmtpUntrustedPortVar, &SmtpServer::untrustedPort},
                {kSmtpUserVar, &SmtpServer::user},
                {kSmtpPasswordVar, &SmtpServer::password},
                {kSmtpAddressVar, &SmtpServer::address},
                {kSmtpCaFileVar, &SmtpServer::caFile},
                {kSmtpMailDirVar, &SmtpServer::mailDir}};
    for (const auto &v : vars) {
        server.*v.field = requireEnv(v.name, __FILE__, __LINE__);
        if ((server.*v.field).isEmpty())
            return false;
    }
    return true;
}

#define NIMBRAK_REQUIRE_SMTP(server)                                                                         \
    ::nimbrak::test::SmtpServer server;                                                                      \
    if (!::nimbrak::test::smtpServer(server))                                                                \
    return

// A text no other test puts into a mail: test programs share the server.
inline QString uniqueToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(13);
}

// Every message the server took whose decoded subject holds `token`. The server stores
// a message before it answers the end of DATA, so nothing needs waiting for.
inline QList<QJsonObject> mailsWith(const SmtpServer &server, const QString &token)
{
    QList<QJsonObject> found;
    const QDir dir(server.mailDir);
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject mail = QJsonDocument::fromJson(f.readAll()).object();
        if (mail.value(QStringLiteral("subject")).toString().contains(token))
            found << mail;
    }
    return found;
}

// Names of the message's headers in order.
inline QStringList headerNames(const QJsonObject &mail)
{
    QStringList names;
    for (const QJsonValue &h : mail.value(QStringLiteral("headers")).toArray())
        names << h.toArray().at(0).toString();
    return names;
}

} // namespace nimbrak::test
