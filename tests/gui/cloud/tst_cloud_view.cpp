// The cloud table view against Azurite: refresh, delete with the blob, the
// correction dialog and the fetch of a row's file.
#include "CloudFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>

using cloudtest::CloudFixture;
using cloudtest::kRule;
using nimbrak::test::ScriptedDialogs;
using nimbrak::test::TempProgramDir;

namespace {

// The opened paths as the system writes them (Windows opens what it found with
// backslashes, what it fetched in Qt's form: both open the same file).
QStringList nativePaths(const QStringList &events)
{
    QStringList out;
    for (const QString &e : events)
        out << QDir::toNativeSeparators(e);
    return out;
}

// The confirmation texts are compared whole with what the box shows, so a change of wording in the
// program has to be made here as well.
const QString kDeleteConfirm = QStringLiteral("Czy napewno chcesz wykasować podświetlony wiersz ?");
const QString kFetchConfirm =
    QStringLiteral("Czy napewno chcesz pobrać plik dla wybranego wiersza z Azure ?");
const QString kFetched =
    QStringLiteral("Nie znaleziono pliku na dysku lokalnym, plik został pobrany z Azure");
// Expected at the end of each action that succeeds, even a refresh of an empty table, and absent
// after a refused or failed one.
const QString kCue = QStringLiteral("sound file4.wav");

QString closedEndpoint()
{
    return QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(nimbrak::test::closedPort());
}

// An expected text ending in "*" matches every text it begins.
void compareTexts(const QStringList &actual, const QStringList &expected, const char *what)
{
    // The sizes are compared first and the loop stops at the first difference, so expected.at(i)
    // stays in range. For example "Brak nazwy*" is cut to "Brak nazwy" and accepts each text that
    // starts with it; a plain text must match whole.
    bool same = actual.size() == expected.size();
    for (int i = 0; same && i < actual.size(); ++i)
        same = expected.at(i).endsWith(QLatin1Char('*')) ? actual.at(i).startsWith(expected.at(i).chopped(1))
                                                         : actual.at(i) == expected.at(i);
    // A failed QVERIFY2 returns from this helper only. The test is marked as failed, but the
    // caller goes on with its next line.
    QVERIFY2(same, qPrintable(QStringLiteral("%1:\n  got      %2\n  expected %3")
                                  .arg(QLatin1String(what), actual.join(QStringLiteral("\n           ")),
                                       expected.join(QStringLiteral("\n           ")))));
}

// Refreshes, then forgets what the refresh showed, logged and played.
void refreshAndMark(CloudFixture &f)
{
    f.refresh();
    // Checked before the clear below, which would otherwise throw away the box that explains a
    // failed refresh.
    QVERIFY2(f.h.dialogs.shown().isEmpty(), qPrintable(f.h.dialogs.dump()));
    f.h.dialogs.clear();
    f.events.clear();
    // From here on f.logs() is compared only with what the action under test writes, so this has
    // to come after the refresh.
    f.markLogs();
}

// Lists the files of one folder, without subfolders. A folder that does not exist gives an empty
// list too, so a comparison with an empty list does not prove that the folder is there.
QStringList filesIn(const QString &folder)
{
    // Hidden is needed for names such as ".bashrc", which QDir leaves out on Unix by default;
    // fetchNameFromRow both expects such a file and looks for stray ones.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

// QtTest runs the private slots as tests and calls each one once for every row its _data slot
// adds. Each test builds its own CloudFixture, puts rows and blobs in place, starts the form,
// triggers a menu action and then compares the boxes, the table, the blobs, the logs and the
// events. Settings and endpoints are changed before start(), and the answers to boxes are scripted
// before the trigger.
class TestCloudView : public QObject {
    Q_OBJECT
private slots:
    void refresh_data();
    void refresh();
    void refreshFails_data();
    void refreshFails();
    void deleteRow_data();
    void deleteRow();
    void deleteRefused_data();
    void deleteRefused();
    void correction();
    void correctionNotMade_data();
    void correctionNotMade();
    void fetchThenFindLocally_data();
    void fetchThenFindLocally();
    void fetchAfterFolderRemoved();
    void fetchWithNothingToOpen_data();
    void fetchWithNothingToOpen();
    void fetchNameFromRow_data();
    void fetchNameFromRow();
    void fetchFails_data();
    void fetchFails();
    void slowFetchThatKeepsMoving();
};

void TestCloudView::refresh_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("empty table") << QStringList() << QStringList();
    // The table holds the key as padded text and the grid shows it as a number: "0003" becomes "3"
    // and "0120" becomes "120".
    QTest::newRow("keys without their zeros")
        << QStringList{"0003", "0007", "0120"} << QStringList{"3", "7", "120"};
}

void TestCloudView::refresh()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, ids);
    CloudFixture f;
    if (!f.init())
        return;
    // The arguments are the row key, Temat, NazwaAzure and SciezkaLokal, as the field checks below
    // show. The description is filled in by the fixture as "opis" and the key.
    for (const QString &key : keys)
        f.insertRow(key, QStringLiteral("Temat ") + key, QStringLiteral("AZURE_%1.pdf").arg(key),
                    key + ".pdf");
    // The argument says whether the user is an administrator. False is enough here: a refresh
    // needs no such rights.
    f.start(false);
    QCOMPARE(f.form->ClientDataSet2->RecordCount(), 0); // nothing before the first refresh

    f.refresh();

    QVERIFY2(f.h.dialogs.shown().isEmpty(), qPrintable(f.h.dialogs.dump()));
    QCOMPARE(f.gridColumn("id"), ids);
    // RecNo counts from zero and a refresh ends on the last row: three rows give 2, an empty table
    // gives -1.
    QCOMPARE(f.form->ClientDataSet2->RecNo(), int(ids.size()) - 1);
    // The highlighted row of the view has to follow the dataset. With no rows the current index is
    // invalid and its row() is -1 as well, so one expression serves both cases.
    QCOMPARE(f.h.widget<QTableView>("DBGrid2")->currentIndex().row(), int(ids.size()) - 1);
    // An empty table has no current record to read. Otherwise the current one is the last, key
    // 0120, because of the position checked above.
    if (!keys.isEmpty()) {
        QCOMPARE(f.form->ClientDataSet2->FieldByName("Temat").toString(), QStringLiteral("Temat 0120"));
        QCOMPARE(f.form->ClientDataSet2->FieldByName("SciezkaLokal").toString(), QStringLiteral("0120.pdf"));
        QCOMPARE(f.form->ClientDataSet2->FieldByName("NazwaAzure").toString(),
                 QStringLiteral("AZURE_0120.pdf"));
    }
    QCOMPARE(f.logs(), QStringList()); // listings write nothing
    QCOMPARE(f.events, QStringList{kCue});
}

