#!/usr/bin/env bash
# The whole Windows system under wine, as scripts/run.sh --demo shows it on Linux: vrsim.exe loads
# the installed driver folder, driver_sorbel.dll starts sorbel.exe (hidden in the tray), and a
# noise played into a private sound server's virtual microphone opens the dashboard; vrsim's quit
# then closes sorbel.exe, which saves its configuration in the application-data folder.
#
#   bash scripts/windows-demo.sh     builds the Windows deliverables first (scripts/windows.sh build)
#
# Everything stays in build-win/demo (its own wine prefix and display); nothing of yours is touched.
# Exit status: 0 when the dashboard opened and the configuration was saved, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORBEL_WIN_BUILD:-$root/build-win}
install_dir=${SORBEL_WIN_INSTALL:-$build/install}
stage=$build/demo

case ${1:-} in
  -h | --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  "") ;;
  *) echo "windows-demo.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
esac

bash "$root/scripts/windows.sh" build
for tool in wine wineboot winepath wineserver Xvfb sox paplay pulseaudio; do
  command -v "$tool" >/dev/null || { echo "windows-demo.sh: $tool is missing" >&2; exit 1; }
done

rm -rf "$stage"
mkdir -p "$stage"
export WINEPREFIX=$stage/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=
vrsim_pid=
cleanup() {
  if [ -n "$vrsim_pid" ] && kill -0 "$vrsim_pid" 2>/dev/null; then kill "$vrsim_pid" 2>/dev/null || true; fi
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A display of its own: sorbel.exe makes its window and tray icon even when it starts hidden.
fd_file=$stage/display
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
[ -s "$fd_file" ] || { echo "windows-demo.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(tr -d '[:space:]' <"$fd_file")
wineboot -i >/dev/null 2>&1

# The profile, trained by sorbel-eval.exe where sorbel.exe looks for it.
appdata=$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")
mkdir -p "$appdata/Sorbel"
sox -q -R -n -r 48000 -c 1 -b 16 "$stage/training-noise.wav" synth 3 whitenoise vol 0.9
sox -q -R -n -r 48000 -c 1 -b 16 "$stage/sample-noise.wav" synth 1 whitenoise vol 0.9 pad 0.5 0.5
wine "$install_dir/sorbel-eval.exe" train "$(winepath -w "$stage/training-noise.wav")" \
  -o "$(winepath -w "$appdata/Sorbel/training_data.bin")" >/dev/null
echo "== trained a profile on the sample noise: $appdata/Sorbel/training_data.bin"

# The driver folder registered as `vrpathreg adddriver` does; sorbel.exe starts hidden.
driver_folder=$(winepath -w "$install_dir/sorbel" | sed 's/\\/\\\\/g')
printf '{"version": 1, "runtime": [], "config": [], "log": [], "external_drivers": ["%s"]}\n' \
  "$driver_folder" >"$stage/openvrpaths.vrpath"
echo '{"driver_sorbel": {"appArgs": "--minimized"}}' >"$stage/settings.json"
vrsim_exe=$install_dir/vrsim/bin/win64/vrsim.exe
control=$(winepath -w "$stage/control.endpoint")
ctl() { wine "$vrsim_exe" ctl --control "$control" "$@" 2>/dev/null | tr -d '\r'; }

demo() {
  wine "$vrsim_exe" --settings "$(winepath -w "$stage/settings.json")" --control "$control" \
    --pathreg "$(winepath -w "$stage/openvrpaths.vrpath")" >"$stage/vrsim.log" 2>&1 &
  vrsim_pid=$!
  for _ in $(seq 300); do
    grep -q "Sorbel application launched successfully" "$stage/vrsim.log" 2>/dev/null && break
    kill -0 "$vrsim_pid" 2>/dev/null || break
    sleep 0.2
  done
  grep -q "Sorbel application launched successfully" "$stage/vrsim.log" ||
    { echo "the driver did not start sorbel.exe; vrsim's log:" >&2; cat "$stage/vrsim.log" >&2; return 1; }
  echo "== vrsim.exe loaded the driver, which started sorbel.exe (log: $stage/vrsim.log)"

  # sorbel.exe takes a few seconds under wine to reach the runtime and the microphone; the noise
  # is played again until it is heard.
  local opened=no
  for attempt in $(seq 15); do
    echo "== playing the sample noise into the microphone ($attempt)"
    paplay --device=sorbel_feed "$stage/sample-noise.wav"
    sleep 2
    if ctl state | grep -q '"dashboard": *true'; then opened=yes; break; fi
  done
  [ "$opened" = yes ] && echo ">> the dashboard OPENED" || echo ">> the dashboard did not open" >&2

  echo "== quitting the runtime"
  ctl quit >/dev/null
  wait "$vrsim_pid" || true
  vrsim_pid=
  local saved=no
  if [ -f "$appdata/Sorbel/config.json" ]; then
    saved=yes
    echo ">> sorbel.exe ended with the runtime and saved $appdata/Sorbel/config.json"
  else
    echo ">> sorbel.exe saved no configuration" >&2
  fi
  [ "$opened" = yes ] && [ "$saved" = yes ]
}
export -f demo ctl
export stage appdata vrsim_exe control
bash "$root/scripts/with-sound-server.sh" -- bash -c demo
