#!/usr/bin/env bash
# The installed layout, and the same layout in the build tree: vrsim as a runtime folder, the
# desktop program with its client library beside it, found through $ORIGIN only.
set -euo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v readelf >/dev/null || fail "readelf is missing"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cmake --install "$build" --prefix "$dir" --component driver >/dev/null
cmake --install "$build" --prefix "$dir" --component vrsim >/dev/null
for root in "$dir" "$build:driver"; do
  case $root in
    *:driver) tree=${root%:driver}; apps=$tree/driver/sorbel/apps; runtime=$tree/vrsim ;;
    *) apps=$root/sorbel/apps; runtime=$root/vrsim ;;
  esac
  for file in "$runtime/bin/linux64/vrsim" "$runtime/bin/linux64/vrclient.so" "$apps/sorbel" "$apps/libopenvr_api.so"; do
    [ -f "$file" ] || fail "$file is missing"
  done
done
for file in sorbel/driver.vrdrivermanifest sorbel/bin/linux64/driver_sorbel.so \
            sorbel/resources/input/sorbel_controller_profile.json; do
  [ -f "$dir/$file" ] || fail "$dir/$file is missing"
done

# The README lists the driver folder exactly as it is installed.
readme=$(dirname "${BASH_SOURCE[0]}")/../../README.md
listed=$(sed -n 's|^DIR/\(sorbel/.*\)$|\1|p' "$readme" | sort)
installed=$(cd "$dir" && find sorbel ! -type d | sort)
[ -n "$listed" ] || fail "no driver folder listing (DIR/sorbel/...) in $readme"
[ "$listed" = "$installed" ] || fail "the README's driver folder listing differs from the installed one:
$(diff <(echo "$listed") <(echo "$installed"))"

runpath=$(readelf -d "$dir/sorbel/apps/sorbel" | awk -F'[][]' '/\((RUN)?PATH\)/ {print $2}')
[ "$runpath" = '$ORIGIN' ] || fail "the installed sorbel's run path is '$runpath', not \$ORIGIN"
readelf -d "$dir/sorbel/apps/sorbel" | grep -q 'NEEDED.*\[libopenvr_api.so\]' || fail "sorbel does not link libopenvr_api.so"
resolved=$(ldd "$dir/sorbel/apps/sorbel" | sed -n 's/.*libopenvr_api.so => \([^ ]*\).*/\1/p')
[ "$resolved" = "$dir/sorbel/apps/libopenvr_api.so" ] || fail "libopenvr_api.so resolves to '$resolved'"
"$dir/sorbel/apps/sorbel" --version >/dev/null || fail "the installed sorbel does not start"
echo "install layout ok"
