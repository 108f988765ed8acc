// TForm2: the account's tables — listing them, creating and deleting one, and
// choosing the current table.
#include "azure1.h"
#include "ui_azure1.h"

#include "Dialogs.h"
#include "Error.h"
#include "HttpTransport.h"
#include "InstallSettings.h"
#include "TableService.h"
#include "uDMToDoA.h"

#include <QEvent>
#include <QListWidget>

using nimbrak::cloud::StorageAccount;
using nimbrak::cloud::TableOutcome;
using nimbrak::cloud::TablePage;
using nimbrak::cloud::TableService;
using nimbrak::cloud::TransportError;

namespace {

const QString kHelpCaption = QStringLiteral("Ekran pomocy");

// A double-click anywhere in a list, also below its last line: the list reads
// its highlighted line itself, so a click beside the lines counts as well.
class DoubleClickWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void doubleClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The signal goes out ahead of the list's own handling. The base class's result is passed
        // back, so the double-click is not swallowed and the list still gets it.
        if (event->type() == QEvent::MouseButtonDblClick)
            emit doubleClicked();
        return QObject::eventFilter(watched, event);
    }
};

// Passes the account through unchanged or throws, so it can wrap the constructor argument of a
// TableService: without a connection string no service is built and no request is sent.
const StorageAccount &configured(const StorageAccount &account)
{
    if (!account.isConfigured())
        throw nimbrak::Error(
            QStringLiteral("Brak ustawień konta Azure Storage (łańcuch połączenia ConnectionString "
                           "w sekcji [Storage] pliku %1 albo zmienna "
                           "NIMBRAK_STORAGE_CONNECTIONSTRING): Tablice w Azure są niedostępne.")
                .arg(nimbrak::config::InstallSettings::fileName()));
    return account;
}

// Every page of the listing: a name on a later page is as real as one on the first.
QStringList listTables(const StorageAccount &account)
{
    TableService service(configured(account));
    QStringList names;
    QByteArray next;
    // The first request carries an empty next; each answer names the table where the following
    // page starts, and an empty name ends the loop. An error on a later page throws as well, so
    // the names gathered until then are dropped and no partial list is returned.
    do {
        TablePage page;
        try {
            page = service.queryTables(next);
        } catch (const TransportError &e) {
            // The transport's words alone (often the network library's) do not say what failed.
            throw nimbrak::Error(QStringLiteral("Nie można odczytać spisu Tablic z Azure Table Storage: ") +
                                 e.message());
        }
        if (page.status != 200) {
            // A refused listing must never look like an account without tables.
            QString text = QStringLiteral("Błąd odczytu spisu Tablic z Azure Table Storage. HTTP=%1 %2")
                               .arg(QString::number(page.status), QString::fromUtf8(page.reason));
            // The service's own words, without its request id and time lines.
            const QString said = page.errorMessage.section(QLatin1Char('\n'), 0, 0).trimmed();
            // With status 403, reason "Forbidden" and a first line "Denied" the text ends in
            // "HTTP=403 Forbidden (Denied)"; without such a line the brackets are left out.
            if (!said.isEmpty())
                text += QStringLiteral(" (") + said + QLatin1Char(')');
            throw nimbrak::Error(text);
        }
        names += page.tables;
        next = page.nextTableName;
    } while (!next.isEmpty());
    return names;
}

// Runs one create or delete call. Its error names the table and the answer's
// status; a call that never reached the service counts as status 0 with no
// text, and one refused before sending carries its own reason.
void tableCall(const QString &prefix, const QString &name, int expected,
               const std::function<TableOutcome(TableService &)> &call, const StorageAccount &account)
{
    // Puts the table name into the caller's prefix, so "[%1]" becomes "[Orders]" for a table
    // called Orders. Both errors thrown below start with it.
    const QString head = prefix.arg(name);
    TableOutcome outcome;
    try {
        TableService service(configured(account));
        outcome = call(service);
    } catch (const TransportError &) {
        // Leaves a status of 0, which matches neither 201 nor 204, so the check below turns the
        // lost call into an error with "HTTP=0".
        outcome = TableOutcome();
    } catch (const nimbrak::Error &e) {
        throw nimbrak::Error(head + e.message());
    }
    // Only the exact status passes: an answer of 204 where 201 is expected is an error too. Both
    // values go in through one arg() call, so a "%1" inside the reason text would stay as it is.
    if (outcome.status != expected)
        throw nimbrak::Error(head +
                             QStringLiteral("HTTP=%1 %2")
                                 .arg(QString::number(outcome.status), QString::fromUtf8(outcome.reason)));
}

} // namespace

