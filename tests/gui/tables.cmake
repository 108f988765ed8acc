# The account's tables on the main window, against Azurite.
nimbrak_add_test(gui_tables
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tables/tst_tables.cpp
  LIBS nimbrak_app
  LABELS gui azurite
  TIMEOUT 600)
target_include_directories(gui_tables PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app)
