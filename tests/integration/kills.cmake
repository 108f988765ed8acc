# The program killed in the middle of its writes: kill_writer does the real
# write (config.ini, a local insert, a backup copy, a fetch through the main
# window) and tst_kills kills it at chosen moments and checks what is left.
add_executable(kill_writer ${CMAKE_CURRENT_LIST_DIR}/kills/kill_writer.cpp)
target_link_libraries(kill_writer PRIVATE nimbrak_testsupport nimbrak_app)
nimbrak_add_test(integration_kills
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kills/tst_kills.cpp
  LIBS nimbrak_catalogue nimbrak_config nimbrak_utilities nimbrak_cloud
  LABELS integration azurite faults
  TIMEOUT 600)
target_compile_definitions(integration_kills PRIVATE KILL_WRITER="$<TARGET_FILE:kill_writer>")
add_dependencies(integration_kills kill_writer)
