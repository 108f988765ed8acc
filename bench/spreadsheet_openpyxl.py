# The peer of bench_spreadsheet: openpyxl writing the same sheet with the same
# formats. Reads the rows as JSON, writes the workbook `runs` times and prints
# the wall and CPU milliseconds of each run as JSON.
import json
import sys
import time

from openpyxl import Workbook
from openpyxl.styles import Alignment, Font, PatternFill
from openpyxl.utils import get_column_letter


def write(path, fields, rows):
    wb = Workbook()
    ws = wb.active
    ws.title = "Arkusz1"
    bold = Font(bold=True)
    green = PatternFill(fill_type="solid", fgColor="FF00FF00")
    yellow = PatternFill(fill_type="solid", fgColor="FFFFFF00")
    centre = Alignment(horizontal="center")
    longest = [len(f) for f in fields]
    for c, name in enumerate(fields, start=1):
        cell = ws.cell(row=1, column=c, value=name)
        cell.font = bold
        cell.fill = green
        cell.alignment = centre
    for r, row in enumerate(rows, start=2):
        for c, text in enumerate(row, start=1):
            cell = ws.cell(row=r, column=c, value=text)
            if cell.data_type == "f":  # a text, never a formula
                cell.data_type = "s"
            if c == 3:
                cell.font = bold
                cell.fill = yellow
            longest[c - 1] = max(longest[c - 1], len(text))
    for c, n in enumerate(longest, start=1):
        ws.column_dimensions[get_column_letter(c)].width = min(n + 2, 255)
    numbers = ws.column_dimensions["I"]
    numbers.min, numbers.max = 9, 11
    numbers.number_format = "#,##0.00"
    numbers.alignment = Alignment(horizontal="right")
    wb.save(path)


def main():
    data_path, out_path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(data_path, encoding="utf-8") as f:
        data = json.load(f)
    results = []
    for _ in range(runs):
        wall, cpu = time.perf_counter(), time.process_time()
        write(out_path, data["fields"], data["rows"])
        results.append({"wall": (time.perf_counter() - wall) * 1e3, "cpu": (time.process_time() - cpu) * 1e3})
    print(json.dumps(results))


main()
