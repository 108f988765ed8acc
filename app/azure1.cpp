// TForm2: construction, the start-up sequence, the logs, the grids and the
// guard that turns an uncaught error into the error box.
#include "azure1.h"
#include "ui_azure1.h"

#include "Backup.h"
#include "Dialogs.h"
#include "Error.h"
#include "FileCopy.h"
#include "GridPresentation.h"
#include "LocalTable.h"
#include "Sound.h"
#include "azure1_transfers.h"
#include "uDMToDoA.h"

#include <QCloseEvent>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>

#include <algorithm>

using nimbrak::catalogue::TClientDataSet;

namespace {

// The picture of the help buttons: a black question mark on a light green square.
QPixmap helpPicture()
{
    QPixmap pixmap(33, 33);
    pixmap.fill(QColor(0x90, 0xEE, 0x90));
    QPainter painter(&pixmap);
    QFont font(QStringLiteral("DejaVu Sans"));
    // The size is in pixels, not points, so the question mark fits the 33-pixel square whatever
    // the screen's DPI.
    font.setPixelSize(26);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("?"));
    return pixmap;
}

} // namespace

// The order of the steps matters. The data sets exist before SetUpGrids binds them, and SetUpMenus
// creates the action that ConnectGuarded wires below. BtnUstawieniaChmury starts null and
// FormCreate dereferences it, so FormCreate comes last. FormCreate shows its own errors instead of
// throwing them on, so the creator learns the login's outcome from TerminateRequested.
TForm2::TForm2(TDataModule1 *dm, AppContext ctx, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm2>()), m_dm(dm), m_ctx(std::move(ctx))
{
    ui->setupUi(this);
    // ProgramPath joins by plain concatenation, so the folder must end in a slash: "/opt/app"
    // becomes "/opt/app/" and config.ini is then "/opt/app/config.ini". An empty folder stays
    // empty, because a lone slash would point every path at the root.
    if (!m_ctx.programDir.isEmpty() && !m_ctx.programDir.endsWith(QLatin1Char('/')))
        m_ctx.programDir += QLatin1Char('/');

    // Both data sets are children of the window, so Qt deletes them with it and the destructor
    // needs no delete.
    ClientDataSet1 = new TClientDataSet(this);
    ClientDataSet1->setObjectName(QStringLiteral("ClientDataSet1"));
    ClientDataSet2 = new TClientDataSet(this);
    ClientDataSet2->setObjectName(QStringLiteral("ClientDataSet2"));

    resize(1084, 581);
    // The move needs the size set just above: rect() is 1084 by 581 and its centre is (541, 290).
    // On a free area of 1920 by 1040 at the origin, with its centre at (959, 519), the window
    // lands at (418, 229).
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    QFont logFont(QStringLiteral("Segoe UI"), 10);
    for (QPlainTextEdit *log : {ui->MemoLog, ui->MemoLogBazaLok, ui->MemoLogAzure, ui->MemoLogTech}) {
        log->setFont(logFont);
        log->setMaximumHeight(150);
    }

    SetUpGrids();
    SetUpMenus();
    SetUpPictureButtons();

    // The local-catalogue handlers; the other controls are wired by their workflows.
    ConnectGuarded(ui->BtnSciezkaPlik, &QPushButton::clicked, &TForm2::BtnSciezkaPlikClick);
    ConnectGuarded(ui->BitBtn4, &QPushButton::clicked, &TForm2::BitBtn4Click);
    ConnectGuarded(ui->Button1, &QPushButton::clicked, &TForm2::Button1Click);
    ConnectGuarded(Kasowaniepodwietlonegowiersza1, &QAction::triggered,
                   &TForm2::Kasowaniepodwietlonegowiersza1Click);
    ConnectGuarded(ui->CheckBoxMail, &QCheckBox::toggled, &TForm2::CheckBoxMailClick);
    WireCloud();
    WireUtilities();
    WireTables();
    WireSpreadsheet();
    WireSetup();

    // Button20 is the window's cancel button: Esc clicks it while it can be seen and used.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (ui->PageControl1->currentWidget() == ui->TabSheetFunTech && ui->Button20->isEnabled())
            ui->Button20->click();
    });

    // The admin buttons start disabled and only FormCreate enables them, after the login. If it
    // returns early or fails before that step, they stay off.
    ui->Button20->setEnabled(false);
    ui->Button21->setEnabled(false);
    ui->CheckBoxMail->setChecked(false);
    ui->LabelMailStan->setVisible(false);

    FormCreate();
}

TForm2::~TForm2()
{
    FormDestroy();
}

