# The controller's trigger through the real driver client to the virtual controller in vrsim
# (prints figures; not a CTest entry).
include(${PROJECT_SOURCE_DIR}/tests/fixtures/vrsim_fixture.cmake)
add_executable(bench_trigger_latency
  ${CMAKE_CURRENT_LIST_DIR}/trigger_latency.cpp
  ${PROJECT_SOURCE_DIR}/tests/fixtures/vrsim_process.cpp)
target_include_directories(bench_trigger_latency PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_trigger_latency PRIVATE sorbel_app sorbel_steamvr)
sorbel_use_vrsim_fixture(bench_trigger_latency)
