#!/usr/bin/env bash
# CPU of the built sorbel, hidden, over SECONDS (default 60) each: idle (a sound server with no
# capture source: nothing to capture) and capturing (a real-time virtual microphone, detection
# on every block). Whole-process user + system time from /proc, as % of one core, and the
# wake-ups a second of all its threads together (context switches, from /proc).
# Usage: bash bench/sorbel_cpu.sh [SECONDS]   (SORBEL_CPU_NO_PROFILE=1: capture and levels only)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORBEL_BUILD_DIR:-$root/build}
seconds=${1:-60}
cmake --build "$build" --target sorbel sorbel-eval -j"${SORBEL_JOBS:-2}" >/dev/null
sorbel=$build/driver/sorbel/apps/sorbel
work=$(mktemp -d)
pulse_pid=
sorbel_pid=
cleanup() {
  [ -n "$sorbel_pid" ] && kill "$sorbel_pid" 2>/dev/null && wait "$sorbel_pid" 2>/dev/null || true
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)
# A thread may end between the listing and the read.
switches() { { cat /proc/"$1"/task/*/status 2>/dev/null || true; } | awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }

start_pulse() {  # $@: options of scripts/sound-server.sh
  bash "$root/scripts/sound-server.sh" "$@" "$work/pulse" 2>"$work/pulse.log" &
  pulse_pid=$!
  export PULSE_SERVER=unix:$work/pulse/native PULSE_CLIENTCONFIG=$work/pulse/client.conf
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "sound server did not start" >&2; exit 1
}
stop_pulse() { kill "$pulse_pid"; wait "$pulse_pid" 2>/dev/null || true; pulse_pid=; rm -rf "$work/pulse"; }

measure() {  # $1: label
  export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run SORBEL_VRSIM_SOCKET=$work/no-vrsim.sock
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Sorbel" && chmod 700 "$XDG_RUNTIME_DIR"
  "$sorbel" --minimized 2>"$work/sorbel-$1.log" &
  sorbel_pid=$!
  # Past start-up, which takes seconds on a loaded machine.
  for _ in $(seq 300); do grep -q "Application initialized" "$work/sorbel-$1.log" && break; sleep 0.1; done
  sleep 2
  read -r -a before < <(cut -d' ' -f14,15 "/proc/$sorbel_pid/stat")
  local w0; w0=$(switches "$sorbel_pid")
  local t0; t0=$(date +%s.%N)
  sleep "$seconds"
  read -r -a after < <(cut -d' ' -f14,15 "/proc/$sorbel_pid/stat")
  local w1; w1=$(switches "$sorbel_pid")
  local t1; t1=$(date +%s.%N)
  kill "$sorbel_pid"; wait "$sorbel_pid" || true; sorbel_pid=
  local used=$(( (after[0] + after[1]) - (before[0] + before[1]) ))
  awk -v used="$used" -v hz="$ticks" -v t0="$t0" -v t1="$t1" -v w=$((w1 - w0)) -v label="$1" \
    'BEGIN { printf "%-10s %.3f%% of one core (%.2f s CPU over %.1f s), %.0f wake-ups a second\n", label, 100 * used / hz / (t1 - t0), used / hz, t1 - t0, w / (t1 - t0) }'
}

# A profile, so capturing runs the detector on every block.
sox -q -R -n -r 48000 -c 1 -b 16 "$work/noise.wav" synth 3 whitenoise vol 0.9
mkdir -p "$work/config/Sorbel"
[ "${SORBEL_CPU_NO_PROFILE:-}" = 1 ] || "$build/tools/sorbel-eval" train "$work/noise.wav" -o "$work/config/Sorbel/training_data.bin" >/dev/null

start_pulse
measure idle
stop_pulse
start_pulse --virtual-mic
measure capturing
grep -q "Audio capture started" "$work/sorbel-capturing.log" || { echo "capture did not start:" >&2; cat "$work/sorbel-capturing.log" >&2; exit 1; }
