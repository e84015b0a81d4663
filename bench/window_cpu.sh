#!/usr/bin/env bash
# CPU of the built sorbel with its window, over SECONDS (default 60) each, on a private X display
# (Xvfb, software OpenGL) with a system tray (trayer) and session bus:
#   visible-quiet    window shown, a real-time microphone hearing silence
#   visible-noise    window shown, white noise playing: the levels change every block, so
#                    every frame is drawn
#   hidden           started with --minimized: only the tray icon, capturing the microphone
#   hidden-no-audio  the same with no sound server to capture from: the hidden loop alone
# Whole-process user + system time from /proc, as % of one core, and sorbel's wake-ups a second
# (all its threads' context switches); the X server's own time beside.
# Usage: bash bench/window_cpu.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORBEL_BUILD_DIR:-$root/build}
seconds=${1:-60}
cmake --build "$build" --target sorbel -j"${SORBEL_JOBS:-2}" >/dev/null
sorbel=$build/driver/sorbel/apps/sorbel
for tool in Xvfb trayer dbus-daemon pulseaudio paplay sox; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (bash scripts/setup.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
pids=()
sorbel_pid=
player_pid=
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null || true
  [ -n "$sorbel_pid" ] && kill "$sorbel_pid" 2>/dev/null && wait "$sorbel_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)

# The display, its tray and a session bus.
exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1024x900x24 -nolisten tcp 2>"$work/xvfb.log" &
xvfb_pid=$!
pids+=("$xvfb_pid")
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" 2>"$work/dbus.log" &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
trayer --edge bottom --align right --widthtype pixel --width 100 --height 32 >"$work/trayer.log" 2>&1 &
pids+=($!)

# A real-time microphone: a null sink's monitor, remapped.
bash "$root/scripts/sound-server.sh" --virtual-mic "$work/pulse" 2>"$work/pulse.log" &
pids+=($!)
export PULSE_SERVER=unix:$work/pulse/native PULSE_CLIENTCONFIG=$work/pulse/client.conf
for _ in $(seq 300); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "the sound server did not start" >&2; exit 1; }
sox -q -R -n -r 48000 -c 2 -b 16 "$work/noise.wav" synth $((seconds + 10)) whitenoise vol 0.5

cpu() { cut -d' ' -f14,15 "/proc/$1/stat" | awk '{ print $1 + $2 }'; }
# A thread may end between the listing and the read.
switches() { { cat /proc/"$1"/task/*/status 2>/dev/null || true; } | awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }

measure() {  # $1: label, then sorbel's arguments
  local label=$1; shift
  export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run SORBEL_VRSIM_SOCKET=$work/no-vrsim.sock NO_AT_BRIDGE=1
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  # From the scratch folder: the UI library writes its imgui.ini into the working directory.
  (cd "$work" && exec "$sorbel" "$@") 2>"$work/sorbel-$label.log" &
  sorbel_pid=$!
  # Past start-up, which takes seconds on a loaded machine: the loop has begun, then a little more.
  for _ in $(seq 300); do grep -q "Shell: drawing at most" "$work/sorbel-$label.log" && break; sleep 0.1; done
  sleep 2
  local s0 x0 w0 t0 s1 x1 w1 t1
  s0=$(cpu "$sorbel_pid"); x0=$(cpu "$xvfb_pid"); w0=$(switches "$sorbel_pid"); t0=$(date +%s.%N)
  sleep "$seconds"
  s1=$(cpu "$sorbel_pid"); x1=$(cpu "$xvfb_pid"); w1=$(switches "$sorbel_pid"); t1=$(date +%s.%N)
  kill "$sorbel_pid"; wait "$sorbel_pid" || true; sorbel_pid=
  awk -v s=$((s1 - s0)) -v x=$((x1 - x0)) -v w=$((w1 - w0)) -v hz="$ticks" -v t0="$t0" -v t1="$t1" -v label="$label" \
    'BEGIN { printf "%-15s sorbel %.2f%% of one core, %.0f wake-ups a second; Xvfb %.2f%% (over %.1f s)\n", label, 100 * s / hz / (t1 - t0), w / (t1 - t0), 100 * x / hz / (t1 - t0), t1 - t0 }'
}

measure visible-quiet
grep -q "Audio capture started" "$work/sorbel-visible-quiet.log" || { echo "capture did not start:" >&2; cat "$work/sorbel-visible-quiet.log" >&2; exit 1; }
paplay --device=sorbel_feed "$work/noise.wav" &
player_pid=$!
measure visible-noise
kill "$player_pid" 2>/dev/null || true; player_pid=
measure hidden --minimized
PULSE_SERVER=unix:$work/no-server measure hidden-no-audio --minimized
grep -q "no system tray" "$work"/sorbel-*.log && echo "note: no tray host was found; the window could not hide" >&2
exit 0
