# The storage setup: the dialog before the login and on the technical tab, against
# the test services' Azurite and a local emulator of its own; the prepared
# emulator that the program and its command line start and stop.
nimbrak_add_test(gui_setup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup/tst_setup.cpp ${CMAKE_CURRENT_LIST_DIR}/app/FormHarness.h
  LIBS nimbrak_app
  LABELS gui cloud azurite
  TIMEOUT 600)
target_include_directories(gui_setup PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app)
target_compile_definitions(gui_setup PRIVATE NIMBRAK_EXE="$<TARGET_FILE:nimbrak>")
add_dependencies(gui_setup nimbrak)
