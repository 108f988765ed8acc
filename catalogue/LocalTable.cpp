#include "LocalTable.h"

namespace nimbrak::catalogue {

QList<TClientDataSet::Field> LocalFields()
{
    return {
        {QStringLiteral("id"), true, 0},
        {QStringLiteral("Temat"), false, 50},
        {QStringLiteral("SciezkaLok"), false, 150},
        {QStringLiteral("NazwaAzure"), false, 50},
        {QStringLiteral("Opis"), false, 300},
    };
}

QList<TClientDataSet::Column> LocalColumns()
{
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment centre = Qt::AlignCenter;
    return {
        {QStringLiteral("Id"), 30, centre, moneyGreen(), centre},
        {QStringLiteral("Temat"), 200, left, QColor(), left},
        {QStringLiteral("Sciezka Lokalna"), 300, left, QColor(), left},
        {QStringLiteral("Nazwa w Azure"), 200, left, moneyGreen(), left},
        {QStringLiteral("Opis"), 300, left, QColor(), left},
    };
}

QList<int> LocalGridOrder()
{
    return {0, 1, 4, 2, 3};
}

void LoadLocalTable(LocalDatabase &db, TClientDataSet &dataSet)
{
    // Read first: a failing read leaves the grid showing what it had.
    TClientDataSet::PackedRecords records = db.loadPacked();
    dataSet.CreateDataSet(LocalFields());
    dataSet.setPackedRecords(std::move(records));
}

} // namespace nimbrak::catalogue
