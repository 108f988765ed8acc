#pragma once

#include "AppContext.h"
#include "ClientDataSet.h"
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
class QMenu;
class QTableView;
class TDataModule1;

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

    static QString VersionText() { return QStringLiteral("1.05"); }

    // Name of the current cloud table.
    QString TablicaMain;

    // Set by the login when the program must end without the window being used.
    bool TerminateRequested() const { return m_terminate; }
    QChar AdminMode() const { return m_adminMode; }
    QString MailOnExport() const { return m_mailOnExport; }

    QString ProgramDir() const { return m_ctx.programDir; }
    QString ProgramPath(const QString &name) const { return m_ctx.programDir + name; }
    IToDoData *GetToDoData();

    void AddLog(const QString &text);
    void PlayCue();

    QString ReadTableName(const QString &path, const QString &key);
    void WriteTableName(const QString &path, const QString &name, const QString &key);

    nimbrak::catalogue::TClientDataSet *ClientDataSet1 = nullptr;
    nimbrak::catalogue::TClientDataSet *ClientDataSet2 = nullptr;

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

private:
    // shell
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void CreateWorkFolders();
    void AutoBackup();
    void SetUpGrids();
    // visualOrder lists the fields in the order the grid shows them
    void SetUpGrid(QTableView *view, nimbrak::catalogue::TClientDataSet *dataSet, const QList<int> &visualOrder, QAbstractButton *first, QAbstractButton *prior,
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

    // local catalogue (azure1_local.cpp)
    void ConfigureLocalDatabase();
    void CreateLocalTable();
    void LoadLocalTable();
    void CopyToPlikiOut();
    void InsertLocalEntry(const QString &temat, const QString &sciezkaLokal, const QString &opis);
    void DeleteLocalEntry(const QString &table, qint64 id);
    void ResetIdCounter(const QString &table);

    // export notification mail (azure1_mail.cpp); the export calls it as its last step
    friend class TestSendExportMail;
    void SendExportMail();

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
    bool m_terminate = false;
    QString OutCopyPath; // the copy made by the last add
};
