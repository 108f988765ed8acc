# The cloud table view and the export, on the main window against Azurite.
nimbrak_add_test(gui_cloud_view
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud/tst_cloud_view.cpp ${CMAKE_CURRENT_LIST_DIR}/cloud/CloudFixture.h
  LIBS nimbrak_app
  LABELS gui cloud azurite)
nimbrak_add_test(gui_cloud_export
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud/tst_cloud_export.cpp ${CMAKE_CURRENT_LIST_DIR}/cloud/CloudFixture.h
  LIBS nimbrak_app
  LABELS gui cloud azurite)
foreach(_t gui_cloud_view gui_cloud_export)
  target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app)
endforeach()
