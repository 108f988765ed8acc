// The export of a local entry: local row, cloud row, blob, logs and the window
// afterwards, against Azurite; and what each failing step leaves behind.
#include "CloudFixture.h"

#include "uIDGen.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QUrl>

#include <atomic>

#include <utility>

using cloudtest::CloudFixture;
using cloudtest::addLocal;
using cloudtest::forwardTo;
using cloudtest::kRule;
using nimbrak::test::ScriptedDialogs;

namespace {

// Compared as whole strings with what the program shows or logs, so one changed letter in a text
// of the program fails these tests.
const QString kConfirm = QStringLiteral("Czy napewno chcesz wysłać wybrany wiersz do Azure ?");
const QString kLocalDone = QStringLiteral("Poprawiono rekord w lokalnej tablicy [azure].");
const QString kCloudDone = QStringLiteral("Wybrany wiersz z danymi został wysłany do Azure Table Starage !");
// The stamp is the held clock followed by the random part: 16 December 2026, 04:05:06.789 gives
// 20261216040506789, and the random source's 23 shows up as 123 at the end.
const QString kStamp = QStringLiteral("AZURE_20261216040506789123");

// The blob name's clock and random part held still, or stepping by a millisecond.
void fixIdGen(bool stepping)
{
    // The time is held by a shared pointer because the clock function outlives this call. Copies
    // of the function share the one value, so stepping carries on from call to call.
    auto at = std::make_shared<QDateTime>(QDate(2026, 12, 16), QTime(4, 5, 6, 789));
    TIDGen::setClock([at, stepping] {
        // The time is read before it is moved on, so a stepping clock answers 789 ms first and 790
        // ms on the next call.
        const QDateTime now = *at;
        if (stepping)
            *at = at->addMSecs(1);
        return now;
    });
    // With the random part constant, only the clock can make two names differ.
    TIDGen::setRandomSource([] { return 23; });
}

// Runs one confirmed export of the local row at recNo, counted from 0. The answer is queued before
// the click because the question comes up while click() is running. Callers check the results as
// soon as this returns, so the export has to be finished by then.
void exportRow(CloudFixture &f, int recNo)
{
    f.form->ClientDataSet1->setRecNo(recNo);
    f.h.dialogs.answerConfirm(true);
    f.h.widget<QPushButton>("Button2")->click();
}

// NazwaAzure of each local row, read by another process.
QStringList localBlobNames(const CloudFixture &f)
{
    QStringList names;
    // The fields of a row are joined by "|", and section 3 is the fourth of them. A row that was
    // not exported yet gives the text <NULL> here.
    for (const QString &row : nimbrak::test::readRowsExternally(f.h.dbPath()))
        names << row.section(QLatin1Char('|'), 3, 3);
    return names;
}

// An expected text ending in "*" matches every text it begins.
bool matches(const QString &actual, const QString &expected)
{
    // The star is cut off before comparing, so "abc*" accepts "abcd", and a lone "*" accepts any
    // text at all.
    return expected.endsWith(QLatin1Char('*')) ? actual.startsWith(expected.chopped(1)) : actual == expected;
}

// Compares two lists text by text, with the star rule of matches() applied to the expected side.
// QVERIFY2 returns only from this helper: a mismatch marks the test as failed, but the caller goes
// on with its next line.
void compareTexts(const QStringList &actual, const QStringList &expected, const char *what)
{
    // Differing lengths settle the matter first, which keeps at(i) within both lists in the loop.
    bool same = actual.size() == expected.size();
    for (int i = 0; same && i < actual.size(); ++i)
        same = matches(actual.at(i), expected.at(i));
    QVERIFY2(same, qPrintable(QStringLiteral("%1:\n  got      %2\n  expected %3")
                                  .arg(QLatin1String(what), actual.join(QStringLiteral("\n           ")),
                                       expected.join(QStringLiteral("\n           ")))));
}

} // namespace

