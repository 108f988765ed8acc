// The account's tables on the tab "Funkcje techniczne": listing with the current
// table highlighted, creating, deleting and choosing the current table, against
// Azurite. Other programs share the emulator, so only the tests' own table names
// and the highlight are asserted, never the whole list.
#include "AzuriteTables.h"
#include "FormHarness.h"

#include "IniFile.h"
#include "Login.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <memory>
#include <vector>

using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;
using tabletest::serviceHasTable;
using tabletest::ScratchTable;
using tabletest::TableService;
using tabletest::uniqueTableName;

namespace {

// The two spaces at the end belong to the text; the tests append the table name straight after
// them.
const QString kCreated = QStringLiteral("Tabela została utworzona w Azure Table Storage:  ");
const QString kExists = QStringLiteral("Tabela już istnieje w Azure Table Storage:  ");
const QString kDeleted = QStringLiteral("Tabela została wykasowana z Azure Table Storage:  ");
const QString kChosen = QStringLiteral("Ustawiono domyślną Tabelę z Azure Table Storage o nazwie:  ");
const QString kNothingHighlighted =
    QStringLiteral("Nie podświetlono żadnej Tablicy na liście Tablic w Azure.");
// Expected once after a successful listing, creation, deletion or choice, and not at all after a
// refusal or failure.
const QString kCue = QStringLiteral("file4.wav");

// Uses the harness's own key, so the result equals what the program writes to and reads from its
// configuration.
QString scrambled(const QString &name)
{
    return nimbrak::config::ScrambleTableName(name, QString::fromLatin1(FormHarness::kTableNameKey));
}

// Opens the configuration anew on each call, so it shows what was stored and not what the form
// holds in memory.
QString storedNazTab(const FormHarness &h)
{
    return nimbrak::config::IniFile(h.configPath())
        .readString(QStringLiteral("Security"), QStringLiteral("NazTab"));
}

// Stores the current table as the program itself stores it.
void storeCurrentTable(FormHarness &h, const QString &name)
{
    // Writes the basic configuration only if there is none yet, then adds the table name. It has
    // to run before the program starts, because the current table is read at start-up.
    if (!QFileInfo::exists(h.configPath()))
        h.writeUserConfig();
    nimbrak::config::IniFile(h.configPath())
        .writeString(QStringLiteral("Security"), QStringLiteral("NazTab"), scrambled(name));
}

// Logs in (administrator or ordinary user) and shows the tab with the table controls.
TForm2 *startOnTablesTab(FormHarness &h, bool admin)
{
    // An existing file is kept. It may already hold the current table, and choose() starts the
    // program a second time on the file the first run left.
    if (!QFileInfo::exists(h.configPath()))
        h.writeUserConfig();
    // Scripted before start(), which is where the login asks for it. The password decides whether
    // the run is an administrator's.
    h.dialogs.answerPassword(
        QString::fromUtf8(admin ? FormHarness::kAdminPassword : FormHarness::kUserPassword));
    TForm2 *form = h.start();
    form->show();
    // Mouse and key events sent by Qt Test need a window that is really shown. qFail only records
    // the failure, since this function has to return the form.
    if (!QTest::qWaitForWindowExposed(form))
        QTest::qFail("the main window was not shown", __FILE__, __LINE__);
    h.widget<QTabWidget>("PageControl1")->setCurrentWidget(h.widget("TabSheetFunTech"));
    // Drops what start-up and login showed, so that counts of shown() in the tests cover their own
    // actions only.
    h.dialogs.clear();
    return form;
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

QString highlighted(const FormHarness &h)
{
    // Goes by the selection, not by the current row: after clearSelection() a list can still have
    // a current row, yet nothing is highlighted. An empty string stands for no highlight.
    const QList<QListWidgetItem *> selected = tableList(h)->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void click(const FormHarness &h, const char *button)
{
    // Runs the handler before it returns, so results can be checked on the next line. Qt ignores
    // click() on a disabled button.
    h.widget<QPushButton>(button)->click();
}

// As a person does it: a click highlights the line, the second click makes it a double-click.
void doubleClickLine(const FormHarness &h, const QString &name)
{
    QListWidget *list = tableList(h);
    const QList<QListWidgetItem *> items = list->findItems(name, Qt::MatchExactly);
    // Without this return the code below would take the first element of an empty list.
    if (items.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("%1 is not listed").arg(name)), __FILE__, __LINE__);
        return;
    }
    // Scrolling comes before the rectangle is read, because the rectangle is in viewport
    // coordinates. On a shared emulator the list can be long, and a line out of view would give a
    // point outside the viewport.
    list->scrollToItem(items.first());
    const QPoint at = list->visualItemRect(items.first()).center();
    // Item views take their mouse events on the viewport, not on the list widget itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

// Fills the list as an earlier listing would have, with the name highlighted.
void showEarlierListing(const FormHarness &h, const QString &name)
{
    // Lets a test have a highlighted table without a working listing, for accounts the service
    // refuses and for users whose click must be stopped.
    tableList(h)->clear();
    tableList(h)->addItem(name);
    tableList(h)->setCurrentRow(0);
}

// Fills "%1" with the table's name where the expected text has it.
QString withName(const QString &expected, const QString &name)
{
    // Some expected texts have no marker; calling arg() on those would only print a warning from
    // Qt.
    return expected.contains(QLatin1String("%1")) ? expected.arg(name) : expected;
}

QStringList logSince(const FormHarness &h, qsizetype baseline)
{
    // The baseline is the number of log lines before the action, so an empty result means the
    // action logged nothing.
    return h.logLines("MemoLogTech").mid(baseline);
}

// Removes a table the test had the program create.
struct DropAtEnd {
    // Held by reference, so the guard has to be declared after the service; locals are destroyed
    // in reverse order and the service is then still there.
    TableService &service;
    QString name;
    ~DropAtEnd()
    {
        // An empty name means there is nothing to remove, as in create() when the table belongs to
        // a ScratchTable.
        if (name.isEmpty())
            return;
        // An exception leaving a destructor would end the whole test program, so failures of the
        // clean-up are swallowed. The returned status is ignored too, because the table may never
        // have been created.
        try {
            service.deleteTable(name);
        } catch (...) {
        }
    }
};

enum AccountKind { Azurite, OutOfReach, WrongKey, NoAccount };

// Starts from a copy of the working account and spoils one field, so that a failure can be traced
// to that field. NoAccount alone replaces everything with an empty account.
nimbrak::cloud::StorageAccount accountOf(AccountKind kind, const nimbrak::cloud::StorageAccount &azurite)
{
    nimbrak::cloud::StorageAccount account = azurite;
    switch (kind) {
    case Azurite:
        break;
    case OutOfReach:
        // Both arguments are passed as strings in one call, hence the QString::number. The account
        // name stays in the path, as the emulator's addresses have it.
        account.tableEndpoint = QStringLiteral("http://127.0.0.1:%1/%2")
                                    .arg(QString::number(nimbrak::test::closedPort()), azurite.accountName);
        break;
    case WrongKey:
        // Random bytes, but valid Base64, so the key can be decoded and the refusal comes from the
        // service as HTTP 403 and not from parsing the key.
        account.accountKey = QString::fromLatin1(nimbrak::test::randomBytes(64, 7).toBase64());
        break;
    case NoAccount:
        account = nimbrak::cloud::StorageAccount();
        break;
    }
    return account;
}

} // namespace

// Qt Test keeps table columns as QVariant, so the enums must be known to the meta-type system. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(AccountKind)
Q_DECLARE_METATYPE(ScriptedDialogs::Kind)

class TestTables : public QObject {
    Q_OBJECT
private slots:
    // Each slot ending in _data supplies the rows for the test of the same name; the tests without
    // one run once.
    void listingHighlightsCurrentTable_data();
    void listingHighlightsCurrentTable();
    void listingFollowsEveryPage();
    void create_data();
    void create();
    void createRefused_data();
    void createRefused();
    void handlersCheckAdministrator_data();
    void handlersCheckAdministrator();
    void deleteCurrentTable_data();
    void deleteCurrentTable();
    void deleteFails_data();
    void deleteFails();
    void serviceUnusable_data();
    void serviceUnusable();
    void choose_data();
    void choose();
    void chooseRefused_data();
    void chooseRefused();
    void helpBoxes_data();
    void helpBoxes();
    void groupTabOrder();
};

void TestTables::listingHighlightsCurrentTable_data()
{
    QTest::addColumn<QString>("stored"); // how config.ini names the current table
    QTest::addColumn<bool>("highlight");
    QTest::newRow("same letters") << QStringLiteral("same") << true;
    // Table names in the service ignore letter case, so a name stored in capitals must still find
    // its line.
    QTest::newRow("other letter case") << QStringLiteral("upper") << true;
    QTest::newRow("table the account lacks") << QStringLiteral("missing") << false;
}

void TestTables::listingHighlightsCurrentTable()
{
    QFETCH(QString, stored);
    QFETCH(bool, highlight);
    REQUIRE_AZURITE(account);
    TableService service(account);
    // The second table shows that the highlight picks the current table out of several and is not
    // simply set on whatever is there.
    ScratchTable current(service, "cur"), other(service, "oth");
    QVERIFY(current.ok() && other.ok());
    // The "gone" name is generated but never created, so the listing has nothing to highlight and
    // must leave the selection empty.
    const QString name = stored == QLatin1String("same")    ? current.name()
                         : stored == QLatin1String("upper") ? current.name().toUpper()
                                                            : uniqueTableName("gone");

    FormHarness h;
    h.account = account;
    storeCurrentTable(h, name);
    TForm2 *form = startOnTablesTab(h, false);
    // A stale line planted before the listing; its absence afterwards proves that the list is
    // emptied first and not just added to.
    tableList(h)->addItem(QStringLiteral("staraTablica"));
    click(h, "btnPokazTabliceAzure");

    const QStringList names = listed(h);
    QVERIFY(names.contains(current.name()));
    QVERIFY(names.contains(other.name()));
    QVERIFY(!names.contains(QStringLiteral("staraTablica")));
    // The highlighted line has the spelling of the service, whereas TablicaMain keeps the spelling
    // of the configuration. In the "upper" row the two differ.
    QCOMPARE(highlighted(h), highlight ? current.name() : QString());
    QCOMPARE(form->TablicaMain, name);
    QCOMPARE(h.sound.played, QStringList{kCue});
    QVERIFY2(h.dialogs.shown().isEmpty(), qPrintable(h.dialogs.dump()));
}

void TestTables::listingFollowsEveryPage()
{
    REQUIRE_AZURITE(account);
    TableService service(account);
    // The service answers at most 1000 names a page: one more puts a name on a later page.
    std::vector<std::unique_ptr<ScratchTable>> tables;
    QStringList names;
    for (int i = 0; i < 1001; ++i) {
        // Held through pointers, so growth of the vector moves only the pointers and every table
        // is cleaned up once, when the vector goes.
        tables.push_back(std::make_unique<ScratchTable>(service, "pg"));
        QVERIFY(tables.back()->ok());
        names << tables.back()->name();
    }
    names.sort();
    const QString last = names.last(); // at least 1000 names come before it

    FormHarness h;
    h.account = account;
    storeCurrentTable(h, last);
    startOnTablesTab(h, true);
    click(h, "btnPokazTabliceAzure");
    const QStringList shown = listed(h);
    for (const QString &name : names)
        QVERIFY2(shown.contains(name), qPrintable(name));
    QCOMPARE(highlighted(h), last);

    // The existence test reads every page too: no creation is attempted.
    const qsizetype baseline = h.logLines("MemoLogTech").size();
    // Capitals test two things at once: the search has to reach the later page and has to ignore
    // letter case. The log then repeats the name as typed.
    h.widget<QLineEdit>("edtNazwaNowejTablicyAzure")->setText(last.toUpper());
    click(h, "Button20");
    QCOMPARE(logSince(h, baseline), QStringList{kExists + last.toUpper()});
    QVERIFY2(h.dialogs.shown().isEmpty(), qPrintable(h.dialogs.dump()));
}

// Esc and the button are two ways into the same creation, so the existing name is tried with the
// button only.
void TestTables::create_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::addColumn<bool>("existing");
    QTest::newRow("new name, button") << false << false;
    QTest::newRow("new name, Esc on the tab") << true << false;
    QTest::newRow("existing name in other letter case") << false << true;
}

