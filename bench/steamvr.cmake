# Desktop-side VR costs against vrsim hosting the built driver (prints figures; not a CTest entry).
add_executable(bench_steamvr_runtime
  ${CMAKE_CURRENT_LIST_DIR}/steamvr_runtime.cpp)
target_include_directories(bench_steamvr_runtime PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_steamvr_runtime PRIVATE sorbel_steamvr sorbel_openvr_ipc benchmark::benchmark)
target_link_libraries(bench_steamvr_runtime PRIVATE sorbel_test_vrsim_process)
