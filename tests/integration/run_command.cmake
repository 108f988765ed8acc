# What a fresh build folder builds by default, and with the tests turned on.
add_test(NAME integration_build_options COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run/tst_build_options.sh)
set_tests_properties(integration_build_options PROPERTIES
  ENVIRONMENT "NIMBRAK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  TIMEOUT 300
  LABELS "integration")
