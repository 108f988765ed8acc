/*
 * Checks the mail settings, composes a MIME message in memory and passes it to an SMTP server
 * through libcurl in one blocking call. sendMail drives the whole path, and its checks come first
 * because composeMail and the server URL rely on them. During the transfer libcurl pulls the
 * message through onRead, which advances the offset in Upload. After a failure, that offset and
 * the server's last reply code decide whether the mail was refused or its fate is unknown. Failed
 * checks and libcurl errors leave as MailError.
 */
#include "SmtpMail.h"

#include "CurlSetup.h"
#include "HttpTransport.h"

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace nimbrak::utilities {

namespace {

constexpr int kSubmissionPort = 587;
// An encoded word is at most 75 characters: "=?UTF-8?B?" and "?=" leave 63 for
// Base64, that is 45 bytes of text.
constexpr qsizetype kWordBytes = 45;

// Produced by parseHost, so the host has passed its pattern and the port lies in 1 to 65535.
struct Endpoint {
    QString host; // bracketed when an IPv6 address
    int port = kSubmissionPort;
    QString shown() const { return host + QLatin1Char(':') + QString::number(port); }
};

Endpoint parseHost(const QString &text)
{
    // Group 1 is the host, group 4 the port digits. An IPv6 address must be in brackets, since its
    // colons could not be told from the one before the port.
    static const QRegularExpression form(QStringLiteral(
        R"(^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9_]([A-Za-z0-9_.-]*[A-Za-z0-9_])?)(:([0-9]{1,5}))?$)"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    // Without a match group 4 is empty too, so the port is 587 for the moment and hasMatch() below
    // does the refusing. Five digits can still exceed the range: "host:70000" matches the pattern
    // and fails on the port.
    const int port = m.captured(4).isEmpty() ? kSubmissionPort : m.captured(4).toInt();
    if (!m.hasMatch() || port < 1 || port > 65535)
        throw MailError(QStringLiteral("Nieprawidłowa nazwa serwera poczty: \"%1\" (oczekiwano nazwy lub "
                                       "nazwy z numerem portu, np. smtp.example.com:587)")
                            .arg(text),
                        0, 0);
    return {m.captured(1), port};
}

// The address goes into the SMTP commands and into From and To: a line break, a blank
// or an angle bracket there would add commands, parameters or headers.
void checkAddress(const QString &address)
{
    // isSpace() also catches Unicode blanks such as the no-break space, which the test for control
    // characters would let through.
    const bool bad = std::any_of(address.begin(), address.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace() || c == QLatin1Char('<') ||
               c == QLatin1Char('>');
    });
    // Exactly one "@" is required, because composeMail takes what follows it as the domain of the
    // Message-ID.
    if (bad || address.count(QLatin1Char('@')) != 1)
        throw MailError(
            QStringLiteral("Nieprawidłowy adres powiadomień: adres musi mieć postać nazwa@domena, "
                           "bez odstępów, znaków końca wiersza i nawiasów < >"),
            0, 0);
}

// The words must stand in the order missingSettings tests: host, user, password, address.
void checkComplete(const SmtpSettings &s)
{
    const QStringList missing =
        missingSettings(s, {QStringLiteral("serwer"), QStringLiteral("użytkownik"), QStringLiteral("hasło"),
                            QStringLiteral("adres powiadomień")});
    if (!missing.isEmpty())
        throw MailError(QStringLiteral("Brak ustawień poczty: ") + missing.join(QStringLiteral(", ")), 0, 0);
}

// RFC 2047 encoded words, whole characters in each, folded one word a line.
QByteArray encodedWords(const QString &text)
{
    QList<QByteArray> words;
    QByteArray chunk;
    // Going by code points keeps a surrogate pair together, so no character is split between two
    // words and each word decodes by itself.
    for (const uint code : text.toUcs4()) {
        const char32_t cp = code;
        const QByteArray bytes = QString::fromUcs4(&cp, 1).toUtf8();
        // With 50 letters of two bytes each, 22 letters fill 44 bytes and the next would make 46,
        // so the words hold 22, 22 and 6 letters. A single character has at most four bytes, so an
        // empty chunk is never stored.
        if (chunk.size() + bytes.size() > kWordBytes) {
            words << chunk;
            chunk.clear();
        }
        chunk += bytes;
    }
    if (!chunk.isEmpty())
        words << chunk;
    QByteArray out;
    for (const QByteArray &w : words) {
        // The blank after the line break marks a continuation of the same header; readers drop it
        // between two encoded words, so the text joins up without a gap.
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + w.toBase64() + "?=";
    }
    return out;
}

// Breaks the Base64 text into lines of at most 76 characters: 100 bytes give 136 characters, a
// line of 76 and one of 60. mid() stops at the end of the data, and empty data gives no lines.
QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

// Expects an address that checkAddress has accepted, since it goes into the headers as it is.
// Subject and body are encoded, so a line break in either cannot end a header.
QByteArray composeMail(const QString &address, const QString &subject, const QString &body)
{
    const QByteArray addr = address.toUtf8();
    const QByteArray domain = addr.mid(addr.indexOf('@') + 1);
    // Time in milliseconds plus a random 64-bit number, both in base 36, keep the identifiers of
    // mails sent in the same millisecond apart.
    const QByteArray id = QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) + '.' +
                          QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    QByteArray mail;
    mail += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    mail += "From: " + addr + "\r\n";
    mail += "To: " + addr + "\r\n";
    mail += "Subject: " + encodedWords(subject) + "\r\n";
    mail += "Message-ID: <" + id + '@' + domain + ">\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Transfer-Encoding: base64\r\n";
    // The empty line ends the headers; what follows it is body.
    mail += "\r\n";
    mail += base64Lines(body.toUtf8());
    return mail;
}

// The message and how much of it libcurl has taken. sendMail reads the offset again after a
// failure.
struct Upload {
    QByteArray data;
    qsizetype offset = 0;
};

// Copies no more than the buffer holds or the message still has: 100000 bytes through a 65536-byte
// buffer go as 65536, then 34464, then 0, and 0 tells libcurl that the upload is complete.
size_t onRead(char *buffer, size_t size, size_t count, void *user)
{
    auto *up = static_cast<Upload *>(user);
    const size_t n = std::min(size * count, size_t(up->data.size() - up->offset));
    std::memcpy(buffer, up->data.constData() + up->offset, n);
    up->offset += qsizetype(n);
    return n;
}

void check(CURLcode rc)
{
    if (rc != CURLE_OK)
        throw MailError(QStringLiteral("Nie można przygotować połączenia z serwerem poczty (%1)")
                            .arg(QString::fromUtf8(curl_easy_strerror(rc))),
                        rc, 0);
}

// curl_easy_setopt takes its value as a variadic argument, so the type passed must be exactly the
// one the option expects. That is why callers write 1L or cast to long: a plain int could be
// misread.
template <typename T> void setopt(CURL *h, CURLoption option, T value)
{
    check(curl_easy_setopt(h, option, value));
}

// Each text carries one %1, filled with the server's name at the end. The reply code matters only
// for a weird reply and for codes without a case of their own: there 550 reads as a rejected
// message, 0 as a general failure.
QString failureText(CURLcode rc, long reply, const QString &where)
{
    QString what;
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
        what = QStringLiteral("Nie znaleziono serwera poczty %1");
        break;
    case CURLE_COULDNT_CONNECT:
        what = QStringLiteral("Nie można połączyć się z serwerem poczty %1");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        what = QStringLiteral("Serwer poczty %1 nie odpowiedział w wyznaczonym czasie");
        break;
    case CURLE_USE_SSL_FAILED:
        what = QStringLiteral("Serwer poczty %1 nie pozwala na szyfrowanie połączenia (STARTTLS)");
        break;
    case CURLE_SSL_CONNECT_ERROR:
        what =
            QStringLiteral("Nie udało się nawiązać szyfrowanego połączenia (TLS 1.2) z serwerem poczty %1");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        what = QStringLiteral("Certyfikat serwera poczty %1 nie przeszedł weryfikacji");
        break;
    case CURLE_LOGIN_DENIED:
        what = QStringLiteral("Serwer poczty %1 odrzucił logowanie; sprawdź użytkownika i hasło");
        break;
    case CURLE_WEIRD_SERVER_REPLY:
        // A 4xx/5xx where a greeting or an answer was due is the server's refusal, not nonsense.
        what = reply >= 400 ? QStringLiteral("Serwer poczty %1 odmówił obsługi")
                            : QStringLiteral("Serwer poczty %1 odpowiedział niezgodnie z protokołem SMTP");
        break;
    default:
        what = reply >= 400 ? QStringLiteral("Serwer poczty %1 odrzucił wiadomość")
                            : QStringLiteral("Wysyłka przez serwer poczty %1 nie powiodła się");
        break;
    }
    return what.arg(where);
}

} // namespace

