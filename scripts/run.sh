#!/usr/bin/env bash
# The whole system on this machine: the installed driver folder in vrsim (our stand-in VR
# runtime), which starts the desktop program sorbel; sorbel listens to a microphone and, when
# it hears the trained noise, opens the dashboard, or selects in it when it is open.
#
#   bash scripts/run.sh           play the sample noise whenever you press Enter
#   bash scripts/run.sh --demo    play it at once, twice (dashboard opens, then a selection), and end
#
# The microphone: a private sound server with a virtual microphone that the sample noise is
# played into. With --own-mic, your own sound server and its default microphone instead
# (rub or cover it; Enter still plays the sample through your speakers).
# Everything stays in build/system: configuration, profile, logs. Your own settings are not touched.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORBEL_BUILD_DIR:-$root/build}
stage=$build/system

demo=no
own_mic=no
for arg in "$@"; do
  case $arg in
    --demo) demo=yes ;;
    --own-mic) own_mic=yes ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option '$arg' (try --help)" >&2; exit 2 ;;
  esac
done
# Without a terminal to press Enter in, show the demonstration.
if [ "$demo" = no ] && [ ! -t 0 ]; then demo=yes; fi

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"${SORBEL_JOBS:-2}" --target sorbel sorbel-eval driver_sorbel vrsim
rm -rf "$stage"
mkdir -p "$stage"
cmake --install "$build" --prefix "$stage" --component driver >/dev/null
cmake --install "$build" --prefix "$stage" --component vrsim >/dev/null

export XDG_CONFIG_HOME=$stage/config          # sorbel's settings and the runtime's path registry
export XDG_RUNTIME_DIR=$stage/run             # sorbel's single-instance lock
export SORBEL_VRSIM_SOCKET=$stage/client.sock # where programs reach vrsim
mkdir -p "$XDG_CONFIG_HOME/Sorbel" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
control=$stage/control.sock
vrsim_bin=$stage/vrsim/bin/linux64/vrsim
ctl() { "$vrsim_bin" ctl --control "$control" "$@"; }

