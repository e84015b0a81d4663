#!/usr/bin/env bash
# The whole Windows system under wine, as a user runs it: vrsim.exe loads the built driver
# folder, driver_sorbel.dll starts sorbel.exe (--minimized), a noise played into a private sound
# server's virtual microphone opens the dashboard, and vrsim's quit ends sorbel.exe, which saves
# config.json (LF line ends only) in %APPDATA%\Sorbel. sorbel.exe's readiness is read from its own
# log, which reaches vrsim's output through the standard error the driver hands it.
# Runs on this side (bash, sox, paplay, wine), with a display, a wine prefix (kept in STAGE for
# the next run) and a sound server of its own, and the driver on a private port range.
#
# Usage: windows_system_test.sh VRSIM_EXE DRIVER_FOLDER SORBEL_EVAL_EXE STAGE
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
name=windows_system_test
if [ $# -ne 4 ]; then
  echo "usage: $name.sh VRSIM_EXE DRIVER_FOLDER SORBEL_EVAL_EXE STAGE" >&2
  exit 2
fi
vrsim_exe=$(realpath -m "$1")
driver_folder=$(realpath -m "$2")
eval_exe=$(realpath -m "$3")
stage=$(realpath -m "$4")
for file in "$vrsim_exe" "$driver_folder/driver.vrdrivermanifest" "$driver_folder/bin/win64/driver_sorbel.dll" \
  "$driver_folder/apps/sorbel.exe" "$eval_exe"; do
  [ -f "$file" ] || { echo "$name: $file is missing (build the Windows project first)" >&2; exit 1; }
done

# shellcheck source=../../scripts/lib/windows-system.sh
. "$root/scripts/lib/windows-system.sh"
winsys_init "$name" "$stage" || exit 1
winsys_under_sound_server "$0" "$@"

trap winsys_stop EXIT
log=$stage/vrsim.log
fail() {
  echo "$name: FAILED: $*" >&2
  if [ -s "$log" ]; then
    echo "---- vrsim's output (the driver's and sorbel.exe's log in it) ----" >&2
    cat "$log" >&2
    echo "----" >&2
  fi
  exit 1
}
has() { grep -qF -- "$1" "$log"; }

# Eleven ports nobody listens on, above the range the system hands to outgoing connections, so
# neither a real runtime nor another test's driver meets this one.
pick_port_base() {
  local low=32768 high=60999 base port busy _
  read -r low high </proc/sys/net/ipv4/ip_local_port_range || true
  local first=$((high + 1)) last=$((65535 - 10))
  [ "$first" -le "$last" ] || { first=1024; last=$((low - 11)); }
  for _ in $(seq 100); do
    base=$((first + (RANDOM * 32768 + RANDOM) % (last - first + 1)))
    busy=
    for port in $(seq "$base" $((base + 10))); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then busy=yes; break; fi
    done
    [ -z "$busy" ] && { echo "$base"; return 0; }
  done
  return 1
}

started=$SECONDS
base=$(pick_port_base) || fail "no eleven free loopback ports for the driver"
export SORBEL_DRIVER_PORT_BASE=$base
winsys_start_display || fail "no display"
winsys_prefix || fail "no wine prefix"
winsys_train "$eval_exe" || fail "no profile"
winsys_register "$driver_folder" --minimized
prepared=$SECONDS

winsys_start_vrsim "$vrsim_exe"
winsys_wait_for 60 "sorbel.exe listening and connected" "Audio capture started" \
  "Connected to Sorbel driver on port" "Dashboard manager connected" || fail "sorbel.exe did not get ready"
ready=$SECONDS
has "Selected audio device: Beyond Virtual Microphone" || fail "sorbel.exe chose another microphone"
port=$(sed -nE 's/.*Connected to Sorbel driver on port ([0-9]+).*/\1/p' "$log" | head -n 1)
if [ -z "$port" ] || [ "$port" -lt "$base" ] || [ "$port" -gt $((base + 10)) ]; then
  fail "sorbel.exe reached a driver on port $port, outside the test's range $base-$((base + 10))"
fi
has "Launching Sorbel application: $(winepath -w "$driver_folder/apps/sorbel.exe") --minimized" ||
  fail "the driver did not start the program of its folder with --minimized"

winsys_dashboard_open && fail "the dashboard was open before the noise"
winsys_play || fail "the noise could not be played"
winsys_wait_for 15 "trigger on the noise" "Trigger: activating the dashboard" || fail "the noise fired nothing"
opened=
for _ in $(seq 20); do
  if winsys_dashboard_open; then opened=yes; break; fi
done
[ -n "$opened" ] || fail "vrsim's state does not show the dashboard open after the trigger"
triggered=$SECONDS

winsys_quit 30 || fail "the runtime did not quit"
[ "$winsys_vrsim_status" -eq 0 ] || fail "vrsim.exe ended with status $winsys_vrsim_status"
quit=$SECONDS
has "VR runtime asked the program to quit" || has "Shell: asked to close; exiting" ||
  fail "sorbel.exe never heard that the runtime ends"
has "Application shut down" || fail "sorbel.exe did not shut down in order"
has "ProcessLauncher: Process terminated gracefully" || fail "sorbel.exe did not end with the runtime"
has "forcing termination" && fail "the driver had to end sorbel.exe by force"

config=$winsys_appdata/Sorbel/config.json
[ -s "$config" ] || fail "sorbel.exe saved no $config"
has "Saved config to: " || fail "sorbel.exe did not log saving its configuration"
has "Saved training data to: " || fail "sorbel.exe did not save its profile on the way out"
if grep -q $'\r' "$config"; then fail "config.json has CR bytes: $(od -c "$config" | head -n 4)"; fi
[ "$(head -c 1 "$config")" = "{" ] || fail "config.json does not hold a JSON object: $(head -c 200 "$config")"

echo "$name: passed in $((SECONDS - started)) s: prepared in $((prepared - started)) s, sorbel.exe ready" \
  "$((ready - prepared)) s after vrsim.exe started, dashboard open $((triggered - ready)) s later, quit in" \
  "$((quit - triggered)) s"