void TestCloudView::refreshFails_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");
    QTest::newRow("service out of reach") << "drop"
                                          << "*";
    QTest::newRow("wrong key") << "key"
                               << "*403*";
    QTest::newRow("foreign row with a key that is no number") << "foreign"
                                                              << "*\"abc\"*";
    QTest::newRow("no table chosen yet") << "no table"
                                         << "*Nie wybrano bieżącej Tablicy Azure.*";
}

// The grid keeps the last good listing; the error box says why.
void TestCloudView::refreshFails()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    CloudFixture f;
    if (!f.init())
        return;
    // The proxy stands between the form and the table service. It is built from the real address
    // in f.account, and only f.h.account is pointed at it, before start().
    nimbrak::test::FaultProxy proxy(f.account.tableEndpoint, nimbrak::test::FaultProxy::Upstream::Table);
    f.h.account.tableEndpoint = proxy.endpoint(f.account.tableEndpoint);
    QVERIFY(tabletest::insertRows(*f.service, f.table->name(), {1, 2}));
    f.start(false);
    // The first refresh goes through the proxy with no fault set and loads rows 1 and 2. This is
    // the listing that must survive the failure, so the faults are set only after it.
    refreshAndMark(f);

    using Fault = nimbrak::test::FaultProxy::Fault;
    if (fault == "drop")
        proxy.onRequest("", Fault::refuse());
    else if (fault == "key")
        proxy.onRequest("", Fault::reply(cloudtest::wrongKeyAnswer()));
    else if (fault == "no table")
        f.h.dm->SetTableName(QString());
    else
        f.insertRow(QStringLiteral("abc"), QStringLiteral("obcy"), QString(), QString());
    // Called directly and not through refreshAndMark, which would fail on the expected error box
    // and then clear it.
    f.refresh();

    const QStringList errors = f.h.dialogs.texts(ScriptedDialogs::Error);
    // Stops the test unless there is exactly one box, so that errors.first() below has something
    // to return.
    QCOMPARE(errors.size(), 1);
    // Takes off the star at each end: "*403*" leaves "403", which may stand anywhere in the text.
    // A lone "*" leaves nothing, and then one box with whatever text is enough. This differs from
    // compareTexts, where only a star at the end counts.
    const QString pattern = error.mid(1).chopped(1);
    QVERIFY2(pattern.isEmpty() || errors.first().contains(pattern), qPrintable(errors.first()));
    // In the foreign row case the table now holds three rows, so this also shows that a listing
    // which fails on one row is not taken over in part.
    QCOMPARE(f.gridColumn("id"), (QStringList{"1", "2"}));
    // A failed refresh plays no cue.
    QCOMPARE(f.events, QStringList());
}

