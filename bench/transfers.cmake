# A large file exported and fetched through the main window against curl
# (bench/run_transfer_bench.sh runs it against its own Azurite; not a test).
add_executable(bench_transfers ${CMAKE_CURRENT_LIST_DIR}/bench_transfers.cpp)
target_link_libraries(bench_transfers PRIVATE nimbrak_app Qt6::Widgets)