// Each test builds its own CloudFixture, so nothing in the cloud or on the disk is carried from
// one to the next. Settings for the window go into f.h.account and f.h.settings before start().
// The fixture's own f.account keeps the direct endpoints, so the cloud can still be inspected
// while the window is cut off from it.
class TestCloudExport : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void fullExport();
    void twoExportsOfOneEntry();
    void anotherUserTakesTheId();
    void answeredNo();
    void failingStep_data();
    void failingStep();
    void slowUploadThatKeepsMoving();
    void cloudReadersFailOnRefusal_data();
    void cloudReadersFailOnRefusal();
};

// Qt Test runs this after every test function and every data row, also after a failed one. The
// clock and the random source are set on TIDGen itself, not on the fixture, so without this step a
// held clock would reach the next test.
void TestCloudExport::cleanup()
{
    TIDGen::setClock({});
    TIDGen::setRandomSource({});
}

// The plain successful case, checked from each side: boxes, local rows, cloud rows, blob content,
// log order, sound and the state of both grids.
void TestCloudExport::fullExport()
{
    CloudFixture f;
    if (!f.init())
        return;
    // Three rows are there before the window starts, so the exported row has to become 0004 and
    // stand last.
    QVERIFY(tabletest::insertRows(*f.service, f.table->name(), {1, 2, 3}));
    f.start(false);
    fixIdGen(false);
    const QByteArray content = nimbrak::test::randomBytes(300000, 7);
    // The name has two dots and an upper-case ending. Only the part from the last dot goes to the
    // blob name, with its case kept: .PDF, not .final.PDF.
    const QString path =
        addLocal(f, QStringLiteral("Raport roczny – Łódź"), QStringLiteral("Raport.final.PDF"), content);
    // A second entry that is not exported. Its blob name must still be <NULL> afterwards, which
    // shows that only the chosen row was updated.
    addLocal(f, QStringLiteral("Inny"), QStringLiteral("inny.txt"), "inny");

    exportRow(f, 0);

    const QString blob = kStamp + QStringLiteral(".PDF");
    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Message).isEmpty(), qPrintable(f.h.dialogs.dump()));
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Confirm), QStringList{kConfirm});
    QCOMPARE(ExportBlobName, blob);
    QCOMPARE(localBlobNames(f), (QStringList{blob, QStringLiteral("<NULL>")}));
    QCOMPARE(
        f.cloudRows().last(),
        QStringLiteral("0004|Raport roczny – Łódź|Opis: Raport roczny – Łódź|%1|Raport.final.PDF").arg(blob));
    QCOMPARE(f.cloudRows().size(), 4);
    QCOMPARE(f.blobs(), QStringList{blob});
    QCOMPARE(f.blobContent(blob), content);
    // The order matters as much as the texts: the local row is recorded first, then the cloud row,
    // and the upload is reported last. The failing cases further down depend on this sequence.
    QCOMPARE(f.logs(),
             (QStringList{
                 kRule, kLocalDone, kRule, kCloudDone,
                 QStringLiteral("Wysłano plik: %1 do Azure ! ; nowa nazwa w Azure to: %2").arg(path, blob)}));
    QCOMPARE(f.events, QStringList{QStringLiteral("sound file4.wav")});

    // The window: the cloud tab with the new row last, the local grid back on the exported row.
    QCOMPARE(f.currentTab(), f.h.widget("TabSheetBazaAzure"));
    QCOMPARE(f.gridColumn("id"), (QStringList{"1", "2", "3", "4"}));
    // RecNo counts from 0, so 3 is the fourth cloud row, while 0 is the local row that was
    // exported.
    QCOMPARE(f.form->ClientDataSet2->RecNo(), 3);
    QCOMPARE(f.form->ClientDataSet1->RecNo(), 0);
    QCOMPARE(f.form->ClientDataSet1->FieldByName("NazwaAzure").toString(), blob);
    QCOMPARE(f.h.widget<QTableView>("DBGrid1")->currentIndex().row(), 0);
    QCOMPARE(f.h.widget<QTableView>("DBGrid2")->currentIndex().row(), 3);
}

