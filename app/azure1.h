#pragma once

#include "AppContext.h"
#include "ClientDataSet.h"
#include "GridPresentation.h"
#include "LocalDatabase.h"
#include "uToDoTypes.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

class QAbstractButton;
class QAction;
class QListWidget;
class QMenu;
class QPushButton;
class QTableView;
class TAzureClient;
class TDataModule1;

// The blob name of the export in progress, kept after it for the life of the process.
extern QString ExportBlobName;

namespace Ui {
class TForm2;
}

// The main window: four tabs, four activity logs, and every workflow of the
// program. Its definition is split by workflow over azure1*.cpp.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    TForm2(TDataModule1 *dm, AppContext ctx, QWidget *parent = nullptr);
    ~TForm2() override;

    static QString VersionText() { return QStringLiteral(NIMBRAK_VERSION); }
    // The line that separates entries of the log.
    static inline const QString kRule = QString(83, QLatin1Char('-'));

    // Name of the current cloud table.
    QString TablicaMain;

    // True until a login succeeds: the program must end without the window being used.
    bool TerminateRequested() const { return m_terminate; }
    QChar AdminMode() const { return m_adminMode; }
    QString MailOnExport() const { return m_mailOnExport; }

    QString ProgramDir() const { return m_ctx.programDir; }
    QString ProgramPath(const QString &name) const { return m_ctx.programDir + name; }
    IToDoData *GetToDoData();

    void AddLog(const QString &text);
    void PlayCue();
    // Says that no program opened the file, with its path.
    void ReportNoOpener(const QString &path);

    QString ReadTableName(const QString &path, const QString &key);
    void WriteTableName(const QString &path, const QString &name, const QString &key);

    nimbrak::catalogue::TClientDataSet *ClientDataSet1 = nullptr;
    nimbrak::catalogue::TClientDataSet *ClientDataSet2 = nullptr;

    // The notification mail about the current local row (azure1_mail.cpp): the
    // export's last step, which runs on its own too.
    void SendExportMail();

signals:
    // The window has closed for good (its backup made): the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    // shell (azure1.cpp, azure1_config.cpp)
    void CheckBoxMailClick();
    // local catalogue (azure1_local.cpp)
    void BtnSciezkaPlikClick();
    void BitBtn4Click();
    void Button1Click();
    void Kasowaniepodwietlonegowiersza1Click();
    // backups, desktop shortcut, information box (azure1_utilities.cpp)
    void Button3Click();
    void BitBtn1Click();
    void Button10Click();
    // table management (azure1_tables.cpp)
    void btnPokazTabliceAzureClick();
    void Button20Click();
    void Button21Click();
    void ListBox3DblClick();
    void BitBtn5Click();
    void BitBtn6Click();
    // spreadsheet export (azure1_spreadsheet.cpp)
    void Button4Click();
    void Button6Click();

private:
    // cloud table view and export (azure1_cloud.cpp)
    void WireCloud();
    void Button2Click();
    void Button16Click();
    void Kasowaniepodwietlonegowiersza2Click();
    void Korektapodwietloenowiersza1Click();
    void Pobraniepodwietlonegowiersza3Click();
    void LoadCloudTable();
    void SaveCloudRow();
    void SaveCloudRowPath(const QString &path);
    void WriteBackCloudRow(const QString &sciezkaLokal);
    void DeleteRowBlob();
    // false: the person cancelled the fetch; nothing was written or recorded.
    bool DownloadRowFile(const QString &blobName);
    QString FindLocalFile(const QString &folder, const QString &fileName);
    void SetLocalBlobName(qint64 AId, const QString &ABlobName);
    void UploadExportFile(const QString &APath);
    void DiscardCancelledUpload(TAzureClient &client, const QString &container, const QString &blobName,
                                bool mayExist);
    int HighlightedCloudId() const;
    QString RequireBlobContainer() const;
    int FCurrentId = -1; // the cloud row last deleted or written back; -1 during an export


    // shell
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void CreateWorkFolders();
    void AutoBackup();
    void SetUpGrids();
    // visualOrder lists the fields in the order the grid shows them
    void SetUpGrid(QTableView *view, nimbrak::catalogue::TClientDataSet *dataSet,
                   const QList<nimbrak::grid::GridPresentation::Column> &columns,
                   const QList<int> &visualOrder, QAbstractButton *first, QAbstractButton *prior,
                   QAbstractButton *next, QAbstractButton *last);
    void SetUpMenus();
    void SetUpPictureButtons();
    void CreateCloudDataSet();
    // Runs a handler; what it does not catch is shown in the error box.
    void Guard(const std::function<void()> &handler);
    void ShowUncaught(const std::exception_ptr &error);
    template <typename Sender, typename Signal>
    void ConnectGuarded(Sender *sender, Signal signal, void (TForm2::*handler)())
    {
        connect(sender, signal, this, [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
    }

    // login and config.ini (azure1_config.cpp)
    void CheckLogin();
    void WriteMailFlag(const QString &value);
    void ReadMailFlag();
    void ShowMailFlag();
    bool MailAfterExport() const;

    // local catalogue (azure1_local.cpp)
    void ConfigureLocalDatabase();
    void CreateLocalTable();
    void LoadLocalTable();
    void CopyToPlikiOut();
    void InsertLocalEntry(const QString &temat, const QString &sciezkaLokal, const QString &opis);
    void DeleteLocalEntry(const QString &table, qint64 id);
    void ResetIdCounter(const QString &table);

    // backups, desktop shortcut, information box (azure1_utilities.cpp)
    void WireUtilities();
    // storage setup from the technical tab (azure1_setup.cpp)
    void WireSetup();
    void BtnUstawieniaChmuryClick();
    QPushButton *BtnUstawieniaChmury = nullptr;
    std::shared_ptr<nimbrak::setup::LocalEmulator> m_setupEmulator; // started by the setup; stops with the window
    // table management (azure1_tables.cpp)
    void WireTables();
    void FillTableList(QListWidget *list);
    void ShowCloudTables();
    bool CloudTableExists(const QString &name);
    bool CreateCloudTable(const QString &name);
    bool DeleteCloudTable(const QString &name);
    QString HighlightedTable() const;
    bool AdminOrRefuse(const QString &refusal);
    // spreadsheet export (azure1_spreadsheet.cpp)
    struct ExcelExportTexts {
        QString question;
        QString emptyLine;
        QString fileName; // under ProgramDir
        QString successLine;
    };
    void WireSpreadsheet();
    void ExportGridToExcel(nimbrak::catalogue::TClientDataSet *dataSet, const ExcelExportTexts &texts);
    void ExportDataSetToExcel(nimbrak::catalogue::TClientDataSet *DataSet, const QString &FileName);
    std::unique_ptr<Ui::TForm2> ui;
    TDataModule1 *m_dm;
    AppContext m_ctx;
    nimbrak::catalogue::LocalDatabase m_db;
    QList<TToDo> FToDos;
    QMenu *PopupMenu1 = nullptr;
    QMenu *PopupMenuAzure = nullptr;
    QAction *Kasowaniepodwietlonegowiersza1 = nullptr;
    QAction *Kasowaniepodwietlonegowiersza2 = nullptr;
    QAction *Korektapodwietloenowiersza1 = nullptr;
    QAction *Pobraniepodwietlonegowiersza3 = nullptr;

    QChar m_adminMode = QLatin1Char('N');
    QString m_mailOnExport;
    bool m_terminate = true; // only a successful login clears it
    QString OutCopyPath; // the copy made by the last add
};
