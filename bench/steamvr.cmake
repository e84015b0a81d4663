# Desktop-side VR costs against vrsim hosting the built driver (prints figures; not a CTest entry).
add_executable(bench_steamvr_runtime
  ${CMAKE_CURRENT_LIST_DIR}/steamvr_runtime.cpp)
target_link_libraries(bench_steamvr_runtime PRIVATE sorbel_test_support)
target_link_libraries(bench_steamvr_runtime PRIVATE sorbel_steamvr sorbel_openvr_ipc benchmark::benchmark)
target_link_libraries(bench_steamvr_runtime PRIVATE sorbel_test_vrsim_process)
# The driver client and the VR input's select click with listeners that never answer on the
# driver's ports (prints figures; not a CTest entry).
add_executable(bench_silent_ports
  ${CMAKE_CURRENT_LIST_DIR}/silent_ports.cpp)
target_link_libraries(bench_silent_ports PRIVATE sorbel_test_support)
target_link_libraries(bench_silent_ports PRIVATE sorbel_steamvr sorbel_openvr_ipc sorbel_test_vrsim_process)
