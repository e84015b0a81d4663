# The control panel, drawn without a window.
sorbel_add_test(control_panel_test SOURCES control_panel_test.cpp LIBS sorbel_panel)

# The built program in a real window on a private X display, with vrsim on the fixed ports.
pkg_check_modules(WINDOW_TEST_X11 REQUIRED IMPORTED_TARGET x11)
sorbel_add_test(window_test
  SOURCES window_panel_test.cpp window_tray_test.cpp desktop_session.cpp
  LIBS sorbel_test_pulse_server sorbel_test_vrsim_process PkgConfig::WINDOW_TEST_X11 LOCK driver_ports TIMEOUT 600)
target_compile_definitions(window_test PRIVATE SORBEL_PROGRAM="$<TARGET_FILE:sorbel>")
# The window's opening size, which the tests resize from.
target_include_directories(window_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(window_test sorbel)
