// The row operations of the cloud view (delete, correction, fetch) meet a sick
// network or service at each of their requests: what the user is told, and that
// the cloud row, the blob, "PLIKI_IN", config.ini and the logs say the same.
#include "FaultFixture.h"

#include <QDir>
#include <QLineEdit>

using faulttest::Fault;
using faulttest::listingRefusal;
using faulttest::noAnswerFor;
using faulttest::FaultFixture;
using faulttest::FaultProxy;
using faulttest::kNoAnswer;
using faulttest::kStall;
using faulttest::ScriptedDialogs;

namespace {

const QString kCue = QStringLiteral("sound file4.wav");
const QString kRule = QString(83, QLatin1Char('-'));

// Why a write of a row (update or delete) did not happen, as the error box ends.
QString writeRefusal(const Fault &fault)
{
    if (fault.kind == Fault::ServiceError)
        return faulttest::tableRefusal(fault.value);
    // An update or a delete does not take a 200 as done, so the malformed answer counts as a
    // refusal and its status opens the reason.
    if (fault.kind == Fault::Malformed)
        return QStringLiteral("200 OK.*");
    return noAnswerFor(fault);
}

// The bare reason phrase of a blob answer. A fault other than a service error falls through to OK,
// which fits the malformed 200; the fetch table calls this for service errors alone.
QString blobReason(const Fault &fault)
{
    if (fault.kind == Fault::ServiceError)
        return fault.value == 503 ? QStringLiteral("Service Unavailable")
                                  : QStringLiteral("Internal Server Error");
    return QStringLiteral("OK");
}

} // namespace

// Each test drives one action of the cloud view through its requests: the deletion removes the
// blob, then the row, then reads the table again; the correction updates the row and reloads; the
// fetch downloads the file, writes its path to the row and reloads. The _data slots name one of
// those requests as the step, the test arms the matching proxy, and the expected flags say how far
// the work got.
class TestFaultsRows : public QObject {
    Q_OBJECT
private slots:
    void deleteRow_data();
    void deleteRow();
    void correction_data();
    void correction();
    void fetch_data();
    void fetch();
};

// Three steps with nine faults, 27 rows. The Gone flags describe the service, the Logged flags
// what the log claims. In each row the two agree: a deletion is logged exactly when it happened.
void TestFaultsRows::deleteRow_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("error");   // "" none
    QTest::addColumn<QString>("message"); // "" none
    QTest::addColumn<bool>("blobGone");
    QTest::addColumn<bool>("rowGone");
    QTest::addColumn<bool>("blobLogged");
    QTest::addColumn<bool>("rowLogged");

    for (const char *step : {"blob delete", "row delete", "reload"}) {
        for (const auto &[name, fault] : faulttest::standardFaults()) {
            const QString s = QString::fromLatin1(step);
            const bool acted = faulttest::serviceActed(fault);
            auto row = [&](const QString &error, const QString &message, bool blobGone, bool rowGone,
                           bool blobLogged, bool rowLogged) {
                QTest::addRow("%s: %s", step, name)
                    << s << fault << error << message << blobGone << rowGone << blobLogged << rowLogged;
            };
            if (fault.kind == Fault::Delay) {
                row({}, {}, true, true, true, true);
            } else if (s == "blob delete") {
                if (fault.kind == Fault::ServiceError || fault.kind == Fault::Malformed)
                    // The service refused the blob: said so, and the row goes all the same.
                    row({}, QStringLiteral("Failed!\r") + blobReason(fault), false, true, false, true);
                else
                    // No answer: the whole flow ends; an answer lost after the deletion is found out.
                    row(acted ? QString() : noAnswerFor(fault), {}, acted, acted, acted, acted);
            } else if (s == "row delete") {
                // The blob is deleted before the row, so a failure here leaves a row whose blob is
                // gone: both blob flags are true, both row flags false, and the log holds the
                // blob's deletion alone.
                row(acted ? QString()
                          : QStringLiteral("Nie usunięto wiersza Id=2 z Azure Table Storage: ") +
                                writeRefusal(fault),
                    {}, true, acted, true, acted);
            } else {
                row(listingRefusal(fault), {}, true, true, true, true);
            }
        }
    }
}

