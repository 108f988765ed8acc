# The main window, the program entry and the platform's Qt implementations.
nimbrak_add_test(gui_startup
  SOURCES app/tst_startup.cpp app/FormHarness.h
  LIBS nimbrak_app
  LABELS gui)
nimbrak_add_test(gui_local_catalogue
  SOURCES app/tst_local_catalogue.cpp app/FormHarness.h
  LIBS nimbrak_app
  LABELS gui)
nimbrak_add_test(gui_entry
  SOURCES app/tst_entry.cpp
  LIBS nimbrak_config Qt6::Gui
  LABELS gui)
target_compile_definitions(gui_entry PRIVATE NIMBRAK_EXE="$<TARGET_FILE:nimbrak>")
add_dependencies(gui_entry nimbrak)
