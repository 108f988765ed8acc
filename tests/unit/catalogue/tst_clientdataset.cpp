// The grid dataset: cursor moves, bulk load, the values and headers it gives, field access.
#include "ClientDataSet.h"
#include "Error.h"
#include "LocalTable.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest/QTest>

using nimbrak::catalogue::TClientDataSet;
namespace cat = nimbrak::catalogue;

namespace {

// Builds records with ids 1 to count, so row r holds id r + 1, "Temat r+1" and so on. NazwaAzure
// is left NULL, and a count of 0 gives an empty load. The values must stay in the order of
// LocalFields().
QVector<QVector<QVariant>> localRows(int count)
{
    QVector<QVector<QVariant>> rows;
    for (int i = 1; i <= count; ++i)
        rows.append({qint64(i), QStringLiteral("Temat %1").arg(i), QStringLiteral("/p/%1.pdf").arg(i),
                     QVariant(), QStringLiteral("Opis %1").arg(i)});
    return rows;
}

// Returns the first argument of each recorded signal, in the order of emission. For currentChanged
// that is the new row, or -1 when the dataset has no record.
QList<int> spiedRows(const QSignalSpy &spy)
{
    QList<int> rows;
    for (const auto &args : spy)
        rows.append(args.at(0).toInt());
    return rows;
}

} // namespace

// Each test makes its own dataset. Signal spies are created after the setup whose signals should
// not be counted, so moving a spy above a load changes the expected lists.
class TestClientDataSet : public QObject {
    Q_OBJECT
private slots:
    void navigation_data();
    void navigation();
    void bulkLoadReplacesAtOnce();
    void cells_data();
    void cells();
    void headers();
    void fieldAccess();
    void appendAndRecreate();
    void localFieldsAreWhatOthersRead();
    void locate_data();
    void locate();
    void editCurrentRecord();
    void editDroppedByMoveOrReload();
    void packedRowsReadEditAndAppend();
};

void TestClientDataSet::navigation_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<int>("expectedRecNo");
    QTest::addColumn<QList<int>>("expectedSignals");

    // A load puts the cursor on the last record, so the rows with three records start at 2. A move
    // that cannot go further emits nothing.
    QTest::newRow("loaded on the last, Next stays") << 3 << QStringList{"Next"} << 2 << QList<int>{};
    // First goes from 2 to 0 and Next from 0 to 1, so the signals are 0 and 1, one for each real
    // move.
    QTest::newRow("First then Next") << 3 << QStringList{"First", "Next"} << 1 << QList<int>{0, 1};
    QTest::newRow("Prior at the first stays") << 3 << QStringList{"First", "Prior"} << 0 << QList<int>{0};
    QTest::newRow("Prior from the last") << 3 << QStringList{"Prior", "Prior"} << 0 << QList<int>{1, 0};
    QTest::newRow("Last from the first") << 3 << QStringList{"First", "Last"} << 2 << QList<int>{0, 2};
    QTest::newRow("setRecNo in range") << 3 << QStringList{"RecNo:1"} << 1 << QList<int>{1};
    // With three records the valid numbers are 0 to 2. Both 3, one past the end, and -1 must leave
    // the cursor where it is, without a signal and without an exception.
    QTest::newRow("setRecNo out of range is ignored")
        << 3 << QStringList{"RecNo:3", "RecNo:-1", "RecNo:100"} << 2 << QList<int>{};
    QTest::newRow("the same record again is no move") << 3 << QStringList{"Last", "RecNo:2"} << 2 << QList<int>{};
    // RecNo() is -1 while there are no records, and 0 is out of range then too.
    QTest::newRow("empty: nothing moves")
        << 0 << QStringList{"First", "Last", "Next", "Prior", "RecNo:0"} << -1 << QList<int>{};
    QTest::newRow("one record") << 1 << QStringList{"First", "Prior", "Next", "Last"} << 0 << QList<int>{};
}