void TestCloudView::deleteRow_data()
{
    // The setup name picks the state that deleteRow prepares; the other columns say which boxes,
    // log lines and remains it must find. An empty message or error means that no such box may
    // appear.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("rowGone");
    QTest::addColumn<bool>("blobGone");
    QTest::addColumn<QStringList>("logs");

    const QString rowLine = QStringLiteral("Usunięto wiersz z lokalnej bazy Azure !  Id=2");
    // The blob's line comes before the row's line in the log, so the order of the two deletions is
    // part of what is checked.
    QTest::newRow("row and its blob")
        << "blob"
        << ""
        << "" << true << true
        << QStringList{kRule, QStringLiteral("Usunięto plik z Azure !  AZURE_2.pdf"), kRule, rowLine};
    // A missing blob does not hold up the deletion of the row: the service's answer is shown as a
    // message, not as an error, and the log has the row's line alone.
    QTest::newRow("blob already gone") << "no blob"
                                       << "Failed!\rThe specified blob does not exist."
                                       << "" << true << true << QStringList{kRule, rowLine};
    // The blob service is out of reach here: any blob call would show.
    QTest::newRow("row without a blob name") << "no name"
                                             << ""
                                             << "" << true << false << QStringList{kRule, rowLine};
    // When the blob cannot be reached the row has to stay, since it is the record that names the
    // blob. Neither a log line nor a cue is expected.
    QTest::newRow("blob service out of reach")
        << "blob closed"
        << ""
        << "Nie można połączyć się z serwerem 127.0.0.1:*" << false << false << QStringList();
}

void TestCloudView::deleteRow()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(QString, error);
    QFETCH(bool, rowGone);
    QFETCH(bool, blobGone);
    QFETCH(QStringList, logs);
    CloudFixture f;
    if (!f.init())
        return;
    // A second row with its own blob shows whether the deletion touches anything besides the
    // highlighted row.
    f.insertRow(QStringLiteral("0001"), QStringLiteral("pierwszy"), QStringLiteral("AZURE_1.pdf"), "a.pdf");
    f.insertRow(QStringLiteral("0002"), QStringLiteral("drugi"),
                setup == "no name" ? QString() : "AZURE_2.pdf", "b.pdf");
    f.putBlob(QStringLiteral("AZURE_1.pdf"), "1");
    // In the "no name" case AZURE_2.pdf is stored although row 2 does not name it; blobGone is
    // false there, so it must still be present at the end.
    if (setup != "no blob")
        f.putBlob(QStringLiteral("AZURE_2.pdf"), "2");
    // Changed only after the blobs are stored. The checks below still have to list the real
    // container, so f.blobs() must not depend on this address.
    if (setup == "no name" || setup == "blob closed")
        f.h.account.blobEndpoint = closedEndpoint();
    const QStringList blobsBefore = f.blobs();
    f.start(true);
    refreshAndMark(f); // the last row, 2, is highlighted

    // The answer has to be ready before the trigger, because the question comes up while the
    // action runs.
    f.h.dialogs.answerConfirm(true);
    f.trigger("Kasowaniepodwietlonegowiersza2");

    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Confirm), QStringList{kDeleteConfirm});
    compareTexts(f.h.dialogs.texts(ScriptedDialogs::Message),
                 message.isEmpty() ? QStringList() : QStringList{message}, "message box");
    compareTexts(f.h.dialogs.texts(ScriptedDialogs::Error),
                 error.isEmpty() ? QStringList() : QStringList{error}, "error box");
    QCOMPARE(f.logs(), logs);
    // The table itself is read here and the grid further down, so a row that vanished from only
    // one of them is noticed.
    QCOMPARE(f.cloudRows().size(), rowGone ? 1 : 2);
    QVERIFY(f.cloudRows().first().startsWith(QStringLiteral("0001|")));
    // The expected list is worked out from the listing made before. Where the blob was never
    // stored, removeAll finds nothing and the list stays as it was.
    QStringList blobsAfter = blobsBefore;
    if (blobGone)
        blobsAfter.removeAll(QStringLiteral("AZURE_2.pdf"));
    QCOMPARE(f.blobs(), blobsAfter);
    QCOMPARE(f.gridColumn("id"), rowGone ? QStringList{"1"} : (QStringList{"1", "2"}));
    QCOMPARE(f.events, rowGone ? QStringList{kCue} : QStringList());
}

