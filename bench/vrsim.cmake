# vrsim's frame rate over a window of wall-clock time (prints figures; not a CTest entry).
add_executable(bench_vrsim_frame_rate
  ${CMAKE_CURRENT_LIST_DIR}/vrsim_frame_rate.cpp)
target_link_libraries(bench_vrsim_frame_rate PRIVATE sorbel_test_support)
target_link_libraries(bench_vrsim_frame_rate PRIVATE sorbel_test_vrsim_process)
