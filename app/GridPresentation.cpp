/*
 * Lays titles, alignment and background colours over a source model without touching its values. A
 * view asks this proxy, which answers the presentation roles from its column list and passes other
 * cell requests on to the source. The two column lists at the end describe the local and the cloud
 * grid.
 */
#include "GridPresentation.h"

#include <QFont>

namespace nimbrak::grid {

GridPresentation::GridPresentation(QObject *parent) : QIdentityProxyModel(parent) {}

void GridPresentation::setColumns(const QList<Column> &columns)
{
    // The list is replaced before the signals go out, because views may ask for the new values at
    // once. An empty model has no valid index range to report, hence the checks.
    m_columns = columns;
    if (columnCount() > 0)
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::TextAlignmentRole, Qt::BackgroundRole});
}

GridPresentation::Column GridPresentation::column(int section) const
{
    if (section >= 0 && section < m_columns.size())
        return m_columns.at(section);
    Column c;
    // The base class is named explicitly: this class's own headerData calls column, so an
    // unqualified call would recurse without end.
    if (section >= 0 && section < columnCount())
        c.title = QIdentityProxyModel::headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
    return c;
}

QVariant GridPresentation::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::TextAlignmentRole && role != Qt::BackgroundRole))
        return QIdentityProxyModel::data(index, role);
    const Column c = column(index.column());
    if (role == Qt::TextAlignmentRole)
        return int(c.alignment); // views of Qt 6.4 read the alignment as an int
    // An empty value lets the view paint its own background.
    return c.background.isValid() ? QVariant(c.background) : QVariant();
}

QVariant GridPresentation::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical || section < 0 || section >= columnCount())
        return QIdentityProxyModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole:
        return column(section).title;
    case Qt::FontRole: {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    case Qt::TextAlignmentRole:
        return int(column(section).titleAlignment);
    // Other roles of a horizontal header get no value, so the source's own settings for them do
    // not show through.
    default:
        return QVariant();
    }
}

QList<GridPresentation::Column> LocalColumns()
{
    // The entries follow the dataset's field order, not the order on screen; LocalGridOrder
    // rearranges them.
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
    // Each place holds the field shown there: the third place holds 4, so Opis appears right after
    // Temat.
    return {0, 1, 4, 2, 3};
}

QList<GridPresentation::Column> CloudColumns()
{
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    return {
        {QStringLiteral("Id"), 30, left, moneyGreen(), left},
        {QStringLiteral("Temat"), 200, left, QColor(), left},
        {QStringLiteral("Opis"), 300, left, QColor(), left},
        {QStringLiteral("Lokalna scieżka do pliku"), 300, left, QColor(), left},
        {QStringLiteral("Nazwa pliku Blob w Azure"), 200, left, moneyGreen(), left},
    };
}

} // namespace nimbrak::grid