// Exporting the same entry again adds a second cloud row and a second blob and leaves the first
// pair in place. The local row has room for one name and ends up with the later one.
void TestCloudExport::twoExportsOfOneEntry()
{
    CloudFixture f;
    if (!f.init())
        return;
    f.start(false);
    // The clock has to step here. With a still clock and a constant random part both exports would
    // get the same blob name.
    fixIdGen(true);
    const QByteArray content = nimbrak::test::randomBytes(5000, 3);
    addLocal(f, QStringLiteral("Umowa"), QStringLiteral("umowa"), content);

    exportRow(f, 0);
    // Copied at once, because the next export puts its own name into ExportBlobName.
    const QString first = ExportBlobName;
    exportRow(f, 0);
    const QString second = ExportBlobName;

    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    // Six characters of AZURE_, seventeen digits of time and three of the random part make 26. The
    // local file has no extension, so nothing follows.
    QCOMPARE(first.size(), 26); // no extension: the name alone
    QVERIFY(first != second);
    QCOMPARE(f.cloudRows(), (QStringList{QStringLiteral("0001|Umowa|Opis: Umowa|%1|umowa").arg(first),
                                         QStringLiteral("0002|Umowa|Opis: Umowa|%1|umowa").arg(second)}));
    QCOMPARE(f.blobs(), (QStringList{first, second}));
    QCOMPARE(f.blobContent(second), content);
    QCOMPARE(localBlobNames(f), QStringList{second});
    QCOMPARE(f.gridColumn("id"), (QStringList{"1", "2"}));
}

// Between the window's listing and its insert, another user's export takes the id
// the window chose. The window's row goes in under the next id, and names the blob
// that was uploaded; the other user's row is left as it was.
void TestCloudExport::anotherUserTakesTheId()
{
    CloudFixture f;
    if (!f.init())
        return;
    QVERIFY(tabletest::insertRows(*f.service, f.table->name(), {1, 2, 3}));
    // The table service, reached through a peer that lets the other user in first.
    const QUrl service(f.account.tableEndpoint);
    // Scheme, host and port only. The request that reaches the peer already carries the path,
    // since the window's endpoint below includes service.path().
    const QByteArray origin =
        QStringLiteral("%1://%2:%3").arg(service.scheme(), service.host()).arg(service.port()).toUtf8();
    std::atomic<bool> otherDone{false};
    blobtest::ScriptedHttpServer peer([&](const blobtest::ReceivedRequest &r) {
        // The method is tested first, so a listing by GET leaves the flag alone. exchange() gives
        // back the old value, which lets the other user in at the first POST only; a repeated
        // insert by the window passes straight through.
        if (r.method == "POST" && !otherDone.exchange(true)) {
            // This client uses f.account, which points directly at the service, so its own insert
            // does not come back through the peer.
            TDataModule1 other(f.account);
            other.SetTableName(f.table->name());
            QList<TToDo> rows;
            other.ToDoList(&rows);
            TToDo row;
            row.Temat = QStringLiteral("drugi użytkownik");
            row.NazwaAzure = QStringLiteral("AZURE_INNY.pdf");
            other.ToDoCreate(row);
        }
        // The window's insert is passed on only after the other row is stored. Its id 0004 is
        // taken by then, and the row has to end up under 0005.
        return forwardTo(origin, r);
    });
    f.h.account.tableEndpoint = QStringLiteral("http://127.0.0.1:%1%2").arg(peer.port()).arg(service.path());
    f.start(false);
    fixIdGen(false);
    const QByteArray content = nimbrak::test::randomBytes(20000, 4);
    addLocal(f, QStringLiteral("Umowa"), QStringLiteral("umowa.pdf"), content);

    exportRow(f, 0);

    const QString blob = kStamp + QStringLiteral(".pdf");
    QVERIFY(otherDone);
    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    // The first three rows are the ones inserted above. The other user set neither a description
    // nor a local path, hence the two empty fields in row 0004.
    QCOMPARE(f.cloudRows().mid(3),
             (QStringList{QStringLiteral("0004|drugi użytkownik||AZURE_INNY.pdf|"),
                          QStringLiteral("0005|Umowa|Opis: Umowa|%1|umowa.pdf").arg(blob)}));
    QCOMPARE(f.blobs(), QStringList{blob});
    QCOMPARE(f.blobContent(blob), content);
    // The two entries after the local ones. An insert that first met a taken id and then succeeded
    // must read in the log like any other success.
    QCOMPARE(f.logs().mid(2, 2), (QStringList{kRule, kCloudDone}));
    QCOMPARE(f.gridColumn("id"), (QStringList{"1", "2", "3", "4", "5"}));
}

