#pragma once

// Entities of the table service and their JSON (application/json;odata=nometadata).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace nimbrak::cloud {

// One entity as an ordered list of string properties. Values of other JSON
// types written by other tools arrive as their text.
struct TableEntity {
    QList<QPair<QString, QString>> properties;

    void set(const QString &name, const QString &value); // replaces an existing value
    bool contains(const QString &name) const;
    QString value(const QString &name) const; // empty when absent
};

QByteArray entityToJson(const TableEntity &entity);
// They throw nimbrak::Error with a clear message when the text is not the
// expected JSON; the table list also when it holds a name the service's rule forbids.
TableEntity parseEntityJson(const QByteArray &json);
QList<TableEntity> parseEntityListJson(const QByteArray &json);
QStringList parseTableListJson(const QByteArray &json);

} // namespace nimbrak::cloud
