# Backups (with the real 7z), the desktop shortcut and the information box.
nimbrak_add_test(gui_backups
  SOURCES utilities/tst_backups.cpp utilities/UtilitiesHarness.h
  LIBS nimbrak_app
  LABELS gui utilities)
nimbrak_add_test(gui_shortcut
  SOURCES utilities/tst_shortcut.cpp utilities/UtilitiesHarness.h
  LIBS nimbrak_app
  LABELS gui utilities)
