// How the grids show the datasets: titles, bold headers, widths, alignment and
// the money-green columns over the dataset's own values and cursor mark.
#include "ClientDataSet.h"
#include "GridPresentation.h"
#include "LocalTable.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>
#include <QtTest/QTest>

using nimbrak::catalogue::TClientDataSet;
using nimbrak::grid::GridPresentation;
namespace cat = nimbrak::catalogue;
namespace grid = nimbrak::grid;

// Qt Test runs the private slots as tests, except cells_data(), which supplies the rows that
// cells() is run with. Tests that need a dataset build their own, with a fresh proxy over it, so
// no cursor or column setting carries from one to the next.
class TestGridPresentation : public QObject {
    Q_OBJECT
private slots:
    void cells_data();
    void cells();
    void headers();
    void columnsFollowTheFields();
};

void TestGridPresentation::cells_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    const QColor green = grid::moneyGreen();

    // Alignments are written as int on both sides of the table, since the flags joined with | are
    // a Qt::Alignment and not a plain int.
    QTest::newRow("id centred") << 0 << QVariant(qint64(1)) << int(Qt::TextAlignmentRole)
                                << QVariant(int(Qt::AlignCenter));
    QTest::newRow("text left") << 1 << QVariant("x") << int(Qt::TextAlignmentRole)
                               << QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    QTest::newRow("id money green") << 0 << QVariant(qint64(1)) << int(Qt::BackgroundRole) << QVariant(green);
    QTest::newRow("NazwaAzure money green")
        << 3 << QVariant("b.pdf") << int(Qt::BackgroundRole) << QVariant(green);
    // An invalid expected value means the proxy answers nothing for this role, which leaves the
    // view to paint its usual background.
    QTest::newRow("Temat the grid's own") << 1 << QVariant("x") << int(Qt::BackgroundRole) << QVariant();
    QTest::newRow("the dataset's value")
        << 0 << QVariant(qint64(42)) << int(Qt::DisplayRole) << QVariant(qint64(42));
    QTest::newRow("the dataset's NULL shown empty")
        << 3 << QVariant() << int(Qt::DisplayRole) << QVariant(QString(""));
    QTest::newRow("no tooltip role") << 1 << QVariant("x") << int(Qt::ToolTipRole) << QVariant();
}

void TestGridPresentation::cells()
{
    QFETCH(int, column);
    QFETCH(QVariant, stored);
    QFETCH(int, role);
    QFETCH(QVariant, expected);

    TClientDataSet ds;
    ds.CreateDataSet(cat::LocalFields());
    QVector<QVariant> record(5);
    // One cell is set and the other four stay invalid QVariants, which is how the dataset holds
    // NULL.
    record[column] = stored;
    ds.setRecords({record});
    GridPresentation shown;
    shown.setSourceModel(&ds);
    shown.setColumns(grid::LocalColumns());

    const QVariant got = shown.data(shown.index(0, column), role);
    // Validity is compared first because a NULL shown as an empty string must be a valid QVariant,
    // while an unanswered role must be an invalid one.
    QCOMPARE(got.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(got, expected);
    // Outside the table there is nothing.
    QVERIFY(!shown.data(shown.index(1, column), role).isValid());
}

void TestGridPresentation::headers()
{
    TClientDataSet ds;
    ds.CreateDataSet(cat::LocalFields());
    // Records may be shorter than the field list: only the id is given here. The load leaves the
    // cursor on the last record, row 1, and the indicator checks below start from that.
    ds.setRecords({QVector<QVariant>{qint64(1)}, QVector<QVariant>{qint64(2)}});
    GridPresentation shown;
    shown.setSourceModel(&ds);
    QAbstractItemModelTester tester(&shown, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // Without columns the field names stand as titles.
    QCOMPARE(shown.headerData(2, Qt::Horizontal).toString(), QStringLiteral("SciezkaLok"));
    QCOMPARE(shown.column(2).title, QStringLiteral("SciezkaLok"));

    QSignalSpy changed(&shown, &QAbstractItemModel::headerDataChanged);
    shown.setColumns(grid::LocalColumns());
    // One signal has to cover all five sections; a signal for each section would make the count 5.
    QCOMPARE(changed.count(), 1);

    // These titles follow the field order, because sections are numbered by field. The order on
    // screen is a separate list, checked at the end.
    const QStringList titles{"Id", "Temat", "Sciezka Lokalna", "Nazwa w Azure", "Opis"};
    for (int section = 0; section < shown.columnCount(); ++section) {
        QCOMPARE(shown.headerData(section, Qt::Horizontal).toString(), titles.at(section));
        const QVariant font = shown.headerData(section, Qt::Horizontal, Qt::FontRole);
        QVERIFY2(font.canConvert<QFont>() && font.value<QFont>().bold(), qPrintable(titles.at(section)));
    }
    QCOMPARE(shown.headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(shown.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignLeft | Qt::AlignVCenter));
    QVERIFY(!shown.headerData(5, Qt::Horizontal).isValid());
    QCOMPARE(shown.column(0).width, 30);
    QCOMPARE(shown.column(4).width, 300);

    // The indicator column is the dataset's: a mark at the current record only.
    QVERIFY(shown.headerData(0, Qt::Vertical).toString().isEmpty());
    QVERIFY(!shown.headerData(1, Qt::Vertical).toString().isEmpty());
    // Nothing is set on the proxy here: moving the dataset's cursor from row 1 to row 0 must be
    // enough to move the mark.
    ds.First();
    QVERIFY(!shown.headerData(0, Qt::Vertical).toString().isEmpty());
    QVERIFY(shown.headerData(1, Qt::Vertical).toString().isEmpty());

    // The grid shows the fields as Id, Temat, Opis, Sciezka Lokalna, Nazwa w Azure.
    QStringList order;
    // LocalGridOrder() holds field indexes by screen position. With the titles above, the expected
    // result means the order 0, 1, 4, 2, 3: Opis is field 4 but stands third.
    for (int field : grid::LocalGridOrder())
        order << shown.headerData(field, Qt::Horizontal).toString();
    QCOMPARE(order, (QStringList{"Id", "Temat", "Opis", "Sciezka Lokalna", "Nazwa w Azure"}));
}

void TestGridPresentation::columnsFollowTheFields()
{
    // Columns and order entries go with fields by position, so a field added to LocalFields()
    // needs an entry in both lists. Only the sizes are compared here; headers() checks which title
    // goes where.
    QCOMPARE(grid::LocalColumns().size(), cat::LocalFields().size());
    QCOMPARE(grid::LocalGridOrder().size(), cat::LocalFields().size());
    QCOMPARE(grid::CloudColumns().size(), 5);
}

QTEST_MAIN(TestGridPresentation)
#include "tst_grid_presentation.moc"
