#pragma once

#include <QList>
#include <QString>

// One cloud entry as it travels between the grids and the cloud table.
struct TToDo {
    qint32 Id = 0;
    QString Temat;
    QString Opis;
    QString NazwaAzure;
    QString SciezkaLokal;
};

// The cloud-table record operations the main window uses.
// What throws and what does not: the writes (create, update, delete) never throw for
// a refusal or a service out of reach; they give -1 or false, and the data module's
// LastFailure() says why. They throw only for a table name against the service's rule,
// a wrong setting rather than a failure. Read and List throw nimbrak::Error when the
// service is out of reach, the account is missing, or (List) a page is refused; Read
// gives false for a row the service does not return.
class IToDoData {
public:
    virtual ~IToDoData() = default;
    virtual int ToDoCreate(const TToDo &AValue) = 0;       // new id, or -1
    virtual bool ToDoRead(int Id, TToDo &AValue) = 0;       // throws when out of reach
    virtual bool ToDoUpdate(const TToDo &AValue) = 0;
    virtual bool ToDoDelete(int Id) = 0;
    virtual void ToDoList(QList<TToDo> *AList) = 0; // throws when out of reach or refused
};
