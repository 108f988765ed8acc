// The cloud refresh and the export of a local entry meet a sick network or service
// at each of their requests: what the user is told, and that the local row, the
// cloud row, the blob, config.ini and the logs say the same.
#include "FaultFixture.h"

#include "uIDGen.h"

#include <QDir>
#include <QLineEdit>

using faulttest::Fault;
using faulttest::listingRefusal;
using faulttest::noAnswerFor;
using faulttest::FaultFixture;
using faulttest::kNoAnswer;
using faulttest::kStall;
using faulttest::ScriptedDialogs;

namespace {

const QString kCue = QStringLiteral("sound file4.wav");
// A pattern for FAULT_COMPARE_TEXTS, so its brackets and full stop are escaped here. kCloudDone
// below is plain text and has to pass through QRegularExpression::escape where it is used.
const QString kLocalDone = QStringLiteral("Poprawiono rekord w lokalnej tablicy \\[azure\\]\\.");
const QString kCloudDone = QStringLiteral("Wybrany wiersz z danymi został wysłany do Azure Table Starage !");
const QString kRule = QString(83, QLatin1Char('-'));
// The blob name the export must give: AZURE_, the fixed clock of exportStep (2026-12-16
// 04:05:06.789) as 20261216040506789, then 123, which goes with a random source that returns 23. A
// change to either source has to be carried over here.
const QString kStamp = QStringLiteral("AZURE_20261216040506789123");

} // namespace

// Qt Test calls a _data slot once for its table, then runs the slot of the same name for each row,
// with cleanup() after every run. A run builds its own FaultFixture, prepares rows before a fault
// is set, clears what was recorded, arms the fault and performs the step inside act().
class TestFaultsRefreshExport : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void refresh_data();
    void refresh();
    void exportStep_data();
    void exportStep();
};

// Removes the fixed clock and random source that exportStep installs. A failed QVERIFY or QCOMPARE
// returns from the test at once, so lines at its end would not run; this slot does.
void TestFaultsRefreshExport::cleanup()
{
    TIDGen::setClock({});
    TIDGen::setRandomSource({});
}

void TestFaultsRefreshExport::refresh_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("error"); // "" none
    // A listing that loses its answer has failed even though the service acted, as there are no
    // rows to show. So the delayed answer is the one row without an error.
    for (const auto &[name, fault] : faulttest::standardFaults())
        QTest::newRow(name) << fault << (fault.kind == Fault::Delay ? QString() : listingRefusal(fault));
}

// A refresh that fails keeps the grid as the last good listing left it.
void TestFaultsRefreshExport::refresh()
{
    QFETCH(Fault, fault);
    QFETCH(QString, error);
    FaultFixture f;
    if (!f.init())
        return;
    QVERIFY(tabletest::insertRows(*f.service, f.table->name(), {1, 2}));
    f.start(false);
    f.refresh();
    QCOMPARE(f.gridColumn("id"), (QStringList{"1", "2"}));
    // The third row enters the cloud after the good refresh, so the grid tells the outcomes apart:
    // 1, 2, 3 after a listing that worked, 1, 2 after one that failed.
    QVERIFY(tabletest::insertRows(*f.service, f.table->name(), {3}));
    f.h.dialogs.clear();
    f.events.clear();
    f.snapshot();

    f.tableProxy->onRequest(f.listing(), fault, faulttest::timesFor(fault));
    f.act([&] { f.refresh(); });

    FAULT_COMMON_CHECKS(f);
    FAULT_COMPARE_TEXTS(f.h.dialogs.texts(ScriptedDialogs::Error),
                        error.isEmpty() ? QStringList() : QStringList{error}, "error box");
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Message), QStringList());
    QCOMPARE(f.gridColumn("id"), error.isEmpty() ? (QStringList{"1", "2", "3"}) : (QStringList{"1", "2"}));
    // RecNo counts from 0 and a good refresh ends on the last row: 2 with three rows. A failed one
    // stays at 1, the last of the two old rows.
    QCOMPARE(f.form->ClientDataSet2->RecNo(), error.isEmpty() ? 2 : 1);
    QCOMPARE(f.events, error.isEmpty() ? QStringList{kCue} : QStringList());
    QCOMPARE(f.logs(), QStringList());
    // Without this, a request line that matched nothing would let the delayed row pass untested.
    // The count may exceed one, since a lasting fault also meets curl's second try.
    QVERIFY(f.tableProxy->faultsApplied() >= 1);
}

