# Cross build for 64-bit Windows with Debian's mingw-w64 (GCC, posix thread model: the win32 one has
# no std::thread). Dependencies come from a prefix that scripts/windows.sh builds: SORBEL_WIN_DEPS
# (cache variable or environment). Tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(sorbel_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${sorbel_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${sorbel_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${sorbel_triplet}-windres)
set(CMAKE_AR ${sorbel_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${sorbel_triplet}-ranlib CACHE FILEPATH "")

if(NOT SORBEL_WIN_DEPS AND DEFINED ENV{SORBEL_WIN_DEPS})
  set(SORBEL_WIN_DEPS $ENV{SORBEL_WIN_DEPS})
endif()
if(NOT SORBEL_WIN_DEPS)
  get_filename_component(SORBEL_WIN_DEPS ${CMAKE_CURRENT_LIST_DIR}/../.cache/win-deps ABSOLUTE)
endif()
set(SORBEL_WIN_DEPS ${SORBEL_WIN_DEPS} CACHE PATH "Prefix holding the Windows builds of the dependencies")
# try_compile projects read this file again without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORBEL_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${sorbel_triplet} ${SORBEL_WIN_DEPS})
set(CMAKE_PREFIX_PATH ${SORBEL_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${SORBEL_WIN_DEPS}/lib/pkgconfig:${SORBEL_WIN_DEPS}/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Everything static: under wine a program that needs libstdc++-6.dll or libwinpthread-1.dll just
# exits with code 53, and a DLL loaded into a host must not meet the host's copies.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(SORBEL_WINE NAMES wine wine64)
if(SORBEL_WINE)
  # Through a wrapper that starts once more a program wine failed to start at all.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${SORBEL_WINE})
endif()
