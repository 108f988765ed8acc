# Listing the cloud table against the official table client (run by hand with Azurite; not a test).
add_executable(bench_table_list ${CMAKE_CURRENT_LIST_DIR}/bench_table_list.cpp)
target_link_libraries(bench_table_list PRIVATE nimbrak_cloud)
target_compile_definitions(bench_table_list PRIVATE NIMBRAK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