void TestFaultsRows::deleteRow()
{
    QFETCH(QString, step);
    QFETCH(Fault, fault);
    QFETCH(QString, error);
    QFETCH(QString, message);
    QFETCH(bool, blobGone);
    QFETCH(bool, rowGone);
    QFETCH(bool, blobLogged);
    QFETCH(bool, rowLogged);

    FaultFixture f;
    if (!f.init())
        return;
    f.insertRow(QStringLiteral("0001"), QStringLiteral("pierwszy"), QStringLiteral("AZURE_1.pdf"), "a.pdf");
    f.insertRow(QStringLiteral("0002"), QStringLiteral("drugi"), QStringLiteral("AZURE_2.pdf"), "b.pdf");
    f.putBlob(QStringLiteral("AZURE_1.pdf"), "1");
    f.putBlob(QStringLiteral("AZURE_2.pdf"), "2");
    f.start(true);
    f.refresh(); // the last row, 2, is highlighted
    f.h.dialogs.clear();
    f.events.clear();
    f.markLogs();
    f.snapshot();

    if (step == "blob delete")
        f.blobProxy->onRequest(f.blob("DELETE"), fault, faulttest::timesFor(fault));
    else if (step == "row delete")
        f.tableProxy->onRequest(f.removal(), fault, faulttest::timesFor(fault));
    else
        f.tableProxy->onRequest(f.listing(), fault, faulttest::timesFor(fault));
    f.h.dialogs.answerConfirm(true);
    f.act([&] { f.trigger("Kasowaniepodwietlonegowiersza2"); });

    FAULT_COMMON_CHECKS(f);
    QVERIFY(f.tableProxy->faultsApplied() + f.blobProxy->faultsApplied() >= 1);
    FAULT_COMPARE_TEXTS(f.h.dialogs.texts(ScriptedDialogs::Error),
                        error.isEmpty() ? QStringList() : QStringList{error}, "error box");
    FAULT_COMPARE_TEXTS(f.h.dialogs.texts(ScriptedDialogs::Message),
                        message.isEmpty() ? QStringList() : QStringList{message}, "message box");
    // Compared as plain text further down, so these lines are not escaped the way the box patterns
    // are.
    QStringList logs;
    if (blobLogged)
        logs << kRule << QStringLiteral("Usunięto plik z Azure !  AZURE_2.pdf");
    if (rowLogged)
        logs << kRule << QStringLiteral("Usunięto wiersz z lokalnej bazy Azure !  Id=2");
    QCOMPARE(f.logs(), logs);
    QCOMPARE(f.blobs(), blobGone ? QStringList{"AZURE_1.pdf"} : (QStringList{"AZURE_1.pdf", "AZURE_2.pdf"}));
    QCOMPARE(f.cloudRows().size(), rowGone ? 1 : 2);
    // The grid shows the rows the service holds, unless it could not be read again.
    const bool reloaded = rowLogged && error.isEmpty();
    // The grid loses row 2 when the row is gone and the table could be read again. A failed reload
    // is the case where grid and cloud part: the service holds one row, the grid still shows 1 and
    // 2.
    QCOMPARE(f.gridColumn("id"),
             reloaded || (rowGone && error.isEmpty()) ? QStringList{"1"} : (QStringList{"1", "2"}));
    // A refused blob deletion brings a message box but no error, so the action still ends with its
    // cue.
    QCOMPARE(f.events, error.isEmpty() && rowLogged ? QStringList{kCue} : QStringList());
}

void TestFaultsRows::correction_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("error"); // "" none
    QTest::addColumn<bool>("saved");

    for (const char *step : {"update", "reload"}) {
        for (const auto &[name, fault] : faulttest::standardFaults()) {
            const QString s = QString::fromLatin1(step);
            QString error;
            // Success is the default, and the delayed answer and an update whose answer was cut
            // keep it. A failed update sets both values; a failed reload sets the error alone,
            // since the row was saved before it.
            bool saved = true;
            if (fault.kind != Fault::Delay && s == "update" && !faulttest::serviceActed(fault)) {
                error = QStringLiteral("Nie zapisano korekty wiersza Id=2 w Azure Table Storage: ") +
                        writeRefusal(fault);
                saved = false;
            } else if (fault.kind != Fault::Delay && s == "reload") {
                error = listingRefusal(fault);
            }
            QTest::addRow("%s: %s", step, name) << s << fault << error << saved;
        }
    }
}

