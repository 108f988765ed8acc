/*
 * Hands a saved workbook to a Python child process and keeps the child's report as one JSON
 * object, which the accessors then look up. The script reads the file twice: cell values straight
 * from the XML inside the zip, and types, formats, columns and sizes through openpyxl. All the
 * work happens in the constructor, which blocks until the child ends; afterwards the object is
 * only read. After a failed read the accessors do not fail themselves but answer with empty or
 * default values, so a test has to check ok() first.
 */
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest/QTest>

namespace nimbrak::test {

// A saved workbook as a second reader (Debian's openpyxl) sees it: the first
// worksheet's cells with their values (decoded as spreadsheet programs decode
// them), types and formats, and its columns.
class WorkbookReadBack {
public:
    // Fails the running test when the file cannot be read; check ok() after.
    explicit WorkbookReadBack(const QString &path)
    {
        // The script prints one JSON object as UTF-8 bytes, so the locale cannot alter Polish
        // letters. A cell is listed when it has a value or a style of its own, so a blank
        // formatted cell is listed with a null value. Decoding in one pass matters:
        // "_x005F_x0041_" becomes "_x0041_" and is not decoded again to "A".
        static const QString script = QStringLiteral(R"(
import json, re, sys, zipfile
import xml.etree.ElementTree as ET
from openpyxl import load_workbook
M = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
# Stored texts carry "_xHHHH_" escapes that spreadsheet programs decode in one
# pass; openpyxl decodes only some, so the values come from the XML itself.
def decoded(v):
    return re.sub(r'_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), v)
def text(e):
    return ''.join(t.text or '' for t in e.iter(M + 't'))
path = sys.argv[1]
with zipfile.ZipFile(path) as z:
    sheet = ET.fromstring(z.read('xl/worksheets/sheet1.xml'))
    sst = [text(si) for si in ET.fromstring(z.read('xl/sharedStrings.xml')).findall(M + 'si')] \
        if 'xl/sharedStrings.xml' in z.namelist() else []
values, formulas = {}, False
for c in sheet.iter(M + 'c'):
    t, v = c.get('t', 'n'), c.find(M + 'v')
    formulas = formulas or c.find(M + 'f') is not None
    if t == 's':
        values[c.get('r')] = decoded(sst[int(v.text)])
    elif t == 'inlineStr':
        values[c.get('r')] = decoded(text(c))
    elif v is not None:
        values[c.get('r')] = v.text
wb = load_workbook(path)
ws = wb.worksheets[0]
def style(x):
    fill = x.fill.fgColor.rgb if x.fill.fill_type == 'solid' else 'none'
    return '%s fill=%s align=%s format=%s' % ('bold' if x.font.b else 'plain', fill,
                                             x.alignment.horizontal or 'general', x.number_format)
cells = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is not None or c.has_style:
            cells[c.coordinate] = {'value': values.get(c.coordinate), 'type': c.data_type, 'style': style(c)}
columns = [{'min': d.min, 'max': d.max, 'width': d.width, 'style': style(d)}
           for d in ws.column_dimensions.values() if d.min]
out = {'sheets': wb.sheetnames, 'maxRow': ws.max_row, 'maxColumn': ws.max_column,
       'cells': cells, 'columns': columns, 'formulas': formulas}
sys.stdout.buffer.write(json.dumps(out, ensure_ascii=False).encode('utf-8'))
)");
        // The arguments go to Python as a list and not through a shell, so a path with spaces or
        // quotes arrives whole as sys.argv[1].
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
        // waitForFinished() is also false when Python could not be started. The exit status is
        // tested before the exit code because the code means nothing after a crash.
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            // qFail() only records the failure and comes back, hence the return below and the need
            // for ok() in the calling test.
            QTest::qFail(qPrintable(QStringLiteral("openpyxl could not read %1:\n%2")
                                        .arg(path, QString::fromUtf8(p.readAllStandardError()))),
                         __FILE__, __LINE__);
            return;
        }
        // Output that is not JSON ends as an empty object, which ok() reports as a failed read.
        m_json = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

    bool ok() const { return !m_json.isEmpty(); }
    QStringList sheets() const { return toStrings(m_json.value(QStringLiteral("sheets")).toArray()); }
    int maxRow() const { return m_json.value(QStringLiteral("maxRow")).toInt(); }
    int maxColumn() const { return m_json.value(QStringLiteral("maxColumn")).toInt(); }
    bool hasFormulas() const { return m_json.value(QStringLiteral("formulas")).toBool(); }

    bool exists(const QString &ref) const { return cells().contains(ref); }
    // Null for an empty cell.
    QJsonValue value(const QString &ref) const { return cell(ref).value(QStringLiteral("value")); }
    // Gives the empty string for a missing cell, a blank cell and an empty text alike; exists()
    // and value() tell them apart.
    QString text(const QString &ref) const { return value(ref).toString(); }
    QString type(const QString &ref) const { return cell(ref).value(QStringLiteral("type")).toString(); }
    // "bold fill=FF00FF00 align=center format=General"; a missing cell has the plain style.
    QString style(const QString &ref) const
    {
        // Only the cell's own style counts here: a cell that is not listed reads as plain even
        // when its column declares a format.
        return exists(ref) ? cell(ref).value(QStringLiteral("style")).toString() : plainStyle();
    }
    static QString plainStyle() { return QStringLiteral("plain fill=none align=general format=General"); }

    // Values of a row from column A on, as far as the row has cells.
    QStringList row(int row, int columns) const
    {
        QStringList out;
        // The letter is 'A' plus the offset, so this reaches Z at most: columns must not exceed
        // 26. Missing cells give empty strings, so the list has `columns` entries.
        for (int c = 0; c < columns; ++c)
            out << text(QString(QChar(u'A' + c)) + QString::number(row));
        return out;
    }

    // Column ranges the sheet declares: min, max (1-based), width, style.
    QList<QJsonObject> columns() const
    {
        QList<QJsonObject> out;
        for (const QJsonValue &v : m_json.value(QStringLiteral("columns")).toArray())
            out << v.toObject();
        return out;
    }
    // The declared range that holds the 1-based column; empty when none does.
    QJsonObject column(int index) const
    {
        // Both ends of a range are inclusive, and one range can cover several columns: with min 9
        // and max 11 it answers for 9, 10 and 11.
        for (const QJsonObject &c : columns()) {
            if (c.value(QStringLiteral("min")).toInt() <= index &&
                index <= c.value(QStringLiteral("max")).toInt())
                return c;
        }
        return {};
    }

private:
    QJsonObject cells() const { return m_json.value(QStringLiteral("cells")).toObject(); }
    // An unknown reference gives an empty object, so callers can chain lookups without checking
    // first.
    QJsonObject cell(const QString &ref) const { return cells().value(ref).toObject(); }
    static QStringList toStrings(const QJsonArray &array)
    {
        QStringList out;
        for (const QJsonValue &v : array)
            out << v.toString();
        return out;
    }

    QJsonObject m_json;
};

} // namespace nimbrak::test