// Crosses the four requests of the export with the nine standard faults, 36 rows. What was done
// before the faulty request stays done; a failed listing ends the export, while a failed insert or
// upload still lets it reach its cue.
void TestFaultsRefreshExport::exportStep_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("error");     // the error box; "" none
    QTest::addColumn<QString>("message");   // the plain box; "" none
    QTest::addColumn<QString>("insertLog"); // the line after the local one; "" the confirmation
    QTest::addColumn<bool>("localNamed");
    QTest::addColumn<bool>("cloudRow");
    QTest::addColumn<bool>("blobStored");
    QTest::addColumn<bool>("cue");

    for (const char *step : {"first listing", "insert", "second listing", "upload"}) {
        for (const auto &[name, fault] : faulttest::standardFaults()) {
            const QString s = QString::fromLatin1(step);
            const bool fine = fault.kind == Fault::Delay;
            const bool acted = faulttest::serviceActed(fault);
            auto row = [&](const QString &error, const QString &message, const QString &insertLog,
                           bool localNamed, bool cloudRow, bool blobStored, bool cue) {
                QTest::addRow("%s: %s", step, name) << s << fault << error << message << insertLog
                                                    << localNamed << cloudRow << blobStored << cue;
            };
            if (fine) {
                row({}, {}, {}, true, true, true, true);
            } else if (s == "first listing") {
                // Nothing written anywhere.
                row(listingRefusal(fault), {}, {}, false, false, false, false);
            } else if (s == "insert") {
                // A failed insert goes to the log, not to a box, and the upload still runs, so the
                // blob exists without a cloud row. A 200 counts as a failure too: an insert is not
                // confirmed by that status.
                QString why = noAnswerFor(fault);
                if (fault.kind == Fault::ServiceError)
                    why = faulttest::tableRefusal(fault.value);
                if (fault.kind == Fault::Malformed)
                    why = QStringLiteral("200 OK.*");
                // A lost answer to an insert the service made is found by reading the row back.
                row({}, {},
                    acted ? QString() : QStringLiteral("Błąd zapisu wiersza do Azure Table Storage: ") + why,
                    true, acted, true, true);
            } else if (s == "second listing") {
                // The rows are written, the upload never starts.
                row(listingRefusal(fault), {}, {}, true, true, false, false);
            } else {
                // The upload's reason appears in the plain message box. For a refusal it is the
                // bare reason phrase, Service Unavailable for 503, without the number and service
                // text that table errors carry.
                QString why = noAnswerFor(fault);
                if (fault.kind == Fault::ServiceError)
                    why = fault.value == 503 ? QStringLiteral("Service Unavailable")
                                             : QStringLiteral("Internal Server Error");
                if (fault.kind == Fault::Malformed)
                    why = QStringLiteral(".*200 OK.*");
                if (fault.kind == Fault::Silent) // a stalled upload names its file
                    why = QStringLiteral("Plik „Raport\\.PDF” nie został wysłany: ") + why;
                // A lost answer to an upload the service took is found by looking at the blob.
                row({}, acted ? QString() : why, {}, true, true, acted, true);
            }
        }
    }
}

