# vrsim's frame rate over a window of wall-clock time (prints figures; not a CTest entry).
include(${PROJECT_SOURCE_DIR}/tests/fixtures/vrsim_fixture.cmake)
add_executable(bench_vrsim_frame_rate
  ${CMAKE_CURRENT_LIST_DIR}/vrsim_frame_rate.cpp
  ${PROJECT_SOURCE_DIR}/tests/fixtures/vrsim_process.cpp)
target_include_directories(bench_vrsim_frame_rate PRIVATE ${PROJECT_SOURCE_DIR}/tests)
sorbel_use_vrsim_fixture(bench_vrsim_frame_rate)
