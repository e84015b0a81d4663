# The build's one version (the calling project's), as a header (common/version.h) for every part
# that shows it, and as a file the packaging reads for the package names.
configure_file(${CMAKE_CURRENT_LIST_DIR}/../common/version.h.in ${CMAKE_BINARY_DIR}/generated/common/version.h @ONLY)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/sorbel-version.txt CONTENT "${PROJECT_VERSION}\n")
add_library(sorbel_version INTERFACE)
target_include_directories(sorbel_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
