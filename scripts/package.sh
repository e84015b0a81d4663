#!/usr/bin/env bash
# Builds and packs the user's downloads, each named with the build's version:
#   sorbel-VERSION-linux-x86_64.tar.gz   the driver folder with the program, sorbel-eval, READ-ME, licences
#   sorbel_VERSION_amd64.deb             the driver folder in /usr/lib/sorbel, sorbel and sorbel-eval
#                                        in /usr/bin, the desktop entry and icon
#   sorbel-VERSION-win64.zip             the Windows driver folder, sorbel-eval.exe, READ-ME, licences
# vrsim, a developer tool, is in none of them.
#
# Usage: package.sh [--no-build] [linux|windows|all]      (default all)
# --no-build packs the builds and the Windows install folder as they are (CI, after its own).
# Environment: SORBEL_PACKAGE_DIR (where the packages go, default dist/), SORBEL_BUILD_DIR (the
# Linux build, default build/), SORBEL_WIN_BUILD and SORBEL_WIN_DEPS as for scripts/windows.sh.
# The builds are brought up to date first (nothing to do when they are).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORBEL_BUILD_DIR:-$root/build}
win_build=${SORBEL_WIN_BUILD:-$root/build-win}
out=${SORBEL_PACKAGE_DIR:-$root/dist}
build_first=1
if [ "${1:-}" = --no-build ]; then
  build_first=0
  shift
fi
what=${1:-all}

fail() { echo "package: $*" >&2; exit 1; }
say() { echo "package: $*" >&2; }

case "$what" in
  linux|windows|all) ;;
  -h|--help) sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) fail "unknown target '$what' (linux, windows or all)" ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/sorbel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# copyright FILE of each Debian package named, as licences/PACKAGE.txt in FOLDER.
licences() {
  local folder=$1 pkg file; shift
  mkdir -p "$folder/licences"
  for pkg in "$@"; do
    file=/usr/share/doc/$pkg/copyright
    [ -f "$file" ] || fail "no $file (install the package $pkg)"
    cp -L "$file" "$folder/licences/$pkg.txt"
  done
}

readme() {
  sed "s/@VERSION@/$version/g" "$root/packaging/$1" >"$2"
}

# Reproducible-enough archives: files in name order, owned by nobody in particular.
pack_tar() {
  local folder=$1 archive=$2
  tar -C "$(dirname "$folder")" --sort=name --owner=0 --group=0 --numeric-owner \
    -czf "$archive" "$(basename "$folder")"
}

# The Debian packages of the libraries a stock Debian 12 or Ubuntu 22.04 desktop lacks; they
# travel beside the program in the archive (its run path is its own folder). The .deb names
# them as dependencies instead.
bundled_sonames='libkissfft-float\.so|libsleef\.so|libcpp-httplib\.so|libstb\.so|libglfw\.so'

bundle_libraries() {
  local apps=$1; shift
  local lib path pkg
  ldd "$@" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' | sort -u | while read -r lib path; do
    [[ $lib =~ ^($bundled_sonames) ]] || continue
    cp -L "$path" "$apps/$lib"
    chmod 0644 "$apps/$lib"
    pkg=$(dpkg -S "$(realpath "$path")" 2>/dev/null | head -n1 | cut -d: -f1)
    [ -n "$pkg" ] || pkg=$(dpkg -S "$path" | head -n1 | cut -d: -f1)
    echo "$pkg"
  done
}

# What is linked in statically on Linux: the C++ runtime (into the driver), Dear ImGui (into
# the program), nlohmann-json and cpp-httplib's header (into the program, its client library
# and the driver).
linux_static_packages=(libstdc++6 libimgui-dev nlohmann-json3-dev libcpp-httplib-dev)

build_linux() {
  say "bringing the Linux build in $build up to date"
  SORBEL_BUILD_DIR=$build bash "$root/scripts/build.sh" >"$work/linux-build.log" 2>&1 \
    || { tail -n 40 "$work/linux-build.log" >&2; fail "the Linux build failed"; }
}

package_linux() {
  local name=sorbel-$version-linux-x86_64
  local stage=$work/$name
  cmake --install "$build" --prefix "$stage" --component driver >/dev/null
  cmake --install "$build" --prefix "$stage" --component tools >/dev/null
  [ -x "$stage/sorbel/apps/sorbel" ] && [ -x "$stage/sorbel-eval" ] || fail "the Linux install is incomplete"
  strip --strip-unneeded "$stage/sorbel/apps/sorbel" "$stage/sorbel/apps/libopenvr_api.so" \
    "$stage/sorbel/bin/linux64/driver_sorbel.so" "$stage/sorbel-eval"
  local bundled
  bundled=$(bundle_libraries "$stage/sorbel/apps" "$stage/sorbel/apps/sorbel" "$stage/sorbel-eval" | sort -u)
  # shellcheck disable=SC2086
  licences "$stage" "${linux_static_packages[@]}" $bundled
  cp "$root/packaging/sorbel.svg" "$stage/sorbel/resources/sorbel.svg"
  readme READ-ME-linux.txt "$stage/READ-ME.txt"
  pack_tar "$stage" "$out/$name.tar.gz"
  say "made $out/$name.tar.gz"
  package_deb
}