void TestCloudView::deleteRefused_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("refreshed");
    // 0 answers No and 1 answers Yes.
    QTest::addColumn<int>("answer"); // -1: no question expected
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("errors");

    QTest::newRow("not an administrator: the message only")
        << false << true << -1
        << QStringList{QStringLiteral(
               "Wykasowanie podświetlonego wiersza z Table Storage Azure wymaga uprawnień "
               "administracyjnych do programu ...")}
        << QStringList();
    QTest::newRow("answered No") << true << true << 0 << QStringList() << QStringList();
    // The grid is empty because no refresh was made, although the table holds a row. The question
    // is still asked and answered Yes, and only then does reading the id fail.
    QTest::newRow("empty grid: the empty id is no number")
        << true << false << 1 << QStringList()
        << QStringList{QStringLiteral("\"\" nie jest poprawną liczbą całkowitą.")};
}

void TestCloudView::deleteRefused()
{
    QFETCH(bool, admin);
    QFETCH(bool, refreshed);
    QFETCH(int, answer);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, errors);
    CloudFixture f;
    if (!f.init())
        return;
    f.insertRow(QStringLiteral("0001"), QStringLiteral("jedyny"), QStringLiteral("AZURE_1.pdf"), "a.pdf");
    f.putBlob(QStringLiteral("AZURE_1.pdf"), "1");
    f.start(admin);
    // Without this step the grid stays empty, which is the state the last data row needs.
    if (refreshed)
        refreshAndMark(f);

    // With -1 no answer is scripted, and the check below demands that no question was asked.
    if (answer >= 0)
        f.h.dialogs.answerConfirm(answer == 1);
    f.trigger("Kasowaniepodwietlonegowiersza2");

    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Confirm),
             answer >= 0 ? QStringList{kDeleteConfirm} : QStringList());
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Message), messages);
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Error), errors);
    // The row and its blob must outlive each of the refusals, whether or not the grid was showing
    // them.
    QCOMPARE(f.cloudRows().size(), 1);
    QCOMPARE(f.blobs(), QStringList{"AZURE_1.pdf"});
    QCOMPARE(f.logs(), QStringList());
    QCOMPARE(f.events, QStringList());
}

void TestCloudView::correction()
{
    CloudFixture f;
    if (!f.init())
        return;
    QVERIFY(tabletest::insertRows(*f.service, f.table->name(), {1, 2, 3}));
    f.start(true);
    refreshAndMark(f);
    // Zero-based, so this is row 0002. As the middle one it has a neighbour on each side, and both
    // are checked for being left alone.
    f.form->ClientDataSet2->setRecNo(1);

    // Longer than the grid's field and with letters outside any 8-bit page: it travels whole.
    const QString temat = QString(60, QChar(0x0142)) + QStringLiteral(" – ✓");
    QStringList shownInDialog;
    QStringList focusChain;
    // A QPointer becomes null when its object is destroyed, so after the trigger it tells whether
    // the dialog still exists.
    QPointer<TForm1> seen;
    // Takes the place of the user: it runs while the action waits for the dialog, reads the
    // fields, fills them, presses a button and hands back the result. The captured locals are
    // checked only after the trigger returns.
    f.h.runCorrectionDialog = [&](TForm1 &dialog) {
        seen = &dialog;
        dialog.show();
        for (const char *name :
             {"EditTematAzure", "EditOpisAzure", "EditSciezkaLokalAzure", "EditNazwaAzureAzure"})
            shownInDialog << dialog.findChild<QLineEdit *>(QString::fromLatin1(name))->text();
        QWidget *w = dialog.focusWidget();
        // The focus chain is a ring, so the walk needs an end: six names found, or fifty steps if
        // there are fewer. Without a focus widget the list stays empty and the comparison below
        // fails.
        for (int step = 0; w && step < 50 && focusChain.size() < 6; ++step, w = w->nextInFocusChain())
            if (w->focusPolicy() & Qt::TabFocus)
                focusChain << w->objectName();
        dialog.findChild<QLineEdit *>(QStringLiteral("EditTematAzure"))->setText(temat);
        dialog.findChild<QLineEdit *>(QStringLiteral("EditOpisAzure"))->setText(QStringLiteral("nowy opis"));
        dialog.findChild<QLineEdit *>(QStringLiteral("EditSciezkaLokalAzure"))
            ->setText(QStringLiteral("D:\\x\\nowy.pdf"));
        dialog.findChild<QLineEdit *>(QStringLiteral("EditNazwaAzureAzure"))
            ->setText(QStringLiteral("AZURE_nowy.pdf"));
        // Pressing the button goes through the dialog's own handling, so the result returned below
        // is the one a user's click would give.
        dialog.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        return dialog.result();
    };
    f.trigger("Korektapodwietloenowiersza1");

    QVERIFY2(f.h.dialogs.shown().isEmpty(), qPrintable(f.h.dialogs.dump()));
    QCOMPARE(shownInDialog,
             (QStringList{"temat", "opis 0002", "plik0002.pdf", "AZURE_20240305070809045512.pdf"}));
    QCOMPARE(focusChain, (QStringList{"Button1", "Button2", "EditTematAzure", "EditOpisAzure",
                                      "EditSciezkaLokalAzure", "EditNazwaAzureAzure"}));
    QVERIFY(seen.isNull()); // the dialog served this correction only
    // The parts are the key, Temat, the description, NazwaAzure and SciezkaLokal. The blob name
    // comes before the local path here, while the dialog's fields above are read in the opposite
    // order.
    QCOMPARE(f.cloudRows().at(1),
             QStringLiteral("0002|%1|nowy opis|AZURE_nowy.pdf|D:\\x\\nowy.pdf").arg(temat));
    QVERIFY(f.cloudRows().at(0).startsWith(QStringLiteral("0001|temat|opis 0001|")));
    QVERIFY(f.cloudRows().at(2).startsWith(QStringLiteral("0003|temat|opis 0003|")));
    QCOMPARE(f.form->ClientDataSet2->RecNo(), 1); // back on the corrected row after the reload
    // Read from the dataset after the reload, so it shows that the text of 64 characters also
    // comes back from the table uncut.
    QCOMPARE(f.form->ClientDataSet2->FieldByName("Temat").toString(), temat);
    QCOMPARE(f.logs(), QStringList{QStringLiteral("Skorygowano zapis w Azure Table Storage.")});
    QCOMPARE(f.events, QStringList{kCue});
}

