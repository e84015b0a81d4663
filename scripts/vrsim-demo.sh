#!/usr/bin/env bash
# Builds the driver and vrsim, installs the driver folder, and runs vrsim with it.
# vrsim then reads control commands from this terminal ("help" lists them; "quit" or
# Ctrl-D ends it). The driver's HTTP API answers on 127.0.0.1, port 27015 or the next free one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORBEL_BUILD_DIR:-$root/build}
stage=${SORBEL_DEMO_DIR:-$build/demo}

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" >/dev/null
targets=(driver_sorbel vrsim)
# The desktop program is installed as apps/sorbel (and auto-launched) when this tree builds it.
if cmake --build "$build" --target help | grep -qx '\.\.\. sorbel'; then
  targets+=(sorbel)
fi
cmake --build "$build" -j"${SORBEL_JOBS:-2}" --target "${targets[@]}"
cmake --install "$build" --prefix "$stage" --component driver >/dev/null
cmake --install "$build" --prefix "$stage" --component vrsim >/dev/null

settings=$stage/vrsim-settings.json
if [ ! -f "$settings" ]; then
  echo '{"driver_sorbel": {"appArgs": "--minimized"}}' > "$settings"
fi
cat <<TEXT
Driver folder: $stage/sorbel    settings: $settings
Try: state, devices, properties 1, inputs 1, dashboard show, headset remove, quit.
From another terminal: curl -d '' 'http://127.0.0.1:27015/click?button=system'
TEXT
# Programs the driver starts find vrsim through this path registry (removed when vrsim ends).
exec "$stage/vrsim/bin/linux64/vrsim" --settings "$settings" --control "$stage/control.sock" --stdin \
  --pathreg "$stage/openvrpaths.vrpath" "$stage/sorbel"
