# The control panel, drawn without a window.
sorbel_add_test(control_panel_test SOURCES control_panel_test.cpp LIBS sorbel_panel)

# The built program in a real window on a private X display, with vrsim on the fixed ports.
include(${PROJECT_SOURCE_DIR}/tests/fixtures/vrsim_fixture.cmake)
pkg_check_modules(WINDOW_TEST_X11 REQUIRED IMPORTED_TARGET x11)
sorbel_add_test(window_test
  SOURCES window_test.cpp desktop_session.cpp ${PROJECT_SOURCE_DIR}/tests/fixtures/pulse_server.cpp
          ${PROJECT_SOURCE_DIR}/tests/fixtures/vrsim_process.cpp
  LIBS PkgConfig::WINDOW_TEST_X11 LOCK driver_ports TIMEOUT 600)
sorbel_use_vrsim_fixture(window_test)
target_compile_definitions(window_test PRIVATE SORBEL_PROGRAM="$<TARGET_FILE:sorbel>")
add_dependencies(window_test sorbel)
