# The test stand-ins fail a test loudly: each run below must end in the named failure.
add_executable(support_failures support/tst_support_failures.cpp)
target_link_libraries(support_failures PRIVATE Qt6::Test nimbrak_testsupport)
foreach(_case IN ITEMS
    "unexpectedQuestion|FAIL!  : TestSupportFailures::unexpectedQuestion\\(\\) Unexpected confirm box with no scripted answer: \"Czy napewno \\?\""
    "unexpectedPassword|FAIL!  : TestSupportFailures::unexpectedPassword\\(\\) Unexpected password box with no scripted answer"
    "missingServiceVariable|FAIL!  : TestSupportFailures::missingServiceVariable\\(\\) The environment variable NIMBRAK_TEST_VARIABLE_THAT_IS_NEVER_SET is not set")
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _function)
  list(GET _parts 1 _expected)
  add_test(NAME support_fails_${_function} COMMAND support_failures ${_function})
  set_tests_properties(support_fails_${_function} PROPERTIES
    PASS_REGULAR_EXPRESSION "${_expected}"
    FAIL_REGULAR_EXPRESSION "PASS   : TestSupportFailures::${_function};SKIP"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    LABELS gui)
endforeach()