void TestTables::create()
{
    QFETCH(bool, byEscape);
    QFETCH(bool, existing);
    REQUIRE_AZURITE(account);
    TableService service(account);
    ScratchTable current(service, "cur"), present(service, "ist");
    QVERIFY(current.ok() && present.ok());
    // For the existing table only the letter case differs, which the service would treat as the
    // same name.
    const QString name = existing ? present.name().toUpper() : uniqueTableName("nowa");
    // Declared before the program runs, so a table it creates is removed even if a check below
    // ends the test early.
    DropAtEnd drop{service, existing ? QString() : name};

    FormHarness h;
    h.account = account;
    storeCurrentTable(h, current.name());
    TForm2 *form = startOnTablesTab(h, true);
    // Listing first gives the highlight that must survive the creation and the list to compare
    // with. It also plays the cue, which is why the sounds are cleared before the action.
    click(h, "btnPokazTabliceAzure");
    const QStringList before = listed(h);
    h.sound.played.clear();
    const qsizetype baseline = h.logLines("MemoLogTech").size();

    h.widget<QLineEdit>("edtNazwaNowejTablicyAzure")->setText(name);
    if (byEscape)
        QTest::keyClick(form, Qt::Key_Escape);
    else
        click(h, "Button20");

    QVERIFY2(h.dialogs.shown().isEmpty(), qPrintable(h.dialogs.dump()));
    // An existing name is no error: one log line, no box, no cue, and the list stays as it was.
    if (existing) {
        QCOMPARE(logSince(h, baseline), QStringList{kExists + name});
        QCOMPARE(listed(h), before);
        QVERIFY(h.sound.played.isEmpty());
    } else {
        QCOMPARE(logSince(h, baseline), QStringList{kCreated + name});
        // Asked of the service directly, so that a line in the list alone cannot pass for a
        // created table.
        QVERIFY(serviceHasTable(service, name));
        QVERIFY(listed(h).contains(name));
        QCOMPARE(h.sound.played, QStringList{kCue});
    }
    // A new table is never made the current one.
    QCOMPARE(highlighted(h), current.name());
    // The current table is kept in three places: the form, the data module and the configuration.
    // All of them must still agree.
    QCOMPARE(form->TablicaMain, current.name());
    QCOMPARE(h.dm->TableName(), current.name());
    QCOMPARE(storedNazTab(h), scrambled(current.name()));
}

