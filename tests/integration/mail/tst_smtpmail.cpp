// The notification mail over a real SMTP connection: what arrives (envelope, headers,
// texts, TLS version, login mechanism) as the server's own parser reads it, and every
// way the hand-over can fail.
#include "LinuxTools.h"
#include "SmtpInbox.h"
#include "SmtpMail.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpServer>
#include <QtTest/QTest>

using nimbrak::test::SmtpServer;
using nimbrak::utilities::MailError;
using nimbrak::utilities::SmtpSettings;

namespace {

// Gives the settings with which a mail should get through: main port, the server's own login and
// its CA file. failures() damages its copy in one respect per row, so a failure there can be put
// down to that change.
SmtpSettings settingsFor(const SmtpServer &server)
{
    SmtpSettings s;
    s.host = server.hostPort(server.port);
    s.user = server.user;
    s.password = server.password;
    // One address serves as sender and as recipient; deliversIntact() expects it in both places of
    // the envelope and in the From and To headers.
    s.address = server.address;
    s.caFile = server.caFile;
    return s;
}

// The raw Subject header, unfolded into its encoded words.
QStringList subjectWords(const QByteArray &raw)
{
    // The search includes the line break before the name, so text that merely contains "Subject: "
    // inside a line does not match. The match is 11 bytes long, hence the start + 11 below.
    const qsizetype start = raw.indexOf("\r\nSubject: ");
    if (start < 0)
        return {};
    qsizetype end = start + 2;
    // A line break followed by a space continues the header, so the search moves on to the next
    // one. It stops at the first line break with something else behind it, which is where the
    // value ends.
    while ((end = raw.indexOf("\r\n", end + 2)) >= 0 && end + 2 < raw.size() && raw.at(end + 2) == ' ') {
    }
    const QString value = QString::fromLatin1(raw.mid(start + 11, end - start - 11));
    return value.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

} // namespace

// QtTest pairs each test with the _data slot of the same name and runs it once for every row added
// there, so the columns and the QFETCH names and types must agree.
class TestSmtpMail : public QObject {
    Q_OBJECT
private slots:
    void deliversIntact_data();
    void deliversIntact();
    void failures_data();
    void failures();
};

void TestSmtpMail::deliversIntact_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");

    QTest::newRow("Polish letters") << QStringLiteral("Wysłano wiersz z bazy lokalnej do Azure, tablica: "
                                                      "[Raporty]  Temat wysyłki: Zażółć gęślą jaźń ŻÓŁW")
                                    << QStringLiteral("Nimbrak;    autor: Zbrowik;    ver: 1.05 – ąćęłńóśźż");
    // Two- three- and four-byte characters across many encoded words.
    QString longSubject;
    // Each round adds 2 + 3 + 4 + 1 = 10 bytes of UTF-8, 400 in all. An encoded word of 75
    // characters has room for 45 bytes at most, so the subject needs at least nine of them.
    for (int i = 0; i < 40; ++i)
        longSubject += QStringLiteral("ł€\U0001F4E7x");
    QTest::newRow("long subject") << longSubject
                                  << QStringLiteral("Nimbrak;    autor: Zbrowik;    ver: 1.05");
    // The line breaks must come back as part of the subject text. If one reached the header block
    // raw, the header list or the recipients compared in deliversIntact() would differ.
    QTest::newRow("line breaks in the subject")
        << QStringLiteral("Temat\r\nBcc: intruz@example.com\r\nX-Dodany: 1\nTo: inny@example.com")
        << QStringLiteral("Nimbrak");
}