void TForm2::WireTables()
{
    ConnectGuarded(ui->btnPokazTabliceAzure, &QPushButton::clicked, &TForm2::btnPokazTabliceAzureClick);
    ConnectGuarded(ui->Button20, &QPushButton::clicked, &TForm2::Button20Click);
    ConnectGuarded(ui->Button21, &QPushButton::clicked, &TForm2::Button21Click);
    ConnectGuarded(ui->BitBtn5, &QPushButton::clicked, &TForm2::BitBtn5Click);
    ConnectGuarded(ui->BitBtn6, &QPushButton::clicked, &TForm2::BitBtn6Click);
    auto *watcher = new DoubleClickWatcher(ui->ListBox3);
    // Mouse events of a list widget arrive at its viewport, not at the widget itself, so the
    // filter has to sit there. The list is the watcher's parent and deletes it.
    ui->ListBox3->viewport()->installEventFilter(watcher);
    ConnectGuarded(watcher, &DoubleClickWatcher::doubleClicked, &TForm2::ListBox3DblClick);
}

void TForm2::FillTableList(QListWidget *list)
{
    // Cleared before the request: if listTables() throws, the list stays empty instead of showing
    // names from an earlier read.
    list->clear();
    list->addItems(listTables(m_ctx.account));
}

void TForm2::ShowCloudTables()
{
    // The current table's name is read afresh from config.ini before the listing, so TablicaMain
    // is already set when FillTableList() throws.
    TablicaMain = ReadTableName(ProgramPath(QStringLiteral("config.ini")), m_ctx.settings.tableNameKey);
    FillTableList(ui->ListBox3);
    for (int row = 0; row < ui->ListBox3->count(); ++row) {
        // Azure treats table names as equal whatever their case, so a stored "orders" still
        // highlights "Orders".
        if (ui->ListBox3->item(row)->text().compare(TablicaMain, Qt::CaseInsensitive) == 0) {
            ui->ListBox3->setCurrentRow(row);
            return;
        }
    }
    // No match, for example after the current table was deleted: nothing is highlighted, and
    // HighlightedTable() throws until a row is picked.
    ui->ListBox3->setCurrentRow(-1);
}

bool TForm2::CloudTableExists(const QString &name)
{
    // Fetches the whole listing on each call. A failed read throws rather than answering false, so
    // an outage is not taken for a missing table.
    return listTables(m_ctx.account).contains(name, Qt::CaseInsensitive);
}

bool TForm2::CreateCloudTable(const QString &name)
{
    // Returns true or throws, never false: the reason for a failure travels in the exception. The
    // lambda may hold name by reference because tableCall() runs it before returning.
    tableCall(
        QStringLiteral("Błąd tworzenia tabeli [%1]. "), name, 201,
        [&name](TableService &service) { return service.createTable(name); }, m_ctx.account);
    return true;
}

bool TForm2::DeleteCloudTable(const QString &name)
{
    tableCall(
        QStringLiteral("Błąd kasowania tabeli [%1]. "), name, 204,
        [&name](TableService &service) { return service.deleteTable(name); }, m_ctx.account);
    return true;
}

QString TForm2::HighlightedTable() const
{
    const QList<QListWidgetItem *> selected = ui->ListBox3->selectedItems();
    if (selected.isEmpty())
        throw nimbrak::Error(QStringLiteral("Nie podświetlono żadnej Tablicy na liście Tablic w Azure."));
    return selected.first()->text();
}

bool TForm2::AdminOrRefuse(const QString &refusal)
{
    // Just the exact letter T grants the rights; with any other value the caller's message is
    // shown and the caller has to stop.
    if (m_adminMode == QLatin1Char('T'))
        return true;
    m_ctx.dialogs->message(refusal);
    return false;
}

void TForm2::btnPokazTabliceAzureClick()
{
    ShowCloudTables();
    PlayCue();
}