void TestClientDataSet::navigation()
{
    QFETCH(int, records);
    QFETCH(QStringList, moves);
    QFETCH(int, expectedRecNo);
    QFETCH(QList<int>, expectedSignals);

    TClientDataSet ds;
    ds.CreateDataSet(cat::LocalFields());
    ds.setRecords(localRows(records));
    QAbstractItemModelTester tester(&ds, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The load has already emitted currentChanged, so spying from here on records only the moves
    // under test.
    QSignalSpy current(&ds, &TClientDataSet::currentChanged);
    QSignalSpy indicator(&ds, &QAbstractItemModel::headerDataChanged);

    for (const QString &move : moves) {
        // Moves are given by name to keep the data rows readable. In "RecNo:-1" the number starts
        // after the six characters of "RecNo:", and an unknown name fails the test so that a
        // typing error in the table cannot pass as a move that did nothing.
        if (move == "First")
            ds.First();
        else if (move == "Prior")
            ds.Prior();
        else if (move == "Next")
            ds.Next();
        else if (move == "Last")
            ds.Last();
        else if (move.startsWith("RecNo:"))
            ds.setRecNo(move.mid(6).toInt());
        else
            QFAIL(qPrintable("unknown move " + move));
    }

    QCOMPARE(ds.RecNo(), expectedRecNo);
    QCOMPARE(spiedRows(current), expectedSignals);
    if (expectedRecNo < 0) {
        // A known field of an empty dataset reads as NULL; only an unknown field name throws.
        QVERIFY(ds.FieldByName("id").isNull());
    } else {
        QCOMPARE(ds.FieldByName("id").toLongLong(), qint64(expectedRecNo + 1));
        // The indicator column marks the current record only.
        for (int row = 0; row < records; ++row)
            QCOMPARE(ds.headerData(row, Qt::Vertical).toString().isEmpty(), row != expectedRecNo);
    }
    // Every move repaints the indicator of the record left and the one reached.
    if (!expectedSignals.isEmpty())
        QVERIFY(indicator.count() >= expectedSignals.size());
}

void TestClientDataSet::bulkLoadReplacesAtOnce()
{
    TClientDataSet ds;
    ds.CreateDataSet(cat::LocalFields());
    // The first two rows give the big load something to replace, with the cursor already at row 1.
    ds.setRecords(localRows(2));
    QAbstractItemModelTester tester(&ds, QAbstractItemModelTester::FailureReportingMode::QtTest);

    QSignalSpy resets(&ds, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&ds, &QAbstractItemModel::rowsInserted);
    QSignalSpy current(&ds, &TClientDataSet::currentChanged);

    ds.setRecords(localRows(1000));
    // A load must be a single model reset. Views then refresh once, where a thousand rowsInserted
    // signals would make them update for every row.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(inserts.count(), 0);
    QCOMPARE(ds.RecordCount(), 1000);
    QCOMPARE(ds.rowCount(), 1000);
    QCOMPARE(ds.RecNo(), 999);
    QCOMPARE(spiedRows(current), QList<int>{999});
    QCOMPARE(ds.FieldByName("Temat").toString(), QStringLiteral("Temat 1000"));
    QCOMPARE(ds.value(0, "Opis").toString(), QStringLiteral("Opis 1"));

    // A reset always reports the cursor, even when its row number is unchanged.
    current.clear();
    // The cursor is at 999 before and after, yet the signal must come, since the record under it
    // has been replaced. This differs from navigation, where reaching the same row again is
    // silent.
    ds.setRecords(localRows(1000));
    QCOMPARE(spiedRows(current), QList<int>{999});

    current.clear();
    // Loading an empty list is a normal load: it clears the records and reports the cursor as -1.
    ds.setRecords({});
    QVERIFY(ds.IsEmpty());
    QCOMPARE(ds.RecNo(), -1);
    QCOMPARE(spiedRows(current), QList<int>{-1});
    QVERIFY(ds.FieldByName("Temat").isNull());
}

void TestClientDataSet::cells_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    // Temat is declared with size 50, and this text is 50 plain letters followed by 10 more, 60 in
    // all. The Polish letters lie past the declared size, so a cut at 50 would lose them.
    const QString sixty = QString(50, QChar(u'a')) + QStringLiteral("ęśćżźółńąX");
    const QString long300 = QString(350, QChar(u'ł'));

    // This row and the next store the same NULL and differ only in role: the display gets an empty
    // string to paint, while an editor must still be able to tell NULL from an empty text.
    QTest::newRow("NULL text shows empty") << 3 << QVariant() << int(Qt::DisplayRole) << QVariant(QString(""));
    QTest::newRow("NULL stays NULL for editing") << 3 << QVariant() << int(Qt::EditRole) << QVariant();
    QTest::newRow("integer id") << 0 << QVariant(qint64(42)) << int(Qt::DisplayRole) << QVariant(qint64(42));
    QTest::newRow("60 characters shown whole")
        << 1 << QVariant(sixty) << int(Qt::DisplayRole) << QVariant(sixty);
    QTest::newRow("longer than the declared 300 shown whole")
        << 4 << QVariant(long300) << int(Qt::DisplayRole) << QVariant(long300);
    QTest::newRow("no tooltip role") << 1 << QVariant("x") << int(Qt::ToolTipRole) << QVariant();
}