// The result can be null, as FormCreate allows for by testing m_dm. The window does not delete the
// object.
IToDoData *TForm2::GetToDoData()
{
    return m_dm;
}

void TForm2::FormCreate()
{
    // One try covers the whole start-up: the first step that throws skips all the later ones and
    // its text goes to the error box. If the login had already succeeded, m_terminate stays false.
    try {
        CheckLogin();
        // A failed login stops here: nothing is created or written for a
        // person who has not logged in, and the entry never shows the window.
        if (m_terminate)
            return;
        setWindowTitle(QStringLiteral("Nimbrak;    autor: Zbrowik;    ver: ") + VersionText());
        CreateWorkFolders();
        ui->PageControl1->setCurrentWidget(ui->TabSheetDaneDoWysylki);
        ConfigureLocalDatabase();
        CreateLocalTable();
        ClientDataSet1->CreateDataSet(nimbrak::catalogue::LocalFields());
        CreateCloudDataSet();
        // The rows come from the local table into ClientDataSet1, so both must be set up first.
        // CreateLocalTable logs a standard exception and returns, so this load is tried even then,
        // and its own error ends the start-up through the catch below.
        LoadLocalTable();
        ClientDataSet1->First();
        // A table name from the setup is stored before the read that follows, so that read gives
        // the new name back. Without a key WriteTableName throws and the rest of the start-up is
        // skipped, whereas ReadTableName only logs and returns an empty name.
        if (!m_ctx.setupTable.isEmpty())
            WriteTableName(ProgramPath(QStringLiteral("config.ini")), m_ctx.setupTable, m_ctx.settings.tableNameKey);
        TablicaMain = ReadTableName(ProgramPath(QStringLiteral("config.ini")), m_ctx.settings.tableNameKey);
        if (m_dm)
            m_dm->SetTableName(TablicaMain);
        ui->GroupBox6->setTitle(QStringLiteral("Tablica Azure: [") + TablicaMain + QStringLiteral("]"));
        // CheckLogin gives 'T' only for the admin password. The ordinary password leaves 'N', so
        // these three buttons stay off.
        ui->Button21->setEnabled(m_adminMode == QLatin1Char('T'));
        ui->Button20->setEnabled(m_adminMode == QLatin1Char('T'));
        BtnUstawieniaChmury->setEnabled(m_adminMode == QLatin1Char('T'));
        // The read must come first, since ShowMailFlag sets the box from m_mailOnExport. With mail
        // set up and the flag at "T", ticking the cleared box fires toggled, so CheckBoxMailClick
        // writes the same "T" back to config.ini.
        ReadMailFlag();
        ShowMailFlag();
    } catch (...) {
        ShowUncaught(std::current_exception());
    }
}

void TForm2::CreateCloudDataSet()
{
    // SetUpGrid addresses these fields by position, from 0 for id to 4 for NazwaAzure. A field
    // added or moved here also needs the order {0, 1, 2, 3, 4} in SetUpGrids and the columns of
    // CloudColumns to match.
    ClientDataSet2->CreateDataSet({{QStringLiteral("id"), false, 4},
                                   {QStringLiteral("Temat"), false, 50},
                                   {QStringLiteral("Opis"), false, 300},
                                   {QStringLiteral("SciezkaLokal"), false, 150},
                                   {QStringLiteral("NazwaAzure"), false, 50}});
}

void TForm2::closeEvent(QCloseEvent *event)
{
    // A file still moving keeps the window: the backup and the end come after it.
    if (TransferRunner::isRunning()) {
        event->ignore();
        return;
    }
    // An error in the backup is shown by Guard and does not stop the closing. The closed signal
    // goes out last, so whoever ends the program on it does so after the backup has been tried.
    Guard([this] { FormClose(); });
    event->accept();
    emit closed();
}

void TForm2::FormClose()
{
    AutoBackup();
}

void TForm2::AutoBackup()
{
    // The launcher is dereferenced untested, so the context must carry one by the time the window
    // closes.
    nimbrak::utilities::MakeAutoBackup(ProgramDir(), *m_ctx.processLauncher);
}

void TForm2::FormDestroy()
{
    FToDos.clear();
}

// The result is dropped for all four folders. CopyToPlikiOut, for one, makes PLIKI_OUT again
// before copying and throws if it can't.
void TForm2::CreateWorkFolders()
{
    // Failures pass silently: the workflow that needs the folder reports it.
    for (const char *folder : {"EXCEL", "PLIKI_IN", "PLIKI_OUT", "KOPIA"})
        nimbrak::platform::MakeOwnerOnlyPath(ProgramPath(QString::fromLatin1(folder)));
}