// Refusing the question must leave everything as it was: one box, no log, no sound, no blob name,
// the same tab, and a cloud grid that was not even loaded.
void TestCloudExport::answeredNo()
{
    CloudFixture f;
    if (!f.init())
        return;
    f.start(false);
    addLocal(f, QStringLiteral("Umowa"), QStringLiteral("umowa.pdf"), "x");
    const QWidget *tab = f.currentTab();
    f.form->ClientDataSet1->setRecNo(0);
    f.h.dialogs.answerConfirm(false);
    f.h.widget<QPushButton>("Button2")->click();

    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Confirm), QStringList{kConfirm});
    QCOMPARE(f.h.dialogs.shown().size(), 1);
    QCOMPARE(f.logs(), QStringList());
    QCOMPARE(f.events, QStringList());
    QCOMPARE(localBlobNames(f), QStringList{"<NULL>"});
    QCOMPARE(f.cloudRows(), QStringList());
    QCOMPARE(f.blobs(), QStringList());
    QCOMPARE(f.currentTab(), tab);
    QCOMPARE(f.form->ClientDataSet2->RecordCount(), 0);
}

// Each row names a setup, which failingStep() turns into a fault, and then states what must
// remain. Read from top to bottom, the flags show how far an export gets before the given step
// stops it.
void TestCloudExport::failingStep_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error");   // the error box; "" none
    QTest::addColumn<QString>("message"); // the plain box; "" none
    QTest::addColumn<bool>("localNamed"); // the local row got the blob name
    QTest::addColumn<bool>("cloudRow");   // a cloud row names the blob
    QTest::addColumn<bool>("blobStored");
    QTest::addColumn<bool>("cue");
    QTest::addColumn<QStringList>("logs"); // {path} and {blob} stand for the file and the name

    // The log of an export that saved both rows but never reported an upload.
    const QStringList written{kRule, kLocalDone, kRule, kCloudDone};
    const QString uploaded =
        QStringLiteral("Wysłano plik: {path} do Azure ! ; nowa nazwa w Azure to: {blob}");
    // An empty file is found out only at the upload, after both rows were written, so a cloud row
    // names a blob that does not exist.
    QTest::newRow("zero-length file") << "empty file"
                                      << ""
                                      << "Stream is empty" << true << true << false << true << written;
    QTest::newRow("file gone from PLIKI_OUT") << "file gone"
                                              << "Nie można otworzyć pliku \"{path}\"*"
                                              << "" << true << true << false << false << written;
    // With no local row the path and the extension are empty, yet a cloud row is still added under
    // a bare stamp. The false for localNamed is not checked here, as there is no row to read.
    QTest::newRow("empty local grid: empty path") << "no entry"
                                                  << "Nie można otworzyć pliku \"\"*"
                                                  << "" << false << true << false << false << written;
    // The star stands for the port, which differs from run to run. The failure comes before the
    // local row is touched, so the log stays empty.
    QTest::newRow("table service out of reach before anything")
        << "table closed"
        << "Nie można połączyć się z serwerem 127.0.0.1:*"
        << "" << false << false << false << false << QStringList();
    QTest::newRow("table service lost before the second listing")
        << "table lost"
        << "*"
        << "" << true << true << false << false << written;
    QTest::newRow("blob service out of reach at the upload")
        << "blob closed"
        << ""
        << "Nie można połączyć się z serwerem 127.0.0.1:*" << true << true << false << true << written;
    // A refused insert goes to the log and not to a box, and the upload still runs. The blob is
    // stored, although no cloud row names it.
    QTest::newRow("insert refused: no such table")
        << "no table"
        << ""
        << "" << true << false << true << true
        << QStringList{
               kRule, kLocalDone,
               QStringLiteral("Błąd zapisu wiersza do Azure Table Storage: 404 Not Found (TableNotFound): "
                              "The table specified does not exist."),
               uploaded};
    QTest::newRow("insert refused: ids used up")
        << "id 9999"
        << ""
        << "" << true << false << true << true
        << QStringList{
               kRule, kLocalDone,
               QStringLiteral("Błąd zapisu wiersza do Azure Table Storage: Wyczerpano numery wierszy: klucz "
                              "ma cztery cyfry, najwyższy numer to 9999."),
               uploaded};
    // Missing settings are reported before any write, so neither the local row nor the cloud shows
    // a trace of the attempt.
    QTest::newRow("no container named")
        << "no container"
        << "Brak nazwy kontenera na pliki w Azure (ustawienie Container w sekcji [Storage]*"
        << "" << false << false << false << false << QStringList();
    QTest::newRow("no storage account") << "no account"
                                        << "Brak ustawień konta Azure Storage*"
                                        << "" << false << false << false << false << QStringList();
}

