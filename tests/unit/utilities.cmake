# Utilities: the desktop entry of the shortcut.
nimbrak_add_test(tst_desktop_entry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utilities/tst_desktop_entry.cpp
  LIBS nimbrak_utilities
  LABELS unit utilities)