// Each entry goes to all four logs, so the same history can be read on whichever tab is open.
void TForm2::AddLog(const QString &text)
{
    for (QPlainTextEdit *log : {ui->MemoLog, ui->MemoLogBazaLok, ui->MemoLogAzure, ui->MemoLogTech}) {
        log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        log->appendPlainText(text);
        // Moving the cursor to the end makes ensureCursorVisible scroll to the newest line, even
        // if the reader had scrolled up.
        log->moveCursor(QTextCursor::End);
        log->ensureCursorVisible();
    }
}

void TForm2::PlayCue()
{
    // Named without a folder: the cue is taken from the working directory.
    if (m_ctx.sound)
        m_ctx.sound->play(QStringLiteral("file4.wav"));
}

void TForm2::ReportNoOpener(const QString &path)
{
    m_ctx.dialogs->message(QStringLiteral("Nie znaleziono programu, który otworzy plik:\r") +
                           QDir::toNativeSeparators(path));
}

// ConnectGuarded runs its handlers through here, because Qt's event loop does not support
// exceptions leaving a slot. A handler that throws loses its remaining steps, but the window goes
// on working.
void TForm2::Guard(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (...) {
        ShowUncaught(std::current_exception());
    }
}

// Rethrowing recovers the type of the error, so a standard exception keeps its own text and
// anything else gets a fixed one. The pointer must not be null; both callers take it from
// current_exception inside a catch block. Without dialogs the error is dropped silently.
void TForm2::ShowUncaught(const std::exception_ptr &error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        text = nimbrak::errorText(e);
    } catch (...) {
        text = QStringLiteral("Nieznany błąd");
    }
    if (m_ctx.dialogs)
        m_ctx.dialogs->error(text);
}

void TForm2::SetUpGrids()
{
    // The fields are created before the grids are bound, because SetUpGrid ends by placing and
    // sizing the columns the model has at that moment.
    ClientDataSet1->CreateDataSet(nimbrak::catalogue::LocalFields());
    CreateCloudDataSet();

    SetUpGrid(ui->DBGrid1, ClientDataSet1, nimbrak::grid::LocalColumns(), nimbrak::grid::LocalGridOrder(),
              ui->DBNavigator1First, ui->DBNavigator1Prior, ui->DBNavigator1Next, ui->DBNavigator1Last);
    SetUpGrid(ui->DBGrid2, ClientDataSet2, nimbrak::grid::CloudColumns(), {0, 1, 2, 3, 4},
              ui->DBNavigator2First, ui->DBNavigator2Prior, ui->DBNavigator2Next, ui->DBNavigator2Last);
}

