# shellcheck shell=bash disable=SC2034 # its variables are read by the scripts that source it
# Sourced, not run. The whole Windows system under wine, in the steps that scripts/windows-demo.sh
# (for people) and tests/app/windows_system_test.sh (for CTest) share: a display and a wine prefix
# of their own, a noise profile trained where sorbel.exe looks for it, the driver folder
# registered with vrsim.exe, and a run of the runtime in which a played noise opens the dashboard.
#
#   winsys_init NAME STAGE          names the messages, keeps everything in STAGE
#   winsys_under_sound_server "$0" "$@"
#                                   runs the calling script again beside a private sound server
#                                   (scripts/with-sound-server.sh), once
#   winsys_start_display            a private Xvfb, exported as DISPLAY
#   winsys_prefix                   STAGE/prefix as WINEPREFIX, made when missing; what an earlier
#                                   run left of sorbel's and vrsim's in it is removed
#   winsys_train EVAL_EXE           a sample noise, and a profile trained on it by sorbel-eval.exe
#                                   in %APPDATA%\Sorbel
#   winsys_register DRIVER_FOLDER APP_ARGS
#                                   a path registry naming the driver folder, as `vrpathreg
#                                   adddriver` does, and the driver's settings
#   winsys_start_vrsim VRSIM_EXE    vrsim.exe in the background, its output (and so the driver's
#                                   and sorbel.exe's log) in STAGE/vrsim.log
#   winsys_wait_for SECONDS WHAT TEXT...
#                                   until every TEXT is in the log; fails after SECONDS or when
#                                   vrsim.exe ends first
#   winsys_play                     the sample noise into the virtual microphone
#   winsys_dashboard_open           vrsim's `state` says the dashboard is open
#   winsys_quit SECONDS             vrsim's quit, then waits for vrsim.exe to end
#   winsys_stop                     ends every process of the prefix and the display (for a trap)
#
# A step that fails says why on standard error and returns 1. The caller calls winsys_stop on
# exit, whatever happens.

winsys_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
winsys_name=windows-system
winsys_stage=
winsys_appdata=
winsys_vrsim_exe=
winsys_vrsim_pid=
winsys_vrsim_status=
winsys_xvfb_pid=

winsys_fail() {
  echo "$winsys_name: $*" >&2
  return 1
}

winsys_init() {
  winsys_name=$1
  winsys_stage=$(realpath -m "$2")
  mkdir -p "$winsys_stage"
  local tool
  for tool in wine wineboot winepath wineserver Xvfb sox paplay pactl; do
    command -v "$tool" >/dev/null || { winsys_fail "$tool is missing"; return 1; }
  done
}

winsys_under_sound_server() {
  [ -n "${SORBEL_WINSYS_SOUND_SERVER:-}" ] && return 0
  SORBEL_WINSYS_SOUND_SERVER=1 exec bash "$winsys_root/scripts/with-sound-server.sh" -- bash "$@"
}

winsys_start_display() {
  local fd_file=$winsys_stage/display
  rm -f "$fd_file"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  winsys_xvfb_pid=$!
  local _
  for _ in $(seq 100); do
    [ -s "$fd_file" ] && break
    kill -0 "$winsys_xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$fd_file" ] || { winsys_fail "Xvfb did not start"; return 1; }
  DISPLAY=:$(tr -d '[:space:]' <"$fd_file")
  export DISPLAY
}

winsys_prefix() {
  export WINEPREFIX=$winsys_stage/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # A run that was killed may have left its processes behind.
  wineserver -k >/dev/null 2>&1 || true
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || { winsys_fail "wineboot could not make the prefix $WINEPREFIX"; return 1; }
  local appdata local_appdata
  appdata=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
  local_appdata=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
  if [ -z "$appdata" ] || [ -z "$local_appdata" ]; then
    winsys_fail "wine names no application-data folder"
    return 1
  fi
  winsys_appdata=$(winepath -u "$appdata")
  rm -rf "$winsys_appdata/Sorbel" "$(winepath -u "$local_appdata")/vrsim"
  rm -f "$winsys_stage"/{vrsim.log,control.endpoint,openvrpaths.vrpath,drivers.vrpath,settings.json}
}

