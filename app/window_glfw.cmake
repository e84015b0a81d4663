# The control panel (Dear ImGui only) and the window shell: GLFW window, OpenGL 3, tray icon.
# Debian's imgui package ships the GLFW and OpenGL3 back ends as sources; they are built here.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)

add_library(sorbel_panel STATIC ${CMAKE_CURRENT_LIST_DIR}/control_panel.cpp ${CMAKE_CURRENT_LIST_DIR}/detector_plot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registration_panel.cpp ${CMAKE_CURRENT_LIST_DIR}/shell/frame_signature.cpp)
target_link_libraries(sorbel_panel PUBLIC sorbel_app sorbel_core sorbel_common PkgConfig::IMGUI)

set(SORBEL_IMGUI_BACKENDS /usr/share/doc/libimgui-dev/examples/backends)
set(SORBEL_IMGUI_BACKEND_SOURCES
  ${SORBEL_IMGUI_BACKENDS}/imgui_impl_glfw.cpp
  ${SORBEL_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp)
foreach(source ${SORBEL_IMGUI_BACKEND_SOURCES})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "Dear ImGui back end source missing: ${source} (package libimgui-dev)")
  endif()
endforeach()
set_source_files_properties(${SORBEL_IMGUI_BACKEND_SOURCES} PROPERTIES COMPILE_OPTIONS "-w")
# The OpenGL3 back end calls libGL's own entry points instead of its bundled loader, which in
# 1.86 fills a 53-entry table with 54 functions.
set_source_files_properties(${SORBEL_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp PROPERTIES
  COMPILE_DEFINITIONS "IMGUI_IMPL_OPENGL_LOADER_CUSTOM;GL_GLEXT_PROTOTYPES"
  COMPILE_OPTIONS "-w;-include;GL/glcorearb.h")

add_library(sorbel_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/shell/window_shell_glfw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/tray_icon_appindicator.cpp
  ${SORBEL_IMGUI_BACKEND_SOURCES})
target_include_directories(sorbel_window PRIVATE /usr/include/imgui/backends)
target_link_libraries(sorbel_window PUBLIC sorbel_panel sorbel_shell
  PRIVATE PkgConfig::GLFW PkgConfig::APPINDICATOR PkgConfig::X11 OpenGL::GL ${CMAKE_DL_LIBS})

target_link_libraries(sorbel PRIVATE sorbel_window)
if(SORBEL_SANITIZE)
  target_sources(sorbel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/shell/leak_suppressions.cpp)
endif()
