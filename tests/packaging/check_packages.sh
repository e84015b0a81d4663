#!/usr/bin/env bash
# Checks the packages scripts/package.sh made, as a user gets them:
#   - the Windows zip unpacks to the driver folder, sorbel-eval.exe, READ-ME.txt and licences/,
#     nothing else; driver_sorbel.dll exports HmdDriverFactory alone, and no program or DLL of ours
#     needs a DLL beyond Windows' own and the package's own beside it; the whole system runs
#     once from the unpacked folder under wine (tests/app/windows_system_test.sh, with the
#     Windows build's vrsim.exe);
#   - the Linux archive unpacks to the same layout; its programs start from a clean folder with
#     a bare environment (--version; --list-devices against a private sound server), every
#     library they need is found, the bundled ones inside the folder, and the driver needs no
#     more than glibc 2.35;
#   - the .deb holds the driver folder under /usr/lib/sorbel, the program and tool in /usr/bin,
#     the desktop entry and icon, and its program starts.
# Every package carries the build's version in its name, and the programs print the same one.
#
# Usage: check_packages.sh [linux|windows|all] [DIST]      (default all, dist/)
# Environment: SORBEL_BUILD_DIR (default build/), SORBEL_WIN_BUILD (default build-win/).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
what=${1:-all}
case "$what" in linux|windows|all) ;; *) echo "usage: check_packages.sh [linux|windows|all] [DIST]" >&2; exit 2 ;; esac
dist=$(realpath -m "${2:-$root/dist}")
build=${SORBEL_BUILD_DIR:-$root/build}
win_build=${SORBEL_WIN_BUILD:-$root/build-win}
name=check_packages

failures=0
fail() { echo "$name: FAILED: $*" >&2; failures=$((failures + 1)); }
die() { echo "$name: $*" >&2; exit 1; }
ok() { echo "$name: ok: $*"; }

[ -f "$build/sorbel-version.txt" ] || die "no $build/sorbel-version.txt (build first)"
version=$(cat "$build/sorbel-version.txt")
linux_tar=$dist/sorbel-$version-linux-x86_64.tar.gz
deb=$dist/sorbel_${version}_amd64.deb
zip=$dist/sorbel-$version-win64.zip
wanted=()
[ "$what" = windows ] || wanted+=("$linux_tar" "$deb")
[ "$what" = linux ] || wanted+=("$zip")
for package in "${wanted[@]}"; do
  [ -f "$package" ] || die "$package is missing (bash scripts/package.sh)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sorbel-check-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The files under FOLDER, one a line, sorted; licences/ as one line.
layout() {
  (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | sed 's|^licences/.*|licences/|' | LC_ALL=C sort -u)
}

expect_layout() {
  local what=$1 folder=$2 expected=$3
  local actual
  actual=$(layout "$folder")
  if [ "$actual" = "$expected" ]; then ok "$what holds the expected files"
  else fail "$what holds other files than expected:"$'\n'"$(diff <(echo "$expected") <(echo "$actual") || true)"; fi
}

