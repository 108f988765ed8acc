#pragma once

#include "ClientDataSet.h"
#include "LocalDatabase.h"

#include <QColor>
#include <QList>

namespace nimbrak::catalogue {

// The grids' money-green background (RGB C0 DC C0).
inline QColor moneyGreen() { return QColor(0xC0, 0xDC, 0xC0); }

// Fields of the local grid dataset, in this order: id (integer), Temat (50),
// SciezkaLok (150), NazwaAzure (50), Opis (300).
QList<TClientDataSet::Field> LocalFields();

// How the local grid shows them: Id, Temat, Sciezka Lokalna, Nazwa w Azure, Opis.
QList<TClientDataSet::Column> LocalColumns();

// The order in which the local grid shows the fields (Id, Temat, Opis,
// Sciezka Lokalna, Nazwa w Azure), as field indexes; the view moves its sections to it.
QList<int> LocalGridOrder();

// Re-creates the dataset with LocalFields(), fills it from "SELECT * FROM azure"
// in one step and leaves it on the last record. Errors pass to the caller; the
// dataset is left as it was when the table cannot be read.
void LoadLocalTable(LocalDatabase &db, TClientDataSet &dataSet);

} // namespace nimbrak::catalogue
