#pragma once

#include "ClientDataSet.h"
#include "LocalDatabase.h"

#include <QList>

namespace nimbrak::catalogue {

// Fields of the local grid dataset, in this order: id (integer), Temat (50),
// SciezkaLok (150), NazwaAzure (50), Opis (300).
QList<TClientDataSet::Field> LocalFields();

// Re-creates the dataset with LocalFields(), fills it from "SELECT * FROM azure"
// in one step and leaves it on the last record. Errors pass to the caller; the
// dataset is left as it was when the table cannot be read.
void LoadLocalTable(LocalDatabase &db, TClientDataSet &dataSet);

} // namespace nimbrak::catalogue
