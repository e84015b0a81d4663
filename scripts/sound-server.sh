#!/usr/bin/env bash
# A private PulseAudio server in FOLDER, in the foreground until it is stopped: its own socket
# (FOLDER/native), home and runtime folders, no autospawn, no session bus, no display. The
# caller starts it in the background and points its clients at it:
#   PULSE_SERVER=unix:FOLDER/native PULSE_CLIENTCONFIG=FOLDER/client.conf
# The server's log goes to standard error.
#
# Usage: sound-server.sh [--virtual-mic[=DESCRIPTION]] FOLDER
#        sound-server.sh plug-virtual-mic [--virtual-mic=DESCRIPTION] FOLDER
#   --virtual-mic     a real-time microphone: the null sink "sorbel_feed" (play into it) whose
#                     monitor is remapped into the capture source "beyond_mic", named DESCRIPTION
#                     (default "Beyond Virtual Microphone")
#   plug-virtual-mic  gives the server running in FOLDER its microphone source again, after
#                     `pactl unload-module module-remap-source` unplugged it; then exits
set -euo pipefail

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; }
mic=
folder=
command=serve
if [ "${1:-}" = plug-virtual-mic ]; then
  command=plug
  mic="Beyond Virtual Microphone"
  shift
fi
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

# The microphone's source, the same when the server starts and when it is plugged in again.
remap_source_args() {
  echo "master=sorbel_feed.monitor source_name=beyond_mic source_properties='device.description=\"$mic\"'"
}

if [ "$command" = plug ]; then
  if [ -z "$mic" ]; then echo "sound-server.sh: plug-virtual-mic needs a DESCRIPTION" >&2; exit 2; fi
  # pactl joins the module's arguments itself: they go as one word.
  exec env -u PULSE_SERVER PULSE_CLIENTCONFIG="$folder/client.conf" \
    pactl --server="unix:$folder/native" load-module module-remap-source "$(remap_source_args)"
fi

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
    echo "load-module module-remap-source $(remap_source_args)"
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
