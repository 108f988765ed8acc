// The pure parts of the blob client: name normalisation, the text routines, the
// listing's date reader, the two encodings of blob names in addresses, and the
// account settings read from a connection string.

#include "CloudClientAzure.h"
#include "Error.h"

#include <QtTest>

// Qt Test calls the private slots itself. A slot with a partner named ..._data runs once for each
// row the partner adds, and one without runs once. QFETCH finds a column by the text given to
// addColumn, so the variable name, its type and that text have to change together.
class TestAzureClientHelpers : public QObject {
    Q_OBJECT

private slots:
    void normalizeContainerName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // An empty name is replaced by "$root", while a single blank comes back as it is. The test
        // is therefore for emptiness, not for a name that trims to nothing.
        QTest::newRow("empty is the root container") << "" << "$root";
        QTest::newRow("named") << "docs" << "docs";
        QTest::newRow("blank is not empty") << " " << " ";
        QTest::newRow("root stays") << "$root" << "$root";
    }
    void normalizeContainerName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(TAzureClient::NormalizeContainerName(name), expected);
    }

    void normalizeBlobName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("leading slash removed") << "/docs/a.pdf" << "docs/a.pdf";
        // One character is taken off the front, not a run of slashes: "//a" becomes "/a", which
        // still names a blob whose first folder has an empty name.
        QTest::newRow("only one slash removed") << "//a" << "/a";
        QTest::newRow("plain") << "docs/a.pdf" << "docs/a.pdf";
        QTest::newRow("trailing slash kept") << "a/" << "a/";
        QTest::newRow("empty") << "" << "";
        // Removing the slash may leave nothing, and the empty text is the result; no default is
        // put in its place, unlike for containers.
        QTest::newRow("lone slash") << "/" << "";
    }
    void normalizeBlobName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(TAzureClient::NormalizeBlobName(name), expected);
    }

    void removeLastChar_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder slash") << "ab/" << "ab";
        // Cutting the last character of an empty text must be harmless, so a caller need not check
        // the length first.
        QTest::newRow("empty stays empty") << "" << "";
        QTest::newRow("one character") << "a" << "";
        // The cut is counted in QChars. "ć" is one QChar but two bytes in UTF-8, so a cut made on
        // encoded bytes would leave half a letter behind.
        QTest::newRow("polish letter") << QStringLiteral("żółć") << QStringLiteral("żół");
    }
    void removeLastChar()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TAzureClient::RemoveLastChar(text), expected);
    }

    // The result runs from 1 for January, and 0 means "not a month", which lets a caller tell a
    // bad name from a real month without a second flag.
    void monthNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("Jan") << "Jan" << 1;
        QTest::newRow("Sep") << "Sep" << 9;
        // Letter case is ignored in each position, so "dec", "MAY" and "oCt" give 12, 5 and 10.
        QTest::newRow("lower case") << "dec" << 12;
        QTest::newRow("upper case") << "MAY" << 5;
        QTest::newRow("mixed case") << "oCt" << 10;
        QTest::newRow("too short") << "Ja" << 0;
        // The text has to be the three letters and nothing more. "January" starts with "Jan" and
        // "Sep " with "Sep", yet both give 0, so a prefix match would be wrong here.
        QTest::newRow("full name") << "January" << 0;
        QTest::newRow("trailing blank") << "Sep " << 0;
        QTest::newRow("empty") << "" << 0;
        // "Maj" is the Polish May. The names are the English ones of the HTTP date, whatever
        // language the program runs in.
        QTest::newRow("polish") << "Maj" << 0;
    }
    void monthNumber()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        QCOMPARE(TAzureClient::MonthNumber(text), expected);
    }

    void parseLastModified_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // null: the zero date-time
        // A default-constructed QDateTime is null. It marks the rows where the text must be
        // refused, so a bad date never turns into some plausible moment.
        const QDateTime zero;
        QTest::newRow("service form") << "Wed, 09 Sep 2009 09:20:02 GMT"
                                      << QDateTime(QDate(2009, 9, 9), QTime(9, 20, 2), Qt::UTC);
        QTest::newRow("any letter case") << "wed, 09 sEP 2009 09:20:02 gmt"
                                         << QDateTime(QDate(2009, 9, 9), QTime(9, 20, 2), Qt::UTC);
        // Reading starts at the first digit, so the weekday may be missing, and this row has no
        // "GMT" at the end either. The value is still taken as UTC.
        QTest::newRow("fields follow the first digit") << "09 Sep 2009 09:20:02"
                                                       << QDateTime(QDate(2009, 9, 9), QTime(9, 20, 2), Qt::UTC);
        QTest::newRow("leap day") << "Thu, 29 Feb 2024 23:59:59 GMT"
                                  << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC);
        QTest::newRow("empty") << "" << zero;
        QTest::newRow("no digits") << "Wed, Sep GMT" << zero;
        QTest::newRow("unknown month") << "Wed, 09 Xyz 2009 09:20:02 GMT" << zero;
        // The day needs two digits. With "9 Sep" the fields behind it stand one place further left
        // than in "09 Sep", and the text is refused rather than guessed at.
        QTest::newRow("one-digit day") << "Wed, 9 Sep 2009 09:20:02 GMT" << zero;
        // Digits in the right places are not enough: 31 February has the right form but is no
        // calendar date. The rows for hour 25, second 60 and day 00 check the same for the other
        // fields.
        QTest::newRow("31 February") << "Sat, 31 Feb 2009 09:20:02 GMT" << zero;
        QTest::newRow("hour 25") << "Wed, 09 Sep 2009 25:20:02 GMT" << zero;
        QTest::newRow("second 60") << "Wed, 09 Sep 2009 09:20:60 GMT" << zero;
        QTest::newRow("hour not a number") << "Wed, 09 Sep 2009 xx:20:02 GMT" << zero;
        QTest::newRow("day 00") << "Wed, 00 Sep 2009 09:20:02 GMT" << zero;
        QTest::newRow("year not a number") << "Wed, 09 Sep 20x9 09:20:02 GMT" << zero;
        QTest::newRow("seconds cut off") << "Wed, 09 Sep 2009 09:20" << zero;
        // Here the first digit starts the year, so no month name stands where one is expected, and
        // the result is null.
        QTest::newRow("iso form") << "2009-09-09T09:20:02Z" << zero;
        // "-999" is four characters wide, just like a year, and an ordinary number conversion
        // accepts a sign. The signed rows make sure that each place of a field holds a digit.
        QTest::newRow("signed year") << "Fri, 31 Dec -999 23:59:59 GMT" << zero;
        QTest::newRow("year with a plus sign") << "Fri, 31 Dec +999 23:59:59 GMT" << zero;
        QTest::newRow("hour with a plus sign") << "Wed, 09 Sep 2009 +9:20:02 GMT" << zero;
        QTest::newRow("minute with a minus sign") << "Wed, 09 Sep 2009 09:-0:02 GMT" << zero;
        // The last digit of the seconds is an Arabic-Indic three. QChar::isDigit() accepts it, so
        // the check has to compare with '0' to '9' instead.
        QTest::newRow("digits of another script") << QStringLiteral("Wed, 09 Sep 2009 09:20:0٣ GMT") << zero;
    }
    void parseLastModified()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const QDateTime got = TAzureClient::ParseLastModified(text);
        // Whether a date came back at all is compared first. For a refused text the test ends
        // here, as there is no moment to compare.
        QCOMPARE(got.isNull(), expected.isNull());
        if (!expected.isNull()) {
            // QDateTime equality compares moments, so the same instant held in local time would
            // pass; the time specification needs its own check.
            QCOMPARE(got, expected);
            QCOMPARE(got.timeSpec(), Qt::UTC); // the service's GMT value, not moved to local time
        }
    }

    void encodePath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("expected");
        // The slash separates folders in the address and stays. In these rows letters, digits and
        // the dot also stay, and the other characters become percent codes.
        QTest::newRow("folders kept") << "d/e/c.txt" << QByteArray("d/e/c.txt");
        // Left raw, "#" would start a fragment and "?" a query, cutting the name short. The
        // percent sign itself becomes "%25", so a name that holds "%20" as plain text survives
        // decoding.
        QTest::newRow("blank hash question percent plus")
            << "a b#c?d%e+f" << QByteArray("a%20b%23c%3Fd%25e%2Bf");
        // Encoding works on the UTF-8 bytes, not on characters: "ż" is the two bytes C5 BC and
        // becomes "%C5%BC", with upper-case hex digits.
        QTest::newRow("polish letters as utf-8") << QStringLiteral("zażółć.txt")
                                                 << QByteArray("za%C5%BC%C3%B3%C5%82%C4%87.txt");
        QTest::newRow("reserved characters") << "a&b=c;d:e@f!g'h(i)*$," << QByteArray("a%26b%3Dc%3Bd%3Ae%40f%21g%27h%28i%29%2A%24%2C");
        // A raw CR LF would end the request line in HTTP, so both characters must leave as
        // "%0D%0A".
        QTest::newRow("control characters") << QStringLiteral("a\r\nb") << QByteArray("a%0D%0Ab");
    }
    void encodePath()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, expected);
        QCOMPARE(TAzureClient::EncodePath(name), expected);
    }

    // Unlike EncodePath, this one takes a name that may be encoded already, returns a QString and
    // leaves more punctuation alone. The two are not interchangeable.
    void encodeSourceReference_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blank") << "a b.txt" << "a%20b.txt";
        QTest::newRow("already encoded") << "a%20b.txt" << "a%20b.txt";
        // One percent sign is enough for the name to be returned untouched. "100% b.txt" therefore
        // keeps its blank, although the blank in "a b.txt" becomes "%20".
        QTest::newRow("percent alone counts as encoded") << "100% b.txt" << "100% b.txt";
        QTest::newRow("polish letters, folder kept") << QStringLiteral("ż/x.txt") << "%C5%BC/x.txt";
        QTest::newRow("listed specials") << "*<>#\"{}|\\^[]`+" << "%2A%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%2B";
        QTest::newRow("question mark") << "a?b.txt" << "a%3Fb.txt";
        // EncodePath turns "&", "=", ":", "@" and others of these into percent codes. Here they
        // stay as written, while "*" is encoded by both.
        QTest::newRow("others stay") << "a!$&'()-._~,;=:@/b" << "a!$&'()-._~,;=:@/b";
        QTest::newRow("controls") << QStringLiteral("a\tb\r\n") << "a%09b%0D%0A";
    }
    void encodeSourceReference()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(TAzureClient::EncodeSourceReference(name), expected);
    }

    // Requests go to the account's default endpoint with the chosen protocol unless an
    // endpoint was given; the copy source of the default endpoint is HTTPS regardless.
    void endpoints_data()
    {
        // Held as int, which Qt Test can store without registering the enum type, and cast back to
        // TAzureProtocol in the test.
        QTest::addColumn<int>("protocol");
        // Empty stands for "no endpoint given". The test passes it to SetBlobEndpoint all the
        // same, so setting an empty text has to leave the default endpoint in force.
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("service");
        // The expected address keeps the blank of "a b.txt": CopySourceAddress joins endpoint,
        // container and blob name without encoding them.
        QTest::addColumn<QString>("copySource");     // of docs/a b.txt
        QTest::addColumn<QString>("rootCopySource"); // of d/a b.txt in the root container
        QTest::newRow("https default") << int(apHTTPS) << "" << "https://myacct.blob.core.windows.net"
                                       << "https://myacct.blob.core.windows.net/docs/a b.txt"
                                       << "https://myacct.blob.core.windows.net/$root/d/a b.txt";
        QTest::newRow("http default, copy source still https")
            << int(apHTTP) << "" << "http://myacct.blob.core.windows.net"
            << "https://myacct.blob.core.windows.net/docs/a b.txt"
            << "https://myacct.blob.core.windows.net/$root/d/a b.txt";
        // A given endpoint wins over the protocol, so http stays although apHTTPS is chosen. Its
        // closing slash is dropped, otherwise the joined address would read
        // "devstoreaccount1//docs".
        QTest::newRow("emulator endpoint keeps its scheme")
            << int(apHTTPS) << "http://127.0.0.1:10000/devstoreaccount1/" << "http://127.0.0.1:10000/devstoreaccount1"
            << "http://127.0.0.1:10000/devstoreaccount1/docs/a b.txt"
            << "http://127.0.0.1:10000/devstoreaccount1/$root/d/a b.txt";
    }
    void endpoints()
    {
        QFETCH(int, protocol);
        QFETCH(QString, override);
        QFETCH(QString, service);
        QFETCH(QString, copySource);
        QFETCH(QString, rootCopySource);
        // Built under another name on purpose: the addresses below come out right only if they
        // follow the later SetAccountName and not the name seen by the constructor.
        TAzureClient c(QStringLiteral("other"), QStringLiteral("a2V5"), TAzureProtocol(protocol), 30);
        c.SetAccountName(QStringLiteral("myacct")); // a later name takes effect
        c.SetBlobEndpoint(override);
        QCOMPARE(c.ServiceEndpoint(), service);
        QCOMPARE(c.CopySourceAddress(QStringLiteral("docs"), QStringLiteral("a b.txt")), copySource);
        QCOMPARE(c.CopySourceAddress(QStringLiteral("$root"), QStringLiteral("d/a b.txt")), rootCopySource);
    }

    void settings()
    {
        // A client may be built before its account is known. The name is then empty until it is
        // set.
        TAzureClient c(apHTTP, 10);
        QCOMPARE(c.Protocol(), apHTTP);
        QCOMPARE(c.ConnectionTimeOut(), 10);
        QVERIFY(c.AccountName().isEmpty());
        c.SetProtocol(apHTTPS);
        c.SetAccountName(QStringLiteral("nowekonto1"));
        c.SetAccountKey(QStringLiteral("a2V5"));
        c.SetConnectionTimeOut(5);
        QCOMPARE(c.Protocol(), apHTTPS);
        QCOMPARE(c.AccountName(), QStringLiteral("nowekonto1"));
        QCOMPARE(c.AccountKey(), QStringLiteral("a2V5"));
        QCOMPARE(c.ConnectionTimeOut(), 5);
        // The scheme comes from SetProtocol and the host from SetAccountName, both called after
        // construction, so the endpoint may not be fixed in the constructor.
        QCOMPARE(c.ServiceEndpoint(), QStringLiteral("https://nowekonto1.blob.core.windows.net"));

        nimbrak::cloud::StorageAccount account;
        account.accountName = QStringLiteral("devstoreaccount1");
        account.accountKey = QStringLiteral("a2V5");
        account.blobEndpoint = QStringLiteral("http://127.0.0.1:1/devstoreaccount1");
        account.caFile = QStringLiteral("/tmp/ca.pem");
        // The account carries an http endpoint while the argument says apHTTPS. The account's own
        // endpoint is the one used, scheme included.
        TAzureClient fromAccount(account, apHTTPS, 30);
        QCOMPARE(fromAccount.AccountName(), account.accountName);
        QCOMPARE(fromAccount.ServiceEndpoint(), account.blobEndpoint);
        QCOMPARE(fromAccount.CaFile(), account.caFile);
    }

    // The account name becomes the host name of the default endpoints: one that
    // breaks the service's rule must not send a signed request elsewhere.
    void accountNameOutsideTheRuleIsNoHost()
    {
        // Put in front of ".blob.core.windows.net", the first name would make evil.example the
        // host and push the real suffix into the query. The second breaks the rule by its capital
        // letter, the third by being empty.
        for (const QString &name : {QStringLiteral("evil.example/x?"), QStringLiteral("Konto"), QString()}) {
            // Construction accepts such a name without an error; the refusal comes when an address
            // is asked for. The name can thus still be changed, or an endpoint given, before that.
            TAzureClient c(name, QStringLiteral("a2V5"), apHTTPS, 30);
            QVERIFY_THROWS_EXCEPTION(nimbrak::Error, c.ServiceEndpoint());
            QVERIFY_THROWS_EXCEPTION(nimbrak::Error,
                                     c.CopySourceAddress(QStringLiteral("c"), QStringLiteral("b")));
            // With an explicit endpoint the account name no longer forms the host, so the same
            // client that has just thrown now returns an address.
            c.SetBlobEndpoint(QStringLiteral("http://127.0.0.1:10000/devstoreaccount1"));
            QCOMPARE(c.ServiceEndpoint(), QStringLiteral("http://127.0.0.1:10000/devstoreaccount1"));
        }
    }

    // What the installation's connection string may say, and what it gives.
    void connectionString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("blob"); // expected endpoints; empty: refused
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("error"); // the start of the refusal
        // 64 bytes give 88 Base64 characters. The test builds the same text again to look for it
        // in the error messages, so the two expressions must stay equal.
        const QString key = QString::fromLatin1(QByteArray(64, 'k').toBase64());
        // arg() fills "%1" with the name of each row. The key is already in the text, and Base64
        // has no percent sign, so the key cannot be mistaken for a placeholder.
        const QString account = QStringLiteral("AccountName=%1;AccountKey=") + key;
        const QString bad = QStringLiteral("Niepoprawny łańcuch połączenia Azure Storage: ");

        QTest::newRow("public cloud")
            << account.arg(QStringLiteral("konto2024")) << "https://konto2024.blob.core.windows.net"
            << "https://konto2024.table.core.windows.net"
            << "";
        QTest::newRow("three characters, own endpoints")
            << account.arg(QStringLiteral("abc")) +
                   QStringLiteral(";BlobEndpoint=http://h:1/a;TableEndpoint=https://h/")
            << "http://h:1/a"
            << "https://h"
            << "";
        // The upper bound: 24 characters pass, and the row with 25 is refused.
        QTest::newRow("24 characters") << account.arg(QStringLiteral("a23456789012345678901234"))
                                       << "https://a23456789012345678901234.blob.core.windows.net"
                                       << "https://a23456789012345678901234.table.core.windows.net"
                                       << "";
        // The refusal quotes the name as it was written, so whoever reads the message can find the
        // wrong entry.
        QTest::newRow("name with a brace")
            << account.arg(QStringLiteral("m}account")) << ""
            << "" << bad + QStringLiteral("nazwa konta (AccountName) \"m}account\"");
        QTest::newRow("upper-case letters")
            << account.arg(QStringLiteral("MojeKonto")) << ""
            << "" << bad + QStringLiteral("nazwa konta (AccountName) \"MojeKonto\"");
        QTest::newRow("two characters") << account.arg(QStringLiteral("ab")) << ""
                                        << "" << bad + QStringLiteral("nazwa konta");
        QTest::newRow("25 characters") << account.arg(QStringLiteral("a234567890123456789012345")) << ""
                                       << "" << bad + QStringLiteral("nazwa konta");
        QTest::newRow("name with a dot") << account.arg(QStringLiteral("evil.example")) << ""
                                         << "" << bad + QStringLiteral("nazwa konta");
        QTest::newRow("endpoint of another scheme")
            << account.arg(QStringLiteral("konto")) + QStringLiteral(";BlobEndpoint=ftp://h/a") << ""
            << ""
            << bad + QStringLiteral("adres usługi BlobEndpoint musi zaczynać się od http:// albo https://.");
        QTest::newRow("endpoint without a host")
            << account.arg(QStringLiteral("konto")) + QStringLiteral(";TableEndpoint=http://") << ""
            << "" << bad + QStringLiteral("adres usługi TableEndpoint");
        // Container and blob names are appended to the endpoint. After "?x=1" they would become
        // part of the query instead of the path.
        QTest::newRow("endpoint with a query")
            << account.arg(QStringLiteral("konto")) + QStringLiteral(";BlobEndpoint=http://h/a?x=1") << ""
            << "" << bad + QStringLiteral("adres usługi BlobEndpoint");

        // This one setting stands in for name, key and endpoints. The two services differ by port,
        // 10000 for blobs and 10002 for tables, and the account name is part of the path.
        QTest::newRow("emulator") << "UseDevelopmentStorage=true"
                                  << "http://127.0.0.1:10000/devstoreaccount1"
                                  << "http://127.0.0.1:10002/devstoreaccount1"
                                  << "";
        // The proxy address replaces just scheme and host; ports and account path are added as for
        // the local emulator, after the closing slash is dropped.
        QTest::newRow("emulator behind a proxy")
            << "UseDevelopmentStorage=true;DevelopmentStorageProxyUri=http://emulator.test/"
            << "http://emulator.test:10000/devstoreaccount1"
            << "http://emulator.test:10002/devstoreaccount1"
            << "";
        QTest::newRow("proxy of another scheme")
            << "UseDevelopmentStorage=true;DevelopmentStorageProxyUri=ftp://x"
            << ""
            << ""
            << bad +
                   QStringLiteral(
                       "adres usługi DevelopmentStorageProxyUri musi zaczynać się od http:// albo https://.");
        // The ports are added per service, so an address that brings its own port is refused. A
        // path is refused too, since the account path has to follow the host.
        QTest::newRow("proxy with a port")
            << "UseDevelopmentStorage=true;DevelopmentStorageProxyUri=http://h:8080"
            << ""
            << "" << bad + QStringLiteral("adres DevelopmentStorageProxyUri może zawierać tylko");
        QTest::newRow("proxy with a path")
            << "UseDevelopmentStorage=true;DevelopmentStorageProxyUri=http://h/x"
            << ""
            << "" << bad + QStringLiteral("adres DevelopmentStorageProxyUri może zawierać tylko");
        // "emulator" has no scheme, so the check on the start of the address answers, not the one
        // that allows nothing beyond scheme and host.
        QTest::newRow("proxy without a host")
            << "UseDevelopmentStorage=true;DevelopmentStorageProxyUri=emulator"
            << ""
            << "" << bad + QStringLiteral("adres usługi DevelopmentStorageProxyUri musi zaczynać się");
    }
    void connectionString()
    {
        QFETCH(QString, text);
        QFETCH(QString, blob);
        QFETCH(QString, table);
        QFETCH(QString, error);
        try {
            const auto a = nimbrak::cloud::StorageAccount::fromConnectionString(text);
            // Reached when nothing was thrown. For a row that expects a refusal this alone is the
            // failure, whatever the endpoints hold.
            QVERIFY2(error.isEmpty(), "a connection string that cannot be right was accepted");
            QCOMPARE(a.blobEndpoint, blob);
            QCOMPARE(a.tableEndpoint, table);
        } catch (const nimbrak::Error &e) {
            // A throw in a row that should pass is reported with its message, so the log shows why
            // the text was refused.
            QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
            QVERIFY2(e.message().startsWith(error), qPrintable(e.message()));
            // The key is a secret, and an error text may be shown or logged. A refusal may quote
            // the account name but never the key.
            QVERIFY(!e.message().contains(QString::fromLatin1(QByteArray(64, 'k').toBase64())));
        }
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The .moc file has to be
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAzureClientHelpers)
#include "tst_azureclienthelpers.moc"