void TForm2::Button20Click()
{
    // The button is disabled for an ordinary user; this holds however the click arrives.
    if (!AdminOrRefuse(QStringLiteral("Dodanie nowej Tablicy do Azure Table Storage wymaga uprawnień "
                                      "administracyjnych do programu ...")))
        return;
    const QString name = ui->edtNazwaNowejTablicyAzure->text();
    try {
        if (CloudTableExists(name)) {
            AddLog(QStringLiteral("Tabela już istnieje w Azure Table Storage:  ") + name);
            return;
        }
        if (CreateCloudTable(name)) {
            // Logged before the list is read again: if that read fails, the dialog shows its error
            // while the log still tells that the table was made.
            AddLog(QStringLiteral("Tabela została utworzona w Azure Table Storage:  ") + name);
            ShowCloudTables();
            PlayCue();
        }
    } catch (const std::exception &e) {
        m_ctx.dialogs->message(nimbrak::errorText(e));
    }
}

void TForm2::Button21Click()
{
    if (!AdminOrRefuse(QStringLiteral("Wykasowanie Tablicy z Azure Table Storage wymaga uprawnień "
                                      "administracyjnych do programu ...")))
        return;
    if (!m_ctx.dialogs->confirm(
            QStringLiteral("Czy napewno chcesz wykasować wybraną Tablicę z Azure Table Storage ?")))
        return;
    const QString name = HighlightedTable();
    if (DeleteCloudTable(name)) {
        AddLog(QStringLiteral("Tabela została wykasowana z Azure Table Storage:  ") + name);
        ShowCloudTables();
        PlayCue();
    }
}

void TForm2::ListBox3DblClick()
{
    if (m_adminMode != QLatin1Char('T')) {
        m_ctx.dialogs->message(QStringLiteral("Ustawienie domyślnej Tableli dla Table Storage Azure wymaga "
                                              "uprawnień administracyjnych do programu ..."));
        return;
    }
    const QString name = HighlightedTable();
    // Stored first: without a scrambling key this refuses and nothing else changes.
    WriteTableName(ProgramPath(QStringLiteral("config.ini")), name, m_ctx.settings.tableNameKey);
    ClientDataSet2->Close();
    CreateCloudDataSet();
    // The chosen name is held in config.ini, TablicaMain, the data module and the title of the
    // box; they must change together, or they would name different tables. The data module may be
    // absent and is then skipped.
    TablicaMain = name;
    if (m_dm)
        m_dm->SetTableName(name);
    ui->GroupBox6->setTitle(QStringLiteral("Tablica Azure: [") + name + QStringLiteral("]"));
    AddLog(QStringLiteral("Ustawiono domyślną Tabelę z Azure Table Storage o nazwie:  ") + name);
    PlayCue();
}

void TForm2::BitBtn5Click()
{
    m_ctx.dialogs->help(
        kHelpCaption,
        QStringLiteral("Celem wyświetlenia spisu Tablic z Azure Table Storage naciśnij przycisk "
                       "[Pokaż Tablice w Azure].\r\rCelem ustawienia jako bieżącej Tablicy ze "
                       "spisu Tablic naciśnij ją dwukrotnie szybko myszką, \rFunkcja ta wymaga "
                       "uprawnień administratora programu.\r\rCelem wykasowania Tablicy ze spisu "
                       "Tablic w Azure Table Storage zaznacz ją a następnie naciśnij przycisk\r"
                       "[Wykasuj podświetloną Tablicę].\rFunkcja ta wymaga uprawnień "
                       "administratora programu."));
}

// This text states the naming rules, while Button20Click() passes the name on as typed; a refusal
// comes back through tableCall() as an error naming the table.
void TForm2::BitBtn6Click()
{
    m_ctx.dialogs->help(
        kHelpCaption,
        QStringLiteral("Celem dodania nowej Tablicy do Azure Table Storage wpisz w polu teksowym "
                       "(jest obok) jej nazwę\ra następnie naciśnij przycisk [Dodaj nową Tablicę "
                       "do Azure].\rFunkcja ta wymaga uprawnień administratora programu.\r\r"
                       "Nazwy tabel muszą spełniać wymagania Azure:\r\rtylko litery i cyfry,\r"
                       "pierwszy znak musi być literą,\rdługość od 3 do 63 znaków."));
}

#include "azure1_tables.moc"
