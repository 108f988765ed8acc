# Blob names, table-service signing and JSON, and the data module without a service.
nimbrak_add_test(unit_cloud_idgen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_table/tst_idgen.cpp
  LIBS nimbrak_cloud
  LABELS unit cloud)
nimbrak_add_test(unit_cloud_table_format
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_table/tst_table_format.cpp
  LIBS nimbrak_cloud
  LABELS unit cloud)
