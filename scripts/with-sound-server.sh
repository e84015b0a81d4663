#!/usr/bin/env bash
# Runs COMMAND beside a private sound server (scripts/sound-server.sh, with the virtual microphone)
# in a temp folder: PULSE_SERVER and PULSE_CLIENTCONFIG point at it while COMMAND runs, which is
# how a program under wine reaches it too. The server is stopped and its folder removed
# afterwards, also when COMMAND fails or this script is ended.
#
# Usage: with-sound-server.sh [--virtual-mic=DESCRIPTION] [--] COMMAND [ARG...]
# Exits with COMMAND's status, or 1 when the server does not come up.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mic=--virtual-mic
case ${1:-} in
  -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  --virtual-mic=*) mic=$1; shift ;;
esac
[ "${1:-}" = "--" ] && shift
if [ $# -eq 0 ]; then echo "with-sound-server.sh: COMMAND missing (try --help)" >&2; exit 2; fi
command -v pactl >/dev/null || { echo "with-sound-server.sh: pactl is missing (package pulseaudio-utils)" >&2; exit 1; }

folder=$(mktemp -d "${TMPDIR:-/tmp}/sorbel-sound.XXXXXX")
server=
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

bash "$here/sound-server.sh" "$mic" "$folder" 2>"$folder/server.log" &
server=$!
export PULSE_SERVER="unix:$folder/native" PULSE_CLIENTCONFIG="$folder/client.conf"
# The socket is loaded last, so once it answers every device is there.
for _ in $(seq 100); do
  if pactl info >/dev/null 2>&1; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "with-sound-server.sh: the sound server did not come up; its log:" >&2
  cat "$folder/server.log" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