void TestSmtpMail::deliversIntact()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    NIMBRAK_REQUIRE_SMTP(server);
    // The token marks this run's mail, so that it can be told from others in the same inbox. It
    // becomes part of the expected subject too.
    const QString token = nimbrak::test::uniqueToken();
    subject += QLatin1Char(' ') + token;

    nimbrak::utilities::sendMail(settingsFor(server), subject, body);

    const QList<QJsonObject> mails = nimbrak::test::mailsWith(server, token);
    // QCOMPARE leaves the function when it fails, so first() is never called on an empty list. It
    // also catches a mail delivered twice.
    QCOMPARE(mails.size(), 1);
    const QJsonObject mail = mails.first();
    QVERIFY2(!mail.contains(QStringLiteral("parse_error")),
             qPrintable(mail.value(QStringLiteral("parse_error")).toString()));
    QCOMPARE(mail.value(QStringLiteral("variant")).toString(), QStringLiteral("main"));
    QCOMPARE(mail.value(QStringLiteral("tls_version")).toString(), QStringLiteral("TLSv1.2"));
    QCOMPARE(mail.value(QStringLiteral("auth_mechanism")).toString(), QStringLiteral("LOGIN"));
    QCOMPARE(mail.value(QStringLiteral("auth_login")).toString(), server.user);
    QCOMPARE(mail.value(QStringLiteral("mail_from")).toString(), server.address);
    QCOMPARE(mail.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray{server.address});

    // The whole list is compared, order included: an added, lost or moved header fails here. The
    // checks by position below rely on that order: 0 is Date, 1 From, 2 To and 4 Message-ID.
    QCOMPARE(nimbrak::test::headerNames(mail),
             QStringList({"Date", "From", "To", "Subject", "Message-ID", "MIME-Version", "Content-Type",
                          "Content-Transfer-Encoding"}));
    const QJsonArray headers = mail.value(QStringLiteral("headers")).toArray();
    QCOMPARE(headers.at(1).toArray().at(1).toString(), server.address);
    QCOMPARE(headers.at(2).toArray().at(1).toString(), server.address);
    QVERIFY(QDateTime::fromString(headers.at(0).toArray().at(1).toString(), Qt::RFC2822Date).isValid());
    QVERIFY(headers.at(4).toArray().at(1).toString().endsWith(QStringLiteral("@nimbrak.test>")));
    QCOMPARE(mail.value(QStringLiteral("subject")).toString(), subject);
    QCOMPARE(mail.value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));
    QCOMPARE(mail.value(QStringLiteral("body")).toString(), body);
    QCOMPARE(mail.value(QStringLiteral("defects")).toArray(), QJsonArray());

    // Each encoded word fits the 75-character limit and holds whole characters.
    const QByteArray raw = QByteArray::fromBase64(mail.value(QStringLiteral("raw")).toString().toLatin1());
    const QStringList words = subjectWords(raw);
    QVERIFY(!words.isEmpty());
    for (const QString &word : words) {
        QVERIFY2(word.size() <= 75, qPrintable(word));
        QVERIFY2(word.startsWith(QStringLiteral("=?UTF-8?B?")) && word.endsWith(QStringLiteral("?=")),
                 qPrintable(word));
        // Stateless makes a sequence cut off at the end of a word an error, instead of keeping its
        // bytes for a next call. That is how a character split between two words shows.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The prefix "=?UTF-8?B?" takes 10 characters and the closing "?=" 2, so a word of 72
        // characters leaves 60 of Base64, or 45 bytes.
        const QString text = utf8.decode(QByteArray::fromBase64(word.mid(10, word.size() - 12).toLatin1()));
        QVERIFY2(!utf8.hasError() && !text.contains(QChar::ReplacementCharacter), qPrintable(word));
    }
}

void TestSmtpMail::failures_data()
{
    QTest::addColumn<QString>("variant");
    // 0 stands in the rows where the settings themselves are refused and no curl error is
    // expected.
    QTest::addColumn<int>("curlCode");
    QTest::addColumn<int>("replyCode"); // -1: not checked
    // Only a part of the message, found with contains(), so a row can leave out what changes from
    // run to run.
    QTest::addColumn<QString>("fragment");

    QTest::newRow("no STARTTLS") << "plain" << 64 << -1 << "nie pozwala na szyfrowanie połączenia (STARTTLS)";
    QTest::newRow("certificate for another host name")
        << "wronghost" << 60 << -1 << "Certyfikat serwera poczty";
    QTest::newRow("certificate from an untrusted CA")
        << "untrusted" << 60 << -1 << "Certyfikat serwera poczty";
    QTest::newRow("test CA not added to the system's")
        << "no CA file" << 60 << -1 << "Certyfikat serwera poczty";
    QTest::newRow("unreadable CA file") << "bad CA file" << 77 << 0 << "/nonexistent/mail-ca.pem";
    QTest::newRow("wrong password")
        << "wrong password" << 67 << 535
        << "odrzucił logowanie; sprawdź użytkownika i hasło (Login denied; odpowiedź serwera: 535)";
    // The text stops at the colon because the port is picked at run time.
    QTest::newRow("closed port") << "closed port" << 7 << -1
                                 << "Nie można połączyć się z serwerem poczty 127.0.0.1:";
    QTest::newRow("server that never answers")
        << "silent" << 28 << -1 << "nie odpowiedział w wyznaczonym czasie";
    QTest::newRow("missing settings") << "missing" << 0 << 0 << "Brak ustawień poczty: użytkownik, hasło";
    QTest::newRow("line break in the address") << "address" << 0 << 0 << "Nieprawidłowy adres powiadomień";
    QTest::newRow("host with a path") << "host" << 0 << 0 << "Nieprawidłowa nazwa serwera poczty";
}

