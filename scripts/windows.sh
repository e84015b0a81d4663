#!/usr/bin/env bash
# The Windows build, made here with mingw-w64 and tested under wine.
#   scripts/windows.sh deps    tools (apt) and the dependencies, built into $SORBEL_WIN_DEPS
#   scripts/windows.sh build   deps, then configure, build and install the deliverables
#   scripts/windows.sh test    build, then the test suite under wine (and Xvfb)
# Extra arguments to `test` go to ctest (e.g. -R Text).
# Environment: SORBEL_WIN_DEPS (dependency prefix, default .cache/win-deps in the checkout),
# SORBEL_WIN_BUILD (build folder, default build-win), SORBEL_WIN_INSTALL (install folder,
# default build-win/install), SORBEL_BUILD_DIR (the Linux build whose sorbel-eval the Windows one
# is compared with, default build), SORBEL_JOBS (default 2).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=${SORBEL_WIN_DEPS:-$root/.cache/win-deps}
build=${SORBEL_WIN_BUILD:-$root/build-win}
linux_build=${SORBEL_BUILD_DIR:-$root/build}
install_dir=${SORBEL_WIN_INSTALL:-$build/install}
jobs=${SORBEL_JOBS:-2}
toolchain=$root/cmake/mingw-w64.cmake
triplet=x86_64-w64-mingw32

fail() { echo "windows: $*" >&2; exit 1; }
say() { echo "windows: $*" >&2; }

usage() {
  sed -n '2,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
}

# --- tools ------------------------------------------------------------------------------------

install_tools() {
  local wanted=(mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine xvfb
                cmake pkg-config dpkg-dev ccache) missing=() pkg status
  for pkg in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# --- dependencies -----------------------------------------------------------------------------

# Fetching sources needs a private apt configuration; it is made once a run, on first need.
apt_dir=""
work=""
cleanup() { [ -z "$work" ] || rm -rf "$work"; }
trap cleanup EXIT

# shellcheck source=lib/private-apt.sh
. "$root/scripts/lib/private-apt.sh"
private_apt_fail() { fail "$@"; }

# In the script's own shell, not in a $(...) of fetch_source, so it runs once.
ensure_apt() {
  [ -z "$apt_dir" ] || return 0
  command -v dpkg-source >/dev/null || fail "dpkg-source is missing (package dpkg-dev)"
  apt_dir=$work/apt
  say "reading Debian's source lists (private apt configuration)"
  private_apt_init "$apt_dir"
}

# The source version of an installed binary package, so the Windows build matches the Linux one;
# empty when it is not installed (the newest source is taken then).
source_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true
}

# fetch_source NAME BINARY: unpacks the source package NAME (at the version of the installed
# BINARY where there is one) and prints its folder.
fetch_source() {
  local name=$1 binary=$2 version package dest dir
  [ -n "$apt_dir" ] || fail "internal: fetch_source before ensure_apt"
  version=$(source_version "$binary")
  package=$name${version:+=$version}
  dest=$work/src/$name
  say "fetching the source of $package"
  private_apt_source "$dest" "$package"
  dir=$(find "$dest" -mindepth 1 -maxdepth 1 -type d -print -quit)
  [ -n "$dir" ] || fail "the source package $package unpacked nothing"
  echo "$dir"
}

# A stamp a dependency: its recipe revision and source version. A second run skips what matches.
stamp_value() { echo "$2 $(source_version "$3")"; }
is_done() { [ "$(cat "$prefix/.stamps/$1" 2>/dev/null)" = "$(stamp_value "$@")" ]; }
mark_done() { mkdir -p "$prefix/.stamps"; stamp_value "$@" >"$prefix/.stamps/$1"; }

cross_cmake() {
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSORBEL_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include -DCMAKE_INSTALL_BINDIR=bin \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$bld.configure.log" 2>&1 \
    || { tail -n 40 "$bld.configure.log" >&2; fail "configuring $(basename "$src") failed"; }
  cmake --build "$bld" -j"$jobs" >"$bld.build.log" 2>&1 \
    || { tail -n 40 "$bld.build.log" >&2; fail "building $(basename "$src") failed"; }
  cmake --install "$bld" >"$bld.install.log" 2>&1 \
    || { tail -n 40 "$bld.install.log" >&2; fail "installing $(basename "$src") failed"; }
}

