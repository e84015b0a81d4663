#!/usr/bin/env bash
# CPU of the Windows build's sorbel.exe under wine, over SECONDS (default 30) each, on a display,
# wine prefix and sound server of its own (a real-time virtual microphone), with a trained profile:
#   hidden          --minimized: capturing with detection on every block, only the tray icon
#   visible-quiet   window shown, the microphone hearing silence
#   visible-noise   window shown, white noise playing: the levels move
# sorbel.exe's user + system time from /proc as % of one core and its wake-ups a second (all its
# threads' context switches), with the wineserver's time beside: wine's share of the program's
# calls. These are figures under wine (Direct3D over software OpenGL), not on Windows.
# Usage: bash bench/windows_cpu.sh [SECONDS]   (after scripts/windows.sh build; SORBEL_WIN_BUILD)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORBEL_WIN_BUILD:-$root/build-win}
seconds=${1:-30}
. "$root/scripts/lib/windows-system.sh"
winsys_under_sound_server "$0" "$@"

sorbel=$build/driver/sorbel/apps/sorbel.exe
for file in "$sorbel" "$build/tools/sorbel-eval.exe"; do
  [ -f "$file" ] || { echo "windows_cpu.sh: $file is missing (bash scripts/windows.sh build)" >&2; exit 1; }
done
stage=$(mktemp -d)
winsys_init windows_cpu.sh "$stage" || exit 1
sorbel_pid=
player_pid=
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null || true
  winsys_stop
  rm -rf "$stage"
}
trap cleanup EXIT
winsys_start_display || exit 1
winsys_prefix || exit 1
winsys_train "$build/tools/sorbel-eval.exe" || exit 1
sox -q -R -n -r 48000 -c 2 -b 16 "$stage/noise.wav" synth $((seconds + 20)) whitenoise vol 0.5

ticks=$(getconf CLK_TCK)
cpu() { cut -d' ' -f14,15 "/proc/$1/stat" | awk '{ print $1 + $2 }'; }
# A thread may end between the listing and the read.
switches() { { cat /proc/"$1"/task/*/status 2>/dev/null || true; } | awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }
# The process of this prefix whose command line names $1.
prefix_process() {
  local p
  for p in /proc/[0-9]*; do
    grep -qaF -- "$1" "$p/cmdline" 2>/dev/null || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && { echo "${p#/proc/}"; return 0; }
  done
  return 1
}

measure() {  # $1: label, then sorbel.exe's arguments
  local label=$1; shift
  wine "$sorbel" "$@" >"$stage/sorbel-$label.log" 2>&1 &
  sorbel_pid=$!
  local pid= server=
  for _ in $(seq 100); do pid=$(prefix_process sorbel.exe) && break; sleep 0.1; done
  [ -n "$pid" ] || { echo "windows_cpu.sh: sorbel.exe did not start" >&2; exit 1; }
  sleep 8  # past start-up, which is slow under wine
  server=$(prefix_process wineserver) || true
  local s0 w0 x0=0 t0 s1 w1 x1=0 t1
  s0=$(cpu "$pid"); w0=$(switches "$pid"); [ -n "$server" ] && x0=$(cpu "$server"); t0=$(date +%s.%N)
  sleep "$seconds"
  s1=$(cpu "$pid"); w1=$(switches "$pid"); [ -n "$server" ] && x1=$(cpu "$server"); t1=$(date +%s.%N)
  kill "$pid" 2>/dev/null || true
  wait "$sorbel_pid" 2>/dev/null || true
  sorbel_pid=
  grep -q "Audio capture started" "$stage/sorbel-$label.log" ||
    echo "note: $label: sorbel.exe logged no capture start" >&2
  awk -v s=$((s1 - s0)) -v x=$((x1 - x0)) -v w=$((w1 - w0)) -v hz="$ticks" -v t0="$t0" -v t1="$t1" -v label="$label" \
    'BEGIN { printf "%-15s sorbel.exe %.2f%% of one core, %.0f wake-ups a second; wineserver %.2f%% (over %.1f s, under wine)\n", label, 100 * s / hz / (t1 - t0), w / (t1 - t0), 100 * x / hz / (t1 - t0), t1 - t0 }'
}

measure hidden --minimized
measure visible-quiet
paplay --device=sorbel_feed "$stage/noise.wav" &
player_pid=$!
measure visible-noise