winsys_train() {
  local eval_exe=$1
  sox -q -R -n -r 48000 -c 1 -b 16 "$winsys_stage/training-noise.wav" synth 3 brownnoise vol 0.9
  # Half a second of quiet, a second of noise, half a second of quiet.
  sox -q -R -n -r 48000 -c 1 -b 16 "$winsys_stage/sample-noise.wav" synth 1 brownnoise vol 0.9 pad 0.5 0.5
  mkdir -p "$winsys_appdata/Sorbel"
  wine "$eval_exe" train "$(winepath -w "$winsys_stage/training-noise.wav")" \
    -o "$(winepath -w "$winsys_appdata/Sorbel/training_data.bin")" >"$winsys_stage/train.log" 2>&1 ||
    { cat "$winsys_stage/train.log" >&2; winsys_fail "sorbel-eval.exe could not train the profile"; return 1; }
}

winsys_register() {
  local driver_folder app_args=$2
  driver_folder=$(winepath -w "$1" | sed 's/\\/\\\\/g')
  printf '{"version": 1, "runtime": [], "config": [], "log": [], "external_drivers": ["%s"]}\n' \
    "$driver_folder" >"$winsys_stage/drivers.vrpath"
  printf '{"driver_sorbel": {"appArgs": "%s"}}\n' "$app_args" >"$winsys_stage/settings.json"
}

winsys_ctl() {
  wine "$winsys_vrsim_exe" ctl --control "$(winepath -w "$winsys_stage/control.endpoint")" "$@" 2>/dev/null |
    tr -d '\r'
}

winsys_start_vrsim() {
  winsys_vrsim_exe=$1
  winsys_vrsim_status=
  # vrsim.exe loads the registered driver folder and writes a registry of its own for sorbel.exe.
  VR_PATHREG_OVERRIDE=$(winepath -w "$winsys_stage/drivers.vrpath") \
    wine "$winsys_vrsim_exe" --settings "$(winepath -w "$winsys_stage/settings.json")" \
    --control "$(winepath -w "$winsys_stage/control.endpoint")" \
    --pathreg "$(winepath -w "$winsys_stage/openvrpaths.vrpath")" >"$winsys_stage/vrsim.log" 2>&1 &
  winsys_vrsim_pid=$!
}

winsys_wait_for() {
  local seconds=$1 what=$2 deadline text missing
  shift 2
  deadline=$((SECONDS + seconds))
  while :; do
    missing=
    for text in "$@"; do
      grep -qF -- "$text" "$winsys_stage/vrsim.log" 2>/dev/null || { missing=$text; break; }
    done
    [ -z "$missing" ] && return 0
    if ! kill -0 "$winsys_vrsim_pid" 2>/dev/null; then
      winsys_fail "vrsim.exe ended before $what (no \"$missing\" in its log)"
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      winsys_fail "no $what within $seconds s (no \"$missing\" in vrsim's log)"
      return 1
    fi
    sleep 0.1
  done
}

winsys_play() {
  paplay --device=sorbel_feed "$winsys_stage/sample-noise.wav" ||
    { winsys_fail "paplay could not play into the virtual microphone"; return 1; }
}

winsys_dashboard_open() {
  winsys_ctl state | grep -q '"dashboard": *true'
}

winsys_quit() {
  local seconds=$1 deadline
  winsys_ctl quit >/dev/null || { winsys_fail "vrsim.exe did not take the quit command"; return 1; }
  deadline=$((SECONDS + seconds))
  while kill -0 "$winsys_vrsim_pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || { winsys_fail "vrsim.exe did not end within $seconds s of its quit"; return 1; }
    sleep 0.1
  done
  winsys_vrsim_status=0
  wait "$winsys_vrsim_pid" || winsys_vrsim_status=$?
  winsys_vrsim_pid=
}

winsys_stop() {
  if [ -n "${WINEPREFIX:-}" ] && [ "$WINEPREFIX" = "$winsys_stage/prefix" ]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
  if [ -n "$winsys_vrsim_pid" ]; then
    kill "$winsys_vrsim_pid" 2>/dev/null || true
    wait "$winsys_vrsim_pid" 2>/dev/null || true
    winsys_vrsim_pid=
  fi
  if [ -n "$winsys_xvfb_pid" ]; then
    kill "$winsys_xvfb_pid" 2>/dev/null || true
    wait "$winsys_xvfb_pid" 2>/dev/null || true
    winsys_xvfb_pid=
  fi
}
