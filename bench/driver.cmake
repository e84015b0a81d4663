# Driver HTTP load against the built driver in vrsim (prints figures; not a CTest entry).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(bench_driver_load
  ${CMAKE_CURRENT_LIST_DIR}/driver_load.cpp)
target_link_libraries(bench_driver_load PRIVATE sorbel_test_support)
target_link_libraries(bench_driver_load PRIVATE sorbel_test_http_load)
target_link_libraries(bench_driver_load PRIVATE sorbel_test_vrsim_process)

# Stop time of the driver's HTTP server with open, slow and half-sent connections.
add_executable(bench_driver_stop ${CMAKE_CURRENT_LIST_DIR}/driver_stop.cpp)
target_link_libraries(bench_driver_stop PRIVATE sorbel_test_support)
target_link_libraries(bench_driver_stop PRIVATE sorbel_driver sorbel_test_host benchmark::benchmark benchmark::benchmark_main)

# The driver in vrsim under idle connections and click floods (see bench/driver_survival.sh).
add_executable(bench_driver_survival ${CMAKE_CURRENT_LIST_DIR}/driver_survival.cpp)
target_link_libraries(bench_driver_survival PRIVATE sorbel_test_support)
target_link_libraries(bench_driver_survival PRIVATE PkgConfig::HTTPLIB sorbel_test_vrsim_process)
