# The platform's Qt implementations, driven as a person would see them.
nimbrak_add_test(gui_platform
  SOURCES platform/tst_platform.cpp
  LIBS nimbrak_platform_qt Qt6::Widgets
  LABELS gui)
# Programs started and waited for by polling their record files.
set_tests_properties(gui_platform PROPERTIES RUN_SERIAL TRUE)
if(NOT WIN32) # no multimedia module in the Windows build
  target_link_libraries(gui_platform PRIVATE Qt6::Multimedia)
endif()
target_compile_definitions(gui_platform PRIVATE NIMBRAK_CUE_FILE="${PROJECT_SOURCE_DIR}/app/resources/file4.wav")