void TestCloudView::correctionNotMade_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("refreshed");
    QTest::addColumn<bool>("dialogExpected");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("cancelled") << true << true << true << QStringList();
    QTest::newRow("not an administrator")
        << false << true << false
        << QStringList{QStringLiteral("Korekta podświetlonego wiersza z Table Storage Azure wymaga uprawnień "
                                      "administracyjnych do programu ...")};
    // No message is expected even though the user is no administrator, so the empty grid has to be
    // noticed before the rights are checked.
    QTest::newRow("empty grid, ordinary user") << false << false << false << QStringList();
    QTest::newRow("empty grid, administrator") << true << false << false << QStringList();
}

void TestCloudView::correctionNotMade()
{
    QFETCH(bool, admin);
    QFETCH(bool, refreshed);
    QFETCH(bool, dialogExpected);
    QFETCH(QStringList, messages);
    CloudFixture f;
    if (!f.init())
        return;
    QVERIFY(tabletest::insertRows(*f.service, f.table->name(), {1, 2}));
    // Taken before the form starts, as the state that the table must still have at the end.
    const QStringList before = f.cloudRows();
    f.start(admin);
    if (refreshed)
        refreshAndMark(f);
    int dialogs = 0;
    // The dialog is counted and a text is typed in before Button2 cancels it. If a cancelled edit
    // reached the table or the grid, "porzucone" would turn up in the checks below.
    f.h.runCorrectionDialog = [&](TForm1 &dialog) {
        ++dialogs;
        dialog.findChild<QLineEdit *>(QStringLiteral("EditTematAzure"))->setText(QStringLiteral("porzucone"));
        dialog.findChild<QPushButton *>(QStringLiteral("Button2"))->click();
        return dialog.result();
    };
    f.trigger("Korektapodwietloenowiersza1");

    QCOMPARE(dialogs, dialogExpected ? 1 : 0);
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Message), messages);
    // The number of all boxes equals the number of messages, so no question or error slipped in
    // beside them.
    QCOMPARE(f.h.dialogs.shown().size(), int(messages.size()));
    QCOMPARE(f.cloudRows(), before);
    QCOMPARE(f.gridColumn("Temat"), refreshed ? (QStringList{"temat", "temat"}) : QStringList());
    QCOMPARE(f.logs(), QStringList());
    QCOMPARE(f.events, QStringList());
}

// The fetch reads with the account key: a private container serves it as a public one does.
void TestCloudView::fetchThenFindLocally_data()
{
    // The access level travels as an int, since a test column needs a type known to Qt's meta-type
    // system; the test casts it back to TBlobPublicAccess.
    QTest::addColumn<int>("access");
    QTest::newRow("private container") << int(bpaPrivate);
    QTest::newRow("container with public blob reads") << int(bpaBlob);
}

