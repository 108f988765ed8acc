# Blob transfer benchmark (bench/run_blob_bench.sh runs it against its own Azurite).
add_executable(bench_blob ${CMAKE_CURRENT_LIST_DIR}/bench_blob.cpp)
target_link_libraries(bench_blob PRIVATE nimbrak_cloud Qt6::Core)
