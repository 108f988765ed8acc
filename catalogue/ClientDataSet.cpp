/*
 * Holds a table in memory for Qt views, with one current record and at most one edit in progress.
 * A bulk load resets the model and replaces everything: rows arrive either as QVariant lists or as
 * one packed UTF-8 block that is decoded value by value on reading. A flag per row says which of
 * the two stores answers for it, and posting an edit moves that row out of the packed block for
 * good. Cursor moves share one routine that drops an unposted edit before it signals the change,
 * so the edit buffer belongs to the current record.
 */
#include "ClientDataSet.h"

#include "Error.h"

#include <cstring>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace nimbrak::catalogue {

namespace {

const QString kIndicator = QStringLiteral("\u25B6");

// A load fills tens of megabytes at once: in 2 MiB pages the kernel takes a
// fault per 2 MiB instead of per 4 KiB.
void adviseLargePages(void *data, qsizetype size)
{
#ifdef Q_OS_LINUX
    constexpr quintptr kLarge = 2 * 1024 * 1024;
    // Only whole 2 MiB pages inside the block are advised: the start rounds up and the end rounds
    // down. A 4 MiB block at address 3 MiB gives begin 4 MiB and end 6 MiB, so one large page; a
    // block holding no whole page is skipped.
    const quintptr begin = (quintptr(data) + kLarge - 1) & ~(kLarge - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(kLarge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

} // namespace

void TClientDataSet::PackedRecords::reserve(qsizetype rows, qsizetype textBytes)
{
    m_cells.reserve(size_t(rows * m_fieldCount));
    adviseLargePages(m_cells.data(), qsizetype(m_cells.capacity() * sizeof(Cell)));
    m_text.resize(textBytes); // uninitialised: pages are touched only as texts land
    adviseLargePages(m_text.data(), m_text.size());
}

void TClientDataSet::PackedRecords::addText(QByteArrayView utf8)
{
    const qsizetype n = utf8.size();
    // Growth at least doubles the block, so repeated appends stay cheap: with 100 bytes, 90 used
    // and 30 to add, it becomes 200. Cells keep offsets rather than pointers, so they survive the
    // reallocation.
    if (m_used + n > m_text.size())
        m_text.resize(qMax(2 * m_text.size(), m_used + n)); // new bytes stay uninitialised
    if (n > 0)
        std::memcpy(m_text.data() + m_used, utf8.data(), size_t(n));
    // An empty text gets length 0, which keeps it distinct from an integer's -1.
    m_cells.push_back({qint64(m_used), qint64(n)});
    m_used += n;
}

// Call it after the last append. With 1000 cells in use, a spare capacity of 125 is kept and 126
// triggers the copy.
void TClientDataSet::PackedRecords::squeeze()
{
    // shrink_to_fit copies: worth it only for a real surplus (many deleted ids).
    if (m_cells.capacity() - m_cells.size() > m_cells.size() / 8)
        m_cells.shrink_to_fit();
    m_text.resize(m_used);
    m_text.squeeze(); // a realloc: shrinks the block in place
}

QVariant TClientDataSet::PackedRecords::value(qsizetype row, int field) const
{
    // Cells lie row after row: with 3 fields, row 2 field 1 is cell 7.
    const Cell &c = m_cells.at(size_t(row * m_fieldCount + field));
    if (c.length < 0)
        return QVariant(c.value);
    return QVariant(QString::fromUtf8(QByteArrayView(m_text.constData() + c.value, c.length)));
}

TClientDataSet::TClientDataSet(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void TClientDataSet::CreateDataSet(const QList<Field> &fields)
{
    // Remembered before the reset clears it, so that currentChanged is emitted only if there was a
    // current record to lose.
    const int old = m_current;
    Cancel();
    beginResetModel();
    m_fields = fields;
    m_records.clear();
    m_packed = PackedRecords();
    m_packedFlags.clear();
    m_current = -1;
    endResetModel();
    if (old != -1)
        emit currentChanged(-1);
}

void TClientDataSet::Close()
{
    CreateDataSet(m_fields);
}

void TClientDataSet::setRecords(QVector<QVector<QVariant>> &&records)
{
    // Sizes are checked before anything changes, so a throw leaves the old records and a pending
    // edit intact. Shorter records are accepted; their missing fields read as null.
    for (const auto &r : records) {
        if (r.size() > m_fields.size())
            throw Error(QStringLiteral("Rekord ma więcej wartości (%1) niż zbiór pól (%2)")
                            .arg(r.size())
                            .arg(m_fields.size()));
    }
    Cancel();
    beginResetModel();
    m_records = std::move(records);
    m_packed = PackedRecords();
    m_packedFlags.clear();
    m_current = int(m_records.size()) - 1;
    endResetModel();
    // Views lose their selection on a reset: always tell them where the cursor is.
    emit currentChanged(m_current);
}

void TClientDataSet::setPackedRecords(PackedRecords &&records)
{
    if (records.fieldCount() > m_fields.size())
        throw Error(QStringLiteral("Rekord ma więcej wartości (%1) niż zbiór pól (%2)")
                        .arg(records.fieldCount())
                        .arg(m_fields.size()));
    Cancel();
    beginResetModel();
    // Counted before the move, which empties the source's cells.
    const qsizetype rows = records.rowCount();
    m_packed = std::move(records);
    m_records.clear();
    // Empty placeholders, because RecordCount() and row positions come from m_records even when
    // the values are packed.
    m_records.resize(rows);
    m_packedFlags.clear();
    m_packedFlags.resize(rows, true);
    m_current = int(rows) - 1;
    endResetModel();
    emit currentChanged(m_current);
}

QVariant TClientDataSet::value(int row, int field) const
{
    if (row < 0 || row >= RecordCount() || field < 0)
        return QVariant();
    if (isPacked(row))
        return field < m_packed.fieldCount() ? m_packed.value(row, field) : QVariant();
    return m_records.at(row).value(field);
}

QVector<QVariant> TClientDataSet::record(int row) const
{
    if (row < 0 || row >= RecordCount())
        return {};
    if (!isPacked(row))
        return m_records.at(row);
    QVector<QVariant> r;
    r.reserve(m_packed.fieldCount());
    for (int f = 0; f < m_packed.fieldCount(); ++f)
        r.append(m_packed.value(row, f));
    return r;
}

QVector<QVector<QVariant>> TClientDataSet::records() const
{
    QVector<QVector<QVariant>> all;
    all.reserve(RecordCount());
    for (int row = 0; row < RecordCount(); ++row)
        all.append(record(row));
    return all;
}

void TClientDataSet::AppendRecord(const QVector<QVariant> &values)
{
    if (values.size() > m_fields.size())
        throw Error(QStringLiteral("Rekord ma więcej wartości (%1) niż zbiór pól (%2)")
                        .arg(values.size())
                        .arg(m_fields.size()));
    const int row = RecordCount();
    beginInsertRows(QModelIndex(), row, row);
    m_records.append(values);
    // The flags stay empty unless packed rows were loaded, and isPacked() reads a missing flag as
    // false. Once they exist, they must grow with m_records.
    if (!m_packedFlags.isEmpty())
        m_packedFlags.append(false);
    endInsertRows();
    // Moves only after endInsertRows(), when views already know the new row.
    moveTo(row);
}

void TClientDataSet::moveTo(int row)
{
    // Moving to the row that is already current keeps an edit in progress.
    if (row == m_current)
        return;
    Cancel();
    const int old = m_current;
    // Set before the signals, since headerData() compares against it: the old row must repaint
    // without the mark and the new one with it.
    m_current = row;
    if (old >= 0)
        emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0)
        emit headerDataChanged(Qt::Vertical, row, row);
    emit currentChanged(row);
}

void TClientDataSet::setRecNo(int row)
{
    if (row < 0 || row >= RecordCount())
        return;
    moveTo(row);
}

void TClientDataSet::First()
{
    if (!IsEmpty())
        moveTo(0);
}

void TClientDataSet::Prior()
{
    if (m_current > 0)
        moveTo(m_current - 1);
}

void TClientDataSet::Next()
{
    if (m_current >= 0 && m_current < RecordCount() - 1)
        moveTo(m_current + 1);
}

void TClientDataSet::Last()
{
    if (!IsEmpty())
        moveTo(RecordCount() - 1);
}

int TClientDataSet::fieldIndex(const QString &name) const
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int TClientDataSet::checkedField(const QString &name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Nie znaleziono pola '%1'").arg(name));
    return i;
}

QVariant TClientDataSet::FieldByName(const QString &name) const
{
    // The name is checked first, so an unknown field throws even when the dataset is empty.
    const int field = checkedField(name);
    if (m_current < 0)
        return QVariant();
    // During an edit this returns the unposted value, while value() and data() keep giving the
    // stored one until Post().
    if (m_editing)
        return m_editBuffer.value(field);
    return value(m_current, field);
}

QVariant TClientDataSet::value(int row, const QString &name) const
{
    const int field = checkedField(name);
    return value(row, field);
}

namespace {

bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool sameValue(const QVariant &stored, const QVariant &key)
{
    // A null matches only another null, never an empty text or zero.
    if (stored.isNull() || key.isNull())
        return stored.isNull() && key.isNull();
    // Integer types of different width compare by value. A number against a text falls through to
    // the text comparison, so 5 matches "5" but not "05".
    if (isNumber(stored) && isNumber(key))
        return stored.toLongLong() == key.toLongLong();
    return stored.toString() == key.toString();
}

} // namespace

bool TClientDataSet::Locate(const QString &field, const QVariant &key)
{
    const int f = checkedField(field);
    for (int row = 0; row < RecordCount(); ++row) {
        if (sameValue(value(row, f), key)) {
            moveTo(row);
            return true;
        }
    }
    return false;
}

void TClientDataSet::Edit()
{
    if (m_current < 0)
        throw Error(QStringLiteral("Nie można edytować pustego zbioru danych"));
    m_editBuffer = record(m_current);
    // A record may be shorter than the field list; padding it with nulls lets SetFieldValue()
    // assign by index to any field.
    m_editBuffer.resize(m_fields.size());
    m_editing = true;
}

void TClientDataSet::SetFieldValue(const QString &name, const QVariant &value)
{
    const int f = checkedField(name);
    if (!m_editing)
        throw Error(QStringLiteral("Zbiór danych nie jest w trybie edycji"));
    m_editBuffer[f] = value;
}

void TClientDataSet::Post()
{
    if (!m_editing)
        throw Error(QStringLiteral("Zbiór danych nie jest w trybie edycji"));
    // m_current is valid here: Edit() refuses an empty dataset, and moves and reloads end the
    // edit.
    m_records[m_current] = std::move(m_editBuffer);
    // From now on the row is read from m_records; its old texts remain in the packed block,
    // unused.
    if (isPacked(m_current))
        m_packedFlags[m_current] = false;
    m_editBuffer.clear();
    m_editing = false;
    // Emitted after the edit has ended, so a slot that reads the record gets the stored values.
    emit dataChanged(index(m_current, 0), index(m_current, columnCount() - 1));
}

void TClientDataSet::Cancel()
{
    m_editing = false;
    m_editBuffer.clear();
}

int TClientDataSet::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : RecordCount();
}

int TClientDataSet::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

QVariant TClientDataSet::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: {
        // The whole text: what the grid shows is also what is exported and sent.
        const QVariant v = value(index.row(), index.column());
        return v.isNull() ? QVariant(QStringLiteral("")) : v;
    }
    case Qt::EditRole:
        // Unlike the display role, this leaves a null as null.
        return value(index.row(), index.column());
    default:
        return QVariant();
    }
}

QVariant TClientDataSet::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        if (role == Qt::DisplayRole && section >= 0 && section < RecordCount())
            return section == m_current ? kIndicator : QStringLiteral("");
        return QVariant();
    }
    if (role == Qt::DisplayRole && section >= 0 && section < columnCount())
        return m_fields.at(section).name;
    return QVariant();
}

} // namespace nimbrak::catalogue