void TestCloudView::fetchThenFindLocally()
{
    QFETCH(int, access);
    CloudFixture f;
    if (!f.init(TBlobPublicAccess(access)))
        return;
    const QByteArray content = nimbrak::test::randomBytes(200000, 5);
    // The row carries a full path in a folder other than PLIKI_IN. Only its last part, raport.pdf,
    // may decide where the file is saved.
    f.insertRow(QStringLiteral("0001"), QStringLiteral("raport"), QStringLiteral("AZURE_1.pdf"),
                QStringLiteral("C:\\Dane\\PLIKI_OUT\\raport.pdf"));
    f.insertRow(QStringLiteral("0002"), QStringLiteral("inny"), QStringLiteral("AZURE_2.pdf"),
                QStringLiteral("inny.pdf"));
    f.putBlob(QStringLiteral("AZURE_1.pdf"), content);
    f.start(false);
    refreshAndMark(f);
    // The refresh left the last row highlighted; this moves to row 0001, whose blob is the only
    // one stored.
    f.form->ClientDataSet2->setRecNo(0);

    f.h.dialogs.answerConfirm(true);
    f.trigger("Pobraniepodwietlonegowiersza3");

    const QString path = f.h.dir.path(QStringLiteral("PLIKI_IN/raport.pdf"));
    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Confirm), QStringList{kFetchConfirm});
    QCOMPARE(TempProgramDir::readFile(path), content);
    // One file exactly: nothing partial or temporary may stay beside the download.
    QCOMPARE(filesIn(f.h.dir.path(QStringLiteral("PLIKI_IN"))), QStringList{"raport.pdf"});
    // The fetch writes the new place of the file back to the row, replacing the old path, and
    // leaves the other parts as they were.
    QCOMPARE(f.cloudRows().at(0),
             QStringLiteral("0001|raport|opis 0001|AZURE_1.pdf|%1").arg(QDir::toNativeSeparators(path)));
    QCOMPARE(f.cloudRows().at(1), QStringLiteral("0002|inny|opis 0002|AZURE_2.pdf|inny.pdf"));
    QCOMPARE(f.form->ClientDataSet2->RecNo(), 0);
    QCOMPARE(f.form->ClientDataSet2->FieldByName("SciezkaLokal").toString(), QDir::toNativeSeparators(path));
    QCOMPARE(f.logs(),
             (QStringList{kRule, QStringLiteral("Pobrano plik do: ") + QDir::toNativeSeparators(path), kRule,
                          kFetched}));
    // The file is opened first and the cue follows.
    QCOMPARE(nativePaths(f.events),
             (QStringList{QStringLiteral("open ") + QDir::toNativeSeparators(path), kCue}));

    // The second time the file is on the disk: opened, nothing fetched, the row as it was.
    TAzureClient client(f.account, apHTTPS, 30);
    TAzureResponseInfo info;
    // With the blob gone, a second download could not succeed, so the success below can come only
    // from the file on the disk.
    QVERIFY(client.DeleteBlob(f.container, QStringLiteral("AZURE_1.pdf"), info));
    const QStringList rows = f.cloudRows();
    // The same reset as in refreshAndMark but without the refresh, so the highlighted row stays
    // where the first fetch left it.
    f.h.dialogs.clear();
    f.events.clear();
    f.markLogs();
    f.h.dialogs.answerConfirm(true);
    f.trigger("Pobraniepodwietlonegowiersza3");

    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Confirm), QStringList{kFetchConfirm});
    // The confirmation is the only box of the second run.
    QCOMPARE(f.h.dialogs.shown().size(), 1);
    QCOMPARE(f.logs(), (QStringList{kRule, QStringLiteral("Plik znaleziono na dysku lokalnym: ") +
                                               QDir::toNativeSeparators(path)}));
    QCOMPARE(nativePaths(f.events),
             (QStringList{QStringLiteral("open ") + QDir::toNativeSeparators(path), kCue}));
    QCOMPARE(f.cloudRows(), rows);
    QCOMPARE(TempProgramDir::readFile(path), content);
}

void TestCloudView::fetchWithNothingToOpen_data()
{
    QTest::addColumn<bool>("onDisk");
    QTest::newRow("fetched") << false;
    QTest::newRow("found on the disk") << true;
}

// No program opens the file: the file is where it belongs, and a box says so with its path.
void TestCloudView::fetchWithNothingToOpen()
{
    QFETCH(bool, onDisk);
    CloudFixture f;
    if (!f.init())
        return;
    f.insertRow(QStringLiteral("0001"), QStringLiteral("raport"), QStringLiteral("AZURE_1.xyz"),
                QStringLiteral("raport.xyz"));
    f.putBlob(QStringLiteral("AZURE_1.xyz"), "treść");
    f.start(false);
    refreshAndMark(f);
    f.form->ClientDataSet2->setRecNo(0);
    const QString path = f.h.dir.path(QStringLiteral("PLIKI_IN/raport.xyz"));
    // Written in the download folder under the name the row gives, which is where the action looks
    // before it fetches.
    if (onDisk)
        f.h.dir.writeFile(path, "treść");
    // Makes the opener report failure. The attempt is still recorded, so the "open" event is
    // expected below, and the cue after it.
    f.h.opener.result = false;

    f.h.dialogs.answerConfirm(true);
    f.trigger("Pobraniepodwietlonegowiersza3");

    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Message),
             QStringList{QStringLiteral("Nie znaleziono programu, który otworzy plik:\r") +
                         QDir::toNativeSeparators(path)});
    QCOMPARE(TempProgramDir::readFile(path), QByteArray("treść"));
    QCOMPARE(nativePaths(f.events),
             (QStringList{QStringLiteral("open ") + QDir::toNativeSeparators(path), kCue}));
}