// Starts from working settings, spoils them as the row's variant says, and expects sendMail() to
// throw a MailError with the right text and codes and to leave no mail behind.
void TestSmtpMail::failures()
{
    QFETCH(QString, variant);
    QFETCH(int, curlCode);
    QFETCH(int, replyCode);
    QFETCH(QString, fragment);
    NIMBRAK_REQUIRE_SMTP(server);

    SmtpSettings s = settingsFor(server);
    // Declared outside the branches so that it is still listening when sendMail() runs.
    QTcpServer silent; // listens, never greets: the connection waits in the backlog
    if (variant == QLatin1String("plain"))
        s.host = server.hostPort(server.plainPort);
    else if (variant == QLatin1String("wronghost"))
        s.host = server.hostPort(server.wrongHostPort);
    else if (variant == QLatin1String("untrusted"))
        s.host = server.hostPort(server.untrustedPort);
    else if (variant == QLatin1String("no CA file")) {
        // Without a CA file curl leaves the check to Schannel, which Wine's does
        // not make: it takes any certificate, even a self-signed one for another
        // host name. With a CA file curl checks the chain and the name itself.
        NIMBRAK_SKIP_UNDER_WINE("its Schannel checks no certificate against the system's store");
        s.caFile.clear();
    } else if (variant == QLatin1String("bad CA file"))
        s.caFile = QStringLiteral("/nonexistent/mail-ca.pem");
    else if (variant == QLatin1String("wrong password"))
        s.password += QLatin1Char('x');
    else if (variant == QLatin1String("closed port"))
        s.host = QStringLiteral("127.0.0.1:%1").arg(nimbrak::test::closedPort());
    else if (variant == QLatin1String("silent")) {
        // Without a port given, the system picks a free one; serverPort() knows it only after
        // listen().
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        s.host = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        // Keeps the row short: the wait for a greeting that never comes ends after about two
        // seconds.
        s.replyTimeoutSeconds = 2;
    } else if (variant == QLatin1String("missing")) {
        // Both are emptied because the expected message names both.
        s.user.clear();
        s.password.clear();
    } else if (variant == QLatin1String("address"))
        s.address = server.address + QStringLiteral("\r\nRCPT TO:<intruz@example.com>");
    else if (variant == QLatin1String("host"))
        s.host = server.hostPort(server.port) + QStringLiteral("/intruz");
    else
        QFAIL("unknown variant");

    const QString token = nimbrak::test::uniqueToken();
    try {
        nimbrak::utilities::sendMail(s, QStringLiteral("Temat ") + token, QStringLiteral("Nimbrak"));
        // QFAIL returns from the test and throws nothing, so the handler below does not see it.
        QFAIL("the mail went out");
    } catch (const MailError &e) {
        // Compared without printing: a leaked password must not reach the test's output either.
        QVERIFY2(!e.message().contains(server.password), "the password is in the error text");
        // Must stay after the password check, since a mismatch here prints the whole message. In
        // the wrong password row the altered password still contains the real one, so that check
        // covers it as well.
        QVERIFY2(e.message().contains(fragment), qPrintable(e.message()));
        QCOMPARE(e.curlCode(), curlCode);
        if (replyCode >= 0)
            QCOMPARE(e.replyCode(), long(replyCode));
    }
    // An error alone is not enough: the server must not have taken the mail before the failure was
    // reported.
    QVERIFY(nimbrak::test::mailsWith(server, token).isEmpty());
}

QTEST_GUILESS_MAIN(TestSmtpMail)
#include "tst_smtpmail.moc"