void TestClientDataSet::cells()
{
    QFETCH(int, column);
    QFETCH(QVariant, stored);
    QFETCH(int, role);
    QFETCH(QVariant, expected);

    TClientDataSet ds;
    ds.CreateDataSet(cat::LocalFields());
    QVector<QVariant> record(5);
    record[column] = stored;
    ds.setRecords({record});

    const QVariant got = ds.data(ds.index(0, column), role);
    // QVariant() and QVariant("") both look empty once turned into text, so their validity is
    // compared before their values.
    QCOMPARE(got.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(got, expected);
    // The record itself is never cut to the field size.
    QCOMPARE(ds.records().at(0).at(column), stored);
    // Outside the table there is nothing.
    QVERIFY(!ds.data(ds.index(1, column), role).isValid());
}

void TestClientDataSet::headers()
{
    TClientDataSet ds;
    ds.CreateDataSet(cat::LocalFields());
    // There are fields but no records here, so the tester also sees a model that has columns and
    // no rows.
    QAbstractItemModelTester tester(&ds, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // The field names stand as titles; how a grid titles them is the grid's.
    QStringList titles;
    for (int section = 0; section < ds.columnCount(); ++section)
        titles << ds.headerData(section, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"id", "Temat", "SciezkaLok", "NazwaAzure", "Opis"}));
    // The dataset leaves the font role unanswered; the bold titles come from GridPresentation.
    QVERIFY(!ds.headerData(0, Qt::Horizontal, Qt::FontRole).isValid());
    QVERIFY(!ds.headerData(5, Qt::Horizontal).isValid());
}

void TestClientDataSet::fieldAccess()
{
    TClientDataSet ds;
    ds.CreateDataSet(cat::LocalFields());
    ds.setRecords(localRows(3));

    QCOMPARE(ds.fieldIndex("SciezkaLok"), 2);
    // Field names match in any letter case, but as whole names: SciezkaLokal, which begins with
    // SciezkaLok, gives -1.
    QCOMPARE(ds.fieldIndex("sciezkalok"), 2);
    QCOMPARE(ds.fieldIndex("SciezkaLokal"), -1);
    QCOMPARE(ds.FieldByName("SciezkaLok").toString(), QStringLiteral("/p/3.pdf"));
    QCOMPARE(ds.value(1, "Temat").toString(), QStringLiteral("Temat 2"));
    // A row outside 0 to 2 yields an invalid value, not an exception. The row is treated as data
    // that may be absent, the field name as something the caller must get right.
    QVERIFY(!ds.value(3, "Temat").isValid());
    QVERIFY(!ds.value(-1, "Temat").isValid());

    // A misspelt field is a fault to see, not an empty value.
    try {
        // The exception is caught by hand because its text matters too: the message has to name
        // the field that was asked for.
        ds.FieldByName("SciezkaLokal");
        QFAIL("FieldByName of an unknown field did not throw");
    } catch (const nimbrak::Error &e) {
        QVERIFY2(e.message().contains("SciezkaLokal"), qPrintable(e.message()));
    }
    // value() applies the same rule to field names, even though row 0 exists.
    QVERIFY_THROWS_EXCEPTION(nimbrak::Error, ds.value(0, "Brak"));
}

