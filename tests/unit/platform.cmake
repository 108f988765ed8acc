# Platform: the replacing file copy.
nimbrak_add_test(tst_platform_filecopy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/tst_filecopy.cpp
  LIBS nimbrak_platform
  LABELS unit platform)