dep_nlohmann_json() {
  local src
  src=$(fetch_source nlohmann-json3 nlohmann-json3-dev)
  cross_cmake "$src" "$work/b-json" -DJSON_BuildTests=OFF -DJSON_Install=ON -DJSON_MultipleHeaders=ON
}

dep_kissfft() {
  local src
  src=$(fetch_source kissfft libkissfft-dev)
  cross_cmake "$src" "$work/b-kissfft" -DKISSFFT_DATATYPE=float -DKISSFFT_STATIC=ON \
    -DKISSFFT_TEST=OFF -DKISSFFT_TOOLS=OFF -DKISSFFT_PKGCONFIG=ON
  # Sources include <kissfft/...> as on Debian, where /usr/include needs no flag; here the .pc
  # must name include/ itself.
  local pc=$prefix/lib/pkgconfig/kissfft-float.pc
  [ -f "$pc" ] || fail "kissfft installed no kissfft-float.pc"
  sed -i -E 's|^includedir=.*|includedir=${prefix}/include|; s|^Cflags:.*|Cflags: -I${includedir} -I${includedir}/kissfft -Dkiss_fft_scalar=float|' "$pc"
}

dep_googletest() {
  local src=/usr/src/googletest
  if [ ! -f "$src/CMakeLists.txt" ]; then
    src=$(fetch_source googletest googletest)
  fi
  cross_cmake "$src" "$work/b-gtest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=ON
}

dep_httplib() {
  local src header
  src=$(fetch_source cpp-httplib libcpp-httplib-dev)
  header=$src/httplib.h
  [ -f "$header" ] || fail "the source package cpp-httplib has no httplib.h"
  # The split form only declares; the complete header carries the server's code.
  grep -q 'Server::listen_internal()' "$header" || fail "$header is not the complete single-file header"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp "$header" "$prefix/include/httplib.h"
  local version
  version=$(sed -nE 's/^#define CPPHTTPLIB_VERSION "([^"]+)".*/\1/p' "$header")
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: header-only HTTP library (complete single-file header)
Version: ${version:-0}
Libs: -lws2_32 -lcrypt32
Cflags: -I\${includedir}
PC
}

dep_imgui() {
  local src
  src=$(fetch_source imgui libimgui-dev)
  local b=$work/b-imgui-src
  mkdir -p "$b"
  # The core and the Win32 and Direct3D 11 back ends in one static library, laid out as Debian's
  # package lays out its headers (include/imgui, include/imgui/backends).
  cat >"$b/CMakeLists.txt" <<CM
cmake_minimum_required(VERSION 3.25)
project(imgui_win LANGUAGES CXX)
set(src "$src")
add_library(imgui STATIC \${src}/imgui.cpp \${src}/imgui_draw.cpp \${src}/imgui_tables.cpp
  \${src}/imgui_widgets.cpp \${src}/imgui_demo.cpp
  \${src}/backends/imgui_impl_win32.cpp \${src}/backends/imgui_impl_dx11.cpp)
target_include_directories(imgui PUBLIC \${src} \${src}/backends)
install(TARGETS imgui ARCHIVE DESTINATION lib)
install(FILES \${src}/imgui.h \${src}/imconfig.h \${src}/imgui_internal.h \${src}/imstb_rectpack.h
  \${src}/imstb_textedit.h \${src}/imstb_truetype.h DESTINATION include/imgui)
install(FILES \${src}/backends/imgui_impl_win32.h \${src}/backends/imgui_impl_dx11.h
  DESTINATION include/imgui/backends)
install(FILES \${src}/backends/imgui_impl_win32.cpp \${src}/backends/imgui_impl_dx11.cpp
  DESTINATION share/imgui/backends)
CM
  cross_cmake "$b" "$work/b-imgui"
  local version
  version=$(sed -nE 's/^#define IMGUI_VERSION +"([^"]+)".*/\1/p' "$src/imgui.h")
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/imgui.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/imgui

Name: imgui
Description: Dear ImGui with its Win32 and Direct3D 11 back ends
Version: ${version:-0}
Libs: -L\${libdir} -limgui -ld3d11 -ldxgi -ld3dcompiler -ldwmapi -lgdi32
Cflags: -I\${includedir} -I\${includedir}/backends
PC
}

