# Exporting the cloud and the local grid to a workbook, read back with openpyxl.
nimbrak_add_test(gui_spreadsheet
  SOURCES spreadsheet/tst_spreadsheet_export.cpp app/FormHarness.h
  LIBS nimbrak_app
  LABELS gui spreadsheet)
target_include_directories(gui_spreadsheet PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app ${PROJECT_SOURCE_DIR}/tests/unit/spreadsheet)
