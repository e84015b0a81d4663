# sorbel.exe: the control panel and the Win32 shell (Direct3D 11, Dear ImGui's Win32 and DX11
# back ends, the tray), a windowed program with its manifest. Dear ImGui and its two back ends
# come from the dependency prefix.
enable_language(RC)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)

add_library(sorbel_panel STATIC control_panel.cpp detector_plot.cpp registration_panel.cpp shell/frame_signature.cpp)
target_link_libraries(sorbel_panel PUBLIC sorbel_app sorbel_core sorbel_common PkgConfig::IMGUI)

add_library(sorbel_window STATIC shell/window_shell_win32.cpp shell/tray_icon_win32.cpp shell/wait_at_most.cpp)
target_link_libraries(sorbel_window PUBLIC sorbel_panel sorbel_shell d3d11 dxgi d3dcompiler gdi32 dwmapi shell32)

# The program links once the capture and the VR links are in the Windows build.
if(TARGET sorbel_audio AND TARGET sorbel_detection AND TARGET sorbel_steamvr)
  add_executable(sorbel WIN32 main.cpp sorbel.rc)
  target_link_libraries(sorbel PRIVATE sorbel_app sorbel_shell sorbel_window sorbel_registration sorbel_audio
    sorbel_detection sorbel_steamvr)
  # Beside the driver in the build tree's driver folder, where the driver's default path looks,
  # and where openvr_api.dll is put beside it.
  set_target_properties(sorbel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/driver/sorbel/apps)
  install(TARGETS sorbel RUNTIME DESTINATION sorbel/apps COMPONENT driver)
else()
  message(STATUS "sorbel.exe waits for audio and steamvr in the Windows build")
endif()
