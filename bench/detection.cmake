# Cost of one block in the spectral analyzer and the noise detector, beside one kiss_fftr call.
pkg_check_modules(KISSFFT_BENCH REQUIRED IMPORTED_TARGET kissfft-float)
add_executable(detection_bench ${CMAKE_CURRENT_LIST_DIR}/detection_bench.cpp)
target_link_libraries(detection_bench PRIVATE sorbel_test_support)
target_link_libraries(detection_bench PRIVATE sorbel_detection PkgConfig::KISSFFT_BENCH benchmark::benchmark
                      benchmark::benchmark_main)
# Instructions a block under callgrind (scripts/measure-perf.sh).
add_executable(detection_cost ${CMAKE_CURRENT_LIST_DIR}/detection_cost.cpp)
target_link_libraries(detection_cost PRIVATE sorbel_test_support)
target_link_libraries(detection_cost PRIVATE sorbel_detection PkgConfig::KISSFFT_BENCH)