// Links a grid and its data set both ways: follow carries the data set's current record to the
// view, and the selection handler carries the person's choice back. Call it once per view, since a
// second call would add a second set of connections.
void TForm2::SetUpGrid(QTableView *view, TClientDataSet *dataSet,
                       const QList<nimbrak::grid::GridPresentation::Column> &columns,
                       const QList<int> &visualOrder, QAbstractButton *first, QAbstractButton *prior,
                       QAbstractButton *next, QAbstractButton *last)
{
    auto *shown = new nimbrak::grid::GridPresentation(view);
    shown->setSourceModel(dataSet);
    shown->setColumns(columns);
    // setModel gives the view a new selection model, so the connection to selectionModel() further
    // down has to come after it.
    view->setModel(shown);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(true);
    view->verticalHeader()->setVisible(true); // the row indicator
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->horizontalHeader()->setStretchLastSection(false);
    QFont titleFont = view->horizontalHeader()->font();
    titleFont.setBold(true);
    view->horizontalHeader()->setFont(titleFont);

    // A model reset rebuilds the header sections: put widths and order back.
    const auto applyColumns = [view, shown, visualOrder] {
        QHeaderView *header = view->horizontalHeader();
        // Positions are filled from left to right, so a placed column is not disturbed by later
        // moves. With the order {0, 2, 1}, field 0 stays, field 2 moves from position 2 to 1, and
        // field 1 has by then slid to 2 and needs no move.
        for (int visual = 0; visual < visualOrder.size() && visual < shown->columnCount(); ++visual) {
            const int logical = visualOrder.at(visual);
            const int from = header->visualIndex(logical);
            if (from != visual)
                header->moveSection(from, visual);
        }
        // The header's own minimum follows its style and font (twice the id column's
        // width under Windows' style): the designed widths hold whatever they are.
        for (int logical = 0; logical < shown->columnCount(); ++logical)
            header->setMinimumSectionSize(
                std::min(header->minimumSectionSize(), shown->column(logical).width));
        // Widths are set only after the minimum has been lowered, or the header would widen the
        // narrow columns. With a minimum of 60 and widths of 40 and 200, the minimum drops to 40
        // and both columns get their designed width.
        for (int logical = 0; logical < shown->columnCount(); ++logical)
            view->setColumnWidth(logical, shown->column(logical).width);
    };
    // RecNo serves directly as the view's row, counted from 0, so the presentation model must keep
    // the data set's row order. A number outside the rows, as with an empty table, clears the
    // selection.
    const auto follow = [view, dataSet, shown] {
        const int row = dataSet->RecNo();
        if (row < 0 || row >= shown->rowCount()) {
            view->clearSelection();
            return;
        }
        view->selectRow(row);
        view->scrollTo(shown->index(row, 0));
    };
    // setModel connected the view to modelReset earlier, and Qt calls slots in the order of
    // connection, so the header is already rebuilt when applyColumns runs.
    connect(shown, &QAbstractItemModel::modelReset, view, applyColumns);
    connect(shown, &QAbstractItemModel::modelReset, view, follow);
    connect(dataSet, &TClientDataSet::currentChanged, view, follow);
    // The comparison with RecNo stops an echo: when follow selects the row the data set already
    // stands on, nothing is sent back. A click on row 5 while RecNo is 2 does pass 5 on. An
    // invalid index means no current row and leaves the data set where it is.
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, dataSet,
            [dataSet](const QModelIndex &current) {
                if (current.isValid() && current.row() != dataSet->RecNo())
                    dataSet->setRecNo(current.row());
            });
    // The model was set before these connections existed, so the first layout and selection are
    // made by hand.
    applyColumns();
    follow();

    // The buttons move only the data set; the grid's highlight comes after it through
    // currentChanged and follow.
    connect(first, &QAbstractButton::clicked, dataSet, &TClientDataSet::First);
    connect(prior, &QAbstractButton::clicked, dataSet, &TClientDataSet::Prior);
    connect(next, &QAbstractButton::clicked, dataSet, &TClientDataSet::Next);
    connect(last, &QAbstractButton::clicked, dataSet, &TClientDataSet::Last);
}

// Creates the menus and keeps their actions in members, since the handlers are connected
// elsewhere: the constructor wires the one for the local grid.
void TForm2::SetUpMenus()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Kasowaniepodwietlonegowiersza1 = PopupMenu1->addAction(QStringLiteral("Kasowanie podświetlonego wiersza"));
    Kasowaniepodwietlonegowiersza1->setObjectName(QStringLiteral("Kasowaniepodwietlonegowiersza1"));

    PopupMenuAzure = new QMenu(this);
    PopupMenuAzure->setObjectName(QStringLiteral("PopupMenuAzure"));
    Kasowaniepodwietlonegowiersza2 = PopupMenuAzure->addAction(QStringLiteral("Kasowanie podświetlonego wiersza"));
    Kasowaniepodwietlonegowiersza2->setObjectName(QStringLiteral("Kasowaniepodwietlonegowiersza2"));
    Korektapodwietloenowiersza1 = PopupMenuAzure->addAction(QStringLiteral("Korekta podświetloeno wiersza"));
    Korektapodwietloenowiersza1->setObjectName(QStringLiteral("Korektapodwietloenowiersza1"));
    Pobraniepodwietlonegowiersza3 =
        PopupMenuAzure->addAction(QStringLiteral("Pobranie pliku z Azure dla podświetlonego wiersza"));
    Pobraniepodwietlonegowiersza3->setObjectName(QStringLiteral("Pobraniepodwietlonegowiersza3"));

    const auto attach = [](QTableView *view, QMenu *menu) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        // For a scroll area the position comes in viewport coordinates. Mapping it through the
        // view itself would shift the menu by the size of the headers.
        connect(view, &QWidget::customContextMenuRequested, menu,
                [view, menu](const QPoint &pos) { menu->popup(view->viewport()->mapToGlobal(pos)); });
    };
    attach(ui->DBGrid1, PopupMenu1);
    attach(ui->DBGrid2, PopupMenuAzure);
}

void TForm2::SetUpPictureButtons()
{
    const QIcon icon(helpPicture());
    for (QPushButton *button : {ui->BitBtn4, ui->BitBtn5, ui->BitBtn6}) {
        button->setIcon(icon);
        button->setIconSize(QSize(33, 33));
        // 41 pixels leave a margin of 4 on each side of the 33-pixel picture.
        button->setFixedSize(41, 41);
    }
}