void TestTables::createRefused_data()
{
    QTest::addColumn<QString>("name");
    // Each row breaks the naming rule in its own way. The lengths lie just outside the limits of 3
    // and 63 characters: "ab" has 2 and the last one 64.
    QTest::newRow("empty") << QString();
    QTest::newRow("digit first") << QStringLiteral("1tablica");
    QTest::newRow("too short") << QStringLiteral("ab");
    QTest::newRow("hyphen") << QStringLiteral("moja-tablica");
    // The quote, the bracket and the slashes all have a meaning in a table service address, so
    // this name must not get into a request unchanged.
    QTest::newRow("path characters") << QStringLiteral("x')/../Tables");
    QTest::newRow("too long") << QString(64, QLatin1Char('a'));
}

// The service's rule holds whether the service or our own check refuses the name.
void TestTables::createRefused()
{
    QFETCH(QString, name);
    REQUIRE_AZURITE(account);
    TableService service(account);
    ScratchTable current(service, "cur");
    QVERIFY(current.ok());

    FormHarness h;
    h.account = account;
    storeCurrentTable(h, current.name());
    startOnTablesTab(h, true);
    click(h, "btnPokazTabliceAzure");
    const QStringList before = listed(h);
    const qsizetype baseline = h.logLines("MemoLogTech").size();

    h.widget<QLineEdit>("edtNazwaNowejTablicyAzure")->setText(name);
    click(h, "Button20");

    // Refusals on creation arrive as a message box, while those on deletion use the error box.
    // Exactly one box may appear, whichever side refused.
    const QStringList messages = h.dialogs.texts(ScriptedDialogs::Message);
    QCOMPARE(h.dialogs.shown().size(), 1);
    QCOMPARE(messages.size(), 1);
    const QString head = QStringLiteral("Błąd tworzenia tabeli [%1]. ").arg(name);
    // Being longer than the head means that a reason must follow it; the name alone is not enough.
    QVERIFY2(messages.first().startsWith(head) && messages.first().size() > head.size(),
             qPrintable(messages.first()));
    // A refusal by our own check has no HTTP status. If there is one, the service answered, and it
    // has to be 400, not some other failure.
    if (messages.first().contains(QLatin1String("HTTP=")))
        QVERIFY2(messages.first().startsWith(head + QLatin1String("HTTP=400 ")),
                 qPrintable(messages.first()));
    QVERIFY(logSince(h, baseline).isEmpty());
    QCOMPARE(listed(h), before);
    QCOMPARE(highlighted(h), current.name());
    QCOMPARE(h.sound.played, QStringList{kCue}); // the listing's only
}

