# The local catalogue on real SQLite files; a second process holds the locks.
nimbrak_add_test(integration_catalogue_database
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue/tst_localdatabase.cpp
  LIBS nimbrak_catalogue
  LABELS integration catalogue
  TIMEOUT 120)
