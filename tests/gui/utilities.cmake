# Backups (with the real 7z), the desktop shortcut and the information box.
nimbrak_add_test(gui_backups
  SOURCES utilities/tst_backups.cpp utilities/UtilitiesHarness.h
  LIBS nimbrak_app
  LABELS gui utilities)
nimbrak_add_test(gui_shortcut
  SOURCES utilities/tst_shortcut.cpp utilities/UtilitiesHarness.h
  LIBS nimbrak_app
  LABELS gui utilities)
# The shortcut's cases read the shell link back through the shell on Windows.
target_link_libraries(gui_shortcut PRIVATE $<$<PLATFORM_ID:Windows>:ole32> $<$<PLATFORM_ID:Windows>:uuid>
  $<$<PLATFORM_ID:Windows>:shell32>)