void TestTables::handlersCheckAdministrator_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("create") << QStringLiteral("Button20")
                            << QStringLiteral("Dodanie nowej Tablicy do Azure Table Storage wymaga uprawnień "
                                              "administracyjnych do programu ...");
    QTest::newRow("delete") << QStringLiteral("Button21")
                            << QStringLiteral("Wykasowanie Tablicy z Azure Table Storage wymaga uprawnień "
                                              "administracyjnych do programu ...");
}

// The buttons are disabled for an ordinary user; a click that arrives anyway
// must not reach the service.
void TestTables::handlersCheckAdministrator()
{
    QFETCH(QString, button);
    QFETCH(QString, refusal);
    REQUIRE_AZURITE(account);
    TableService service(account);
    ScratchTable present(service, "ist");
    QVERIFY(present.ok());
    // A valid, unused name, so nothing but the administrator check can stop the creation.
    const QString name = uniqueTableName("nowa");
    // Has work to do only if the check fails and the table is created after all.
    DropAtEnd drop{service, name};

    FormHarness h;
    h.account = account;
    startOnTablesTab(h, false);
    // Puts an existing table under the highlight, so the deletion too would have a real target if
    // the check let it through.
    showEarlierListing(h, present.name());
    h.widget<QLineEdit>("edtNazwaNowejTablicyAzure")->setText(name);
    const qsizetype baseline = h.logLines("MemoLogTech").size();
    auto *target = h.widget<QPushButton>(qPrintable(button));
    // Two layers are tested: first that the button is disabled, then, once it is enabled by hand,
    // that the handler refuses. Without setEnabled() the click would be ignored by Qt and prove
    // nothing.
    QVERIFY(!target->isEnabled());
    target->setEnabled(true);
    target->click();

    QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message), QStringList{refusal});
    QCOMPARE(h.dialogs.shown().size(), 1); // no question either
    QVERIFY(logSince(h, baseline).isEmpty());
    QVERIFY(serviceHasTable(service, present.name()));
    QVERIFY(!serviceHasTable(service, name));
    QVERIFY(h.sound.played.isEmpty());
}