QStringList missingSettings(const SmtpSettings &s, const QStringList &names)
{
    // Host is trimmed because parseHost trims it as well; a password made of blanks counts as
    // present. The order here fixes the meaning of each place in names, and a shorter list leaves
    // the later settings untested.
    const bool lacks[] = {s.host.trimmed().isEmpty(), s.user.isEmpty(), s.password.isEmpty(),
                          s.address.isEmpty()};
    QStringList missing;
    for (qsizetype i = 0; i < qsizetype(std::size(lacks)) && i < names.size(); ++i) {
        if (lacks[i])
            missing << names[i];
    }
    return missing;
}

void sendMail(const SmtpSettings &settings, const QString &subject, const QString &body)
{
    checkComplete(settings);
    const Endpoint endpoint = parseHost(settings.host);
    checkAddress(settings.address);

    // Everything the handle points to is declared before it, so it outlives the
    // handle's clean-up (which still sends QUIT).
    Upload upload{composeMail(settings.address, subject, body)};
    const QByteArray url = "smtp://" + endpoint.host.toUtf8() + ':' + QByteArray::number(endpoint.port);
    const QByteArray from = '<' + settings.address.toUtf8() + '>';
    nimbrak::cloud::CurlSlist rcpt(curl_slist_append(nullptr, from.constData()));
    const QByteArray user = settings.user.toUtf8();
    QByteArray password = settings.password.toUtf8();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray bundle;

    // libcurl's global set-up has to come before the first handle.
    nimbrak::cloud::curlGlobalInit();
    nimbrak::cloud::CurlEasy handle(curl_easy_init());
    if (!handle)
        throw MailError(QStringLiteral("Nie można utworzyć połączenia z serwerem poczty (curl_easy_init)"),
                        CURLE_FAILED_INIT, 0);
    CURL *h = handle.get();

    CURLcode rc = CURLE_OK;
    try {
        // The inner try turns the transport's error into a MailError while still inside the outer
        // one, so the password copy is overwritten on that path too.
        try {
            check(nimbrak::cloud::setCommonOptions(h,
                                                   {.url = url.constData(),
                                                    .protocols = "smtp",
                                                    .errorBuffer = errorBuffer,
                                                    .caFile = settings.caFile,
                                                    .connectTimeoutSeconds = settings.connectTimeoutSeconds},
                                                   bundle));
        } catch (const nimbrak::cloud::TransportError &e) {
            throw MailError(e.message(), e.curlCode(), 0);
        }
        // Makes encryption a condition: if the server offers no STARTTLS, the transfer ends with
        // CURLE_USE_SSL_FAILED before the login is sent.
        setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        // The first value is the lowest version allowed, the second the highest; together they
        // leave TLS 1.2 alone.
        setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
        setopt(h, CURLOPT_USERNAME, user.constData());
        setopt(h, CURLOPT_PASSWORD, password.constData());
        setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
        setopt(h, CURLOPT_MAIL_FROM, from.constData());
        setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
        // Upload mode makes libcurl send a message with DATA, taking its content from onRead.
        setopt(h, CURLOPT_UPLOAD, 1L);
        setopt(h, CURLOPT_READFUNCTION, onRead);
        setopt(h, CURLOPT_READDATA, &upload);
        setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(settings.replyTimeoutSeconds));
        // With the default of 60 seconds, a transfer that stays below one byte a second for a
        // minute is aborted as timed out. The limit is on stalling, not on the total time.
        setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        setopt(h, CURLOPT_LOW_SPEED_TIME, long(settings.replyTimeoutSeconds));
        rc = curl_easy_perform(h);
    } catch (...) {
        password.fill('\0');
        throw;
    }
    // libcurl keeps its own copy of string options, so this one is no longer needed once the
    // transfer has ended.
    password.fill('\0');
    if (rc == CURLE_OK)
        return;

    // Stays 0 when the server never answered, which is also what MailError reports as no reply.
    long reply = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
    // On a refused login the error buffer stays empty: the library's text and the
    // server's reply code say what happened.
    QString detail = QString::fromUtf8(curl_easy_strerror(rc));
    // The buffer's text is added only when it says more than the general text for the code, so the
    // same sentence does not appear twice.
    const QString buffer = QString::fromUtf8(errorBuffer).trimmed();
    if (!buffer.isEmpty() && buffer != detail)
        detail += QStringLiteral(": ") + buffer;
    if (reply > 0)
        detail += QStringLiteral("; odpowiedź serwera: %1").arg(reply);
    // The message is read only once the server asked for it (354). All of it was
    // handed over and the server refused nothing, yet no confirmation came: only the
    // server knows whether it took the mail.
    const QString what =
        upload.offset == upload.data.size() && reply < 400
            ? QStringLiteral("Serwer poczty %1 nie potwierdził przyjęcia wiadomości; połączenie przerwano po "
                             "wysłaniu jej treści, więc wiadomość mogła dotrzeć")
                  .arg(endpoint.shown())
            : failureText(rc, reply, endpoint.shown());
    // The detail is appended after the placeholders are filled, so a "%1" in a server's text stays
    // as it is.
    throw MailError(what + QStringLiteral(" (") + detail + QLatin1Char(')'), rc, reply);
}

} // namespace nimbrak::utilities
