#include "AzuriteTables.h"
#include "CannedResponder.h"
#include "blob_test_server.h"

#include "Error.h"
#include "uDMToDoA.h"

#include <QTest>

using namespace nimbrak::cloud;
using namespace tabletest;

// The data tables carry QList<int> columns, which addColumn and QFETCH pass through the meta-type
// system.
Q_DECLARE_METATYPE(QList<int>)

namespace {

// Leaves Id at its default, so a case that updates a row sets the Id itself. The blob name and
// path are fixed, which lets cases compare them as literals.
TToDo entry(const QString &temat, const QString &opis = QStringLiteral("opis"))
{
    TToDo v;
    v.Temat = temat;
    v.Opis = opis;
    v.NazwaAzure = QStringLiteral("AZURE_20240305070809045512.pdf");
    v.SciezkaLokal = QStringLiteral("umowa.pdf");
    return v;
}

// Keeps the order of the list, so a comparison with the result checks the sequence of the rows as
// well as which rows are there.
QList<int> ids(const QList<TToDo> &list)
{
    QList<int> out;
    for (const TToDo &v : list)
        out << v.Id;
    return out;
}

// An account whose table service is the scripted peer on loopback.
StorageAccount accountAt(quint16 port)
{
    // Base64 of 64 equal bytes is a well-formed key, which is enough to sign with; the scripted
    // handlers in this file do not look at the signature.
    StorageAccount account = StorageAccount::forAccount(
        QStringLiteral("devstoreaccount1"), QString::fromLatin1(QByteArray(64, 'k').toBase64()), false);
    // Set after forAccount so that table requests go to the loopback port. The account name stays
    // in the path, as in emulator addresses.
    account.tableEndpoint = QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(port);
    return account;
}

// Two rows, ids 1 and 2, so a module that has counted this page gives 3 as its next id.
const QByteArray kFirstPage = R"({"value":[{"PartitionKey":"0001","RowKey":"0001","Temat":"a"},)"
                              R"({"PartitionKey":"0002","RowKey":"0002","Temat":"b"}]})";
// Raw header lines, each with its own CRLF because they go into the response head as they are.
// Their presence is what announces a further page; the client sends the values back in its next
// request.
const QByteArray kMorePages = "x-ms-continuation-NextPartitionKey: 1!8!MDAwMw--\r\n"
                              "x-ms-continuation-NextRowKey: 1!8!MDAwMw--\r\n";

} // namespace

// The data module against Azurite: ids, keys, the six properties, listings.
class TestDataModule : public QObject {
    Q_OBJECT

private slots:
    // A new module on a table without rows starts at id 1, and the stored row is read back through
    // TableService rather than through the module under test.
    void freshEmptyTable()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        TDataModule1 dm(account);
        dm.SetTableName(table.name());

        // The list starts with a stale row, so an empty result shows that a listing replaces the
        // caller's content instead of adding to it.
        QList<TToDo> list{entry(QStringLiteral("stary wiersz listy"))};
        dm.ToDoList(&list);
        QVERIFY(list.isEmpty());

        TToDo v = entry(QStringLiteral("Temat"));
        v.Id = 99; // ignored: the module chooses the id
        // The id comes back only as the return value: v.Id is still 99 afterwards, so a caller who
        // needs it in the record must copy it there.
        QCOMPARE(dm.ToDoCreate(v), 1);
        QCOMPARE(v.Id, 99);

        // Id 1 becomes "0001", and the same four-digit text serves as both PartitionKey and
        // RowKey.
        const EntityResult r = service.queryEntity(table.name(), QStringLiteral("0001"), QStringLiteral("0001"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.entity.value(QStringLiteral("PartitionKey")), QStringLiteral("0001"));
        QCOMPARE(r.entity.value(QStringLiteral("RowKey")), QStringLiteral("0001"));
        QCOMPARE(r.entity.value(QStringLiteral("Temat")), v.Temat);
        QCOMPARE(r.entity.value(QStringLiteral("Opis")), v.Opis);
        QCOMPARE(r.entity.value(QStringLiteral("NazwaAzure")), v.NazwaAzure);
        QCOMPARE(r.entity.value(QStringLiteral("SciezkaLokal")), v.SciezkaLokal);

        // Without a listing between them, creates take consecutive ids.
        QCOMPARE(dm.ToDoCreate(v), 2);
        // The second and third rows come from the module's own counter, as no listing has told it
        // about the rows just created.
        QCOMPARE(dm.ToDoCreate(v), 3);
    }