void TestFaultsRows::correction()
{
    QFETCH(QString, step);
    QFETCH(Fault, fault);
    QFETCH(QString, error);
    QFETCH(bool, saved);

    FaultFixture f;
    if (!f.init())
        return;
    QVERIFY(tabletest::insertRows(*f.service, f.table->name(), {1, 2, 3}));
    f.start(true);
    f.refresh();
    // RecNo 1 is row 2, the middle of three. The refresh left the last row selected, so the check
    // of RecNo at the end can tell a kept selection from one that fell back to the last row.
    f.form->ClientDataSet2->setRecNo(1);
    f.h.dialogs.clear();
    f.events.clear();
    f.markLogs();
    f.snapshot();
    const QStringList before = f.cloudRows();
    // Plays the user while the dialog is open: types the new text, presses the dialog's own
    // Button1 and hands back the dialog's result. It has to be in place before the action is
    // triggered.
    f.h.runCorrectionDialog = [](TForm1 &dialog) {
        dialog.findChild<QLineEdit *>(QStringLiteral("EditTematAzure"))
            ->setText(QStringLiteral("poprawiony"));
        dialog.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        return dialog.result();
    };

    f.tableProxy->onRequest(step == "update" ? f.update() : f.listing(), fault, faulttest::timesFor(fault));
    f.act([&] { f.trigger("Korektapodwietloenowiersza1"); });

    FAULT_COMMON_CHECKS(f);
    QVERIFY(f.tableProxy->faultsApplied() >= 1);
    FAULT_COMPARE_TEXTS(f.h.dialogs.texts(ScriptedDialogs::Error),
                        error.isEmpty() ? QStringList() : QStringList{error}, "error box");
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Message), QStringList());
    QStringList after = before;
    if (saved)
        after[1] = QStringLiteral("0002|poprawiony|opis 0002|AZURE_20240305070809045512.pdf|plik0002.pdf");
    QCOMPARE(f.cloudRows(), after);
    // Unlike the deletion, the correction leaves no line when the reload fails, although the row
    // is by then saved in the cloud.
    QCOMPARE(f.logs(), error.isEmpty()
                           ? QStringList{QStringLiteral("Skorygowano zapis w Azure Table Storage.")}
                           : QStringList());
    QCOMPARE(f.events, error.isEmpty() ? QStringList{kCue} : QStringList());
    // The grid shows what the cloud holds; a failed reload leaves it as the correction made it.
    QCOMPARE(f.gridColumn("Temat"), (QStringList{"temat", saved ? "poprawiony" : "temat", "temat"}));
    QCOMPARE(f.form->ClientDataSet2->RecNo(), 1);
}

// Three steps with nine faults and one more for the download, 28 rows. The two flags can part: a
// failed path update leaves the file on disk and the old path in the cloud.
void TestFaultsRows::fetch_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("error"); // "" none
    QTest::addColumn<bool>("written");  // the file stands in PLIKI_IN
    QTest::addColumn<bool>("recorded"); // its path is in the cloud row

    for (const char *step : {"download", "path update", "reload"}) {
        QList<faulttest::NamedFault> faults = faulttest::standardFaults();
        // The QByteArray makes this compare the text; two char pointers would compare addresses.
        // The extra fault cuts after 5000 bytes, when part of the 20000-byte file has arrived; the
        // standard cut at 40 falls in the head, before any of it.
        if (step == QByteArray("download"))
            faults.append({"answer cut in the file", Fault::cutAnswer(5000)});
        for (const auto &[name, fault] : std::as_const(faults)) {
            const QString s = QString::fromLatin1(step);
            auto row = [&](const QString &error, bool written, bool recorded) {
                QTest::addRow("%s: %s", step, name) << s << fault << error << written << recorded;
            };
            if (fault.kind == Fault::Delay) {
                row({}, true, true);
            } else if (s == "download") {
                // For 503 the box ends in "503 Service Unavailable." A cut answer is a failure
                // here, unlike for a write: the service did its part, but the file did not arrive.
                if (fault.kind == Fault::ServiceError)
                    row(QStringLiteral("Nie pobrano pliku z Azure: serwer odpowiedział %1 %2\\.")
                            .arg(fault.value)
                            .arg(blobReason(fault)),
                        false, false);
                else if (fault.kind == Fault::Malformed)
                    row({}, true, true); // a 200 is the file, whatever it holds
                else if (fault.kind == Fault::Silent) // a stalled fetch names its file
                    row(QStringLiteral("Plik „a\\.bin” nie został pobrany: ") + kStall, false, false);
                else
                    row(noAnswerFor(fault), false, false);
            } else if (s == "path update") {
                const bool acted = faulttest::serviceActed(fault);
                row(acted ? QString()
                          : QStringLiteral(
                                "Plik pobrano do: .*a\\.bin, ale jego ścieżki nie zapisano w Azure Table "
                                "Storage \\(wiersz Id=1\\): ") +
                                writeRefusal(fault),
                    true, acted);
            } else {
                row(listingRefusal(fault), true, true);
            }
        }
    }
}

