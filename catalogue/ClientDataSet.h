#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>

#include <vector>

namespace nimbrak::catalogue {

// The in-memory dataset behind a grid: fixed fields, records in the order they
// were appended, one current record. Texts are held whole (no cut to the field
// size): what is written back, exported or uploaded must not lose characters.
class TClientDataSet : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Field {
        QString name;
        bool isInteger = false;
        int size = 0;            // declared size of a text field; informative only
    };

    // Rows as read from a database: every text of every row in one UTF-8 block,
    // decoded only when a value is asked for. A field-per-QVariant copy of a large
    // table costs several times the table's size and a decode of every text.
    class PackedRecords {
    public:
        explicit PackedRecords(int fieldCount = 0) : m_fieldCount(fieldCount) {}
        void reserve(qsizetype rows, qsizetype textBytes);
        void addInteger(qint64 value) { m_cells.push_back({value, -1}); }
        void addText(QByteArrayView utf8);
        void squeeze();          // gives back what growing left unused
        qsizetype rowCount() const { return m_fieldCount ? qsizetype(m_cells.size()) / m_fieldCount : 0; }
        int fieldCount() const { return m_fieldCount; }
        QVariant value(qsizetype row, int field) const;

    private:
        struct Cell {
            qint64 value;        // the integer, or the text's offset in m_text
            qint64 length;       // -1 for an integer
        };
        int m_fieldCount = 0;
        // Appends are a bounds check and a copy: Qt's append goes through a general
        // insert, a fifth of a whole load. The text block is sized ahead and never
        // written past m_used, so its unused tail is never touched.
        std::vector<Cell> m_cells; // row by row, field by field
        QByteArray m_text;
        qsizetype m_used = 0;
    };

    explicit TClientDataSet(QObject *parent = nullptr);

    // Discards every record and sets the fields anew; the dataset is then empty.
    void CreateDataSet(const QList<Field> &fields);
    void Close(); // discards records (fields stay)

    // Bulk load: replaces every record at once (one model reset) and makes the last current.
    void setRecords(QVector<QVector<QVariant>> &&records);
    // The same from packed rows (each row must hold every field).
    void setPackedRecords(PackedRecords &&records);
    void AppendRecord(const QVector<QVariant> &values);

    int RecordCount() const { return int(m_records.size()); }
    bool IsEmpty() const { return m_records.isEmpty(); }
    int RecNo() const { return m_current; }     // -1 when empty
    void setRecNo(int row);
    void First();
    void Prior();
    void Next();
    void Last();
    int fieldIndex(const QString &name) const; // -1 when absent
    // Of the current record; null when empty. An unknown name throws nimbrak::Error.
    QVariant FieldByName(const QString &name) const;
    QVariant value(int row, const QString &name) const; // null for a row out of range
    const QList<Field> &fields() const { return m_fields; }
    QVariant value(int row, int field) const;          // null out of range
    QVector<QVariant> record(int row) const;            // empty for a row out of range
    QVector<QVector<QVariant>> records() const;         // a copy of every record

    // Moves to the first record whose field equals `key` exactly (numbers as numbers,
    // anything else by its text, letter case kept); false and no move when none does.
    bool Locate(const QString &field, const QVariant &key);

    // Edits the current record: Edit takes a working copy, SetFieldValue changes it,
    // Post writes it back (one change signal), Cancel drops it; a move or a reload
    // drops it too. Edit on an empty
    // dataset and SetFieldValue/Post outside an edit throw nimbrak::Error.
    void Edit();
    void SetFieldValue(const QString &name, const QVariant &value);
    void Post();
    void Cancel();
    bool IsEditing() const { return m_editing; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The horizontal header names the fields; the vertical one is the grid's
    // indicator column: a mark at the current record.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void currentChanged(int row);

private:
    void moveTo(int row);
    int checkedField(const QString &name) const;
    bool isPacked(int row) const { return row < m_packedFlags.size() && m_packedFlags.at(row); }

    QList<Field> m_fields;
    // One entry per record; a packed record's entry stays empty and its values
    // come from m_packed until an edit stores them here.
    QVector<QVector<QVariant>> m_records;
    PackedRecords m_packed;
    QVector<bool> m_packedFlags;
    int m_current = -1;
    bool m_editing = false;
    QVector<QVariant> m_editBuffer;
};

} // namespace nimbrak::catalogue