pulse_pid=
vrsim_pid=
cleanup() {
  if [ -n "$vrsim_pid" ] && kill -0 "$vrsim_pid" 2>/dev/null; then
    ctl quit >/dev/null 2>&1 || kill "$vrsim_pid" 2>/dev/null || true
    wait "$vrsim_pid" 2>/dev/null || true
  fi
  if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2>/dev/null || true; wait "$pulse_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# --- the microphone
feed_sink=
if [ "$own_mic" = yes ]; then
  if ! pactl info >/dev/null 2>&1; then echo "No sound server of yours is running; drop --own-mic." >&2; exit 1; fi
  mic=$(pactl get-default-source)
  echo "== using your sound server and its default microphone: $mic"
  printf '{"audio": {"deviceId": "%s"}}\n' "$mic" > "$XDG_CONFIG_HOME/Sorbel/config.json"
else
  pulse_dir=$stage/pulse
  bash "$root/scripts/sound-server.sh" --virtual-mic "$pulse_dir" 2>"$stage/pulse.log" &
  pulse_pid=$!
  export PULSE_SERVER=unix:$pulse_dir/native PULSE_CLIENTCONFIG=$pulse_dir/client.conf
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { echo "The private sound server did not start:" >&2; cat "$stage/pulse.log" >&2; exit 1; }
  feed_sink=sorbel_feed
  echo "== a private sound server with a virtual microphone, \"Beyond Virtual Microphone\""
fi

# --- the sample noise and the profile trained on it
sox -q -R -n -r 48000 -c 1 -b 16 "$stage/training-noise.wav" synth 3 brownnoise vol 0.9
sox -q -R -n -r 48000 -c 1 -b 16 "$stage/sample-noise.wav" synth 1 brownnoise vol 0.9 pad 0.5 0.5
"$build/tools/sorbel-eval" train "$stage/training-noise.wav" -o "$XDG_CONFIG_HOME/Sorbel/training_data.bin" >/dev/null
echo "== trained a profile on the sample noise: $XDG_CONFIG_HOME/Sorbel/training_data.bin"

play_noise() {
  if [ -n "$feed_sink" ]; then paplay --device="$feed_sink" "$stage/sample-noise.wav"; else paplay "$stage/sample-noise.wav"; fi
}

# --- the VR runtime, which loads the driver, which starts sorbel
echo '{"driver_sorbel": {"appArgs": "--minimized"}}' > "$stage/vrsim-settings.json"
# The driver folder is registered in the user's registry as `vrpathreg adddriver` does for the
# real runtime; vrsim loads it from there and names itself the runtime in a registry of its own
# while it runs, which the programs it starts (sorbel) are pointed at.
pathreg=$XDG_CONFIG_HOME/openvr/openvrpaths.vrpath
mkdir -p "$(dirname "$pathreg")"
printf '{"version": 1, "runtime": [], "config": [], "log": [], "external_drivers": ["%s"]}\n' "$stage/sorbel" > "$pathreg"
"$vrsim_bin" --settings "$stage/vrsim-settings.json" --control "$control" --client-socket "$SORBEL_VRSIM_SOCKET" \
  --pathreg "$stage/vrsim.vrpath" 2>"$stage/vrsim.log" &
vrsim_pid=$!
echo "== vrsim started; it loads the registered driver folder $stage/sorbel (log: $stage/vrsim.log)"
ready=no
for _ in $(seq 200); do
  if grep -q "Connected to Sorbel driver on port" "$stage/vrsim.log" 2>/dev/null &&
     grep -q "Audio capture started" "$stage/vrsim.log" 2>/dev/null; then ready=yes; break; fi
  kill -0 "$vrsim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" = no ]; then echo "sorbel did not come up; the log:" >&2; cat "$stage/vrsim.log" >&2; exit 1; fi
echo "== sorbel is running (started by the driver) and listening to: $(grep -o 'Selected audio device: .*' "$stage/vrsim.log" | tail -1 | cut -d' ' -f4-)"

# Prints what happens in the runtime, plainly.
last_dashboard=false
last_selections=0
report_changes() {
  local state dashboard selections
  state=$(ctl state 2>/dev/null) || return 0
  dashboard=$(grep -o '"dashboard": *[a-z]*' <<<"$state" | grep -o '[a-z]*$')
  selections=$(grep -o '"selections": *[0-9]*' <<<"$state" | grep -o '[0-9]*$')
  if [ "$dashboard" != "$last_dashboard" ]; then
    if [ "$dashboard" = true ]; then echo ">> the dashboard OPENED"; else echo ">> the dashboard closed"; fi
    last_dashboard=$dashboard
  fi
  if [ "${selections:-0}" -gt "$last_selections" ]; then
    echo ">> a SELECTION was made in the dashboard"
    last_selections=$selections
  fi
}
wait_and_report() {  # watches for a few seconds after a noise
  for _ in $(seq 30); do report_changes; sleep 0.1; done
}

if [ "$demo" = yes ]; then
  echo "== playing the sample noise into the microphone"
  play_noise; wait_and_report
  echo "== playing it again"
  play_noise; wait_and_report
  echo "== quitting the runtime"
  ctl quit >/dev/null
  wait "$vrsim_pid" || true
  vrsim_pid=
  if grep -q "Application shut down" "$stage/vrsim.log"; then
    echo ">> sorbel saved its configuration and profile and ended with the runtime"
  fi
  exit 0
fi

echo "Press Enter to play the sample noise (q then Enter ends). vrsim's control: $vrsim_bin ctl --control $control help"
while true; do
  if read -r -t 0.3 line; then
    [ "$line" = q ] && break
    play_noise &
  fi
  report_changes
  kill -0 "$vrsim_pid" 2>/dev/null || { echo "vrsim ended"; vrsim_pid=; break; }
done
