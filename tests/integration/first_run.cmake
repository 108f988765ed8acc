# The first run: the run command's preparation with a throwaway HOME and the
# program's --check-settings, both with the built program and the real Azurite.
nimbrak_add_test(integration_first_run
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/first_run/tst_first_run.cpp
  LIBS nimbrak_cloud nimbrak_config Qt6::Network
  LABELS integration azurite
  TIMEOUT 900)
target_compile_definitions(integration_first_run PRIVATE NIMBRAK_EXE="$<TARGET_FILE:nimbrak>")
add_dependencies(integration_first_run nimbrak)

# `cmake --install` into a throwaway prefix, and the installed program started.
add_test(NAME integration_install_layout COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run/tst_install_layout.sh)
set_tests_properties(integration_install_layout PROPERTIES
  ENVIRONMENT "NIMBRAK_BUILD_DIR=${CMAKE_BINARY_DIR}"
  TIMEOUT 180
  LABELS "integration")
