# The real program started and closed again and again: its process ends with
# its main window. A generic plugin loaded into it plays the person.
add_library(nimbrak_test_driver MODULE ${CMAKE_CURRENT_LIST_DIR}/closing/DriverPlugin.cpp)
target_link_libraries(nimbrak_test_driver PRIVATE Qt6::Widgets Qt6::Gui)
set_target_properties(nimbrak_test_driver PROPERTIES
  AUTOMOC ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/driver_plugins/generic)
nimbrak_add_test(integration_closing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/closing/tst_closing.cpp
  LIBS Qt6::Core
  LABELS integration
  TIMEOUT 900)
target_compile_definitions(integration_closing PRIVATE
  NIMBRAK_EXE="$<TARGET_FILE:nimbrak>"
  DRIVER_PLUGIN_DIR="${CMAKE_CURRENT_BINARY_DIR}/driver_plugins")
add_dependencies(integration_closing nimbrak nimbrak_test_driver)