void TestFaultsRefreshExport::exportStep()
{
    QFETCH(QString, step);
    QFETCH(Fault, fault);
    QFETCH(QString, error);
    QFETCH(QString, message);
    QFETCH(QString, insertLog);
    QFETCH(bool, localNamed);
    QFETCH(bool, cloudRow);
    QFETCH(bool, blobStored);
    QFETCH(bool, cue);

    FaultFixture f;
    if (!f.init())
        return;
    QVERIFY(tabletest::insertRows(*f.service, f.table->name(), {1, 2}));
    f.start(false);
    auto at = std::make_shared<QDateTime>(QDate(2026, 12, 16), QTime(4, 5, 6, 789));
    // Both sources are fixed so that the blob name can be spelled out in advance as kStamp.
    TIDGen::setClock([at] { return *at; });
    TIDGen::setRandomSource([] { return 23; });
    const QString source = f.h.dir.root() + QStringLiteral("/src/Raport.PDF");
    const QByteArray content = nimbrak::test::randomBytes(3000, 4);
    f.h.dir.writeFile(source, content);
    f.h.widget<QLineEdit>("EdtTemat")->setText(QStringLiteral("Raport"));
    f.h.widget<QLineEdit>("EdtOpis")->setText(QStringLiteral("Opis raportu"));
    f.h.widget<QLineEdit>("EdtSciezkaDoNazwaPliku")->setText(source);
    f.h.dialogs.answerConfirm(true);
    f.h.widget<QPushButton>("Button1")->click();
    f.h.dialogs.clear();
    f.events.clear();
    f.markLogs();
    f.snapshot();
    const QString path = QDir::toNativeSeparators(f.h.dir.path(QStringLiteral("PLIKI_OUT/Raport.PDF")));
    const QString blob = kStamp + QStringLiteral(".PDF");

    if (step == "first listing") {
        f.tableProxy->onRequest(f.listing(), fault, faulttest::timesFor(fault));
    } else if (step == "insert") {
        f.tableProxy->onRequest(f.insert(), fault, faulttest::timesFor(fault));
    } else if (step == "second listing") {
        // Both rules match the same request line and are used in the order they were added: the
        // first listing is let through once, the second meets the fault.
        f.tableProxy->onRequest(f.listing(), Fault::forward(), 1);
        f.tableProxy->onRequest(f.listing(), fault, faulttest::timesFor(fault));
    } else {
        f.blobProxy->onRequest(f.blob("PUT"), fault, faulttest::timesFor(fault));
    }
    f.form->ClientDataSet1->setRecNo(0);
    f.h.dialogs.answerConfirm(true);
    f.act([&] { f.h.widget<QPushButton>("Button2")->click(); });

    FAULT_COMMON_CHECKS(f);
    QVERIFY(f.tableProxy->faultsApplied() + f.blobProxy->faultsApplied() >= 1);
    FAULT_COMPARE_TEXTS(f.h.dialogs.texts(ScriptedDialogs::Error),
                        error.isEmpty() ? QStringList() : QStringList{error}, "error box");
    FAULT_COMPARE_TEXTS(f.h.dialogs.texts(ScriptedDialogs::Message),
                        message.isEmpty() ? QStringList() : QStringList{message}, "message box");

    // The logs tell what was done, step by step, and no more.
    QStringList logs;
    // A finished local or cloud write logs the rule and its text, a failed insert one line without
    // a rule. A good export gives 2 + 2 + 1 = 5 lines, a failed insert 2 + 1 + 1 = 4, a failed
    // first listing none.
    if (localNamed)
        logs << kRule << kLocalDone;
    if (localNamed && insertLog.isEmpty())
        logs << kRule << QRegularExpression::escape(kCloudDone);
    else if (localNamed)
        logs << insertLog;
    if (blobStored)
        logs << QRegularExpression::escape(
            QStringLiteral("Wysłano plik: %1 do Azure ! ; nowa nazwa w Azure to: %2").arg(path, blob));
    FAULT_COMPARE_TEXTS(f.logs(), logs, "logs");

    const QStringList localRows = nimbrak::test::readRowsExternally(f.h.dbPath());
    QCOMPARE(localRows.size(), 1);
    // Field 3, counted from 0, holds the blob name; it stays NULL when the export ended at its
    // first listing.
    QCOMPARE(localRows.first().section(QLatin1Char('|'), 3, 3), localNamed ? blob : QStringLiteral("<NULL>"));
    QStringList expectedRows = {QStringLiteral("0001"), QStringLiteral("0002")};
    if (cloudRow)
        expectedRows << QStringLiteral("0003|Raport|Opis raportu|%1|Raport.PDF").arg(blob);
    QStringList rows = f.cloudRows();
    // The seeded rows are cut to their number, the new one is compared whole. The second bound
    // keeps a short list from being indexed past its end, so QCOMPARE can report it.
    for (int i = 0; i < 2 && i < rows.size(); ++i)
        rows[i] = rows[i].section(QLatin1Char('|'), 0, 0);
    QCOMPARE(rows, expectedRows);
    QCOMPARE(f.blobs(), blobStored ? QStringList{blob} : QStringList());
    if (blobStored)
        QVERIFY(f.blobContent(blob) == content);
    QCOMPARE(f.events, cue ? QStringList{kCue} : QStringList());
    QCOMPARE(nimbrak::test::TempProgramDir::readFile(path), content); // the program's copy untouched
}

QTEST_MAIN(TestFaultsRefreshExport)
#include "tst_faults_refresh_export.moc"
