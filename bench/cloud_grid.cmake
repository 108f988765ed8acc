# The cloud grid and an export into a large table through the main window, against
# the official table client (run by hand with Azurite; not a test).
add_executable(bench_cloud_grid ${CMAKE_CURRENT_LIST_DIR}/bench_cloud_grid.cpp)
target_link_libraries(bench_cloud_grid PRIVATE nimbrak_app Qt6::Widgets)
target_compile_definitions(bench_cloud_grid PRIVATE NIMBRAK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