    // The next id follows the highest listed one, in every listed table.
    void idsAfterListing_data()
    {
        QTest::addColumn<QList<int>>("firstTable");
        QTest::addColumn<QList<int>>("secondTable");
        QTest::addColumn<int>("expectedId");

        QTest::newRow("rows 1, 2, 5") << QList<int>{1, 2, 5} << QList<int>{} << 6;
        // The counter remembers 40 from the first table. The second one ends at 3, yet the new row
        // gets 41, not 4.
        QTest::newRow("switch to a table with a lower highest id")
            << QList<int>{1, 40} << QList<int>{1, 2, 3} << 41;
        // Here the second listing raises the counter: 3 would give 4, then 17 gives 18.
        QTest::newRow("switch to a table with a higher highest id") << QList<int>{3} << QList<int>{17} << 18;
        QTest::newRow("switch to an empty table") << QList<int>{12} << QList<int>{} << 13;
    }

    // Lists two tables in turn with one module, then creates a row in the second, so the expected
    // id is one more than the highest id seen in either.
    void idsAfterListing()
    {
        QFETCH(QList<int>, firstTable);
        QFETCH(QList<int>, secondTable);
        QFETCH(int, expectedId);
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable first(service), second(service);
        QVERIFY(first.ok() && second.ok());
        QVERIFY(insertRows(service, first.name(), firstTable));
        QVERIFY(insertRows(service, second.name(), secondTable));

        // One module must serve both tables, because the counter belongs to the module and
        // survives SetTableName; a second module would start again from 1.
        TDataModule1 dm(account);
        QList<TToDo> list;
        dm.SetTableName(first.name());
        dm.ToDoList(&list);
        QCOMPARE(ids(list), firstTable);
        dm.SetTableName(second.name());
        dm.ToDoList(&list);
        QCOMPARE(ids(list), secondTable);

        // The row is then looked up in the second table, which shows that the new id went with the
        // table selected last.
        QCOMPARE(dm.ToDoCreate(entry(QStringLiteral("nowy"))), expectedId);
        QCOMPARE(service.queryEntity(second.name(), TDataModule1::IdToKey(expectedId),
                                     TDataModule1::IdToKey(expectedId))
                     .status,
                 200);
    }

    // A deleted highest id is not issued again in the same run; a new run
    // learns the table afresh and issues it again.
    void deletedHighestId()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        QVERIFY(insertRows(service, table.name(), {1, 2, 3}));

        TDataModule1 dm(account);
        dm.SetTableName(table.name());
        QList<TToDo> list;
        dm.ToDoList(&list);
        // Leaves rows 1 and 2. The listing that follows sees 2 as the highest id but does not
        // lower the counter, so the next create gives 4 and not 3.
        QVERIFY(dm.ToDoDelete(3));
        dm.ToDoList(&list);
        QCOMPARE(ids(list), (QList<int>{1, 2}));
        QCOMPARE(dm.ToDoCreate(entry(QStringLiteral("x"))), 4);