// The download folder disappears while the program is running; the fetch has to create it again
// and not fail on writing.
void TestCloudView::fetchAfterFolderRemoved()
{
    CloudFixture f;
    if (!f.init())
        return;
    f.insertRow(QStringLiteral("0001"), QStringLiteral("raport"), QStringLiteral("AZURE_1.txt"),
                QStringLiteral("a.txt"));
    f.putBlob(QStringLiteral("AZURE_1.txt"), "treść");
    f.start(false);
    refreshAndMark(f);
    // Removed only after the start and the refresh, so that neither of them can bring the folder
    // back before the fetch.
    QVERIFY(QDir(f.h.dir.path(QStringLiteral("PLIKI_IN"))).removeRecursively());

    f.h.dialogs.answerConfirm(true);
    f.trigger("Pobraniepodwietlonegowiersza3");

    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    QCOMPARE(TempProgramDir::readFile(f.h.dir.path(QStringLiteral("PLIKI_IN/a.txt"))), QByteArray("treść"));
    QCOMPARE(f.logs().last(), kFetched);
}

void TestCloudView::fetchNameFromRow_data()
{
    QTest::addColumn<QString>("sciezkaLokal");
    QTest::addColumn<QString>("savedAs"); // empty: refused
    // What counts is the part after the last slash, backslash or drive colon: "../../.bashrc"
    // gives ".bashrc" and "D:raport.pdf" gives "raport.pdf". If nothing is left, or only "." or
    // "..", there is no file name and the fetch is refused.
    QTest::newRow("parent folders from a Unix path") << "../../.bashrc"
                                                     << ".bashrc";
    QTest::newRow("parent folders from a Windows path") << "C:\\a\\..\\..\\x"
                                                        << "x";
    QTest::newRow("drive only") << "D:raport.pdf"
                                << "raport.pdf";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("ends in ..") << "dane\\.."
                                << "";
    QTest::newRow("ends in .") << "dane/."
                               << "";
    QTest::newRow("ends in a separator") << "C:\\dane\\"
                                         << "";
}

// The row's text names a file in the download folder and nothing outside it.
void TestCloudView::fetchNameFromRow()
{
    QFETCH(QString, sciezkaLokal);
    QFETCH(QString, savedAs);
    CloudFixture f;
    if (!f.init())
        return;
    f.insertRow(QStringLiteral("0001"), QStringLiteral("t"), QStringLiteral("AZURE_1"), sciezkaLokal);
    f.putBlob(QStringLiteral("AZURE_1"), "zawartość");
    f.start(false);
    refreshAndMark(f);
    const QStringList rows = f.cloudRows();
    // The program folder and the root are listed before the fetch, so that a file which lands
    // there and not in PLIKI_IN shows up as a difference.
    const QStringList programFiles = filesIn(f.h.dir.programDir());
    const QStringList rootFiles = filesIn(f.h.dir.root());

    f.h.dialogs.answerConfirm(true);
    f.trigger("Pobraniepodwietlonegowiersza3");

    const QString folder = f.h.dir.path(QStringLiteral("PLIKI_IN"));
    // Checked ahead of the branch, because it must hold for accepted and refused names alike.
    QCOMPARE(filesIn(f.h.dir.programDir()), programFiles);
    QCOMPARE(filesIn(f.h.dir.root()), rootFiles);
    if (savedAs.isEmpty()) {
        compareTexts(f.h.dialogs.texts(ScriptedDialogs::Error),
                     {QStringLiteral("Ścieżka lokalna wiersza (\"%1\") nie zawiera poprawnej nazwy pliku*")
                          .arg(sciezkaLokal)},
                     "error box");
        QCOMPARE(filesIn(folder), QStringList());
        QCOMPARE(f.cloudRows(), rows);
        QCOMPARE(f.events, QStringList());
        QCOMPARE(f.logs(), QStringList());
    } else {
        QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
        QCOMPARE(filesIn(folder), QStringList{savedAs});
        QCOMPARE(TempProgramDir::readFile(folder + QLatin1Char('/') + savedAs), QByteArray("zawartość"));
        // Section 4, counted from zero, runs to the end of the row and is SciezkaLokal, which must
        // now hold the full path of the saved file.
        QCOMPARE(f.cloudRows().first().section(QLatin1Char('|'), 4),
                 QDir::toNativeSeparators(folder + QLatin1Char('/') + savedAs));
    }
}