void TestTables::deleteCurrentTable_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("confirmed") << true;
    QTest::newRow("declined") << false;
}

void TestTables::deleteCurrentTable()
{
    QFETCH(bool, yes);
    REQUIRE_AZURITE(account);
    TableService service(account);
    ScratchTable current(service, "cur");
    QVERIFY(current.ok());
    // Two rows make the table's content visible to the last check: 2 are read after a refusal, 0
    // after the deletion.
    QVERIFY(tabletest::insertRows(service, current.name(), {1, 2}));

    FormHarness h;
    h.account = account;
    storeCurrentTable(h, current.name());
    TForm2 *form = startOnTablesTab(h, true);
    click(h, "btnPokazTabliceAzure");
    // The deletion acts on the highlighted line, so the test first makes sure that this is the
    // current table.
    QCOMPARE(highlighted(h), current.name());
    const qsizetype baseline = h.logLines("MemoLogTech").size();
    h.sound.played.clear();

    // The answer is queued before the click, since the question is asked while the handler runs.
    h.dialogs.answerConfirm(yes);
    click(h, "Button21");

    QCOMPARE(
        h.dialogs.texts(ScriptedDialogs::Confirm),
        QStringList{QStringLiteral("Czy napewno chcesz wykasować wybraną Tablicę z Azure Table Storage ?")});
    QCOMPARE(h.dialogs.shown().size(), 1);
    QList<TToDo> rows;
    if (yes) {
        QCOMPARE(logSince(h, baseline), QStringList{kDeleted + current.name()});
        // Ignores letter case, so a line left in another spelling would be noticed too.
        QVERIFY(!listed(h).contains(current.name(), Qt::CaseInsensitive));
        // Removing the line must not pass the highlight to a neighbour, or a second click would
        // delete a table nobody had picked.
        QCOMPARE(highlighted(h), QString());
        QVERIFY(!serviceHasTable(service, current.name()));
        QCOMPARE(h.sound.played, QStringList{kCue});
    } else {
        QVERIFY(logSince(h, baseline).isEmpty());
        QCOMPARE(highlighted(h), current.name());
        QVERIFY(serviceHasTable(service, current.name()));
        QVERIFY(h.sound.played.isEmpty());
    }
    // Still the current table, wherever the program keeps it.
    QCOMPARE(form->TablicaMain, current.name());
    QCOMPARE(h.dm->TableName(), current.name());
    QCOMPARE(storedNazTab(h), scrambled(current.name()));
    // What the cloud grid's next refresh reads.
    form->GetToDoData()->ToDoList(&rows);
    QCOMPARE(rows.size(), yes ? 0 : 2);
}

void TestTables::deleteFails_data()
{
    QTest::addColumn<bool>("highlight");
    QTest::addColumn<QString>("expected"); // %1 = the table; prefix of the error box text
    QTest::newRow("table deleted meanwhile")
        << true << QStringLiteral("Błąd kasowania tabeli [%1]. HTTP=404 ");
    QTest::newRow("nothing highlighted") << false << kNothingHighlighted;
}

void TestTables::deleteFails()
{
    QFETCH(bool, highlight);
    QFETCH(QString, expected);
    REQUIRE_AZURITE(account);
    TableService service(account);
    ScratchTable victim(service, "ofiara");
    QVERIFY(victim.ok());

    FormHarness h;
    h.account = account;
    startOnTablesTab(h, true);
    click(h, "btnPokazTabliceAzure");
    // value(0) gives a null pointer when nothing matches, and the next line turns that into a
    // failure before the pointer is used.
    QListWidgetItem *line = tableList(h)->findItems(victim.name(), Qt::MatchExactly).value(0);
    QVERIFY(line);
    if (highlight) {
        // The victim is not the current table, so the listing did not highlight it and the test
        // must.
        tableList(h)->setCurrentItem(line);
        // Deleted behind the program's back after the listing, so the list still shows it and the
        // service answers 404. Status 204 is the service's reply to a successful deletion.
        QCOMPARE(service.deleteTable(victim.name()).status, 204); // by someone else
    } else {
        // The table stays both listed and existing; only the selection is taken away.
        tableList(h)->clearSelection();
    }
    const QStringList before = listed(h);
    const qsizetype baseline = h.logLines("MemoLogTech").size();
    h.sound.played.clear();

    h.dialogs.answerConfirm(true);
    click(h, "Button21");

    const QStringList errors = h.dialogs.texts(ScriptedDialogs::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(withName(expected, victim.name())), qPrintable(errors.first()));
    QVERIFY2(errors.first().endsWith(QLatin1Char('.')), qPrintable(errors.first()));
    // The question comes even with nothing highlighted, so the answer scripted above is used in
    // both rows.
    QCOMPARE(h.dialogs.shown().size(), 2); // the question and the error
    QVERIFY(logSince(h, baseline).isEmpty());
    // A failed deletion leaves the line in place, even where the table is already gone.
    QCOMPARE(listed(h), before);
    QVERIFY(h.sound.played.isEmpty());
    // With the highlight the table was removed by the test itself; without it the program must not
    // have touched it. Hence the negation.
    QCOMPARE(serviceHasTable(service, victim.name()), !highlight);
}

