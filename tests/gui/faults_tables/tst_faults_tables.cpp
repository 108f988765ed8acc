// Table management on the tab "Funkcje techniczne" with a sick network between
// the window and Azurite: every step of listing, creating, deleting and choosing
// a table meets each fault of the proxy. Each row checks what the user was told
// and that the state matches it: the tables as Azurite holds them (asked
// directly, not through the proxy), config.ini, the list, the logs and the cue.
#include "AzuriteTables.h"
#include "FaultProxy.h"
#include "FormHarness.h"

#include "IniFile.h"
#include "Login.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

using nimbrak::test::FaultProxy;
using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;
using nimbrak::test::TempProgramDir;
using tabletest::serviceHasTable;
using tabletest::ScratchTable;
using tabletest::TableService;
using tabletest::uniqueTableName;

namespace {

const QString kCreated = QStringLiteral("Tabela została utworzona w Azure Table Storage:  ");
const QString kDeleted = QStringLiteral("Tabela została wykasowana z Azure Table Storage:  ");
const QString kChosen = QStringLiteral("Ustawiono domyślną Tabelę z Azure Table Storage o nazwie:  ");
const QString kListingFailed = QStringLiteral("Błąd odczytu spisu Tablic z Azure Table Storage. HTTP=");
const QString kListingBroken = QStringLiteral("Nie można odczytać spisu Tablic z Azure Table Storage: ");
const QString kListingMalformed =
    QStringLiteral("Odpowiedź usługi tabel Azure Storage nie jest poprawnym JSON-em");
const QString kNothingHighlighted =
    QStringLiteral("Nie podświetlono żadnej Tablicy na liście Tablic w Azure.");
const QString kCue = QStringLiteral("file4.wav");

// The step of a workflow that meets the fault.
enum class Step {
    List,          // the listing button
    CreateCheck,   // the existence check before a creation
    Create,        // the creation itself
    Delete,        // the deletion itself
    DeleteRelist,  // the listing that follows a deletion
    ChooseListing, // the listing a choice is made from
};

// What the proxy does to the step's request, and what the user is told then.
struct FaultCase {
    const char *name;
    FaultProxy::Fault fault;
    bool passes;         // slow but whole: the step succeeds
    bool serviceActs;    // the request reached the service whole (only its answer was spoiled)
    QString listingText; // prefix of the listing's error
    QString callText;    // after "HTTP=" in the creation's and deletion's error
};

QList<FaultCase> faultCases()
{
    using F = FaultProxy::Fault;
    return {
        {"refused", F::refuse(), false, false, kListingBroken, QStringLiteral("0 ")},
        {"silent", F::silent(), false, false, kListingBroken, QStringLiteral("0 ")},
        {"request cut in its first line", F::cutRequest(12), false, false, kListingBroken,
         QStringLiteral("0 ")},
        {"answer cut in its status line", F::cutAnswer(10), false, true, kListingBroken,
         QStringLiteral("0 ")},
        {"answer cut in its head", F::cutAnswer(100), false, true, kListingBroken, QStringLiteral("0 ")},
        {"slow, 4 KiB every 150 ms", F::delay(150, 4096), true, true, QString(), QString()},
        {"500 from the service", F::serviceError(500), false, false, kListingFailed + QStringLiteral("500 "),
         QStringLiteral("500 Internal Server Error")},
        {"503 from the service", F::serviceError(503), false, false, kListingFailed + QStringLiteral("503 "),
         QStringLiteral("503 Service Unavailable")},
        {"malformed body", F::malformed(), false, false, kListingMalformed, QStringLiteral("200 OK")},
        {"truncated body", F::truncated(), false, false, kListingBroken, QStringLiteral("0 ")},
    };
}

// The error box ends a text with a full stop when its last character is above ".".
QString inErrorBox(const QString &text)
{
    return !text.isEmpty() && text.back() > QLatin1Char('.') ? text + QLatin1Char('.') : text;
}

QString scrambled(const QString &name)
{
    return nimbrak::config::ScrambleTableName(name, QString::fromLatin1(FormHarness::kTableNameKey));
}

QListWidget *tableList(const FormHarness &h)
{
    return h.widget<QListWidget>("ListBox3");
}

QStringList listed(const FormHarness &h)
{
    QStringList names;
    for (int row = 0; row < tableList(h)->count(); ++row)
        names << tableList(h)->item(row)->text();
    return names;
}

// Removes a table the program may have made.
struct DropAtEnd {
    TableService &service;
    QString name;
    ~DropAtEnd()
    {
        try {
            service.deleteTable(name);
        } catch (...) {
        }
    }
};

// As a person does it: a click highlights the line, the second makes it a double-click.
void doubleClickLine(const FormHarness &h, const QString &name)
{
    QListWidget *list = tableList(h);
    const QList<QListWidgetItem *> items = list->findItems(name, Qt::MatchExactly);
    if (items.isEmpty()) {
        QTest::mouseDClick(list->viewport(), Qt::LeftButton); // nothing to hit: the empty list
        return;
    }
    list->scrollToItem(items.first());
    const QPoint at = list->visualItemRect(items.first()).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

Q_DECLARE_METATYPE(Step)

class TestFaultsTables : public QObject {
    Q_OBJECT
private slots:
    void tables_data();
    void tables();
};

void TestFaultsTables::tables_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<int>("faultIndex");
    const struct {
        Step step;
        const char *name;
    } steps[] = {{Step::List, "list"},
                 {Step::CreateCheck, "create, existence check"},
                 {Step::Create, "create, the creation"},
                 {Step::Delete, "delete, the deletion"},
                 {Step::DeleteRelist, "delete, the listing after it"},
                 {Step::ChooseListing, "choose, the listing before it"}};
    const QList<FaultCase> faults = faultCases();
    for (const auto &s : steps)
        for (int i = 0; i < faults.size(); ++i)
            QTest::addRow("%s: %s", s.name, faults.at(i).name) << s.step << i;
}

void TestFaultsTables::tables()
{
    QFETCH(Step, step);
    QFETCH(int, faultIndex);
    const FaultCase fc = faultCases().at(faultIndex);
    REQUIRE_AZURITE(azurite);
    TableService service(azurite);
    ScratchTable present(service, "flt");
    QVERIFY(present.ok());
    const QString newName = uniqueTableName("fnowa");
    DropAtEnd dropNew{service, newName};
    const QString previous = uniqueTableName("fpoprz");

    FaultProxy proxy(azurite.tableEndpoint, FaultProxy::Upstream::Table);
    FormHarness h;
    h.account = azurite;
    h.account.tableEndpoint = proxy.endpoint(azurite.tableEndpoint);
    // Connect and stall limit: a silent service costs this long, nothing more.
    h.account.timeoutSeconds = 2;
    h.writeUserConfig("NazTab=" + scrambled(previous).toLatin1() + "\nmail=N\n");
    h.dialogs.answerPassword(QString::fromUtf8(FormHarness::kAdminPassword));
    TForm2 *form = h.start();
    QVERIFY(!form->TerminateRequested());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    h.widget<QTabWidget>("PageControl1")->setCurrentWidget(h.widget("TabSheetFunTech"));
    h.dialogs.clear();
    h.sound.played.clear();

    const QByteArray listing = "GET /" + azurite.accountName.toUtf8() + "/Tables";
    const QByteArray creation = "POST /" + azurite.accountName.toUtf8() + "/Tables";
    const QByteArray deletion = "DELETE /" + azurite.accountName.toUtf8() + "/Tables(";
    const QString caption = h.widget<QGroupBox>("GroupBox6")->title();
    if (step == Step::Delete || step == Step::DeleteRelist) {
        // The table highlighted as an earlier listing leaves it.
        tableList(h)->addItem(present.name());
        tableList(h)->setCurrentRow(0);
    }
    const QStringList listBefore = listed(h);
    const QByteArray configBefore = TempProgramDir::readFile(h.configPath());
    const qsizetype logBase = h.logLines("MemoLogTech").size();

    // Every matching request meets the fault, also the second try that libcurl makes
    // on a fresh connection when a reused one closes before an answer.
    QElapsedTimer clock;
    clock.start();
    switch (step) {
    case Step::List:
        proxy.onRequest(listing, fc.fault);
        h.widget<QPushButton>("btnPokazTabliceAzure")->click();
        break;
    case Step::CreateCheck:
    case Step::Create:
        proxy.onRequest(step == Step::Create ? creation : listing, fc.fault);
        h.widget<QLineEdit>("edtNazwaNowejTablicyAzure")->setText(newName);
        h.widget<QPushButton>("Button20")->click();
        break;
    case Step::Delete:
    case Step::DeleteRelist:
        proxy.onRequest(step == Step::Delete ? deletion : listing, fc.fault);
        h.dialogs.answerConfirm(true);
        h.widget<QPushButton>("Button21")->click();
        break;
    case Step::ChooseListing:
        proxy.onRequest(listing, fc.fault);
        h.widget<QPushButton>("btnPokazTabliceAzure")->click();
        doubleClickLine(h, present.name());
        break;
    }
    const qint64 waited = clock.elapsed();
    QVERIFY2(proxy.faultsApplied() >= 1 || fc.fault.kind == FaultProxy::Fault::Forward,
             "the fault never met a request");

    const QStringList logs = h.logLines("MemoLogTech").mid(logBase);
    QCOMPARE(h.logLines("MemoLog").mid(logBase), logs);
    const QStringList errors = h.dialogs.texts(ScriptedDialogs::Error);
    const QStringList messages = h.dialogs.texts(ScriptedDialogs::Message);
    const QString everything = h.dialogs.dump() + logs.join(QLatin1Char('\n'));
    QVERIFY2(!everything.contains(azurite.accountKey), "the account key was shown or logged");
    // Nothing waits past the stall limit (with room for a slow machine).
    QVERIFY2(waited < 20000, qPrintable(QString::number(waited)));

    const QByteArray configAfter = TempProgramDir::readFile(h.configPath());
    const bool newExists = serviceHasTable(service, newName);
    const bool presentExists = serviceHasTable(service, present.name());

    if (fc.passes) {
        QVERIFY2(errors.isEmpty() && messages.isEmpty(), qPrintable(h.dialogs.dump()));
        QVERIFY(!h.sound.played.isEmpty());
    } else {
        QVERIFY2(h.sound.played.isEmpty(), "the cue of a finished step sounded");
    }

    switch (step) {
    case Step::List:
    case Step::ChooseListing: {
        QCOMPARE(presentExists, true);
        if (fc.passes) {
            QVERIFY(listed(h).contains(present.name()));
        } else {
            // The list is emptied before the listing and stays so; the box says why.
            QCOMPARE(listed(h), QStringList());
            QVERIFY2(!errors.isEmpty() && !errors.first().trimmed().isEmpty(), qPrintable(h.dialogs.dump()));
            QVERIFY2(errors.first().startsWith(fc.listingText), qPrintable(errors.first()));
        }
        if (step == Step::List) {
            QCOMPARE(errors.size(), fc.passes ? 0 : 1);
            QCOMPARE(logs, QStringList());
            QCOMPARE(configAfter, configBefore);
            break;
        }
        // The choice needs a listed line; without one nothing is stored.
        if (fc.passes) {
            QCOMPARE(nimbrak::config::IniFile(h.configPath())
                         .readString(QStringLiteral("Security"), QStringLiteral("NazTab")),
                     scrambled(present.name()));
            QCOMPARE(logs, QStringList{kChosen + present.name()});
            QCOMPARE(form->TablicaMain, present.name());
        } else {
            QCOMPARE(errors.size(), 2);
            QCOMPARE(errors.at(1), kNothingHighlighted);
            QCOMPARE(configAfter, configBefore);
            QCOMPARE(logs, QStringList());
            QCOMPARE(form->TablicaMain, previous);
            QCOMPARE(h.dm->TableName(), previous);
            QCOMPARE(h.widget<QGroupBox>("GroupBox6")->title(), caption);
        }
        break;
    }
    case Step::CreateCheck:
    case Step::Create: {
        QCOMPARE(configAfter, configBefore);
        QCOMPARE(errors, QStringList());
        QCOMPARE(presentExists, true);
        if (fc.passes) {
            QCOMPARE(messages, QStringList());
            QCOMPARE(logs, QStringList{kCreated + newName});
            QVERIFY(newExists);
            QVERIFY(listed(h).contains(newName));
            break;
        }
        // One plain box, nothing logged, the list as it was.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(logs, QStringList());
        QCOMPARE(listed(h), listBefore);
        if (step == Step::Create) {
            QVERIFY2(messages.first() ==
                         QStringLiteral("Błąd tworzenia tabeli [%1]. HTTP=").arg(newName) + fc.callText,
                     qPrintable(messages.first()));
            // A creation whose answer was lost may have been made: the user was told
            // the call failed, and the next listing shows the table.
            QCOMPARE(newExists, fc.serviceActs);
        } else {
            QVERIFY2(messages.first().startsWith(fc.listingText), qPrintable(messages.first()));
            QVERIFY(!newExists);
        }
        break;
    }
    case Step::Delete:
    case Step::DeleteRelist: {
        QCOMPARE(configAfter, configBefore);
        QCOMPARE(messages, QStringList());
        if (fc.passes) {
            QCOMPARE(logs, QStringList{kDeleted + present.name()});
            QVERIFY(!presentExists);
            QVERIFY(!listed(h).contains(present.name()));
            break;
        }
        QCOMPARE(errors.size(), 1);
        if (step == Step::Delete) {
            QVERIFY2(errors.first() ==
                         inErrorBox(QStringLiteral("Błąd kasowania tabeli [%1]. HTTP=").arg(present.name()) +
                                    fc.callText),
                     qPrintable(errors.first()));
            QCOMPARE(logs, QStringList());
            QCOMPARE(listed(h), listBefore);
            QCOMPARE(presentExists, !fc.serviceActs);
        } else {
            // The deletion was done and logged; the listing after it failed and says so.
            QCOMPARE(logs, QStringList{kDeleted + present.name()});
            QVERIFY(!presentExists);
            QCOMPARE(listed(h), QStringList());
            QVERIFY2(errors.first().startsWith(fc.listingText), qPrintable(errors.first()));
        }
        break;
    }
    }
    QCOMPARE(h.dialogs.unusedAnswers(), 0);
}

QTEST_MAIN(TestFaultsTables)
#include "tst_faults_tables.moc"