void TestClientDataSet::appendAndRecreate()
{
    TClientDataSet ds;
    // The tester is attached before the fields exist, so it also follows the change from no
    // columns to five.
    QAbstractItemModelTester tester(&ds, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ds.CreateDataSet(cat::LocalFields());
    ds.setRecords(localRows(2));
    // The cursor is moved to row 0 so that the jump to the appended row shows up as a real move in
    // the spy.
    ds.First();

    QSignalSpy inserted(&ds, &QAbstractItemModel::rowsInserted);
    QSignalSpy current(&ds, &TClientDataSet::currentChanged);
    // Two values are given for five fields; they fill the fields from the left. Appending is
    // reported as an insertion, not a reset, and the cursor goes to the new row.
    ds.AppendRecord({qint64(3), QStringLiteral("Nowy")});
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(ds.RecNo(), 2);
    QCOMPARE(spiedRows(current), QList<int>{2});
    QCOMPARE(ds.FieldByName("Temat").toString(), QStringLiteral("Nowy"));
    QVERIFY(ds.FieldByName("Opis").isNull()); // values not given stay NULL
    QCOMPARE(ds.data(ds.index(2, 4)).toString(), QString(""));

    // More values than fields is refused and changes nothing.
    QVERIFY_THROWS_EXCEPTION(nimbrak::Error, ds.AppendRecord(QVector<QVariant>(6, QVariant(1))));
    QVERIFY_THROWS_EXCEPTION(nimbrak::Error, ds.setRecords({QVector<QVariant>(6, QVariant(1))}));
    // Neither refusal may leave traces: the failed setRecords() keeps the three old records, so
    // the number of values has to be checked before anything is replaced.
    QCOMPARE(ds.RecordCount(), 3);
    QCOMPARE(ds.RecNo(), 2);

    current.clear();
    // Close() drops the records but keeps the five fields, so the dataset can be loaded again
    // without another CreateDataSet().
    ds.Close();
    QCOMPARE(ds.RecordCount(), 0);
    QCOMPARE(ds.columnCount(), 5);
    QCOMPARE(spiedRows(current), QList<int>{-1});

    ds.setRecords(localRows(2));
    // Creating the dataset again over loaded records replaces the fields and discards the rows,
    // since those were laid out for the old columns.
    ds.CreateDataSet({{QStringLiteral("id"), true, 4}});
    QCOMPARE(ds.RecordCount(), 0);
    QCOMPARE(ds.columnCount(), 1);
    QCOMPARE(ds.RecNo(), -1);
}

void TestClientDataSet::localFieldsAreWhatOthersRead()
{
    // Other code finds these fields by name or by position, so names, order and sizes are all
    // pinned here. Renaming or moving a field should fail this test before it breaks a reader.
    const auto fields = cat::LocalFields();
    QStringList names;
    QList<int> sizes;
    for (const auto &f : fields) {
        names << f.name;
        sizes << f.size;
    }
    QCOMPARE(names, (QStringList{"id", "Temat", "SciezkaLok", "NazwaAzure", "Opis"}));
    QCOMPARE(sizes, (QList<int>{0, 50, 150, 50, 300}));
    QVERIFY(fields.at(0).isInteger);
    for (int i = 1; i < fields.size(); ++i)
        QVERIFY(!fields.at(i).isInteger);
}

namespace {

// The cloud grid's fields: the id is text there.
QList<TClientDataSet::Field> cloudFields()
{
    // Beside the text id, the order differs from the local table: Opis is at 2 and NazwaAzure at
    // 4, and the path field is called SciezkaLokal instead of SciezkaLok. Index-based checks below
    // rely on these positions.
    return {{QStringLiteral("id"), false, 4},
            {QStringLiteral("Temat"), false, 50},
            {QStringLiteral("Opis"), false, 300},
            {QStringLiteral("SciezkaLokal"), false, 150},
            {QStringLiteral("NazwaAzure"), false, 50}};
}

// Makes one record per id, with "Temat " plus the id as its subject. The last three fields hold
// empty strings and not NULL, which gives Locate() equal values to search among.
QVector<QVector<QVariant>> cloudRows(const QStringList &ids)
{
    QVector<QVector<QVariant>> rows;
    for (const QString &id : ids)
        rows.append({id, QStringLiteral("Temat ") + id, QString(), QString(), QString()});
    return rows;
}

} // namespace

void TestClientDataSet::locate_data()
{
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<int>("expectedRecNo"); // -1: not found, cursor stays on the last

    QTest::newRow("integer id") << false << "Id" << QVariant(qint64(2)) << 1;
    // The stored id is a qint64 and the key an int, so the match has to go by number and not by
    // the exact type.
    QTest::newRow("integer id given as int") << false << "id" << QVariant(2) << 1;
    QTest::newRow("integer id absent") << false << "id" << QVariant(7) << -1;
    // The cloud id is text, so the key 7 has to match "7", which is row 1 of 3, 7, 12.
    QTest::newRow("text id by number") << true << "id" << QVariant(7) << 1;
    QTest::newRow("text id by text") << true << "id" << QVariant(QStringLiteral("12")) << 2;
    // Text ids are compared as text: "0007" and "7" are equal as numbers but are different ids
    // here.
    QTest::newRow("no leading zeros match") << true << "id" << QVariant(QStringLiteral("0007")) << -1;
    QTest::newRow("text exact, case kept") << true << "Temat" << QVariant(QStringLiteral("temat 7")) << -1;
    // All three cloud records have an empty Opis, so the search has to start at row 0 and stop at
    // the first match.
    QTest::newRow("first of equal values") << true << "Opis" << QVariant(QString()) << 0;
}

void TestClientDataSet::locate()
{
    QFETCH(bool, cloud);
    QFETCH(QString, field);
    QFETCH(QVariant, key);
    QFETCH(int, expectedRecNo);

    TClientDataSet ds;
    if (cloud) {
        ds.CreateDataSet(cloudFields());
        ds.setRecords(cloudRows({"3", "7", "12"}));
    } else {
        ds.CreateDataSet(cat::LocalFields());
        ds.setRecords(localRows(3));
    }
    QSignalSpy current(&ds, &TClientDataSet::currentChanged);
    QCOMPARE(ds.Locate(field, key), expectedRecNo >= 0);
    // A failed search leaves the cursor on row 2, where the load put it.
    QCOMPARE(ds.RecNo(), expectedRecNo >= 0 ? expectedRecNo : 2);
    // The key "12" is found in row 2, where the cursor already stands: Locate() returns true but
    // emits nothing. A signal is expected only when the record is found in another row.
    QCOMPARE(spiedRows(current), expectedRecNo >= 0 && expectedRecNo != 2 ? QList<int>{expectedRecNo} : QList<int>{});
}

void TestClientDataSet::editCurrentRecord()
{
    TClientDataSet ds;
    QAbstractItemModelTester tester(&ds, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ds.CreateDataSet(cloudFields());

    // Nothing to edit in an empty dataset; and no edit without Edit.
    QVERIFY_THROWS_EXCEPTION(nimbrak::Error, ds.Edit());
    ds.setRecords(cloudRows({"1", "2", "3"}));
    // The middle record is edited so that a write to the wrong row would show; row 0 is checked
    // after Post().
    ds.setRecNo(1);
    QVERIFY_THROWS_EXCEPTION(nimbrak::Error, ds.SetFieldValue("Temat", QStringLiteral("x")));
    // Post() without a preceding Edit() throws as well, so a caller cannot believe that something
    // was saved.
    QVERIFY_THROWS_EXCEPTION(nimbrak::Error, ds.Post());

    QSignalSpy changed(&ds, &QAbstractItemModel::dataChanged);
    ds.Edit();
    const QString longText(400, QChar(0x0105)); // longer than the field and outside any 8-bit page
    ds.SetFieldValue("temat", longText);
    ds.SetFieldValue("NazwaAzure", QStringLiteral("AZURE_1.pdf"));
    // The unknown field throws but does not end the edit: the two values set before it are still
    // written by Post() below.
    QVERIFY_THROWS_EXCEPTION(nimbrak::Error, ds.SetFieldValue("Brak", 1));
    QCOMPARE(ds.FieldByName("Temat").toString(), longText); // the working copy is what is read
    // value() reads the stored record even while FieldByName() already gives the edited one, so
    // the two differ between Edit() and Post().
    QCOMPARE(ds.value(1, "Temat").toString(), QStringLiteral("Temat 2"));
    QCOMPARE(changed.count(), 0);
    ds.Post();

    QVERIFY(!ds.IsEditing());
    // Two fields were changed, but Post() reports the row once, and views never see a half-edited
    // record.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
    QCOMPARE(ds.value(1, "Temat").toString(), longText);
    QCOMPARE(ds.data(ds.index(1, 4)).toString(), QStringLiteral("AZURE_1.pdf"));
    QCOMPARE(ds.value(1, "id").toString(), QStringLiteral("2"));
    QCOMPARE(ds.value(0, "Temat").toString(), QStringLiteral("Temat 1"));
    QCOMPARE(ds.RecNo(), 1);
}

void TestClientDataSet::editDroppedByMoveOrReload()
{
    TClientDataSet ds;
    ds.CreateDataSet(cloudFields());
    ds.setRecords(cloudRows({"1", "2"}));

    ds.Edit();
    ds.SetFieldValue("Temat", QStringLiteral("zmiana"));
    // Cancel() ends the edit, so the Post() that follows has nothing to write and throws, and
    // FieldByName() goes back to the stored value.
    ds.Cancel();
    QVERIFY_THROWS_EXCEPTION(nimbrak::Error, ds.Post());
    QCOMPARE(ds.FieldByName("Temat").toString(), QStringLiteral("Temat 2"));

    ds.Edit();
    ds.SetFieldValue("Temat", QStringLiteral("zmiana"));
    // Leaving the record drops the edit without saving it: a caller who wants to keep the changes
    // must call Post() before moving.
    ds.First();
    QVERIFY(!ds.IsEditing());
    QCOMPARE(ds.value(1, "Temat").toString(), QStringLiteral("Temat 2"));

    ds.Edit();
    ds.SetFieldValue("Temat", QStringLiteral("zmiana"));
    // The cursor is on row 0 both before and after this load, so the edit has to be dropped by the
    // load itself and not by a change of row number. Otherwise Post() would write the old record
    // over the new one.
    ds.setRecords(cloudRows({"5"}));
    QVERIFY(!ds.IsEditing());
    QVERIFY_THROWS_EXCEPTION(nimbrak::Error, ds.Post());
    QCOMPARE(ds.FieldByName("Temat").toString(), QStringLiteral("Temat 5"));
}

// Rows loaded packed read, locate, edit and append like rows of values.
void TestClientDataSet::packedRowsReadEditAndAppend()
{
    TClientDataSet ds;
    QAbstractItemModelTester tester(&ds);
    ds.CreateDataSet(cat::LocalFields());
    // The 5 is the number of fields. Cells are added one after another, row by row, so each record
    // needs exactly five additions in field order, or the following cells would slip into the
    // wrong columns.
    TClientDataSet::PackedRecords packed(5);
    // The texts mix letters of two UTF-8 bytes, the euro sign of three and an emoji of four, which
    // also takes two QChars. Any mix-up of byte and character lengths would show. The empty one
    // stands for NazwaAzure.
    const QStringList texts = {QStringLiteral("Zażółć gęślą jaźń"), QStringLiteral("/home/użytkownik/a.pdf"),
                               QString(), QStringLiteral("Opis \u20AC \U0001F600")};
    // Record 9 gets " 9" after its non-empty texts, so reading a cell from the wrong row gives a
    // different string.
    for (qint64 id : {7, 9}) {
        packed.addInteger(id);
        for (const QString &t : texts)
            packed.addText(t.toUtf8() + (id == 9 && !t.isEmpty() ? QByteArray(" 9") : QByteArray()));
    }
    packed.squeeze();
    QSignalSpy current(&ds, &TClientDataSet::currentChanged);
    // The packed records are moved into the dataset and must not be used here afterwards. The
    // cursor rule is the same as for value rows: the last one, reported once.
    ds.setPackedRecords(std::move(packed));
    QCOMPARE(ds.RecordCount(), 2);
    QCOMPARE(ds.RecNo(), 1);
    QCOMPARE(spiedRows(current), QList<int>{1});

    // A packed empty text comes back as an empty string, not as NULL, unlike a field for which
    // AppendRecord() was given no value.
    const QVector<QVariant> first{qint64(7), texts.at(0), texts.at(1), QStringLiteral(""), texts.at(3)};
    QCOMPARE(ds.records().value(0), first);
    QCOMPARE(ds.record(0), first);
    // The id must come back as a 64-bit integer and not as text, just as it does from value rows.
    QCOMPARE(ds.data(ds.index(0, 0), Qt::EditRole).typeId(), QMetaType::LongLong);
    QCOMPARE(ds.data(ds.index(1, 1)).toString(), texts.at(0) + " 9");
    QCOMPARE(ds.data(ds.index(1, 3)).toString(), QStringLiteral(""));
    QCOMPARE(ds.value(1, QStringLiteral("Opis")).toString(), texts.at(3) + " 9");
    QVERIFY(!ds.value(2, 1).isValid());

    QVERIFY(ds.Locate(QStringLiteral("id"), qint64(7)));
    QCOMPARE(ds.RecNo(), 0);
    QVERIFY(ds.Locate(QStringLiteral("Temat"), texts.at(0) + " 9"));
    QCOMPARE(ds.RecNo(), 1);

    ds.First();
    // From here the packed rows are changed: one edit, then one append. After each, the untouched
    // cells must read as before, in the edited record and in its neighbour.
    ds.Edit();
    QCOMPARE(ds.FieldByName("SciezkaLok").toString(), texts.at(1));
    ds.SetFieldValue("NazwaAzure", QStringLiteral("blob.pdf"));
    ds.Post();
    QCOMPARE(ds.FieldByName("NazwaAzure").toString(), QStringLiteral("blob.pdf"));
    QCOMPARE(ds.data(ds.index(0, 1)).toString(), texts.at(0));
    QCOMPARE(ds.data(ds.index(1, 3)).toString(), QStringLiteral(""));

    // A record of plain values joins the packed ones, so the dataset has to serve both from one
    // row numbering.
    ds.AppendRecord({qint64(10), QStringLiteral("nowy")});
    QCOMPARE(ds.RecordCount(), 3);
    QCOMPARE(ds.RecNo(), 2);
    QCOMPARE(ds.FieldByName("Temat").toString(), QStringLiteral("nowy"));
    QCOMPARE(ds.value(1, 0).toLongLong(), qint64(9));

    // A load of value rows drops the packed ones.
    ds.setRecords(localRows(1));
    QCOMPARE(ds.RecordCount(), 1);
    QCOMPARE(ds.FieldByName("Temat").toString(), QStringLiteral("Temat 1"));
}

// Supplies main() with the application object and runs the class. The moc file is included because
// the Q_OBJECT class is defined in a .cpp file, where its generated code needs the full class.
QTEST_MAIN(TestClientDataSet)
#include "tst_clientdataset.moc"
