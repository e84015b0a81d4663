# The controller's trigger through the real driver client to the virtual controller in vrsim
# (prints figures; not a CTest entry).
add_executable(bench_trigger_latency
  ${CMAKE_CURRENT_LIST_DIR}/trigger_latency.cpp)
target_link_libraries(bench_trigger_latency PRIVATE sorbel_test_support)
target_link_libraries(bench_trigger_latency PRIVATE sorbel_app sorbel_steamvr)
target_link_libraries(bench_trigger_latency PRIVATE sorbel_test_vrsim_process)