package_deb() {
  local name=sorbel_${version}_amd64
  local stage=$work/deb
  mkdir -p "$stage/usr/lib" "$stage/usr/bin" "$stage/DEBIAN"
  cmake --install "$build" --prefix "$stage/usr/lib" --component driver >/dev/null
  cmake --install "$build" --prefix "$work/deb-tools" --component tools >/dev/null
  mv "$work/deb-tools/sorbel-eval" "$stage/usr/bin/sorbel-eval"
  strip --strip-unneeded "$stage/usr/lib/sorbel/apps/sorbel" "$stage/usr/lib/sorbel/apps/libopenvr_api.so" \
    "$stage/usr/lib/sorbel/bin/linux64/driver_sorbel.so" "$stage/usr/bin/sorbel-eval"
  # The program finds its driver folder from its own real path, so the link serves as well.
  ln -s ../lib/sorbel/apps/sorbel "$stage/usr/bin/sorbel"
  install -D -m 0644 "$root/packaging/sorbel.desktop" "$stage/usr/share/applications/sorbel.desktop"
  install -D -m 0644 "$root/packaging/sorbel.svg" "$stage/usr/share/icons/hicolor/scalable/apps/sorbel.svg"
  local doc=$stage/usr/share/doc/sorbel
  licences "$doc" "${linux_static_packages[@]}"
  {
    echo "Sorbel $version"
    echo
    echo "The licences of what is linked into these programs are in /usr/share/doc/sorbel/licences/."
  } >"$doc/copyright"
  chmod -R u=rwX,go=rX "$stage/usr"

  # Dependencies as Debian computes them from the programs' libraries.
  mkdir -p "$work/shlibs/debian"
  printf 'Source: sorbel\n\nPackage: sorbel\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
  local depends
  # libopenvr_api.so is the package's own, beside the program.
  depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O --ignore-missing-info -l"$stage/usr/lib/sorbel/apps" \
    "$stage/usr/lib/sorbel/apps/sorbel" "$stage/usr/lib/sorbel/apps/libopenvr_api.so" \
    "$stage/usr/lib/sorbel/bin/linux64/driver_sorbel.so" "$stage/usr/bin/sorbel-eval" \
    2>"$work/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p') \
    || { cat "$work/shlibdeps.log" >&2; fail "dpkg-shlibdeps failed"; }
  [ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"
  local size
  size=$(du -sk "$stage/usr" | cut -f1)
  cat >"$stage/DEBIAN/control" <<CONTROL
Package: sorbel
Version: $version
Architecture: amd64
Maintainer: Sorbel developers <sorbel@localhost>
Installed-Size: $size
Depends: $depends
Section: utils
Priority: optional
Description: hands-free VR: a microphone noise opens the VR dashboard
 Sorbel listens to the VR headset's microphone, recognises a noise the user
 trained beforehand (covering or rubbing the microphone) and opens the VR
 dashboard, or selects in it when it is open. The VR driver folder is in
 /usr/lib/sorbel; register it with "sorbel --register-driver".
CONTROL
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/$name.deb" >/dev/null
  say "made $out/$name.deb"
}

# What is linked in statically on Windows: the MinGW-w64 runtime and winpthreads, the GCC
# runtime, and every dependency built from its Debian source (their copyright is the source
# package's debian/copyright, which the binary packages here carry).
windows_static_packages=(mingw-w64-common gcc-mingw-w64-base nlohmann-json3-dev libkissfft-dev libcpp-httplib-dev
  libimgui-dev libsndfile1)

build_windows() {
  say "bringing the Windows build in $win_build up to date"
  SORBEL_WIN_BUILD=$win_build bash "$root/scripts/windows.sh" build >"$work/windows-build.log" 2>&1 \
    || { tail -n 40 "$work/windows-build.log" >&2; fail "the Windows build failed"; }
}

package_windows() {
  local install=${SORBEL_WIN_INSTALL:-$win_build/install}
  local name=sorbel-$version-win64
  local stage=$work/$name
  mkdir -p "$stage"
  [ -f "$install/sorbel/apps/sorbel.exe" ] && [ -f "$install/sorbel-eval.exe" ] \
    || fail "the Windows install in $install is incomplete"
  cp -r "$install/sorbel" "$stage/sorbel"
  cp "$install/sorbel-eval.exe" "$stage/"
  x86_64-w64-mingw32-strip --strip-unneeded "$stage/sorbel/apps/sorbel.exe" "$stage/sorbel/apps/openvr_api.dll" \
    "$stage/sorbel/bin/win64/driver_sorbel.dll" "$stage/sorbel-eval.exe"
  licences "$stage" "${windows_static_packages[@]}"
  readme READ-ME-windows.txt "$stage/READ-ME.txt"
  # Windows' own tools expect CR LF in a text file.
  sed -i 's/$/\r/' "$stage/READ-ME.txt" "$stage"/licences/*.txt
  rm -f "$out/$name.zip"
  (cd "$work" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")
  say "made $out/$name.zip"
}

if [ "$what" != windows ]; then
  [ "$build_first" = 0 ] || build_linux
  version=$(cat "$build/sorbel-version.txt")
  package_linux
fi
if [ "$what" != linux ]; then
  [ "$build_first" = 0 ] || build_windows
  version=$(cat "$win_build/sorbel-version.txt")
  package_windows
fi
