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

void LoadLocalTable(LocalDatabase &db, TClientDataSet &dataSet)
{
    // Read first: a failing read leaves the grid showing what it had.
    TClientDataSet::PackedRecords records = db.loadPacked();
    dataSet.CreateDataSet(LocalFields());
    dataSet.setPackedRecords(std::move(records));
}

} // namespace nimbrak::catalogue