dep_libsndfile() {
  local src
  src=$(fetch_source libsndfile libsndfile1-dev)
  cross_cmake "$src" "$work/b-sndfile" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=ON \
    -DINSTALL_PKGCONFIG_MODULE=ON -DBUILD_REGTEST=OFF
}

# name, recipe revision, binary package whose version the build follows
deps=(
  "nlohmann_json 1 nlohmann-json3-dev"
  "kissfft 2 libkissfft-dev"
  "googletest 1 libgtest-dev"
  "httplib 1 libcpp-httplib-dev"
  "imgui 1 libimgui-dev"
  "libsndfile 1 libsndfile1-dev"
)

build_deps() {
  install_tools
  mkdir -p "$prefix"
  work=$(mktemp -d "${TMPDIR:-/tmp}/sorbel-win-deps.XXXXXX")
  local entry name rev binary only=("$@")
  for entry in "${deps[@]}"; do
    read -r name rev binary <<<"$entry"
    if [ ${#only[@]} -gt 0 ] && [[ " ${only[*]} " != *" $name "* ]]; then continue; fi
    if is_done "$name" "$rev" "$binary"; then continue; fi
    ensure_apt
    say "building $name into $prefix"
    "dep_$name"
    mark_done "$name" "$rev" "$binary"
  done
  say "dependencies ready in $prefix"
}

# --- the project ------------------------------------------------------------------------------

configure_build() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSORBEL_WIN_DEPS="$prefix" \
      -DCMAKE_INSTALL_PREFIX="$install_dir" -DSORBEL_LINUX_EVAL="$linux_build/tools/sorbel-eval"
  else
    cmake "$build" -DCMAKE_INSTALL_PREFIX="$install_dir" -DSORBEL_LINUX_EVAL="$linux_build/tools/sorbel-eval"
  fi
}

# The Linux sorbel-eval, which the Windows one is checked against.
build_linux_eval() {
  if [ ! -f "$linux_build/CMakeCache.txt" ]; then
    bash "$root/scripts/setup.sh"
    cmake -S "$root" -B "$linux_build"
  fi
  cmake --build "$linux_build" -j"$jobs" --target sorbel-eval
}

build_project() {
  build_deps
  configure_build
  cmake --build "$build" -j"$jobs"
  cmake --install "$build"
  say "deliverables installed into $install_dir"
}

# What the test run starts, stopped at exit whatever happens.
xvfb_pid=""
stop_test_services() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  cleanup
}

test_project() {
  build_project
  build_linux_eval
  command -v wine >/dev/null || fail "wine is missing"
  command -v Xvfb >/dev/null || fail "Xvfb is missing"
  export WINEPREFIX=$build/wine-prefix
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  trap stop_test_services EXIT
  # A display of its own: window tests need one, and nothing of the user's is touched.
  local fd_file display i
  fd_file=$(mktemp "${TMPDIR:-/tmp}/sorbel-xvfb.XXXXXX")
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for i in $(seq 100); do
    [ -s "$fd_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
    sleep 0.1
  done
  display=$(tr -d '[:space:]' <"$fd_file")
  rm -f "$fd_file"
  [ -n "$display" ] || fail "Xvfb did not report its display"
  export DISPLAY=:$display
  # The prefix is made once, before the tests race to make it.
  wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix $WINEPREFIX"
  (cd "$build" && ctest --output-on-failure -j"$jobs" "$@")
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  deps) build_deps "$@" ;;
  build) build_project ;;
  test) test_project "$@" ;;
  -h|--help|help) usage ;;
  *) usage >&2; exit 2 ;;
esac
