# Cost of one block in the spectral analyzer and the noise detector.
add_executable(detection_bench ${CMAKE_CURRENT_LIST_DIR}/detection_bench.cpp)
target_link_libraries(detection_bench PRIVATE sorbel_detection benchmark::benchmark benchmark::benchmark_main)
