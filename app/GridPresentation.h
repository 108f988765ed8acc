#pragma once

#include <QColor>
#include <QIdentityProxyModel>
#include <QList>
#include <QString>

namespace nimbrak::grid {

// How a grid shows a dataset: column titles (bold), widths, alignment and
// background colours over the dataset's own values and cursor mark.
class GridPresentation : public QIdentityProxyModel {
    Q_OBJECT
public:
    struct Column {
        QString title;
        int width = 0;
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
        QColor background; // invalid = the grid's own
        Qt::Alignment titleAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    };

    explicit GridPresentation(QObject *parent = nullptr);

    void setColumns(const QList<Column> &columns); // one per field, same order
    Column column(int section) const;              // a field without a column keeps its name as title

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<Column> m_columns;
};

// The grids' money-green background (RGB C0 DC C0).
inline QColor moneyGreen()
{
    return QColor(0xC0, 0xDC, 0xC0);
}

// The local grid's columns for the fields of the local dataset: Id, Temat,
// Sciezka Lokalna, Nazwa w Azure, Opis.
QList<GridPresentation::Column> LocalColumns();

// The order in which the local grid shows the fields (Id, Temat, Opis,
// Sciezka Lokalna, Nazwa w Azure), as field indexes; the view moves its sections to it.
QList<int> LocalGridOrder();

// The cloud grid's columns, shown in the fields' order: Id, Temat, Opis,
// Lokalna scieżka do pliku, Nazwa pliku Blob w Azure.
QList<GridPresentation::Column> CloudColumns();

} // namespace nimbrak::grid
