# Writing a 10,000-row workbook against openpyxl writing the same sheet in the
# same run (run by hand or by scripts/run-benchmarks.sh; not a test).
add_executable(bench_spreadsheet ${CMAKE_CURRENT_LIST_DIR}/bench_spreadsheet.cpp)
target_link_libraries(bench_spreadsheet PRIVATE nimbrak_utilities)
target_compile_definitions(bench_spreadsheet PRIVATE
  NIMBRAK_OPENPYXL_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/spreadsheet_openpyxl.py")