void TestCloudView::fetchFails_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error");
    // No star here, so the whole text must match, with the status code and the service's own
    // reason in it.
    QTest::newRow("blob missing: 404")
        << "missing"
        << "Nie pobrano pliku z Azure: serwer odpowiedział 404 The specified blob does not exist.";
    QTest::newRow("blob service out of reach") << "closed"
                                               << "Nie można połączyć się z serwerem 127.0.0.1:*";
    QTest::newRow("no container named") << "no container"
                                        << "Brak nazwy kontenera na pliki w Azure*";
}

// Nothing written, nothing recorded, nothing opened; the box says why.
void TestCloudView::fetchFails()
{
    QFETCH(QString, setup);
    QFETCH(QString, error);
    CloudFixture f;
    if (!f.init())
        return;
    f.insertRow(QStringLiteral("0001"), QStringLiteral("t"), QStringLiteral("AZURE_1.pdf"),
                QStringLiteral("a.pdf"));
    // Leaving the blob out is what makes the service answer 404; the other cases store it, so
    // their failure has a different cause.
    if (setup != "missing")
        f.putBlob(QStringLiteral("AZURE_1.pdf"), "1");
    // Only the blob address changes. The table service still answers, so the refresh below
    // succeeds and the failure comes from the fetch alone.
    if (setup == "closed")
        f.h.account.blobEndpoint = closedEndpoint();
    if (setup == "no container")
        f.h.settings.storageContainer.clear();
    f.start(false);
    refreshAndMark(f);
    const QStringList rows = f.cloudRows();

    f.h.dialogs.answerConfirm(true);
    f.trigger("Pobraniepodwietlonegowiersza3");

    compareTexts(f.h.dialogs.texts(ScriptedDialogs::Error), {error}, "error box");
    // Holds for the interrupted cases too: no empty or partial file may stay behind.
    QCOMPARE(filesIn(f.h.dir.path(QStringLiteral("PLIKI_IN"))), QStringList());
    QCOMPARE(f.cloudRows(), rows);
    QCOMPARE(f.events, QStringList());
    QCOMPARE(f.logs(), QStringList());
}

// A slow link: the answer arrives in small pieces for longer than the 30-second
// limit, and every piece keeps the transfer alive.
void TestCloudView::slowFetchThatKeepsMoving()
{
    CloudFixture f;
    if (!f.init())
        return;
    // 350 pieces of 8 KiB, a tenth of a second apart: about 35 seconds in all.
    const QByteArray piece = nimbrak::test::randomBytes(8 * 1024, 9);
    // The handler keeps a reference to piece, which therefore has to be declared before the server
    // so that it outlives it.
    blobtest::ScriptedHttpServer slow([&piece](const blobtest::ReceivedRequest &) {
        return blobtest::Reply::slow(200, "OK", piece, 350, 100);
    });
    // Only blob requests go to the scripted server; the row and the refresh still use the real
    // table service.
    f.h.account.blobEndpoint = slow.endpoint(QStringLiteral("devstoreaccount1"));
    f.insertRow(QStringLiteral("0001"), QStringLiteral("duży"), QStringLiteral("AZURE_1.bin"),
                QStringLiteral("duzy.bin"));
    f.start(false);
    refreshAndMark(f);

    QElapsedTimer clock;
    clock.start();
    f.h.dialogs.answerConfirm(true);
    f.trigger("Pobraniepodwietlonegowiersza3");
    // The time is printed for information only and is not checked.
    qInfo("fetch took %lld s", clock.elapsed() / 1000);

    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    // The file must hold all 350 pieces in order, 350 * 8192 = 2,867,200 bytes, so a transfer cut
    // off at the limit would fail here.
    QVERIFY(TempProgramDir::readFile(f.h.dir.path(QStringLiteral("PLIKI_IN/duzy.bin"))) ==
            piece.repeated(350));
    // A single request: the file came in one go, with no second attempt after a timeout.
    QCOMPARE(slow.received().size(), 1);
    QCOMPARE(slow.received().first().target,
             QByteArray("/devstoreaccount1/") + f.container.toUtf8() + "/AZURE_1.bin");
    // The request is signed with the account key, as the fetch from a private container needs.
    QVERIFY(slow.received().first().header("Authorization").startsWith("SharedKey devstoreaccount1:"));
}

// Supplies main() and the application object that the widgets need. The moc file is included below
// it because the Q_OBJECT class is defined in a .cpp file and not in a header.
QTEST_MAIN(TestCloudView)
#include "tst_cloud_view.moc"
