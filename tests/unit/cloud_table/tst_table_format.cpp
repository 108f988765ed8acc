/*
 * Checks how Azure table requests are built and how their answers are read, without a live
 * service. Pure functions are first compared with fixed texts: the string to sign, the signed
 * resource, dates and entity paths. A TableService with a lambda for its transport then shows
 * these parts meeting in one request, whose signature is computed again from the captured headers.
 * The JSON tests go the other way, from bytes to entities, table names and refusal messages, and
 * malformed listings have to end in nimbrak::Error. The last slots drive TDataModule1 for its
 * keys, its id counter and its results without an account.
 */
#include "Error.h"
#include "SharedKey.h"
#include "StorageAccount.h"
#include "TableService.h"
#include "uDMToDoA.h"

#include <QLocale>
#include <QTest>

using namespace nimbrak::cloud;

namespace {
// Azurite's public development key.
const QByteArray kDevKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
}

// QtTest runs the private slots as tests. A slot ending in _data runs before its partner and fills
// a table, and the partner is then called once per row, so a failed row does not stop the next.
// QFETCH finds a column by name and type, but the values of a row are matched by position, so a
// new column has to be added to the rows in the same place.
class TestTableFormat : public QObject {
    Q_OBJECT

private slots:
    // ---- Shared Key ----

    // Expected signatures were computed with an independent HMAC-SHA256.
    void stringToSignAndSignature_data()
    {
        // The first three columns are input, the other two are results. Keeping the text to sign
        // apart from its signature lets a failure tell whether the text or the HMAC went wrong.
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("resource");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("signature");

        // The account stands twice because a path-style address already begins with it. Without a
        // Content-Type the third line stays empty like the second, which gives the three line
        // breaks between GET and the date.
        QTest::newRow("query entities, path-style")
            << QByteArray("GET") << QByteArray() << QByteArray("/devstoreaccount1/devstoreaccount1/tablicaKSEF()")
            << QByteArray("GET\n\n\nTue, 05 Mar 2024 07:08:09 GMT\n/devstoreaccount1/devstoreaccount1/tablicaKSEF()")
            << QByteArray("ByWkc0mlhUm67rjq3DQKdPnZVsI44rTN8hlQWd25dwY=");
        QTest::newRow("insert entity")
            << QByteArray("POST") << QByteArray("application/json") << QByteArray("/myaccount/tablicaKSEF")
            << QByteArray("POST\n\napplication/json\nTue, 05 Mar 2024 07:08:09 GMT\n/myaccount/tablicaKSEF")
            << QByteArray("Rnffhw0reBwYZzyXEYBBpdWDUbWZfs3AMacnhLoy8Vw=");
        // The parentheses, quotes and comma of the entity address are signed as they stand.
        QTest::newRow("update entity")
            << QByteArray("PUT") << QByteArray("application/json")
            << QByteArray("/myaccount/tablicaKSEF(PartitionKey='0007',RowKey='0007')")
            << QByteArray("PUT\n\napplication/json\nTue, 05 Mar 2024 07:08:09 GMT\n"
                          "/myaccount/tablicaKSEF(PartitionKey='0007',RowKey='0007')")
            << QByteArray("YEyhSCYilgG/rZhNkyNPcDLhl83INe5H6nKjazzVd3I=");
    }