windows_zip_checks() {
# --- Windows -----------------------------------------------------------------------------------
win=$work/win
mkdir -p "$win"
(cd "$win" && cmake -E tar xf "$zip") || die "cannot unpack $zip"
wtop=$win/sorbel-$version-win64
[ -d "$wtop" ] || die "$zip has no folder sorbel-$version-win64"
expect_layout "the Windows zip" "$wtop" "$(LC_ALL=C sort <<LIST
READ-ME.txt
licences/
sorbel-eval.exe
sorbel/apps/openvr_api.dll
sorbel/apps/sorbel.exe
sorbel/bin/win64/driver_sorbel.dll
sorbel/driver.vrdrivermanifest
sorbel/resources/input/sorbel_controller_profile.json
sorbel/resources/settings/default.vrsettings
LIST
)"
objdump=x86_64-w64-mingw32-objdump
exports=$($objdump -p "$wtop/sorbel/bin/win64/driver_sorbel.dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print $NF} on && !/^\t\[/ {on=0}')
if [ "$exports" = HmdDriverFactory ]; then ok "driver_sorbel.dll exports HmdDriverFactory alone"
else fail "driver_sorbel.dll exports: $(echo "$exports" | tr '\n' ' ')"; fi
# Windows' own DLLs; a DLL of a toolchain or a library would have to travel with the package.
system_dll='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|ws2_32|msvcrt|iphlpapi|bcrypt|crypt32|d3d11|dxgi|d3dcompiler_47|dwmapi|imm32|winmm|avrt|ksuser|mmdevapi|api-ms-win-.*)\.dll$'
for binary in sorbel/bin/win64/driver_sorbel.dll sorbel/apps/openvr_api.dll sorbel/apps/sorbel.exe sorbel-eval.exe; do
  imports=$($objdump -p "$wtop/$binary" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')
  [ -n "$imports" ] || { fail "$binary has no import table"; continue; }
  foreign=$(grep -Ev "$system_dll" <<<"$imports" || true)
  # A DLL of the package's own, beside the program (openvr_api.dll beside sorbel.exe), is there.
  beside=$(cd "$(dirname "$wtop/$binary")" && ls | tr 'A-Z' 'a-z')
  foreign=$(grep -vxF -f <(echo "$beside") <<<"$foreign" || true)
  if [ -z "$foreign" ]; then ok "$binary imports only Windows' DLLs and the package's own beside it"
  else fail "$binary imports DLLs Windows does not have: $(echo "$foreign" | tr '\n' ' ')"; fi
done

}

linux_checks() {
# --- Linux archive -----------------------------------------------------------------------------
lin=$work/linux
mkdir -p "$lin"
tar -C "$lin" -xzf "$linux_tar" || die "cannot unpack $linux_tar"
ltop=$lin/sorbel-$version-linux-x86_64
[ -d "$ltop" ] || die "$linux_tar has no folder sorbel-$version-linux-x86_64"
bundled=$(cd "$ltop/sorbel/apps" && ls | grep -v -x -e sorbel -e libopenvr_api.so | sed 's|^|sorbel/apps/|')
expect_layout "the Linux archive" "$ltop" "$(LC_ALL=C sort <<LIST
READ-ME.txt
licences/
sorbel-eval
sorbel/apps/libopenvr_api.so
sorbel/apps/sorbel
sorbel/bin/linux64/driver_sorbel.so
sorbel/driver.vrdrivermanifest
sorbel/resources/input/sorbel_controller_profile.json
sorbel/resources/settings/default.vrsettings
sorbel/resources/sorbel.svg
$bundled
LIST
)"
for binary in sorbel/apps/sorbel sorbel-eval sorbel/bin/linux64/driver_sorbel.so; do
  needs=$(ldd "$ltop/$binary" 2>&1)
  if grep -q 'not found' <<<"$needs"; then fail "$binary lacks libraries: $(grep 'not found' <<<"$needs" | tr -s ' \t' ' ')"; fi
  for lib in $bundled; do
    soname=$(basename "$lib")
    if grep -q "^\s*$soname => " <<<"$needs" && ! grep -q "^\s*$soname => $ltop/sorbel/apps/$soname " <<<"$needs"; then
      fail "$binary takes $soname from outside the folder"
    fi
  done
done
ok "the Linux programs find every library, the bundled ones in sorbel/apps"
driver_libs=$(ldd "$ltop/sorbel/bin/linux64/driver_sorbel.so" | awk '{print $1}' | grep -v -e '^linux-vdso' -e '^libc\.so' -e 'ld-linux' || true)
[ -z "$driver_libs" ] || fail "driver_sorbel.so needs more than the C library: $driver_libs"
# Ubuntu 22.04, the oldest system named, has glibc 2.35 and GCC 12's C++ library.
at_most() { [ -z "$2" ] || [ "$(printf '%s\n%s\n' "$2" "$3" | sort -V | tail -n1)" = "$3" ]; }
for binary in sorbel/apps/sorbel sorbel/apps/libopenvr_api.so sorbel/bin/linux64/driver_sorbel.so sorbel-eval $bundled; do
  symbols=$(objdump -T "$ltop/$binary")
  glibc=$(grep -o 'GLIBC_[0-9.]*' <<<"$symbols" | sort -uV | tail -n1 || true)
  glibcxx=$(grep -o 'GLIBCXX_[0-9.]*' <<<"$symbols" | sort -uV | tail -n1 || true)
  if at_most "$binary" "$glibc" GLIBC_2.35 && at_most "$binary" "$glibcxx" GLIBCXX_3.4.30; then
    ok "$binary needs ${glibc:-no glibc version} ${glibcxx:-}"
  else
    fail "$binary needs $glibc $glibcxx, newer than Ubuntu 22.04's GLIBC_2.35 and GLIBCXX_3.4.30"
  fi
done

# From a clean folder, with a bare environment: nothing of the build or of this shell helps.
clean=$work/clean-home
mkdir -p "$clean"
bare() { (cd "$clean" && env -i PATH=/usr/bin:/bin HOME="$clean" "$@"); }
said=$(bare "$ltop/sorbel/apps/sorbel" --version 2>&1) || true
[ "$said" = "sorbel $version" ] && ok "sorbel --version: $said" || fail "sorbel --version said: $said"
said=$(bare "$ltop/sorbel-eval" --version 2>&1) || true
[ "$said" = "sorbel-eval $version" ] && ok "sorbel-eval --version: $said" || fail "sorbel-eval --version said: $said"
devices=$(cd "$clean" && bash "$root/scripts/with-sound-server.sh" -- \
  bash -c 'exec env -i PATH=/usr/bin:/bin HOME="$1" PULSE_SERVER="$PULSE_SERVER" PULSE_CLIENTCONFIG="$PULSE_CLIENTCONFIG" "$2" --list-devices' \
  _ "$clean" "$ltop/sorbel/apps/sorbel" 2>&1) || true
if grep -q 'Beyond Virtual Microphone' <<<"$devices"; then ok "sorbel --list-devices lists the private sound server's microphone"
else fail "sorbel --list-devices said: $devices"; fi

# --- .deb --------------------------------------------------------------------------------------
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for path in /usr/lib/sorbel/driver.vrdrivermanifest /usr/lib/sorbel/bin/linux64/driver_sorbel.so \
  /usr/lib/sorbel/resources/input/sorbel_controller_profile.json /usr/lib/sorbel/apps/sorbel \
  /usr/lib/sorbel/apps/libopenvr_api.so /usr/bin/sorbel /usr/bin/sorbel-eval \
  /usr/share/applications/sorbel.desktop /usr/share/icons/hicolor/scalable/apps/sorbel.svg /usr/share/doc/sorbel/copyright; do
  grep -qx "$path" <<<"$contents" || fail "the .deb lacks $path"
done
if grep -q vrsim <<<"$contents"; then fail "the .deb carries vrsim"; fi
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the .deb's version is $(dpkg-deb -f "$deb" Version)"
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "the .deb names no dependencies"
grep -q '^Exec=/usr/lib/sorbel/apps/sorbel$' <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/sorbel.desktop) \
  || fail "the desktop entry does not start /usr/lib/sorbel/apps/sorbel"
