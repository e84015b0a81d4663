# Desktop-side VR costs against vrsim hosting the built driver (prints figures; not a CTest entry).
include(${PROJECT_SOURCE_DIR}/tests/fixtures/vrsim_fixture.cmake)
add_executable(bench_steamvr_runtime
  ${CMAKE_CURRENT_LIST_DIR}/steamvr_runtime.cpp
  ${PROJECT_SOURCE_DIR}/tests/fixtures/vrsim_process.cpp)
target_include_directories(bench_steamvr_runtime PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_steamvr_runtime PRIVATE sorbel_steamvr sorbel_openvr_ipc benchmark::benchmark)
sorbel_use_vrsim_fixture(bench_steamvr_runtime)