// The order of the setup counts. Endpoints, settings and the 9999 row come before start(), the
// table name is swapped after it, the file can be removed only once addLocal() has made it, and
// the proxy rules come last, right before the export.
void TestCloudExport::failingStep()
{
    QFETCH(QString, setup);
    QFETCH(QString, error);
    QFETCH(QString, message);
    QFETCH(bool, localNamed);
    QFETCH(bool, cloudRow);
    QFETCH(bool, blobStored);
    QFETCH(bool, cue);
    QFETCH(QStringList, logs);

    CloudFixture f;
    if (!f.init())
        return;
    using nimbrak::test::FaultProxy;
    std::unique_ptr<FaultProxy> proxy;
    if (setup == "table closed")
        f.h.account.tableEndpoint =
            QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(nimbrak::test::closedPort());
    if (setup == "blob closed")
        f.h.account.blobEndpoint =
            QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(nimbrak::test::closedPort());
    if (setup == "table lost") {
        proxy = std::make_unique<FaultProxy>(f.account.tableEndpoint, FaultProxy::Upstream::Table);
        f.h.account.tableEndpoint = proxy->endpoint(f.account.tableEndpoint);
    }
    if (setup == "no container")
        f.h.settings.storageContainer.clear();
    if (setup == "no account")
        f.h.account = nimbrak::cloud::StorageAccount();
    if (setup == "id 9999")
        f.insertRow(QStringLiteral("9999"), QStringLiteral("ostatni"), QString(), QString());
    f.start(false);
    // The name belongs to a table that was never created, so the insert is answered with 404. The
    // fixture still reads its own table, where no new row may appear.
    if (setup == "no table")
        f.h.dm->SetTableName(tabletest::uniqueTableName("brak"));
    fixIdGen(false);

    QString path;
    if (setup != "no entry")
        path = addLocal(f, QStringLiteral("Raport"), QStringLiteral("Raport.final.PDF"),
                        setup == "empty file" ? QByteArray() : QByteArray("%PDF-1.4 treść"));
    if (setup == "file gone")
        QVERIFY(QFile::remove(path));
    if (proxy) {
        // The first listing and the insert go through, the second listing finds the service gone.
        const QByteArray listing = "GET /devstoreaccount1/" + f.table->name().toUtf8() + "()";
        proxy->onRequest(listing, FaultProxy::Fault::forward(), 1);
        proxy->onRequest(listing, FaultProxy::Fault::refuse());
    }
    exportRow(f, 0);

    const QString blob = kStamp + (setup == "no entry" ? QString() : QStringLiteral(".PDF"));
    // Fills in what the data table cannot know: the path exists only after addLocal(). No message
    // text holds a placeholder, so only errors and logs pass through here.
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("{path}"), path).replace(QStringLiteral("{blob}"), blob);
    };
    QStringList expectedLogs;
    for (const QString &line : std::as_const(logs))
        expectedLogs << fill(line);
    compareTexts(f.h.dialogs.texts(ScriptedDialogs::Error),
                 error.isEmpty() ? QStringList() : QStringList{fill(error)}, "error box");
    compareTexts(f.h.dialogs.texts(ScriptedDialogs::Message),
                 message.isEmpty() ? QStringList() : QStringList{message}, "message box");
    compareTexts(f.logs(), expectedLogs, "logs");

    if (setup != "no entry")
        QCOMPARE(localBlobNames(f), QStringList{localNamed ? blob : QStringLiteral("<NULL>")});
    // Looks for the blob name in the fourth field and not for a row count, since with "id 9999"
    // the table already holds a row that has nothing to do with the export.
    bool named = false;
    const QStringList rows = f.cloudRows();
    for (const QString &row : rows)
        named = named || row.section(QLatin1Char('|'), 3, 3) == blob;
    QCOMPARE(named, cloudRow);
    if (setup == "no entry")
        QCOMPARE(rows, QStringList{QStringLiteral("0001|||%1|").arg(blob)});
    QCOMPARE(f.blobs().contains(blob), blobStored);
    QCOMPARE(f.events, cue ? QStringList{QStringLiteral("sound file4.wav")} : QStringList());
}

