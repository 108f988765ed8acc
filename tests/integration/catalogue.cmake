# The local catalogue on real SQLite files; a second process holds the locks.
nimbrak_add_test(integration_catalogue_database
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue/tst_localdatabase.cpp
  LIBS nimbrak_catalogue
  LABELS integration catalogue
  TIMEOUT 120)
# A lock held by another process for part of the busy timeout: no other test's load in between.
set_tests_properties(integration_catalogue_database PROPERTIES RUN_SERIAL TRUE)
if(WIN32) # the owner-only rule read as an access list
  target_link_libraries(integration_catalogue_database PRIVATE nimbrak_config)
endif()
