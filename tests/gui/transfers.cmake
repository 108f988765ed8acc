# Long transfers: the progress window, the runner, and the export's upload and the
# fetch as they run, stall and are cancelled, against Azurite and loopback peers.
nimbrak_add_test(gui_transfer_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfers/tst_transfer_window.cpp
  LIBS nimbrak_app Qt6::Widgets
  LABELS gui)
nimbrak_add_test(gui_transfer_export
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfers/tst_transfer_export.cpp ${CMAKE_CURRENT_LIST_DIR}/transfers/TransferFixture.h
  LIBS nimbrak_app
  LABELS gui cloud azurite)
target_include_directories(gui_transfer_export PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app ${CMAKE_CURRENT_LIST_DIR}/cloud)
nimbrak_add_test(gui_transfer_fetch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfers/tst_transfer_fetch.cpp ${CMAKE_CURRENT_LIST_DIR}/transfers/TransferFixture.h
  LIBS nimbrak_app
  LABELS gui cloud azurite)
target_include_directories(gui_transfer_fetch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app ${CMAKE_CURRENT_LIST_DIR}/cloud)
# Worker threads against the window's half-second delay and the stall limit.
set_tests_properties(gui_transfer_window gui_transfer_export gui_transfer_fetch PROPERTIES RUN_SERIAL TRUE)