// A slow link: the peer takes the file in small bites, so the upload runs well past
// the 30-second limit while bytes keep moving; it must not be cut off.
void TestCloudExport::slowUploadThatKeepsMoving()
{
    CloudFixture f;
    if (!f.init())
        return;
    blobtest::ScriptedHttpServer slow(
        [](const blobtest::ReceivedRequest &) { return blobtest::Reply::answer(201, "Created"); });
    // 16 KiB every 100 ms: the 5600 KiB of the file make 350 bites, about 35 seconds.
    slow.readSlowly(16 * 1024, 100);
    f.h.account.blobEndpoint = slow.endpoint(QStringLiteral("devstoreaccount1"));
    f.start(false);
    fixIdGen(false);
    const QByteArray content = nimbrak::test::randomBytes(5600 * 1024, 11);
    const QString path = addLocal(f, QStringLiteral("Duży"), QStringLiteral("duzy.bin"), content);

    QElapsedTimer clock;
    clock.start();
    exportRow(f, 0);
    qInfo("upload took %lld s", clock.elapsed() / 1000);

    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Message).isEmpty(), qPrintable(f.h.dialogs.dump()));
    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    QCOMPARE(f.logs().last(),
             QStringLiteral("Wysłano plik: %1 do Azure ! ; nowa nazwa w Azure to: %2.bin").arg(path, kStamp));
    // The peer stores nothing, so the content is checked in what it received. A single PUT also
    // shows that the upload was not broken off and started again.
    const auto received = slow.received();
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().method, QByteArray("PUT"));
    QVERIFY(received.first().body == content);
}

void TestCloudExport::cloudReadersFailOnRefusal_data()
{
    QTest::addColumn<bool>("blobs");
    QTest::newRow("blobs") << true;
    QTest::newRow("rows") << false;
}

// The fixture's readers of what the cloud holds fail the test when the
// listing is refused: a refusal must never read as "nothing there".
void TestCloudExport::cloudReadersFailOnRefusal()
{
    QFETCH(bool, blobs);
    CloudFixture f;
    if (!f.init())
        return;
    nimbrak::cloud::StorageAccount wrong = f.account;
    // The key is well-formed Base64, so requests can still be signed and only the signature is
    // wrong.
    wrong.accountKey = QString::fromLatin1(QByteArray(64, 'k').toBase64());
    // The right account and service are set aside by exchange(), because the fixture needs them
    // again for its clean-up.
    const nimbrak::cloud::StorageAccount right = std::exchange(f.account, wrong);
    auto service = std::exchange(f.service, std::make_unique<nimbrak::cloud::TableService>(wrong));
    // Turns the next check, which is made inside the reader, into an expected failure. A reader
    // that returned an empty list without checking anything would leave this expectation unused,
    // and Qt Test reports that as a failure.
    QEXPECT_FAIL("", "a listing signed with a wrong key is refused", Continue);
    (void)(blobs ? f.blobs() : f.cloudRows());
    // The scratch table and the container are removed with the right key.
    f.account = right;
    f.service = std::move(service);
}

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// after it.
QTEST_MAIN(TestCloudExport)
#include "tst_cloud_export.moc"