    void stringToSignAndSignature()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, resource);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, signature);
        // A fixed moment keeps the signatures constant. Day, hour, minute and second are all below
        // ten, so the text also shows the zero padding: 05 and 07:08:09.
        const QByteArray date = httpDate(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC));
        // The empty second argument fills the second line of the text, which must be present even
        // when it holds nothing.
        const QByteArray toSign = tableStringToSign(verb, QByteArray(), contentType, date, resource);
        QCOMPARE(toSign, expected);
        // The key is Base64 text and has to be decoded to raw bytes before it keys the HMAC; the
        // undecoded text would give another signature. The string is compared first, since a wrong
        // one would make this check fail as well.
        QCOMPARE(hmacSignature(QByteArray::fromBase64(kDevKey), toSign), signature);
    }

    void canonicalizedResource_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("public cloud") << "myaccount" << QByteArray("/Tables") << QByteArray()
                                      << QByteArray("/myaccount/Tables");
        // The resource is a slash, the account and then the path. A path-style path has the
        // account in front already, so it appears twice.
        QTest::newRow("path-style repeats the account")
            << "devstoreaccount1" << QByteArray("/devstoreaccount1/Tables") << QByteArray()
            << QByteArray("/devstoreaccount1/devstoreaccount1/Tables");
        QTest::newRow("continuation is not signed")
            << "myaccount" << QByteArray("/t()") << QByteArray("NextPartitionKey=1%210001&NextRowKey=1%210001")
            << QByteArray("/myaccount/t()");
        // From this query only comp is kept: restype is dropped, and prop%65rties is decoded (%65
        // is the letter e) before it is appended as ?comp=properties.
        QTest::newRow("comp is signed, decoded")
            << "myaccount" << QByteArray("/") << QByteArray("restype=service&comp=prop%65rties")
            << QByteArray("/myaccount/?comp=properties");
        // Unlike comp, the path is signed in its encoded form. Decoding %27%27 or %20 would sign a
        // text that differs from the address sent.
        QTest::newRow("path stays encoded")
            << "myaccount" << QByteArray("/t(PartitionKey='O%27%27Neil',RowKey='a%20b')") << QByteArray()
            << QByteArray("/myaccount/t(PartitionKey='O%27%27Neil',RowKey='a%20b')");
    }

    void canonicalizedResource()
    {
        QFETCH(QString, account);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, expected);
        QCOMPARE(tableCanonicalizedResource(account, path, query), expected);
    }

    // Requests to an account in the public cloud (no path in the endpoint,
    // which Azurite's path-style addresses never show): URL, headers and the
    // resource the signature covers.
    void requestsInThePublicCloud_data()
    {
        // The number picks a call in the switch of the test below. A number without a case there
        // sends nothing, and the row then fails at the first comparison because the captured
        // request is still empty.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("resource");
        QTest::addColumn<bool>("hasBody");
        QTest::addColumn<bool>("ifMatch");

        const QByteArray base = "https://acct.table.core.windows.net/";
        QTest::newRow("insert") << 0 << QByteArray("POST") << base + "tablicaKSEF" << QByteArray("/acct/tablicaKSEF")
                                << true << false;
        QTest::newRow("query entity") << 1 << QByteArray("GET")
                                      << base + "tablicaKSEF(PartitionKey='0007',RowKey='0007')"
                                      << QByteArray("/acct/tablicaKSEF(PartitionKey='0007',RowKey='0007')") << false
                                      << false;
        // The exclamation marks of the continuation 1!8!MDA- are encoded as %21. The query is part
        // of the URL but not of the resource, so every page of a table is signed with the same
        // resource.
        QTest::newRow("query entities, next page")
            << 2 << QByteArray("GET") << base + "tablicaKSEF()?NextPartitionKey=1%218%21MDA-&NextRowKey=1%218%21MDA-"
            << QByteArray("/acct/tablicaKSEF()") << false << false;
        // The row key continuation is empty in this call, so NextRowKey is left out of the URL
        // altogether. The dollar sign of $select becomes %24, while the comma between the property
        // names stays raw.
        QTest::newRow("query entities, chosen properties")
            << 8 << QByteArray("GET")
            << base + "tablicaKSEF()?%24select=RowKey,Temat&NextPartitionKey=1%218%21MDA-"
            << QByteArray("/acct/tablicaKSEF()") << false << false;
        // In Azure a PUT on an entity without If-Match means insert or replace and would create a
        // missing row. If-Match with * restricts it to a row that exists, whatever its ETag.
        QTest::newRow("update") << 3 << QByteArray("PUT") << base + "tablicaKSEF(PartitionKey='0007',RowKey='0007')"
                                << QByteArray("/acct/tablicaKSEF(PartitionKey='0007',RowKey='0007')") << true << true;
        QTest::newRow("delete") << 4 << QByteArray("DELETE") << base + "tablicaKSEF(PartitionKey='0007',RowKey='0007')"
                                << QByteArray("/acct/tablicaKSEF(PartitionKey='0007',RowKey='0007')") << false << true;
        // The equals signs at the end of the token become %3D, so they cannot be confused with the
        // one between name and value.
        QTest::newRow("query tables") << 5 << QByteArray("GET") << base + "Tables?NextTableName=abc%3D%3D"
                                      << QByteArray("/acct/Tables") << false << false;
        QTest::newRow("create table") << 6 << QByteArray("POST") << base + "Tables" << QByteArray("/acct/Tables")
                                      << true << false;
        // A table is deleted by its name in parentheses under Tables, and without the If-Match
        // that deleting an entity carries.
        QTest::newRow("delete table") << 7 << QByteArray("DELETE") << base + "Tables('tablicaKSEF')"
                                      << QByteArray("/acct/Tables('tablicaKSEF')") << false << false;
    }

    void requestsInThePublicCloud()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, resource);
        QFETCH(bool, hasBody);
        QFETCH(bool, ifMatch);

        // Declared before the service because the transport lambda writes to it by reference, so
        // it has to outlive the service. It keeps the last request sent.
        HttpRequest seen;
        TableService service(StorageAccount::forAccount(QStringLiteral("acct"), QString::fromLatin1(kDevKey)),
                             [&seen](const HttpRequest &r) {
                                 seen = r;
                                 // The service calls have to return normally on this status: an
                                 // exception would leave the slot before the request is compared.
                                 HttpResponse answer;
                                 answer.status = 500; // only the request matters here
                                 return answer;
                             });
        // One entity serves both insert and update. updateEntity gets no separate keys, so the
        // address expected in its row has to come from these two properties.
        TableEntity e;
        e.set(QStringLiteral("PartitionKey"), QStringLiteral("0007"));
        e.set(QStringLiteral("RowKey"), QStringLiteral("0007"));
        const QString t = QStringLiteral("tablicaKSEF");
        switch (operation) {
        case 0: service.insertEntity(t, e); break;
        case 1: service.queryEntity(t, QStringLiteral("0007"), QStringLiteral("0007")); break;
        case 2:
            service.fetchEntityPage(t, "1!8!MDA-", "1!8!MDA-");
            break;
        case 3: service.updateEntity(t, e); break;
        case 4: service.deleteEntity(t, QStringLiteral("0007"), QStringLiteral("0007")); break;
        case 5: service.queryTables("abc=="); break;
        case 6: service.createTable(t); break;
        case 7: service.deleteTable(t); break;
        case 8:
            service.fetchEntityPage(t, "1!8!MDA-", {}, {"RowKey", "Temat"});
            break;
        }

        QCOMPARE(seen.method, method);
        QCOMPARE(seen.url, url);
        // Header names are matched without regard to case, as in HTTP, and the first match wins. A
        // missing header comes back as an empty array, which is what the rows without If-Match or
        // without a body expect.
        const auto header = [&seen](const char *name) {
            for (const auto &h : seen.headers)
                if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                    return h.second;
            return QByteArray();
        };
        QCOMPARE(header("Accept"), QByteArray("application/json;odata=nometadata"));
        QCOMPARE(header("DataServiceVersion"), QByteArray("3.0"));
        QVERIFY(!header("x-ms-version").isEmpty());
        QCOMPARE(header("If-Match"), ifMatch ? QByteArray("*") : QByteArray());
        QCOMPARE(header("Content-Type"), hasBody ? QByteArray("application/json") : QByteArray());
        // Body and Content-Type go together: a request has both or neither.
        QCOMPARE(seen.body.isEmpty(), !hasBody);
        // The date is read from the request because the test cannot know it beforehand, while the
        // resource comes from the row. The signatures agree only if the service signed the very
        // headers it sent together with the resource expected here.
        const QByteArray toSign = tableStringToSign(method, {}, header("Content-Type"), header("x-ms-date"), resource);
        QCOMPARE(header("Authorization"),
                 "SharedKey acct:" + hmacSignature(QByteArray::fromBase64(kDevKey), toSign));
    }

    // The service rejects a date in the user's language.
    void httpDateIgnoresTheUsersLocale()
    {
        const QLocale saved;
        // With Polish as the default, a formatter that follows the locale would write Polish names
        // for the day and the month.
        QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
        const QByteArray date = httpDate(QDateTime(QDate(2026, 12, 15), QTime(23, 45, 37), Qt::UTC));
        // Put back before the comparison: a failing QCOMPARE returns from the slot at once and
        // would leave Polish as the default for the tests that follow.
        QLocale::setDefault(saved);
        QCOMPARE(date, QByteArray("Tue, 15 Dec 2026 23:45:37 GMT"));
        // A local time is turned into GMT, not labelled as such.
        const QDateTime utc(QDate(2024, 7, 1), QTime(0, 30), Qt::UTC);
        // An offset of 7200 seconds makes the same moment read 02:30 at +02:00. Appending GMT to
        // the local reading would give 02:30:00 instead of 00:30:00.
        QCOMPARE(httpDate(utc.toOffsetFromUtc(7200)), QByteArray("Mon, 01 Jul 2024 00:30:00 GMT"));
    }

    void entityPath_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("four digits") << "0007" << QByteArray("0007");
        // The order of the two steps matters: the quote is first doubled, as OData asks inside a
        // quoted key, giving O''Neil, and then both quotes are encoded as %27.
        QTest::newRow("quote doubled") << "O'Neil" << QByteArray("O%27%27Neil");
        QTest::newRow("blank, ampersand, hash") << "a b&c#" << QByteArray("a%20b%26c%23");
        // Letters outside ASCII are encoded byte by byte from UTF-8: ż is C5 BC, ó is C3 B3 and ł
        // is C5 82, while the plain w stays.
        QTest::newRow("Polish letters") << QStringLiteral("żółw") << QByteArray("%C5%BC%C3%B3%C5%82w");
        // A raw slash would begin a new path segment and a raw question mark the query, so neither
        // may reach the URL unencoded.
        QTest::newRow("slash and question mark") << "a/b?c" << QByteArray("a%2Fb%3Fc");
    }

    void entityPath()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, encoded);
        // The same key goes in as partition key and row key, so both places are shown to be
        // encoded. The quotes around each value are delimiters and stay raw.
        QCOMPARE(entityResourcePath(QStringLiteral("tablicaKSEF"), key, key),
                 "tablicaKSEF(PartitionKey='" + encoded + "',RowKey='" + encoded + "')");
    }

    // ---- JSON ----

    void textsSurviveTheRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        // A null QString compares equal to an empty one, so this row holds whichever of the two
        // the reader returns.
        QTest::newRow("empty") << QString();
        QTest::newRow("Polish letters") << QStringLiteral("Zażółć gęślą jaźń ĄĘŁŃÓŚŹŻ");
        QTest::newRow("quotes and backslash") << QStringLiteral("\"cytat\" 'apostrof' C:\\PLIKI_OUT\\a.pdf");
        QTest::newRow("ampersand and markup") << QStringLiteral("A & B <b>&amp;</b>");
        QTest::newRow("newlines and tab") << QStringLiteral("wiersz 1\r\nwiersz 2\n\tkoniec");
        // JSON allows no raw character below U+0020 inside a string, so the writer has to escape
        // these for the reader to accept them.
        QTest::newRow("control characters") << QStringLiteral("a\x01z\x1f\b\f");
        QTest::newRow("outside the basic plane") << QStringLiteral("plik 📄 gotowy");
        QTest::newRow("long") << QStringLiteral("Długi opis ąę \"x\" & y\n").repeated(20);
    }

    void textsSurviveTheRoundTrip()
    {
        QFETCH(QString, text);
        TableEntity e;
        e.set(QStringLiteral("PartitionKey"), QStringLiteral("0001"));
        e.set(QStringLiteral("Opis"), text);
        // Writer and reader are checked against each other here. The exact bytes written are
        // pinned in setReplacesAndKeepsOrder, and the reader alone in readsValues.
        const TableEntity back = parseEntityJson(entityToJson(e));
        QCOMPARE(back.value(QStringLiteral("Opis")), text);
        QCOMPARE(back.value(QStringLiteral("PartitionKey")), QStringLiteral("0001"));
    }

    void setReplacesAndKeepsOrder()
    {
        TableEntity e;
        e.set(QStringLiteral("RowKey"), QStringLiteral("0001"));
        e.set(QStringLiteral("PartitionKey"), QStringLiteral("0001"));
        e.set(QStringLiteral("RowKey"), QStringLiteral("0002"));
        // RowKey was set first and keeps the first place when its value changes from 0001 to 0002.
        // The second set adds no second member of the same name.
        QCOMPARE(entityToJson(e), QByteArray(R"({"RowKey":"0002","PartitionKey":"0001"})"));
    }

    // Another tool may store numbers and flags; they read as their text.
    void otherTypesReadAsText()
    {
        const auto rows = parseEntityListJson(
            R"({"value":[{"RowKey":"0001","Temat":5,"Opis":true,"NazwaAzure":null,"SciezkaLokal":1.5}]})");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(QStringLiteral("Temat")), QStringLiteral("5"));
        QCOMPARE(rows[0].value(QStringLiteral("Opis")), QStringLiteral("true"));
        // A JSON null reads as empty text, not as the word null, unlike true and the numbers,
        // which give their spelling.
        QCOMPARE(rows[0].value(QStringLiteral("NazwaAzure")), QString());
        QCOMPARE(rows[0].value(QStringLiteral("SciezkaLokal")), QStringLiteral("1.5"));
        QVERIFY(!rows[0].contains(QStringLiteral("Brak")));
    }

    // What the reader makes of each kind of JSON value, in a listing and in a
    // single entity alike.
    void readsValues_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray(R"({"p":"tekst"})") << QStringLiteral("tekst");
        QTest::newRow("raw UTF-8") << QByteArray(R"({"p":"żółw ✓"})") << QStringLiteral("żółw ✓");
        // The raw literal passes the backslashes on to the reader. Hex digits occur in both cases,
        // 017C and 00f3.
        QTest::newRow("\\u escapes") << QByteArray(R"({"p":"\u0105\u017C\u00f3"})") << QStringLiteral("ążó");
        // The two escapes form one character: D83D and DCC4 combine to U+1F4C4. They must be kept
        // together as a pair.
        QTest::newRow("surrogate pair") << QByteArray(R"({"p":"\ud83d\udcc4"})") << QStringLiteral("📄");
        QTest::newRow("short escapes") << QByteArray("{\"p\":\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"}")
                                       << QStringLiteral("/\b\f\n\r\t\"\\");
        QTest::newRow("escape after plain text") << QByteArray("{\"p\":\"abc\\\"def\"}") << QStringLiteral("abc\"def");
        QTest::newRow("white space everywhere") << QByteArray(" \r\n{ \"p\" :\t\"x\" } \n") << QStringLiteral("x");
        QTest::newRow("integer") << QByteArray(R"({"p":-42})") << QStringLiteral("-42");
        // A number keeps its spelling and is not calculated: -12.25e+2 does not become -1225.
        QTest::newRow("fraction and exponent") << QByteArray(R"({"p":-12.25e+2})") << QStringLiteral("-12.25e+2");
        QTest::newRow("zero") << QByteArray(R"({"p":0})") << QStringLiteral("0");
        QTest::newRow("false") << QByteArray(R"({"p":false})") << QStringLiteral("false");
        QTest::newRow("null") << QByteArray(R"({"p":null})") << QString();
        // A nested value has no text of its own and reads as empty. The reader still has to find
        // its matching brace, or the member q after it could not be parsed.
        QTest::newRow("nested object") << QByteArray(R"({"p":{"a":[1,{"b":null}]},"q":"x"})") << QString();
        QTest::newRow("empty array") << QByteArray(R"({"p":[]})") << QString();
    }

    void readsValues()
    {
        QFETCH(QByteArray, object);
        QFETCH(QString, expected);
        QCOMPARE(parseEntityJson(object).value(QStringLiteral("p")), expected);
        // The same object is now the second row of a listing. The metadata in front holds a
        // closing bracket inside a string, which must not end the array early, and the empty
        // object before it has to count as a row without properties.
        const auto rows = parseEntityListJson("{\"odata.metadata\":{\"x\":[1,\"]\"]},\"value\":[{}," + object + "]}");
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows[0].properties.isEmpty());
        QCOMPARE(rows[1].value(QStringLiteral("p")), expected);
    }

    // Texts are scanned several characters at a time: an escape, a control
    // character or the closing quote is found wherever it falls in a step, in
    // values and in property names.
    void specialCharacterAtEveryPlace_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("expected");
        // From 0 to 18 plain characters stand before the special one. That passes 8 and 16, so
        // with steps of either width the character falls at every offset of a step and also beyond
        // the first. Nineteen places with four rows each make 76 rows.
        for (int at = 0; at <= 18; ++at) {
            const QByteArray lead(at, 'a');
            const QString leadText(at, QLatin1Char('a'));
            QTest::addRow("escape after %d", at)
                << "{\"p\":\"" + lead + "\\\"zz\"}" << true << leadText + "\"zz";
            QTest::addRow("end after %d", at) << "{\"p\":\"" + lead + "\"}" << true << leadText;
            // The z is no hex digit, so it ends the \x01 escape of the C++ literal, and a raw byte
            // 1 reaches the reader.
            QTest::addRow("control after %d", at) << "{\"p\":\"" + lead + "\x01zz\"}" << false << QString();
            QTest::addRow("escaped name after %d", at)
                << "{\"" + lead + "\\u0071\":\"x\",\"p\":\"" + lead + "\"}" << true << leadText;
        }
    }

    void specialCharacterAtEveryPlace()
    {
        QFETCH(QByteArray, object);
        QFETCH(bool, accepted);
        QFETCH(QString, expected);
        // Rows of both outcomes share this block: an accepted text must not throw, and a refused
        // one must not get past parseEntityJson. A failed check does not throw nimbrak::Error, so
        // the catch sees the reader's errors alone.
        try {
            const TableEntity e = parseEntityJson(object);
            QVERIFY2(accepted, "a raw control character was accepted");
            QCOMPARE(e.value(QStringLiteral("p")), expected);
        } catch (const nimbrak::Error &) {
            QVERIFY2(!accepted, "a well-formed text was refused");
        }
    }

    // A table without rows is a normal answer. The value member has to be there, but its array may
    // be empty.
    void emptyListing() { QVERIFY(parseEntityListJson(R"({"value":[]})").isEmpty()); }

    void answersThatAreNotTheExpectedJson_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("html") << QByteArray("<html><body>Bad Gateway</body></html>");
        QTest::newRow("cut short") << QByteArray("{\"value\":[{\"RowKey\":\"0001\",\"Temat\":\"a");
        // This row and the three after it are well-formed JSON of the wrong shape. A listing must
        // be an object whose value is an array of objects, so they are refused like broken text.
        QTest::newRow("array at the top") << QByteArray(R"([{"RowKey":"0001"}])");
        QTest::newRow("no value") << QByteArray(R"({"odata.metadata":"x"})");
        QTest::newRow("value not an array") << QByteArray(R"({"value":{"RowKey":"0001"}})");
        QTest::newRow("row not an object") << QByteArray(R"({"value":["0001"]})");
        // The bytes FF and FE occur nowhere in valid UTF-8. The reader has to refuse them instead
        // of putting replacement characters into the user's text.
        QTest::newRow("invalid UTF-8 in a string") << QByteArray("{\"value\":[{\"Temat\":\"\xff\xfe\"}]}");
        QTest::newRow("unknown escape") << QByteArray(R"({"value":[{"Temat":"\x41"}]})");
        QTest::newRow("short \\u escape") << QByteArray(R"({"value":[{"Temat":"\u12"}]})");
        QTest::newRow("raw newline in a string") << QByteArray("{\"value\":[{\"Temat\":\"a\nb\"}]}");
        QTest::newRow("unterminated string") << QByteArray("{\"value\":[{\"Temat\":\"abc");
        // JSON forbids further digits after a leading zero, although 0 alone is accepted in
        // readsValues.
        QTest::newRow("leading zero") << QByteArray(R"({"value":[{"Temat":01}]})");
        QTest::newRow("lone minus") << QByteArray(R"({"value":[{"Temat":-}]})");
        QTest::newRow("bare word") << QByteArray(R"({"value":[{"Temat":nope}]})");
        QTest::newRow("single quotes") << QByteArray(R"({'value':[]})");
        QTest::newRow("missing colon") << QByteArray(R"({"value" []})");
        QTest::newRow("trailing comma in a row") << QByteArray(R"({"value":[{"Temat":"a",}]})");
        QTest::newRow("trailing comma in the list") << QByteArray(R"({"value":[{"Temat":"a"},]})");
        QTest::newRow("text after the answer") << QByteArray(R"({"value":[]} x)");
        QTest::newRow("two answers") << QByteArray(R"({"value":[]}{"value":[]})");
        // A reader that recursed once for each of these 100000 brackets could run out of stack, so
        // it has to stop at a limit and report an error.
        QTest::newRow("nesting too deep")
            << QByteArray("{\"value\":[{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}]}");
    }

    void answersThatAreNotTheExpectedJson()
    {
        QFETCH(QByteArray, body);
        try {
            parseEntityListJson(body);
            QFAIL("a malformed answer was accepted");
        } catch (const nimbrak::Error &e) {
            // Only the word JSON is required here; malformedAnswerMessages compares whole
            // messages.
            QVERIFY2(e.message().contains(QStringLiteral("JSON")), qPrintable(e.message()));
        }
    }

    // The reader's messages reach the user with their Polish letters intact.
    void malformedAnswerMessages_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("detail");
        // Positions are byte offsets from 0. The opening quote of the text is at 19 and abc fills
        // 20 to 22, so the missing end is reported at 23.
        QTest::newRow("unterminated string")
            << QByteArray("{\"value\":[{\"Temat\":\"abc") << "niezakończony tekst w pozycji 23";
        QTest::newRow("raw newline") << QByteArray("{\"value\":[{\"Temat\":\"a\nb\"}]}")
                                     << "znak sterujący w tekście w pozycji 21";
        // The backslash is at 20 and the u at 21. The message points to the u, not to the end of
        // the input at 24.
        QTest::newRow("\\u escape cut short")
            << QByteArray("{\"value\":[{\"Temat\":\"\\u12") << "niepełna sekwencja \\u w pozycji 21";
        // The inner brackets begin at offset 15, so 78 is the 64th of them, or the 67th open level
        // with the three containers around them. Changing the depth limit moves this number.
        QTest::newRow("nesting too deep")
            << QByteArray("{\"value\":[{\"a\":" + QByteArray(100, '[') + QByteArray(100, ']') + "}]}")
            << "zbyt głębokie zagnieżdżenie w pozycji 78";
        // The answer ends with the brace at 11. White space may follow it, so the blank at 12
        // passes and the x at 13 is the first surplus character.
        QTest::newRow("text after the answer")
            << QByteArray(R"({"value":[]} x)") << "nadmiarowe znaki po wartości w pozycji 13";
    }
    void malformedAnswerMessages()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, detail);
        try {
            parseEntityListJson(body);
            QFAIL("a malformed answer was accepted");
        } catch (const nimbrak::Error &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("Odpowiedź usługi tabel Azure Storage nie jest poprawnym JSON-em (%1).")
                         .arg(detail));
        }
    }

    void singleEntityMustBeAnObject()
    {
        // An empty array is valid JSON, yet it is refused just like text that is no JSON at all.
        QVERIFY_THROWS_EXCEPTION(nimbrak::Error, parseEntityJson("[]"));
        QVERIFY_THROWS_EXCEPTION(nimbrak::Error, parseEntityJson("nie JSON"));
    }

    void tableList()
    {
        QCOMPARE(parseTableListJson(R"({"value":[{"TableName":"a12"},{"TableName":"tablicaKSEF"}]})"),
                 QStringList({QStringLiteral("a12"), QStringLiteral("tablicaKSEF")}));
        // An entry without TableName fails the listing; it is not skipped.
        QVERIFY_THROWS_EXCEPTION(nimbrak::Error, parseTableListJson(R"({"value":[{"Name":"a12"}]})"));
        // A name no request could carry is no table of the account.
        for (const char *name : {"a1", "zła", "tab/le", "Tables", ""})
            QVERIFY_THROWS_EXCEPTION(nimbrak::Error,
                                     parseTableListJson(QByteArray("{\"value\":[{\"TableName\":\"a12\"},"
                                                                   "{\"TableName\":\"")
                                                        + name + "\"}]}"));
    }

    // A refusal in the service's own words, on one line, whichever service answered
    // and however it wrote its error body.
    void refusalText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QByteArray>("codeHeader");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // The raw literal puts real line breaks inside the JSON string. The row reader refuses
        // those, but here the message still has to be found, and only its first line is kept.
        QTest::newRow("table, JSON body")
            << 404 << QByteArray("Not Found") << QByteArray("TableNotFound")
            << QByteArray(R"({"odata.error":{"code":"TableNotFound","message":{"lang":"en-US",)"
                          R"("value":"The table specified does not exist.
RequestId:1
Time:2"}}})")
            << QStringLiteral("404 Not Found (TableNotFound): The table specified does not exist.");
        QTest::newRow("blob, XML body")
            << 400 << QByteArray("Bad Request") << QByteArray("InvalidBlockList")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>InvalidBlockList</Code>"
                          "<Message>The specified block list is invalid.\nRequestId:1</Message></Error>")
            << QStringLiteral("400 Bad Request (InvalidBlockList): The specified block list is invalid.");
        // The message equals the reason once its second line is cut off, so it is not printed a
        // second time after the code.
        QTest::newRow("message that repeats the reason")
            << 413 << QByteArray("Too large.") << QByteArray("RequestBodyTooLarge")
            << QByteArray(
                   "<Error><Code>RequestBodyTooLarge</Code><Message>Too large.\nTime:1</Message></Error>")
            << QStringLiteral("413 Too large. (RequestBodyTooLarge)");
        QTest::newRow("code only in the body")
            << 409 << QByteArray("Conflict") << QByteArray()
            << QByteArray(R"({"odata.error":{"code":"EntityAlreadyExists","message":{"value":"Exists."}}})")
            << QStringLiteral("409 Conflict (EntityAlreadyExists): Exists.");
        QTest::newRow("no body") << 503 << QByteArray("Service Unavailable") << QByteArray() << QByteArray()
                                 << QStringLiteral("503 Service Unavailable");
        // A body that is neither JSON nor XML adds nothing and causes no error. With the reason
        // empty too, only the status and the code from the header remain.
        QTest::newRow("body that is neither")
            << 500 << QByteArray() << QByteArray("InternalError") << QByteArray("upstream gone")
            << QStringLiteral("500 (InternalError)");
    }
    void refusalText()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(QByteArray, codeHeader);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        HttpResponse r;
        r.status = status;
        r.reason = reason;
        // An empty column stands for an absent header, so the code has to come from the body or be
        // left out.
        if (!codeHeader.isEmpty())
            r.headers.append({"x-ms-error-code", codeHeader});
        r.body = body;
        // This slot has the same name as the free function and hides it inside the class, so the
        // call has to be qualified.
        QCOMPARE(nimbrak::cloud::refusalText(nimbrak::cloud::outcomeOf(r)), expected);
    }

    // The service's rule for table names, checked before a name goes into a URL.
    void tableNameRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("the default") << "tablicaKSEF" << true;
        // The rows stand on both sides of each length limit: 2 and 3 characters, 63 and 64.
        QTest::newRow("three characters") << "abc" << true;
        QTest::newRow("63 characters") << QStringLiteral("a").repeated(63) << true;
        QTest::newRow("letters and digits") << "T2024maj01" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("two characters") << "ab" << false;
        QTest::newRow("64 characters") << QStringLiteral("a").repeated(64) << false;
        QTest::newRow("digit first") << "1abc" << false;
        QTest::newRow("hyphen") << "ab-c" << false;
        QTest::newRow("underscore") << "ab_c" << false;
        QTest::newRow("blank") << "ab c" << false;
        QTest::newRow("Polish letter") << QStringLiteral("tablicaŻ") << false;
        // Unicode counts this character as a digit, so a test with QChar::isDigit would accept it.
        // The rule allows ASCII digits only.
        QTest::newRow("other script digit") << QStringLiteral("abc٣") << false;
        // Placed in a URL unchanged, this text would address a single row of victim2 where a table
        // was meant.
        QTest::newRow("row address") << "victim2(PartitionKey='0001',RowKey='0001')" << false;
        QTest::newRow("reserved") << "Tables" << false;
        QTest::newRow("reserved, any case") << "tABLES" << false;
    }
    void tableNameRule()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(isValidTableName(name), valid);
        // The two functions must agree on every row. For a valid name checkTableName simply
        // returns; for any other it throws InvalidTableName with the name in quotes, so the user
        // sees which one was refused.
        if (valid) {
            checkTableName(name);
        } else {
            try {
                checkTableName(name);
                QFAIL("checkTableName let the name through");
            } catch (const InvalidTableName &e) {
                QVERIFY(e.message().contains(QStringLiteral("\"%1\"").arg(name)));
            }
        }
    }

    // ---- the data module without a service ----

    void idToKey_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("key");
        // Keys are padded with zeros to four digits, which makes text order equal number order up
        // to 9999. Longer numbers are not cut.
        QTest::newRow("1") << 1 << "0001";
        QTest::newRow("7") << 7 << "0007";
        QTest::newRow("42") << 42 << "0042";
        QTest::newRow("700") << 700 << "0700";
        QTest::newRow("9999") << 9999 << "9999";
        QTest::newRow("12345 stays as it is") << 12345 << "12345";
    }

    void idToKey()
    {
        QFETCH(int, id);
        QFETCH(QString, key);
        // The overloads for a number and for its text have to give the same key, or a row written
        // through one could not be found through the other.
        QCOMPARE(TDataModule1::IdToKey(id), key);
        QCOMPARE(TDataModule1::IdToKey(QString::number(id)), key);
    }

    void freshModule()
    {
        TDataModule1 dm(StorageAccount::forAccount(QStringLiteral("acct"), QString::fromLatin1(kDevKey)));
        QCOMPARE(dm.TableName(), QStringLiteral("tablicaKSEF"));
        // Each call returns the current number and moves on, beginning with 1 in a new module.
        QCOMPARE(dm.NextId(), 1);
        QCOMPARE(dm.NextId(), 2);
        dm.ToDoList(nullptr); // no list: nothing happens, nothing is sent
        QCOMPARE(dm.NextId(), 3);
    }

    // No account in the installation's settings: the record operations say so
    // instead of sending anything.
    void withoutAnAccount()
    {
        TDataModule1 dm(StorageAccount{});
        TToDo v;
        v.Temat = QStringLiteral("t");
        QCOMPARE(dm.ToDoCreate(v), -1);
        QCOMPARE(dm.ToDoUpdate(v), false);
        QCOMPARE(dm.ToDoDelete(1), false);

        QList<TToDo> list{v};
        try {
            dm.ToDoList(&list);
            QFAIL("listing without an account did not fail");
        } catch (const nimbrak::Error &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Brak ustawień konta Azure Storage")),
                     qPrintable(e.message()));
        }
        QVERIFY(list.isEmpty());
        QVERIFY_THROWS_EXCEPTION(nimbrak::Error, dm.ToDoRead(1, v));
        QCOMPARE(dm.NextId(), 1);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The class is declared in a
// .cpp file, which is why its moc output is included after it.
QTEST_GUILESS_MAIN(TestTableFormat)
#include "tst_table_format.moc"