void TestTables::serviceUnusable_data()
{
    QTest::addColumn<AccountKind>("kind");
    QTest::addColumn<QString>("button");
    QTest::addColumn<ScriptedDialogs::Kind>("box");
    QTest::addColumn<QString>("expected"); // %1 = the table; prefix of the text, empty = any text
    QTest::addColumn<bool>("exact");

    // Shared by listing and creation: creating a table first reads the list to see whether the
    // name exists, so a wrong key already shows as a listing error.
    const QString listing = QStringLiteral("Błąd odczytu spisu Tablic z Azure Table Storage. HTTP=403 ");
    const QString noAccount = QStringLiteral("Brak ustawień konta Azure Storage");
    QTest::newRow("list, out of reach") << OutOfReach << QStringLiteral("btnPokazTabliceAzure")
                                        << ScriptedDialogs::Error << QString() << false;
    QTest::newRow("list, wrong key") << WrongKey << QStringLiteral("btnPokazTabliceAzure")
                                     << ScriptedDialogs::Error << listing << false;
    QTest::newRow("list, no account") << NoAccount << QStringLiteral("btnPokazTabliceAzure")
                                      << ScriptedDialogs::Error << noAccount << false;
    // The wording of a failed connection is not fixed for listing and creation, so an empty
    // expectation accepts any text that is not empty.
    QTest::newRow("create, out of reach")
        << OutOfReach << QStringLiteral("Button20") << ScriptedDialogs::Message << QString() << false;
    QTest::newRow("create, wrong key")
        << WrongKey << QStringLiteral("Button20") << ScriptedDialogs::Message << listing << false;
    // The whole text is compared here: status 0 stands for no answer, and nothing may follow the
    // space after it.
    QTest::newRow("delete, out of reach")
        << OutOfReach << QStringLiteral("Button21") << ScriptedDialogs::Error
        << QStringLiteral("Błąd kasowania tabeli [%1]. HTTP=0 ") << true;
    QTest::newRow("delete, wrong key") << WrongKey << QStringLiteral("Button21") << ScriptedDialogs::Error
                                       << QStringLiteral("Błąd kasowania tabeli [%1]. HTTP=403 ") << false;
    QTest::newRow("delete, no account")
        << NoAccount << QStringLiteral("Button21") << ScriptedDialogs::Error
        << QStringLiteral("Błąd kasowania tabeli [%1]. ") + noAccount << false;
}

void TestTables::serviceUnusable()
{
    QFETCH(AccountKind, kind);
    QFETCH(QString, button);
    QFETCH(ScriptedDialogs::Kind, box);
    QFETCH(QString, expected);
    QFETCH(bool, exact);
    REQUIRE_AZURITE(azurite);
    // The test's own service uses the working account, while the program gets the spoiled one.
    // That way the state of the tables can be checked even when the program cannot reach them.
    TableService service(azurite);
    ScratchTable present(service, "ist");
    QVERIFY(present.ok());
    const QString name = uniqueTableName("nowa");

    FormHarness h;
    h.account = accountOf(kind, azurite);
    startOnTablesTab(h, true);
    // A listing would fail for these accounts, so the highlighted line that the deletion needs is
    // put there by hand.
    showEarlierListing(h, present.name());
    h.widget<QLineEdit>("edtNazwaNowejTablicyAzure")->setText(name);
    const qsizetype baseline = h.logLines("MemoLogTech").size();
    // Deletion is the only one of the three actions that asks a question.
    if (button == QLatin1String("Button21"))
        h.dialogs.answerConfirm(true);
    click(h, qPrintable(button));

    // Filtered by kind, so the question before a deletion is not counted among the failure boxes.
    const QStringList texts = h.dialogs.texts(box);
    QCOMPARE(texts.size(), 1);
    const QString text = texts.first();
    QVERIFY(!text.isEmpty());
    if (exact)
        QCOMPARE(text, withName(expected, present.name()));
    else
        QVERIFY2(text.startsWith(withName(expected, present.name())), qPrintable(text));
    // No box may reveal the key of the real account, whatever went wrong.
    QVERIFY(!text.contains(azurite.accountKey));
    QVERIFY(logSince(h, baseline).isEmpty());
    QVERIFY(h.sound.played.isEmpty());
    // A listing empties the list before it asks; the other actions leave it alone.
    QCOMPARE(listed(h),
             button == QLatin1String("btnPokazTabliceAzure") ? QStringList() : QStringList{present.name()});
    QVERIFY(serviceHasTable(service, present.name()));
    QVERIFY(!serviceHasTable(service, name));
}