dpkg-deb -x "$deb" "$work/deb"
said=$(bare "$work/deb/usr/lib/sorbel/apps/sorbel" --version 2>&1) || true
[ "$said" = "sorbel $version" ] && ok "the .deb's sorbel --version: $said" || fail "the .deb's sorbel --version said: $said"

}

windows_system_check() {
# --- the Windows system, once, from the unpacked zip -------------------------------------------
vrsim_exe=$win_build/vrsim/bin/win64/vrsim.exe
[ -f "$vrsim_exe" ] || die "no $vrsim_exe (scripts/windows.sh build)"
# Its wine prefix is kept there for the next run, as the Windows suite keeps its own.
stage=$win_build/package-check
if bash "$root/tests/app/windows_system_test.sh" "$vrsim_exe" "$wtop/sorbel" "$wtop/sorbel-eval.exe" "$stage"; then
  if grep -q "Sorbel driver $version initializing" "$stage/vrsim.log" 2>/dev/null; then
    ok "the system runs from the unpacked zip under wine, the driver logging version $version"
  else
    fail "the driver from the zip did not log its version $version"
  fi
else
  fail "the system test from the unpacked zip"
fi

}

[ "$what" = windows ] || linux_checks
if [ "$what" != linux ]; then
  windows_zip_checks
  windows_system_check
fi

if [ "$failures" -gt 0 ]; then
  echo "$name: $failures check(s) failed" >&2
  exit 1
fi
echo "$name: every check passed"
