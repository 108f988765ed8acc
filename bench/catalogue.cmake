# Loading the local catalogue against the sqlite3 command-line tool (run by hand; not a test).
add_executable(bench_local_load ${CMAKE_CURRENT_LIST_DIR}/bench_local_load.cpp)
target_link_libraries(bench_local_load PRIVATE nimbrak_catalogue)
