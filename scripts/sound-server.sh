#!/usr/bin/env bash
# A private PulseAudio server in FOLDER, in the foreground until it is stopped: its own socket
# (FOLDER/native), home and runtime folders, no autospawn, no session bus, no display. The
# caller starts it in the background and points its clients at it:
#   PULSE_SERVER=unix:FOLDER/native PULSE_CLIENTCONFIG=FOLDER/client.conf
# The server's log goes to standard error.
#
# Usage: sound-server.sh [--virtual-mic[=DESCRIPTION]] FOLDER
#   --virtual-mic  a real-time microphone: the null sink "sorbel_feed" (play into it) whose
#                  monitor is remapped into the capture source "beyond_mic", named DESCRIPTION
#                  (default "Beyond Virtual Microphone")
set -euo pipefail

usage() { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; }
mic=
folder=
for arg in "$@"; do
  case $arg in
    --virtual-mic) mic="Beyond Virtual Microphone" ;;
    --virtual-mic=*) mic=${arg#--virtual-mic=} ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "sound-server.sh: unknown option '$arg' (try --help)" >&2; exit 2 ;;
    *)
      if [ -n "$folder" ]; then echo "sound-server.sh: one FOLDER only (try --help)" >&2; exit 2; fi
      folder=$arg ;;
  esac
done
if [ -z "$folder" ]; then echo "sound-server.sh: FOLDER missing (try --help)" >&2; exit 2; fi
case $mic in
  *[\"\'\\]*) echo "sound-server.sh: the description may not hold quotes or backslashes" >&2; exit 2 ;;
esac

mkdir -p "$folder/home" "$folder/run" "$folder/config" "$folder/state"
# pulseaudio takes only absolute paths for its home and socket.
folder=$(cd "$folder" && pwd)
chmod 700 "$folder/run"
echo "autospawn = no" > "$folder/client.conf"
{
  # .fail: a line that does not work stops the server instead of leaving it half set up.
  echo ".fail"
  if [ -n "$mic" ]; then
    echo "load-module module-null-sink sink_name=sorbel_feed rate=48000 channels=2"
    echo "load-module module-remap-source master=sorbel_feed.monitor source_name=beyond_mic source_properties='device.description=\"$mic\"'"
  fi
  # Last: once the socket takes connections, every device is there.
  echo "load-module module-native-protocol-unix socket=$folder/native auth-anonymous=1"
} > "$folder/server.pa"

# exec: the caller's pid is the server's, so stopping it (or a parent-death signal) reaches it.
exec env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER -u PULSE_SINK -u PULSE_SOURCE \
  HOME="$folder/home" XDG_RUNTIME_DIR="$folder/run" XDG_CONFIG_HOME="$folder/config" XDG_STATE_HOME="$folder/state" \
  PULSE_CLIENTCONFIG="$folder/client.conf" \
  pulseaudio -n -F "$folder/server.pa" --daemonize=no --system=no --use-pid-file=no --exit-idle-time=-1 \
    --disallow-exit --high-priority=no --realtime=no --no-cpu-limit --log-target=stderr
