/*
 * Drives TableService through the life of tables and rows and compares what comes back with the
 * expected HTTP status and error code. A test that needs the emulator gets its account from
 * REQUIRE_AZURITE; the class holds no fields, so the tests hand nothing to one another. Within a
 * test the steps build on each other, and a failed check returns from the function before the next
 * step runs. A refusal by the service comes back as a result with its status, whereas a bad table
 * name and an unreachable service surface as exceptions.
 */
#include "AzuriteTables.h"

#include "Error.h"

#include <QSet>
#include <QTest>

using namespace nimbrak::cloud;
using namespace tabletest;

// The table client against Azurite: every operation, its status line and the
// service's error code.
class TestTableService : public QObject {
    Q_OBJECT

private slots:
    void tableLifecycle()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        const QString name = uniqueTableName("life");

        TableOutcome o = service.createTable(name);
        QCOMPARE(o.status, 201);
        QCOMPARE(o.reason, QByteArray("Created"));
        QVERIFY(o.errorCode.isEmpty());

        // The same name again must conflict, which also shows that the first call really created
        // the table.
        o = service.createTable(name);
        QCOMPARE(o.status, 409);
        QCOMPARE(o.errorCode, QByteArray("TableAlreadyExists"));
        QVERIFY(!o.reason.isEmpty());

        o = service.deleteTable(name);
        QCOMPARE(o.status, 204);
        QCOMPARE(o.reason, QByteArray("No Content"));

