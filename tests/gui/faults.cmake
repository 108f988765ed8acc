# Every cloud workflow of the main window through a fault-injecting proxy in front of Azurite.
nimbrak_add_test(gui_faults_refresh_export
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/faults/tst_faults_refresh_export.cpp ${CMAKE_CURRENT_LIST_DIR}/faults/FaultFixture.h
  LIBS nimbrak_app
  LABELS gui cloud azurite faults)
nimbrak_add_test(gui_faults_rows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/faults/tst_faults_rows.cpp ${CMAKE_CURRENT_LIST_DIR}/faults/FaultFixture.h
  LIBS nimbrak_app
  LABELS gui cloud azurite faults)
foreach(_t gui_faults_refresh_export gui_faults_rows)
  target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app ${CMAKE_CURRENT_LIST_DIR}/cloud)
endforeach()
