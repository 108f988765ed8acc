# The workbook writer, its output read back by a second reader (openpyxl).
nimbrak_add_test(unit_spreadsheet_writer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spreadsheet/tst_spreadsheet_writer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/spreadsheet/WorkbookReadBack.h
          ${CMAKE_CURRENT_LIST_DIR}/spreadsheet/PackageCheck.h
          ${CMAKE_CURRENT_LIST_DIR}/spreadsheet/PackageCheck.cpp
  LIBS nimbrak_utilities ZLIB::ZLIB
  LABELS unit spreadsheet)
target_include_directories(unit_spreadsheet_writer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/spreadsheet)