        // Deleting twice is reported, not swallowed: the second call has nothing left to remove
        // and gets 404.
        o = service.deleteTable(name);
        QCOMPARE(o.status, 404);
        QCOMPARE(o.errorCode, QByteArray("ResourceNotFound"));
    }

    // Pages of two names: the continuation must lead through every table.
    void queryTablesFollowsContinuation()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        // Three tables against a page limit of two force at least one continuation, since ceil(3 /
        // 2) = 2 pages.
        ScratchTable a(service, "qa"), b(service, "qb"), c(service, "qc");
        QVERIFY(a.ok() && b.ok() && c.ok());

        QSet<QString> seen;
        QByteArray next;
        int pages = 0;
        // An empty token asks for the first page, and an empty token coming back ends the loop. A
        // refused page fails the status check and leaves the test, so the loop can't spin on
        // errors.
        do {
            const TablePage page = service.queryTables(next, 2);
            QCOMPARE(page.status, 200);
            QVERIFY(page.tables.size() <= 2);
            for (const QString &t : page.tables)
                seen.insert(t);
            next = page.nextTableName;
            ++pages;
        } while (!next.isEmpty());
        QVERIFY(pages >= 2);
        // The account may hold tables from elsewhere, so the test asks whether its own three were
        // seen and doesn't compare the whole set.
        QVERIFY(seen.contains(a.name()));
        QVERIFY(seen.contains(b.name()));
        QVERIFY(seen.contains(c.name()));
    }

    void entityOperations()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());

        TableOutcome o = service.insertEntity(table.name(), fullRow(7, QStringLiteral("pierwszy")));
        QCOMPARE(o.status, 201);
        QCOMPARE(o.reason, QByteArray("Created"));

        // Same keys, different subject: the insert must conflict. The query that follows expects
        // "pierwszy", so a refused insert must also leave the stored row as it was.
        o = service.insertEntity(table.name(), fullRow(7, QStringLiteral("drugi")));
        QCOMPARE(o.status, 409);
        QCOMPARE(o.errorCode, QByteArray("EntityAlreadyExists"));

        // fullRow(7) is found under "0007" as both partition key and row key, the number padded to
        // four digits.
        EntityResult r = service.queryEntity(table.name(), QStringLiteral("0007"), QStringLiteral("0007"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.entity.value(QStringLiteral("Temat")), QStringLiteral("pierwszy"));

        o = service.updateEntity(table.name(), fullRow(7, QStringLiteral("poprawiony")));
        QCOMPARE(o.status, 204);
        r = service.queryEntity(table.name(), QStringLiteral("0007"), QStringLiteral("0007"));
        QCOMPARE(r.entity.value(QStringLiteral("Temat")), QStringLiteral("poprawiony"));

        // Update never creates.
        o = service.updateEntity(table.name(), fullRow(8));
        QCOMPARE(o.status, 404);
        QCOMPARE(o.errorCode, QByteArray("ResourceNotFound"));
        // Looks for row 8 after the refused update: 404 with no properties proves that the update
        // did not insert it on the side.
        r = service.queryEntity(table.name(), QStringLiteral("0008"), QStringLiteral("0008"));
        QCOMPARE(r.status, 404);
        QVERIFY(r.entity.properties.isEmpty());

        o = service.deleteEntity(table.name(), QStringLiteral("0007"), QStringLiteral("0007"));
        QCOMPARE(o.status, 204);
        // A repeated delete gives 404, so a caller can tell a removed row from one that was not
        // there.
        o = service.deleteEntity(table.name(), QStringLiteral("0007"), QStringLiteral("0007"));
        QCOMPARE(o.status, 404);
        QVERIFY(!o.reason.isEmpty());
    }

    // Keys written by other tools may hold characters that need quoting and
    // encoding in the entity's URL.
    void awkwardKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("quote") << QStringLiteral("O'Neil");
        // A key made of nothing but quotes: each one has to be doubled within the quoted key of
        // the URL, so the two become four.
        QTest::newRow("two quotes") << QStringLiteral("''");
        QTest::newRow("blank and ampersand") << QStringLiteral("a b&c=d");
        QTest::newRow("Polish letters") << QStringLiteral("żółw ĄĘ");
        // A percent sign left bare would start an escape sequence, and a plus may be read as a
        // blank, so both must travel encoded.
        QTest::newRow("percent and plus") << QStringLiteral("50%+1");
        QTest::newRow("parentheses and comma") << QStringLiteral("(x,y)");
    }

    void awkwardKeys()
    {
        QFETCH(QString, key);
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());

        // The key is stored as a property value too, so the same characters pass through the
        // request body as well as the URL.
        QCOMPARE(service.insertEntity(table.name(), row(key, {{QStringLiteral("Temat"), key}})).status, 201);
        const EntityResult r = service.queryEntity(table.name(), key, key);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.entity.value(QStringLiteral("RowKey")), key);
        // Update and delete build the entity's URL from the same key; the empty listing at the end
        // shows that the delete hit this very row.
        QCOMPARE(service.updateEntity(table.name(), row(key, {{QStringLiteral("Opis"), key}})).status, 204);
        QCOMPARE(service.deleteEntity(table.name(), key, key).status, 204);
        QVERIFY(allEntities(service, table.name()).isEmpty());
    }

    void entityPageOfAMissingTable()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        // The name is generated but the table is not created. The refusal arrives as a page
        // without a body and without more to fetch, so a paging loop would stop here.
        const RawEntityPage page = service.fetchEntityPage(uniqueTableName("missing"));
        QCOMPARE(page.status, 404);
        QCOMPARE(page.errorCode, QByteArray("TableNotFound"));
        QVERIFY(page.body.isEmpty());
        QVERIFY(!page.hasMore());
    }

    // A wrong key is refused with the service's code; the XML body Azurite
    // sends then does not disturb the client.
    void wrongKeyIsRefused()
    {
        REQUIRE_AZURITE(account);
        StorageAccount wrong = account;
        // Well-formed base64 of 64 bytes, so the key can be decoded and used for signing; it is
        // the resulting signature that the service refuses.
        wrong.accountKey = QString::fromLatin1(QByteArray(64, 'k').toBase64());
        TableService service(wrong);
        // This test doesn't create the table, yet 403 is expected and not 404: the signature is
        // judged before the table is looked up.
        const RawEntityPage page = service.fetchEntityPage(QStringLiteral("tablicaKSEF"));
        QCOMPARE(page.status, 403);
        QCOMPARE(page.errorCode, QByteArray("AuthorizationFailure"));
        QCOMPARE(service.createTable(uniqueTableName()).status, 403);
    }

    // The helper that reads what a table holds fails the test when the listing
    // is refused, rather than reporting an empty table.
    void entityListingHelperFailsOnRefusal()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        StorageAccount wrong = account;
        wrong.accountKey = QString::fromLatin1(QByteArray(64, 'k').toBase64());
        TableService refused(wrong);
        // Marks the next check as expected to fail, which must happen inside allEntities. Should
        // that check pass, Qt Test reports an unexpected pass and the test fails.
        QEXPECT_FAIL("", "a listing signed with a wrong key is refused", Continue);
        (void)allEntities(refused, table.name());
    }

    // Every call that names a table refuses a name against the service's rule
    // before anything is sent. The service would decode the path first, so such a
    // name could address another table's row, or another table.
    void tableNameAgainstTheRule_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("suffix"); // appended to an existing table's name
        const QList<QPair<const char *, QString>> names = {
            {"row address", QStringLiteral("(PartitionKey='0001',RowKey='0001')")},
            {"path", QStringLiteral("/../Tables")},
            {"encoded quote", QStringLiteral("%27")},
            {"Polish letter", QStringLiteral("ż")},
            {"blank", QStringLiteral(" x")},
        };
        int i = 0;
        // Pairs seven operations with five names by index modulo 5, so the first two names come
        // round again: insertEntity and createTable get "row address", queryEntity and deleteTable
        // get "path".
        for (const char *op : {"insertEntity", "queryEntity", "fetchEntityPage", "updateEntity",
                               "deleteEntity", "createTable", "deleteTable"}) {
            const auto &name = names[i++ % names.size()];
            QTest::addRow("%s, %s", op, name.first) << QString::fromLatin1(op) << name.second;
        }
    }
    void tableNameAgainstTheRule()
    {
        QFETCH(QString, operation);
        QFETCH(QString, suffix);
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        QVERIFY(insertRows(service, table.name(), {1}));

        // Declared before the client, because the client's transport holds a reference to it. The
        // lambda counts a request and then really sends it, so the same client can be used for the
        // good name below.
        int sent = 0;
        TableService counted(account, [&sent](const HttpRequest &r) {
            ++sent;
            return sendHttp(r);
        });
        const QString name = table.name() + suffix;
        const QString key = QStringLiteral("0001");
        try {
            if (operation == QLatin1String("insertEntity"))
                counted.insertEntity(name, fullRow(2));
            else if (operation == QLatin1String("queryEntity"))
                counted.queryEntity(name, key, key);
            else if (operation == QLatin1String("fetchEntityPage"))
                counted.fetchEntityPage(name);
            else if (operation == QLatin1String("updateEntity"))
                counted.updateEntity(name, fullRow(1, QStringLiteral("nadpisany")));
            else if (operation == QLatin1String("deleteEntity"))
                counted.deleteEntity(name, key, key);
            else if (operation == QLatin1String("createTable"))
                counted.createTable(name);
            else
                counted.deleteTable(name);
            // Reached when the call returned without throwing; the exception is the expected way
            // out of the try block.
            QFAIL("a table name against the rule was sent");
        } catch (const InvalidTableName &e) {
            QVERIFY2(e.message().startsWith(
                         QStringLiteral("Niepoprawna nazwa tabeli w chmurze: \"%1\".").arg(name)),
                     qPrintable(e.message()));
        }
        QCOMPARE(sent, 0);
        // Reads the table through the other client. An insert that got through could show as a
        // second row, an update as "nadpisany", a delete as an empty list.
        const QList<TableEntity> rows = allEntities(service, table.name());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(QStringLiteral("Temat")), QStringLiteral("temat"));
        // The same client still serves a good name.
        QCOMPARE(counted.fetchEntityPage(table.name()).status, 200);
        // One page of a good name costs one request, which also proves that the counter works and
        // that the zero above means something.
        QCOMPARE(sent, 1);
    }

    void outOfReachThrows()
    {
        // Needs no emulator: the account is made up here and its table endpoint is pointed at a
        // port where nothing listens.
        StorageAccount account = StorageAccount::forAccount(
            QStringLiteral("devstoreaccount1"), QString::fromLatin1(QByteArray(64, 'k').toBase64()), false);
        account.tableEndpoint = QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(closedPort());
        TableService service(account);
        // Without an HTTP answer there is no status to return, so both a read and a write must
        // throw.
        QVERIFY_THROWS_EXCEPTION(TransportError, service.fetchEntityPage(QStringLiteral("tablicaKSEF")));
        QVERIFY_THROWS_EXCEPTION(TransportError,
                                 service.insertEntity(QStringLiteral("tablicaKSEF"), fullRow(1)));
    }
};

QTEST_GUILESS_MAIN(TestTableService)
#include "tst_table_service.moc"