void TestTables::choose_data()
{
    QTest::addColumn<bool>("admin");
    QTest::newRow("administrator") << true;
    QTest::newRow("ordinary user") << false;
}

void TestTables::choose()
{
    QFETCH(bool, admin);
    REQUIRE_AZURITE(account);
    TableService service(account);
    ScratchTable chosen(service, "wyb");
    QVERIFY(chosen.ok());
    // A name that was never created; choosing has to work even if the table set before does not
    // exist.
    const QString previous = uniqueTableName("poprz");

    FormHarness h;
    h.account = account;
    storeCurrentTable(h, previous);
    TForm2 *form = startOnTablesTab(h, admin);
    click(h, "btnPokazTabliceAzure");
    // One row in the cloud dataset as a marker. A changed table must empty the dataset, because
    // its rows belong to the old table; a refused change must keep the row.
    form->ClientDataSet2->AppendRecord({1, QStringLiteral("temat"), QStringLiteral("opis"),
                                        QStringLiteral("plik.pdf"), QStringLiteral("AZURE_1.pdf")});
    const qsizetype baseline = h.logLines("MemoLogTech").size();
    h.sound.played.clear();

    doubleClickLine(h, chosen.name());

    auto *caption = h.widget<QGroupBox>("GroupBox6");
    // An ordinary user gets one message, and nothing else may change: configuration, dataset,
    // caption, both copies of the name, log and sound.
    if (!admin) {
        QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message),
                 QStringList{QStringLiteral("Ustawienie domyślnej Tableli dla Table Storage Azure wymaga "
                                            "uprawnień administracyjnych do programu ...")});
        QCOMPARE(h.dialogs.shown().size(), 1);
        QCOMPARE(storedNazTab(h), scrambled(previous));
        QCOMPARE(form->ClientDataSet2->RecordCount(), 1);
        QCOMPARE(caption->title(), QStringLiteral("Tablica Azure: [%1]").arg(previous));
        QCOMPARE(form->TablicaMain, previous);
        QCOMPARE(h.dm->TableName(), previous);
        QVERIFY(logSince(h, baseline).isEmpty());
        QVERIFY(h.sound.played.isEmpty());
        return;
    }
    QVERIFY2(h.dialogs.shown().isEmpty(), qPrintable(h.dialogs.dump()));
    // A choice has to reach the configuration, the caption, the form and the data module together;
    // if one were missed, the program would show one table and use another.
    QCOMPARE(storedNazTab(h), scrambled(chosen.name()));
    QCOMPARE(form->ClientDataSet2->RecordCount(), 0);
    QCOMPARE(caption->title(), QStringLiteral("Tablica Azure: [%1]").arg(chosen.name()));
    QCOMPARE(form->TablicaMain, chosen.name());
    QCOMPARE(h.dm->TableName(), chosen.name());
    QCOMPARE(logSince(h, baseline), QStringList{kChosen + chosen.name()});
    QCOMPARE(h.sound.played, QStringList{kCue});

    // The choice holds for the next run.
    form = startOnTablesTab(h, false);
    QCOMPARE(form->TablicaMain, chosen.name());
    QCOMPARE(h.dm->TableName(), chosen.name());
    // Looked up again, because the pointer in caption was taken before the second start.
    QCOMPARE(h.widget<QGroupBox>("GroupBox6")->title(),
             QStringLiteral("Tablica Azure: [%1]").arg(chosen.name()));
}

void TestTables::chooseRefused_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("expected"); // prefix of the error box text
    QTest::newRow("nothing highlighted") << true << kNothingHighlighted;
    QTest::newRow("no scrambling key")
        << false << QStringLiteral("Nie można zapisać nazwy tablicy: brak klucza nazwy tablicy");
}

void TestTables::chooseRefused()
{
    QFETCH(bool, withKey);
    QFETCH(QString, expected);
    REQUIRE_AZURITE(account);
    TableService service(account);
    ScratchTable chosen(service, "wyb");
    QVERIFY(chosen.ok());

    FormHarness h;
    h.account = account;
    if (!withKey)
        h.settings.tableNameKey.clear();
    // Written as plain text, not scrambled, so that any rewriting of the entry would be seen in
    // the comparison below.
    h.writeUserConfig("NazTab=zapisana\n");
    TForm2 *form = startOnTablesTab(h, true);
    // What the program makes of that entry is not asserted; its state after start-up is kept and
    // must be the same after the refused choice.
    const QString tablicaMain = form->TablicaMain;
    const QString caption = h.widget<QGroupBox>("GroupBox6")->title();
    form->ClientDataSet2->AppendRecord({1, QStringLiteral("temat"), QStringLiteral("opis"),
                                        QStringLiteral("plik.pdf"), QStringLiteral("AZURE_1.pdf")});
    if (!withKey) {
        // A real line is needed for the double-click, so this row lists the tables first and then
        // forgets the boxes and the cue of that listing.
        click(h, "btnPokazTabliceAzure");
        h.dialogs.clear();
        h.sound.played.clear();
    }
    const qsizetype baseline = h.logLines("MemoLogTech").size();
    if (withKey)
        QTest::mouseDClick(tableList(h)->viewport(),
                           Qt::LeftButton); // the list is empty as start-up leaves it
    else
        doubleClickLine(h, chosen.name());

    const QStringList errors = h.dialogs.texts(ScriptedDialogs::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(expected), qPrintable(errors.first()));
    QCOMPARE(h.dialogs.shown().size(), 1);
    // The name could not be scrambled, so it must not be written at all, neither empty nor in
    // plain text, and the old entry stays.
    QCOMPARE(storedNazTab(h), QStringLiteral("zapisana"));
    QCOMPARE(form->TablicaMain, tablicaMain);
    QCOMPARE(h.dm->TableName(), tablicaMain);
    QCOMPARE(h.widget<QGroupBox>("GroupBox6")->title(), caption);
    // The marker row survives: the dataset may be emptied only after the new name has been stored.
    QCOMPARE(form->ClientDataSet2->RecordCount(), 1);
    QCOMPARE(logSince(h, baseline), QStringList());
    QVERIFY(h.sound.played.isEmpty());
}

