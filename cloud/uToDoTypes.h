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
class IToDoData {
public:
    virtual ~IToDoData() = default;
    virtual int ToDoCreate(const TToDo &AValue) = 0;       // new id, or -1
    virtual bool ToDoRead(int Id, TToDo &AValue) = 0;       // throws when out of reach
    virtual bool ToDoUpdate(const TToDo &AValue) = 0;
    virtual bool ToDoDelete(int Id) = 0;
    virtual void ToDoList(QList<TToDo> *AList) = 0;        // throws when out of reach
};
