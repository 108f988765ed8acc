#pragma once

#include "ServiceOutcome.h"
#include "StorageAccount.h"
#include "uToDoTypes.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace nimbrak::cloud {
class TableService;
struct TableEntity;
} // namespace nimbrak::cloud

// The data module: the program's one connection to the table service and the
// id counter of the cloud table rows.
class TDataModule1 : public QObject, public IToDoData {
    Q_OBJECT
public:
    explicit TDataModule1(const nimbrak::cloud::StorageAccount &account, QObject *parent = nullptr);
    ~TDataModule1() override;

    int ToDoCreate(const TToDo &AValue) override;
    bool ToDoRead(int Id, TToDo &AValue) override;
    bool ToDoUpdate(const TToDo &AValue) override;
    bool ToDoDelete(int Id) override;
    void ToDoList(QList<TToDo> *AList) override;

    int NextId();
    static QString IdToKey(const QString &text);
    static QString IdToKey(int id) { return IdToKey(QString::number(id)); }

    QString TableName() const { return FTablename; }
    void SetTableName(const QString &name) { FTablename = name; }
    // Why the last ToDoCreate, ToDoUpdate or ToDoDelete failed (status, reason and the
    // service's message, or the error); empty after one that succeeded.
    QString LastFailure() const { return FLastFailure; }

    // Throws nimbrak::Error when the installation names no storage account.
    void RequireAccount() const;

private:
    // What one write came to: done, or the reason there was none.
    struct WriteResult {
        bool done = false;
        nimbrak::cloud::ServiceOutcome answer; // status 0 when no answer came
        QString failure;                       // empty when done
    };
    // Sends one write, confirmed by the status AConfirmed. A write whose answer never
    // came may have been carried out all the same: it counts as done when the table
    // holds AExpected under AKey (AExpected null: when the row is gone).
    WriteResult Write(const std::function<nimbrak::cloud::ServiceOutcome()> &ASend, int AConfirmed,
                      const QString &AKey, const nimbrak::cloud::TableEntity *AExpected);
    void DataModuleCreate();
    void DataModuleDestroy();
    void LearnHighestId();

    nimbrak::cloud::StorageAccount FAccount;
    std::unique_ptr<nimbrak::cloud::TableService> TableService;
    qint32 MaxId = 0;
    QString FTablename;
    QString FLastFailure;
};