void TestTables::helpBoxes_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    // The line breaks in these texts are single carriage returns and belong to the expected text.
    QTest::newRow("listing and choice")
        << QStringLiteral("BitBtn5")
        << QStringLiteral(
               "Celem wyświetlenia spisu Tablic z Azure Table Storage naciśnij przycisk [Pokaż Tablice w "
               "Azure].\r\rCelem ustawienia jako bieżącej Tablicy ze spisu Tablic naciśnij ją dwukrotnie "
               "szybko myszką, \rFunkcja ta wymaga uprawnień administratora programu.\r\rCelem "
               "wykasowania Tablicy ze spisu Tablic w Azure Table Storage zaznacz ją a następnie naciśnij "
               "przycisk\r[Wykasuj podświetloną Tablicę].\rFunkcja ta wymaga uprawnień administratora "
               "programu.");
    QTest::newRow("new table")
        << QStringLiteral("BitBtn6")
        << QStringLiteral(
               "Celem dodania nowej Tablicy do Azure Table Storage wpisz w polu teksowym (jest obok) jej "
               "nazwę\ra następnie naciśnij przycisk [Dodaj nową Tablicę do Azure].\rFunkcja ta wymaga "
               "uprawnień administratora programu.\r\rNazwy tabel muszą spełniać wymagania Azure:\r\r"
               "tylko litery i cyfry,\rpierwszy znak musi być literą,\rdługość od 3 do 63 znaków.");
}

// Everyone may read them; nothing reaches the service.
void TestTables::helpBoxes()
{
    QFETCH(QString, button);
    QFETCH(QString, text);
    FormHarness h;
    // Started as an ordinary user. Azurite is not required here, because the boxes only show fixed
    // text.
    startOnTablesTab(h, false);
    click(h, qPrintable(button));
    const QList<ScriptedDialogs::Shown> shown = h.dialogs.shown();
    // One box of the help kind, compared with its caption and full text, so a message box with the
    // same words would not pass.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, ScriptedDialogs::Help);
    QCOMPARE(shown.first().caption, QStringLiteral("Ekran pomocy"));
    QCOMPARE(shown.first().text, text);
}

void TestTables::groupTabOrder()
{
    FormHarness h;
    startOnTablesTab(h, true);
    auto *group = h.widget<QGroupBox>("GroupBox8");
    QCOMPARE(group->title(), QString());
    // The order a user meets with the Tab key: the list and its buttons first, then the field for
    // a new name, its help and the button that creates the table.
    const QStringList order = {
        QStringLiteral("ListBox3"), QStringLiteral("btnPokazTabliceAzure"),      QStringLiteral("BitBtn5"),
        QStringLiteral("Button21"), QStringLiteral("edtNazwaNowejTablicyAzure"), QStringLiteral("BitBtn6"),
        QStringLiteral("Button20")};
    QStringList seen;
    QWidget *w = h.widget("ListBox3");
    // The focus chain is a ring, so the walk needs a limit: if a name were missing, it would go
    // round for ever. It normally ends once all seven have been met.
    for (int step = 0; step < 200 && seen.size() < order.size(); ++step, w = w->nextInFocusChain()) {
        // Other widgets in the chain are skipped, so only the relative order counts, and a second
        // pass round the ring adds nothing twice.
        if (order.contains(w->objectName()) && !seen.contains(w->objectName())) {
            // The right order is not enough; each control also has to sit inside this group box.
            QVERIFY2(group->isAncestorOf(w), qPrintable(w->objectName()));
            seen << w->objectName();
        }
    }
    QCOMPARE(seen, order);
}

// Creates the QApplication that widgets need. The include below brings in the code moc generates,
// since the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestTables)
#include "tst_tables.moc"
