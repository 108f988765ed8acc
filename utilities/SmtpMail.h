#pragma once

#include "Error.h"

#include <QString>
#include <QStringList>

namespace nimbrak::utilities {

// Where and as whom a notification mail is handed over.
struct SmtpSettings {
    QString host; // "name" or "name:port" ("[v6]:port"); the submission port 587 when none is given
    QString user;
    QString password; // a secret: never logged, shown or stored
    QString address;  // the envelope sender, "From", and the single recipient
    QString caFile;   // extra trusted authorities, added to the system's
    int connectTimeoutSeconds = 20;
    // Longest wait for any one server reply, and longest stall while the message goes out.
    int replyTimeoutSeconds = 60;
};

// The mail could not be handed over. The message is Polish and names what failed;
// it never holds the password.
class MailError : public nimbrak::Error {
public:
    MailError(const QString &message, int curlCode, long replyCode)
        : Error(message), m_curlCode(curlCode), m_replyCode(replyCode)
    {
    }
    int curlCode() const { return m_curlCode; }    // 0 when refused before connecting
    long replyCode() const { return m_replyCode; } // the server's last reply code, 0 when none

private:
    int m_curlCode;
    long m_replyCode;
};

// What the settings lack of the four a mail cannot go without (host, user, password,
// address), each named by the word at its place in `names`.
QStringList missingSettings(const SmtpSettings &settings, const QStringList &names);

// Sends one plain-text mail from settings.address to itself: STARTTLS required, TLS 1.2
// only, the certificate and the host name verified, AUTH LOGIN. The subject goes out as
// RFC 2047 encoded words and the body as UTF-8, so any text arrives intact and no text
// can add a header. Blocks until the server took the mail or it failed; throws MailError.
void sendMail(const SmtpSettings &settings, const QString &subject, const QString &body);

} // namespace nimbrak::utilities