        QVERIFY(dm.ToDoDelete(4));
        // A new module stands in for a new run: its counter starts at 1, the listing finds 1 and
        // 2, and so 3 is issued a second time.
        TDataModule1 nextRun(account);
        nextRun.SetTableName(table.name());
        nextRun.ToDoList(&list);
        QCOMPARE(nextRun.ToDoCreate(entry(QStringLiteral("y"))), 3);
    }

    // Two users export to one table at the same moment: both list, then both insert.
    // The second finds its id taken and puts its row under the next free one; every
    // row keeps its own texts and blob name, and the first row is left as it was.
    void concurrentCreates_data()
    {
        QTest::addColumn<QList<int>>("existing");
        QTest::addColumn<int>("othersRows"); // created by the first user before the second inserts
        // The first user takes id 1, so the second, who also expected 1, must end at 2.
        QTest::newRow("empty table, one row each") << QList<int>{} << 1;
        // The first user takes 3, 4 and 5. The second also starts from 3 and has to pass all three
        // to reach 6.
        QTest::newRow("rows 1 and 2, the other user adds three") << QList<int>{1, 2} << 3;
    }
    // Two modules on one table play the two users. The calls run one after the other, but the
    // listings come before the inserts, which gives the same stale counter as real concurrency.
    void concurrentCreates()
    {
        QFETCH(QList<int>, existing);
        QFETCH(int, othersRows);
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        QVERIFY(insertRows(service, table.name(), existing));

        TDataModule1 first(account), second(account);
        first.SetTableName(table.name());
        second.SetTableName(table.name());
        QList<TToDo> list;
        // Both listings must precede the first insert. If the second module listed later, it would
        // already know the other user's rows and no conflict would arise.
        first.ToDoList(&list);
        second.ToDoList(&list);

        // last() is the highest id only because the data rows give their ids in ascending order.
        const int next = existing.isEmpty() ? 1 : existing.last() + 1;
        for (int i = 0; i < othersRows; ++i) {
            TToDo v = entry(QStringLiteral("pierwszy %1").arg(i));
            v.NazwaAzure = QStringLiteral("AZURE_1_%1.pdf").arg(i);
            QCOMPARE(first.ToDoCreate(v), next + i);
        }
        TToDo mine = entry(QStringLiteral("drugi"), QStringLiteral("opis drugiego"));
        mine.NazwaAzure = QStringLiteral("AZURE_2.pdf");
        const int id = second.ToDoCreate(mine);
        // With rows 1 and 2 and three foreign rows this is 3 + 3 = 6. QVERIFY2 is used so that a
        // failed case prints the module's own reason beside the id.
        QVERIFY2(id == next + othersRows,
                 qPrintable(QStringLiteral("%1, %2").arg(id).arg(second.LastFailure())));
        // The conflicts met on the way are not failures to the caller: after a create that
        // succeeded the reason is empty.
        QVERIFY(second.LastFailure().isEmpty());

        const QList<TableEntity> rows = allEntities(service, table.name());
        // The exact count shows that no row was overwritten and that no attempt left an additional
        // one behind.
        QCOMPARE(rows.size(), existing.size() + othersRows + 1);
        // This is the row whose id the second module tried first, and so the one that an insert
        // acting as a replace would have damaged.
        const EntityResult firstRow =
            service.queryEntity(table.name(), TDataModule1::IdToKey(next), TDataModule1::IdToKey(next));
        QCOMPARE(firstRow.entity.value(QStringLiteral("Temat")), QStringLiteral("pierwszy 0"));
        QCOMPARE(firstRow.entity.value(QStringLiteral("NazwaAzure")), QStringLiteral("AZURE_1_0.pdf"));
        const EntityResult secondRow =
            service.queryEntity(table.name(), TDataModule1::IdToKey(id), TDataModule1::IdToKey(id));
        QCOMPARE(secondRow.status, 200);
        QCOMPARE(secondRow.entity.value(QStringLiteral("Temat")), mine.Temat);
        QCOMPARE(secondRow.entity.value(QStringLiteral("Opis")), mine.Opis);
        QCOMPARE(secondRow.entity.value(QStringLiteral("NazwaAzure")), mine.NazwaAzure);
        QCOMPARE(secondRow.entity.value(QStringLiteral("SciezkaLokal")), mine.SciezkaLokal);

        // Each goes on from where the table stands.
        QCOMPARE(second.ToDoCreate(entry(QStringLiteral("drugi znowu"))), id + 1);
        // The first module's counter still points at id, which the second user now holds together
        // with id + 1. It steps past both: in the larger case 6 and 7 are taken, so it gets 8.
        QCOMPARE(first.ToDoCreate(entry(QStringLiteral("pierwszy znowu"))), id + 2);
    }

    // An id that is not free and cannot be stepped past, because the table reached
    // the last four-digit key, still fails with the reason.
    void conflictAtTheLastKey()
    {
        // Both modules list 9998 and so both aim at 9999. The first gets it; for the second the
        // next step would be 10000, which has no four-digit key.
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        QVERIFY(insertRows(service, table.name(), {9998}));

        TDataModule1 first(account), second(account);
        first.SetTableName(table.name());
        second.SetTableName(table.name());
        QList<TToDo> list;
        first.ToDoList(&list);
        second.ToDoList(&list);
        QCOMPARE(first.ToDoCreate(entry(QStringLiteral("pierwszy"))), 9999);
        QCOMPARE(second.ToDoCreate(entry(QStringLiteral("drugi"))), -1);
        // The reason must name the key that was taken, since -1 alone tells the caller nothing
        // about the cause.
        QVERIFY2(second.LastFailure().contains(QStringLiteral("9999")), qPrintable(second.LastFailure()));
        // The loser's text must not have replaced the winner's row.
        QCOMPARE(service.queryEntity(table.name(), QStringLiteral("9999"), QStringLiteral("9999"))
                     .entity.value(QStringLiteral("Temat")),
                 QStringLiteral("pierwszy"));
    }

    // Four-digit keys end at 9999: past it nothing is sent.
    void noIdAbove9999()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        // One row at 9998 brings the counter to the end of the range without filling the table.
        QVERIFY(insertRows(service, table.name(), {9998}));

        TDataModule1 dm(account);
        dm.SetTableName(table.name());
        QList<TToDo> list;
        dm.ToDoList(&list);
        QCOMPARE(dm.ToDoCreate(entry(QStringLiteral("ostatni"))), 9999);
        QCOMPARE(dm.ToDoCreate(entry(QStringLiteral("za daleko"))), -1);
        // Repeated to show that the refusal lasts: the counter does not wrap round to a low id
        // after the first failure.
        QCOMPARE(dm.ToDoCreate(entry(QStringLiteral("za daleko"))), -1);

        const QList<TableEntity> rows = allEntities(service, table.name());
        // Two rows, 9998 and 9999, are all that the table holds after three creates, and last()
        // gives the higher because rows come in key order.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.last().value(QStringLiteral("RowKey")), QStringLiteral("9999"));
    }

    void updateAndDelete()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        // A row another client wrote, with a property of its own.
        QCOMPARE(service
                     .insertEntity(table.name(), row(QStringLiteral("0005"),
                                                     {{QStringLiteral("Temat"), QStringLiteral("stary")},
                                                      {QStringLiteral("Dodatkowe"), QStringLiteral("obce")}}))
                     .status,
                 201);

        TDataModule1 dm(account);
        dm.SetTableName(table.name());
        TToDo v = entry(QStringLiteral("nowy temat"), QStringLiteral("nowy opis"));
        // The Id alone picks the row to update: 5 addresses the keys "0005".
        v.Id = 5;
        QVERIFY(dm.ToDoUpdate(v));
        const TableEntity stored =
            service.queryEntity(table.name(), QStringLiteral("0005"), QStringLiteral("0005")).entity;
        QVERIFY(!stored.contains(QStringLiteral("Dodatkowe"))); // replaced as a whole
        QCOMPARE(stored.value(QStringLiteral("Temat")), QStringLiteral("nowy temat"));
        QCOMPARE(stored.value(QStringLiteral("SciezkaLokal")), v.SciezkaLokal);

        // A missing row is neither updated nor created, nor deleted.
        v.Id = 6;
        // An update must not act as an insert. The count of one row below would be two if it had
        // created "0006".
        QVERIFY(!dm.ToDoUpdate(v));
        QVERIFY(!dm.ToDoDelete(6));
        QCOMPARE(allEntities(service, table.name()).size(), 1);

        QVERIFY(dm.ToDoDelete(5));
        QVERIFY(allEntities(service, table.name()).isEmpty());
        // A second delete of the same row reports false, so true means that a row was really
        // removed.
        QVERIFY(!dm.ToDoDelete(5));
    }

    // Covers the three outcomes of a read that gets an answer: a row, a missing row and a missing
    // table. The last two give false rather than an exception.
    void read()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        TDataModule1 dm(account);
        dm.SetTableName(table.name());
        const int id = dm.ToDoCreate(entry(QStringLiteral("do odczytu"), QStringLiteral("opis odczytu")));
        QCOMPARE(id, 1);

        TToDo v;
        QVERIFY(dm.ToDoRead(id, v));
        QCOMPARE(v.Temat, QStringLiteral("do odczytu"));
        QCOMPARE(v.Opis, QStringLiteral("opis odczytu"));
        QCOMPARE(v.NazwaAzure, QStringLiteral("AZURE_20240305070809045512.pdf"));
        QCOMPARE(v.SciezkaLokal, QStringLiteral("umowa.pdf"));

        TToDo untouched = entry(QStringLiteral("bez zmian"));
        // A failed read leaves the caller's record as it was, which is why the record is filled
        // beforehand.
        QVERIFY(!dm.ToDoRead(2, untouched));
        QCOMPARE(untouched.Temat, QStringLiteral("bez zmian"));

        // Still false without raising, since the service did answer; serviceOutOfReach shows that
        // a read without an answer raises.
        dm.SetTableName(uniqueTableName("missing"));
        QVERIFY(!dm.ToDoRead(1, untouched));
    }

    // Texts go up and come back whole, through create, read, list and update.
    void textsTravelWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("Polish letters") << QStringLiteral("Zażółć gęślą jaźń — ĄĆĘŁŃÓŚŹŻ");
        QTest::newRow("quotes") << QStringLiteral("\"Umowa\" 'aneks' „cudzysłów”");
        QTest::newRow("ampersand and markup") << QStringLiteral("A & B <i>&lt;</i> ?x=1&y=2");
        QTest::newRow("newlines") << QStringLiteral("pierwszy wiersz\r\ndrugi\nтретий\tkoniec");
        QTest::newRow("backslashes") << QStringLiteral("C:\\PLIKI_OUT\\raport.pdf");
        QTest::newRow("outside the basic plane") << QStringLiteral("plik 📄 ✓");
        // The piece has 17 characters, so 25 copies make 425. It also ends in a space, which must
        // survive the journey.
        QTest::newRow("over 300 characters") << QStringLiteral("Opis ąę \"x\" & y. ").repeated(25);
        QTest::newRow("empty") << QString();
    }

    // Sends one text through the four operations in turn. Each comparison is with the record that
    // was sent, so escaping that is undone only on one path shows up.
    void textsTravelWhole()
    {
        QFETCH(QString, text);
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        TDataModule1 dm(account);
        dm.SetTableName(table.name());

        TToDo v;
        v.Temat = text;
        // The added mark makes Opis differ from Temat, so that two swapped properties would be
        // noticed even though the same text fills both.
        v.Opis = text + QStringLiteral("!");
        v.NazwaAzure = QStringLiteral("AZURE_1.pdf");
        v.SciezkaLokal = text;
        const int id = dm.ToDoCreate(v);
        QCOMPARE(id, 1);

        TToDo back;
        QVERIFY(dm.ToDoRead(id, back));
        QCOMPARE(back.Temat, v.Temat);
        QCOMPARE(back.Opis, v.Opis);
        QCOMPARE(back.SciezkaLokal, v.SciezkaLokal);

        // Create does not write the id into the record, so it is set here before the update can
        // find its row.
        v.Id = id;
        // A changed text shows that the listing below returns the updated row and not the one
        // first created.
        v.Opis = QStringLiteral("zmiana: ") + text;
        QVERIFY(dm.ToDoUpdate(v));
        QList<TToDo> list;
        dm.ToDoList(&list);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].Id, 1);
        QCOMPARE(list[0].Temat, v.Temat);
        QCOMPARE(list[0].Opis, v.Opis);
        QCOMPARE(list[0].NazwaAzure, v.NazwaAzure);
        QCOMPARE(list[0].SciezkaLokal, v.SciezkaLokal);
    }

    void keysListInNumericOrder()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        // Inserted out of order on purpose. The service sorts keys as text, and the zero padding
        // makes that agree with numeric order; without it "10" would come before "9".
        QVERIFY(insertRows(service, table.name(), {7000, 7, 700, 70}));
        TDataModule1 dm(account);
        dm.SetTableName(table.name());
        QList<TToDo> list;
        dm.ToDoList(&list);
        QCOMPARE(ids(list), (QList<int>{7, 70, 700, 7000}));
        QCOMPARE(list[0].SciezkaLokal, QStringLiteral("plik0007.pdf"));
        // The next id follows the highest row, 7000, although 70 was the last one inserted.
        QCOMPARE(dm.NextId(), 7001);
    }

    // More rows than one answer page holds: every one is listed and counted.
    void listingFollowsEveryPage()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        // The Table service gives at most 1000 entities in one answer, so 1100 rows need a second
        // page.
        QList<int> all;
        for (int id = 1; id <= 1100; ++id)
            all << id;
        QVERIFY(insertRows(service, table.name(), all));
        // Guards the case itself: if the service returned everything at once, the checks below
        // would pass without any paging.
        QVERIFY(service.fetchEntityPage(table.name()).hasMore()); // the service does page this table

        TDataModule1 dm(account);
        dm.SetTableName(table.name());
        QList<TToDo> list;
        dm.ToDoList(&list);
        QCOMPARE(ids(list), all);
        QCOMPARE(list.last().Temat, QStringLiteral("temat"));
        // A module that counted only a first page of 1000 rows would try 1001 here.
        QCOMPARE(dm.ToDoCreate(entry(QStringLiteral("po stronach"))), 1101);
    }

    // An error answer on any page raises with the status, the reason and the
    // service's message; rows of the pages before it are listed and counted. Only a
    // first page answered 404 (no such table) lists empty.
    void refusedPageRaises_data()
    {
        // Each row gives the page that is refused, the raw answer and the full expected message.
        // An empty message stands for the one answer that is not treated as an error.
        QTest::addColumn<bool>("firstPage");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message"); // empty: no error, an empty list
        // The table name is the module's default, as this case does not call SetTableName.
        const QString prefix =
            QStringLiteral("Nie można odczytać tabeli \"tablicaKSEF\" w chmurze. Usługa odpowiedziała: ");
        // The JSON text continues with a RequestId line after the newline; the expected message
        // ends before it, so only the first line reaches the user.
        QTest::newRow("second page refused, JSON body")
            << false
            << blobtest::Reply::answer(
                   503, "Server Busy",
                   R"({"odata.error":{"code":"ServerBusy","message":{"value":"Zbyt wiele żądań.\nRequestId:1"}}})",
                   "x-ms-error-code: ServerBusy\r\n")
                   .raw
            << prefix + QStringLiteral("503 Server Busy (ServerBusy): Zbyt wiele żądań.");
        // After a good first page a 404 is an error, not an empty table. With neither code nor
        // body the message ends at the status and its reason.
        QTest::newRow("second page 404") << false << blobtest::Reply::answer(404, "Not Found").raw
                                         << prefix + QStringLiteral("404 Not Found");
        // Error bodies may come as XML as well as JSON, and the message must be taken from either.
        QTest::newRow("first page refused, XML body")
            << true
            << blobtest::Reply::answer(403, "Forbidden",
                                       "<?xml version=\"1.0\"?><Error><Code>AuthorizationFailure</Code>"
                                       "<Message>Zły podpis.</Message></Error>",
                                       "x-ms-error-code: AuthorizationFailure\r\n")
                   .raw
            << prefix + QStringLiteral("403 Forbidden (AuthorizationFailure): Zły podpis.");
        // The only row in which the listing returns normally, with the old content cleared.
        QTest::newRow("first page 404")
            << true << blobtest::Reply::answer(404, "Not Found", {}, "x-ms-error-code: TableNotFound\r\n").raw
            << QString();
    }
    void refusedPageRaises()
    {
        QFETCH(bool, firstPage);
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        // The lambda captures by reference; the data it uses is declared before the peer and so
        // outlives it.
        blobtest::ScriptedHttpServer peer([&](const blobtest::ReceivedRequest &r) {
            blobtest::Reply reply;
            reply.raw = answer;
            // A follow-up request is known by the continuation key in its target. With firstPage
            // set this branch is skipped and the very first request gets the refusal.
            if (!firstPage && !r.target.contains("NextPartitionKey"))
                return blobtest::Reply::answer(200, "OK", kFirstPage, kMorePages);
            return reply;
        });
        TDataModule1 dm(accountAt(peer.port()));
        QList<TToDo> list{entry(QStringLiteral("stary"))};
        if (message.isEmpty()) {
            dm.ToDoList(&list);
        } else {
            try {
                dm.ToDoList(&list);
                QFAIL("a refused page gave a listing");
            } catch (const TransportError &e) {
                // Caught ahead of the general error, so that a broken connection fails the case
                // instead of being compared with the service's refusal.
                QFAIL(qPrintable(e.message()));
            } catch (const nimbrak::Error &e) {
                QCOMPARE(e.message(), message);
            }
        }
        // A refusal on the second page leaves rows 1 and 2 in the list and the next id at 3; on
        // the first page the list is empty and the next id stays 1.
        QCOMPARE(ids(list), (firstPage ? QList<int>{} : QList<int>{1, 2}));
        QCOMPARE(dm.NextId(), firstPage ? 1 : 3);
        // The exact number of requests shows that a refused page is not asked for again, not even
        // after a 503.
        QCOMPARE(peer.received().size(), firstPage ? 1 : 2);
    }

    // A wrong key is no empty table.
    void wrongKeyRaises()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        QVERIFY(insertRows(service, table.name(), {1}));
        // Works on a copy: the scratch table and its row were made with the right key, so the
        // wrong one affects the module alone.
        StorageAccount wrong = account;
        wrong.accountKey = QString::fromLatin1(QByteArray(64, 'k').toBase64());
        TDataModule1 dm(wrong);
        dm.SetTableName(table.name());
        QList<TToDo> list;
        try {
            dm.ToDoList(&list);
            QFAIL("a wrong key listed as an empty table");
        } catch (const nimbrak::Error &e) {
            QVERIFY2(e.message().contains(QStringLiteral(
                         "403 Forbidden (AuthorizationFailure): Server failed to authenticate the request.")),
                     qPrintable(e.message()));
            // The message may be shown to a user, so neither the key that was tried nor the right
            // one may appear in it.
            QVERIFY(!e.message().contains(wrong.accountKey) && !e.message().contains(account.accountKey));
        }
        QVERIFY(list.isEmpty());
    }

    // A peer that announces one more page after every page is followed only so far.
    void endlessContinuationStops()
    {
        // Atomic, so that the handler may count on one thread while the test reads on another.
        std::atomic<int> served{0};
        blobtest::ScriptedHttpServer peer([&](const blobtest::ReceivedRequest &) {
            ++served;
            // Keeps the key within 1 to 9000, so four digits suffice: the first page carries 2,
            // page 8999 carries 9000, page 9000 starts again at 1 and page 10000 carries 1001.
            const QByteArray key = TDataModule1::IdToKey(served.load() % 9000 + 1).toLatin1();
            // Past the expected stop the peer ends, so that a client without a limit
            // fails the case instead of hanging it.
            return blobtest::Reply::answer(
                200, "OK", R"({"value":[{"PartitionKey":")" + key + R"(","RowKey":")" + key + R"("}]})",
                served > 10000 ? QByteArray()
                               : "x-ms-continuation-NextPartitionKey: p" + QByteArray::number(served.load()) +
                                     "\r\nx-ms-continuation-NextRowKey: r\r\n");
        });
        TDataModule1 dm(accountAt(peer.port()));
        QList<TToDo> list;
        try {
            dm.ToDoList(&list);
            QFAIL("an endless listing came to an end");
        } catch (const nimbrak::Error &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("Lista wierszy tabeli \"tablicaKSEF\" w chmurze nie kończy się: usługa "
                                    "zapowiada kolejne strony po 10000 stronach. Odczyt przerwano."));
        }
        // The limit is checked before the next request: page 10000 is still read and page 10001 is
        // not asked for.
        QCOMPARE(served.load(), 10000);
        // One row from each page, repeated keys included: the listing neither drops duplicates nor
        // discards what it has read when it gives up.
        QCOMPARE(list.size(), 10000);
        // The next id follows the highest key seen, 9000, and not the last one, 1001.
        QCOMPARE(dm.NextId(), 9001);
    }

    // A table name against the service's rule, as a damaged config.ini could hold:
    // every record operation refuses it with a clear message and sends nothing, so
    // a name that spells another row's address cannot delete that row.
    void tableNameAgainstTheRule_data()
    {
        QTest::addColumn<QString>("operation");
        // The operation's name is both the label of the row and the value that picks the branch in
        // the test.
        for (const char *op : {"create", "read", "update", "delete", "list"})
            QTest::newRow(op) << QString::fromLatin1(op);
    }
    void tableNameAgainstTheRule()
    {
        QFETCH(QString, operation);
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable victim(service);
        QVERIFY(victim.ok());
        // Row 1 is the one spelled out in the bad name and row 7 the one passed as the id, so a
        // request that reached either address would find a row to harm.
        QVERIFY(insertRows(service, victim.name(), {1, 7}));
        TDataModule1 dm(account);
        const QString name = victim.name() + QStringLiteral("(PartitionKey='0001',RowKey='0001')");
        // Outside the try block: setting the name does not raise, the refusal comes from the
        // operation that would use it.
        dm.SetTableName(name);

        TToDo v = entry(QStringLiteral("nadpisany"));
        v.Id = 7;
        QList<TToDo> list;
        try {
            if (operation == QLatin1String("create"))
                dm.ToDoCreate(v);
            else if (operation == QLatin1String("read"))
                dm.ToDoRead(7, v);
            else if (operation == QLatin1String("update"))
                dm.ToDoUpdate(v);
            else if (operation == QLatin1String("delete"))
                dm.ToDoDelete(7);
            else
                dm.ToDoList(&list);
            QFAIL("a table name against the rule was used");
        } catch (const InvalidTableName &e) {
            QVERIFY2(e.message().startsWith(
                         QStringLiteral("Niepoprawna nazwa tabeli w chmurze: \"%1\".").arg(name)),
                     qPrintable(e.message()));
        }
        // The refused create used up no id. A create that was sent and got no answer does use one,
        // as serviceOutOfReach shows.
        QCOMPARE(dm.NextId(), 1);
        const QList<TableEntity> rows = allEntities(service, victim.name());
        QCOMPARE(rows.size(), 2);
        // Both rows must still hold the text that insertRows gave them; an update that got through
        // would have left the text of v.
        QCOMPARE(rows[0].value(QStringLiteral("Temat")), QStringLiteral("temat"));
        QCOMPARE(rows[1].value(QStringLiteral("Temat")), QStringLiteral("temat"));
    }

    // The same rule as the first-page 404 of refusedPageRaises, here with the answer of a real
    // service.
    void missingTableListsEmpty()
    {
        REQUIRE_AZURITE(account);
        TDataModule1 dm(account);
        dm.SetTableName(uniqueTableName("missing"));
        QList<TToDo> list{entry(QStringLiteral("stary"))};
        dm.ToDoList(&list);
        QVERIFY(list.isEmpty());
        QCOMPARE(dm.NextId(), 1);
    }

    // Rows written by other tools may lack some of the four texts.
    void missingTextsReadEmpty()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        // A row with its keys and no texts at all.
        QCOMPARE(service.insertEntity(table.name(), row(QStringLiteral("0001"))).status, 201);
        // Has one of the four texts and a property that the module does not know, which must not
        // disturb the reading.
        QCOMPARE(service
                     .insertEntity(table.name(), row(QStringLiteral("0002"),
                                                     {{QStringLiteral("Opis"), QStringLiteral("tylko opis")},
                                                      {QStringLiteral("Inne"), QStringLiteral("x")}}))
                     .status,
                 201);
        TDataModule1 dm(account);
        dm.SetTableName(table.name());
        QList<TToDo> list;
        dm.ToDoList(&list);
        QCOMPARE(ids(list), (QList<int>{1, 2}));
        QVERIFY(list[0].Temat.isEmpty() && list[0].Opis.isEmpty() && list[0].NazwaAzure.isEmpty() &&
                list[0].SciezkaLokal.isEmpty());
        QCOMPARE(list[1].Opis, QStringLiteral("tylko opis"));
        QVERIFY(list[1].Temat.isEmpty() && list[1].SciezkaLokal.isEmpty());

        // Filled beforehand, so that the empty texts below prove that a successful read clears
        // what the row lacks instead of leaving old values in the record.
        TToDo v = entry(QStringLiteral("wypełniony"));
        QVERIFY(dm.ToDoRead(2, v));
        QCOMPARE(v.Opis, QStringLiteral("tylko opis"));
        QVERIFY(v.Temat.isEmpty() && v.NazwaAzure.isEmpty() && v.SciezkaLokal.isEmpty());
    }

    // A RowKey that is not a number stops the listing at that row with a
    // conversion error; the rows before it are listed and counted.
    void rowKeyThatIsNotANumber()
    {
        REQUIRE_AZURITE(account);
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        QVERIFY(insertRows(service, table.name(), {1, 2}));
        QCOMPARE(service.insertEntity(table.name(), row(QStringLiteral("abc"))).status, 201);
        // Added after "abc" to show that the key, not the time of insertion, decides which rows
        // come before the bad one.
        QVERIFY(insertRows(service, table.name(), {0})); // "0000" sorts first, "abc" last

        TDataModule1 dm(account);
        dm.SetTableName(table.name());
        QList<TToDo> list;
        try {
            dm.ToDoList(&list);
            QFAIL("the listing accepted a RowKey that is not a number");
        } catch (const nimbrak::Error &e) {
            // The error names the offending key, so that the row can be found in the table.
            QVERIFY2(e.message().contains(QStringLiteral("\"abc\"")), qPrintable(e.message()));
        }
        QCOMPARE(ids(list), (QList<int>{0, 1, 2}));
        // Rows 0, 1 and 2 were counted before the error, so the next id is 2 + 1.
        QCOMPARE(dm.NextId(), 3);
    }

    // No answer at all: record operations give their failure results, the
    // listing and the read raise.
    void serviceOutOfReach()
    {
        StorageAccount account = StorageAccount::forAccount(
            QStringLiteral("devstoreaccount1"), QString::fromLatin1(QByteArray(64, 'k').toBase64()), false);
        account.tableEndpoint = QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(closedPort());
        TDataModule1 dm(account);
        TToDo v = entry(QStringLiteral("x"));
        v.Id = 1;
        // With nobody listening the insert cannot be confirmed, and create reports -1 instead of
        // raising as the listing and the read do.
        QCOMPARE(dm.ToDoCreate(v), -1);
        QCOMPARE(dm.NextId(), 2); // the id is used up all the same
        QVERIFY(!dm.ToDoUpdate(v));
        QVERIFY(!dm.ToDoDelete(1));
        // Starts with a row in it; the listing must have cleared it even though no page ever
        // arrived.
        QList<TToDo> list{v};
        QVERIFY_THROWS_EXCEPTION(nimbrak::Error, dm.ToDoList(&list));
        QVERIFY(list.isEmpty());
        QVERIFY_THROWS_EXCEPTION(nimbrak::Error, dm.ToDoRead(1, v));
    }

    // The service falls silent after the first page: the rows that arrived are
    // listed and counted, then the error escapes.
    void silentAfterTheFirstPage()
    {
        // The last argument allows a single answer. The responder then shuts its listening socket,
        // so the request for the announced second page finds no peer.
        CannedResponder peer("200 OK",
                             R"({"value":[{"PartitionKey":"0001","RowKey":"0001","Temat":"a"},)"
                             R"({"PartitionKey":"0002","RowKey":"0002","Temat":"b"}]})",
                             "x-ms-continuation-NextPartitionKey: 1!8!MDAwMw--\r\n"
                             "x-ms-continuation-NextRowKey: 1!8!MDAwMw--\r\n",
                             1);
        // A port of 0 means that the responder could not set up its socket; the case would then
        // test nothing.
        QVERIFY(peer.port() != 0);
        StorageAccount account = StorageAccount::forAccount(
            QStringLiteral("devstoreaccount1"), QString::fromLatin1(QByteArray(64, 'k').toBase64()), false);
        account.tableEndpoint = QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(peer.port());
        TDataModule1 dm(account);
        QList<TToDo> list;
        // Must be the transport error in particular, which tells a lost connection from a refusal
        // by the service.
        QVERIFY_THROWS_EXCEPTION(TransportError, dm.ToDoList(&list));
        QCOMPARE(ids(list), (QList<int>{1, 2}));
        QCOMPARE(list[1].Temat, QStringLiteral("b"));
        // The rows of the page that did arrive count towards the next id even though the listing
        // ended in an error.
        QCOMPARE(dm.NextId(), 3);
        QCOMPARE(peer.requests(), 1);
    }

    // An answer that claims success but does not carry JSON: a clear error.
    void answerThatIsNotJson_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("html page") << QByteArray("<html><body>Proxy error</body></html>");
        // Ends inside a string, like a transfer that broke off, though the Content-Length matches
        // what is sent.
        QTest::newRow("cut short") << QByteArray("{\"value\":[{\"RowKey\":\"0001\",\"Temat\":\"a");
        // A 200 with no body at all is an error too; it must not pass for a table without rows.
        QTest::newRow("empty") << QByteArray();
    }

    void answerThatIsNotJson()
    {
        QFETCH(QByteArray, body);
        // Without a limit on answers the responder also serves the read that follows the listing.
        CannedResponder peer("200 OK", body);
        QVERIFY(peer.port() != 0);
        StorageAccount account = StorageAccount::forAccount(
            QStringLiteral("devstoreaccount1"), QString::fromLatin1(QByteArray(64, 'k').toBase64()), false);
        account.tableEndpoint = QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(peer.port());
        TDataModule1 dm(account);

        QList<TToDo> list;
        try {
            dm.ToDoList(&list);
            QFAIL("a listing that is not JSON was accepted");
        } catch (const nimbrak::Error &e) {
            QVERIFY2(e.message().contains(QStringLiteral("nie jest poprawnym JSON-em")), qPrintable(e.message()));
        }
        QVERIFY(list.isEmpty());
        TToDo v;
        QVERIFY_THROWS_EXCEPTION(nimbrak::Error, dm.ToDoRead(1, v));
        // One request for the listing and one for the read at the least, which shows that the
        // second error came from an answer and not from a refused connection.
        QVERIFY(peer.requests() >= 2);
    }
};

// Runs the cases with a QCoreApplication, which gives network code an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestDataModule)
#include "tst_data_module.moc"