void TestFaultsRows::fetch()
{
    QFETCH(QString, step);
    QFETCH(Fault, fault);
    QFETCH(QString, error);
    QFETCH(bool, written);
    QFETCH(bool, recorded);

    FaultFixture f;
    if (!f.init())
        return;
    const QByteArray content = nimbrak::test::randomBytes(20000, 6);
    // The stored path points to a file the disk is not expected to have, which sends the action to
    // the blob; its last part, a.bin, becomes the name in PLIKI_IN.
    f.insertRow(QStringLiteral("0001"), QStringLiteral("plik"), QStringLiteral("AZURE_1.bin"),
                QStringLiteral("C:\\Dane\\a.bin"));
    f.putBlob(QStringLiteral("AZURE_1.bin"), content);
    f.start(false);
    f.refresh();
    f.h.dialogs.clear();
    f.events.clear();
    f.markLogs();
    f.snapshot();
    const QStringList before = f.cloudRows();

    if (step == "download")
        f.blobProxy->onRequest(f.blob("GET"), fault, faulttest::timesFor(fault));
    else if (step == "path update")
        f.tableProxy->onRequest(f.update(), fault, faulttest::timesFor(fault));
    else
        f.tableProxy->onRequest(f.listing(), fault, faulttest::timesFor(fault));
    f.h.dialogs.answerConfirm(true);
    f.act([&] { f.trigger("Pobraniepodwietlonegowiersza3"); });

    FAULT_COMMON_CHECKS(f);
    QVERIFY(f.tableProxy->faultsApplied() + f.blobProxy->faultsApplied() >= 1);
    FAULT_COMPARE_TEXTS(f.h.dialogs.texts(ScriptedDialogs::Error),
                        error.isEmpty() ? QStringList() : QStringList{error}, "error box");
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Confirm).size(), 1);
    // The confirmation is one box, an error the second. The total also rules out a plain message
    // box, which no other check here looks for.
    QCOMPARE(f.h.dialogs.shown().size(), error.isEmpty() ? 1 : 2);

    // PLIKI_IN holds the whole file or nothing: never a piece, never a temporary.
    const QString path = f.h.dir.path(QStringLiteral("PLIKI_IN/a.bin"));
    QCOMPARE(f.filesIn(QStringLiteral("PLIKI_IN")), written ? QStringList{"a.bin"} : QStringList());
    // The malformed answer changes the content only when the download got it; in the later steps
    // the file is already stored whole.
    if (written)
        QVERIFY(nimbrak::test::TempProgramDir::readFile(path) ==
                (fault.kind == Fault::Malformed && step == "download"
                     ? FaultProxy::malformedBody(FaultProxy::Upstream::Blob)
                     : content));
    QStringList after = before;
    if (recorded)
        after[0] = QStringLiteral("0001|plik|opis 0001|AZURE_1.bin|") + QDir::toNativeSeparators(path);
    QCOMPARE(f.cloudRows(), after);
    const bool done = error.isEmpty();
    // A file that arrived but whose path update or reload failed is neither logged nor opened; the
    // error box alone tells of it.
    QCOMPARE(f.logs(),
             done ? (QStringList{kRule, QStringLiteral("Pobrano plik do: ") + QDir::toNativeSeparators(path),
                                 kRule,
                                 QStringLiteral("Nie znaleziono pliku na dysku lokalnym, plik został "
                                                "pobrany z Azure")})
                  : QStringList());
    // The order counts: the file is opened, then the cue sounds. The event carries the path as the
    // fixture gives it, the log line its native form.
    QCOMPARE(f.events, done ? (QStringList{QStringLiteral("open ") + path, kCue}) : QStringList());
}

QTEST_MAIN(TestFaultsRows)
#include "tst_faults_rows.moc"
