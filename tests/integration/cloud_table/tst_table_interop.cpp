/*
 * Exchanges table rows in both directions between the program's own table code and the official
 * JavaScript client run under node. In one test TDataModule1 writes a row into a scratch table and
 * a script reads it back as JSON; in the other a script writes rows handed to it as JSON and
 * TDataModule1 lists them. runNode carries the data to and from the scripts and turns a failing
 * script into a failing test. Both tests check for the Azurite account and node before they create
 * a table.
 */
#include "AzuriteTables.h"
#include "LinuxTools.h"
#include "NodeScript.h"

#include "uDMToDoA.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace nimbrak::cloud;
using namespace tabletest;

namespace {

// Runs one of the official client's scripts; false (with the test failed)
// when node or the packages are missing or the script fails.
bool runNode(const QString &script, const QStringList &args, const QByteArray &input, QByteArray &output)
{
    // qFail records the failure but does not leave the calling test function, so callers wrap this
    // call in QVERIFY to stop there. The output argument is assigned only on success.
    const nimbrak::test::NodeScriptResult r = nimbrak::test::runNodeScript(script, args, input);
    if (!r.ok()) {
        QTest::qFail(qPrintable(r.error), __FILE__, __LINE__);
        return false;
    }
    output = r.output;
    return true;
}

// Letters outside ASCII, both kinds of quote, an ampersand and a CR LF: text that changes if
// either side escapes or decodes it wrongly.
const QString kPolish = QStringLiteral("Zażółć gęślą jaźń \"cytat\" & 'apostrof'\r\ndrugi wiersz ✓");

} // namespace

// The official table client as a peer: rows written by one are read by the other.
class TestTableInterop : public QObject {
    Q_OBJECT

private slots:
    void officialClientReadsOurRow()
    {
        REQUIRE_AZURITE(account);
        NIMBRAK_SKIP_LINUX_TOOL("node (the official JavaScript client)");
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());
        TDataModule1 dm(account);
        dm.SetTableName(table.name());
        TToDo v;
        v.Temat = kPolish;
        v.Opis = kPolish.repeated(20);
        v.NazwaAzure = QStringLiteral("AZURE_20240305070809045512.pdf");
        v.SciezkaLokal = QStringLiteral("umowa \"final\".pdf");
        // The first row of a new table gets id 1, which is why the script below is asked for 0001
        // as both partition key and row key.
        QCOMPARE(dm.ToDoCreate(v), 1);

        QByteArray out;
        QVERIFY(runNode(QStringLiteral("table_read_entity.js"), {table.name(), QStringLiteral("0001"), QStringLiteral("0001")},
                        {}, out));
        const QJsonObject props = QJsonDocument::fromJson(out).object();
        const QList<QPair<QString, QString>> expected{
            {QStringLiteral("partitionKey"), QStringLiteral("0001")},
            {QStringLiteral("rowKey"), QStringLiteral("0001")},
            {QStringLiteral("Temat"), v.Temat},
            {QStringLiteral("Opis"), v.Opis},
            {QStringLiteral("NazwaAzure"), v.NazwaAzure},
            {QStringLiteral("SciezkaLokal"), v.SciezkaLokal},
        };
        // The loop below looks up only the expected names, so this count is what catches an extra
        // property in the row.
        QCOMPARE(props.size(), expected.size());
        for (const auto &[name, value] : expected) {
            const QJsonObject p = props.value(name).toObject();
            QVERIFY2(p.value(QLatin1String("type")).toString() == QLatin1String("string"), qPrintable(name));
            QCOMPARE(p.value(QLatin1String("value")).toString(), value);
        }
    }

    void weListRowsOfTheOfficialClient()
    {
        REQUIRE_AZURITE(account);
        NIMBRAK_SKIP_LINUX_TOOL("node (the official JavaScript client)");
        TableService service(account);
        ScratchTable table(service);
        QVERIFY(table.ok());

        QJsonArray rows;
        // The ids have gaps and different digit counts, so list order and the next id cannot come
        // out right by mere counting.
        for (int id : {3, 12, 250}) {
            const QString key = TDataModule1::IdToKey(id);
            rows.append(QJsonObject{{QStringLiteral("partitionKey"), key},
                                    {QStringLiteral("rowKey"), key},
                                    {QStringLiteral("Temat"), kPolish + key},
                                    {QStringLiteral("Opis"), QStringLiteral("opis ") + key},
                                    {QStringLiteral("NazwaAzure"), QStringLiteral("AZURE_%1.txt").arg(key)},
                                    {QStringLiteral("SciezkaLokal"), QStringLiteral("C:\\dane\\%1.txt").arg(key)}});
        }
        QByteArray out;
        QVERIFY(runNode(QStringLiteral("table_write_entities.js"), {table.name()},
                        QJsonDocument(rows).toJson(QJsonDocument::Compact), out));

        TDataModule1 dm(account);
        dm.SetTableName(table.name());
        QList<TToDo> list;
        dm.ToDoList(&list);
        QCOMPARE(list.size(), 3);
        const int expectedIds[] = {3, 12, 250};
        for (int i = 0; i < 3; ++i) {
            const QString key = TDataModule1::IdToKey(expectedIds[i]);
            QCOMPARE(list[i].Id, expectedIds[i]);
            QCOMPARE(list[i].Temat, kPolish + key);
            QCOMPARE(list[i].Opis, QStringLiteral("opis ") + key);
            QCOMPARE(list[i].NazwaAzure, QStringLiteral("AZURE_%1.txt").arg(key));
            QCOMPARE(list[i].SciezkaLokal, QStringLiteral("C:\\dane\\%1.txt").arg(key));
        }
        // The next id follows the highest one present: 250 gives 251, where counting the three
        // rows would give 4.
        QCOMPARE(dm.NextId(), 251);
    }
};

QTEST_GUILESS_MAIN(TestTableInterop)
#include "tst_table_interop.moc"
