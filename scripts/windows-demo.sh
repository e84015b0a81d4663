#!/usr/bin/env bash
# The whole Windows system under wine, as scripts/run.sh --demo shows it on Linux: vrsim.exe loads
# the installed driver folder, driver_sorbel.dll starts sorbel.exe (hidden in the tray), and a
# noise played into a private sound server's virtual microphone opens the dashboard; vrsim's quit
# then closes sorbel.exe, which saves its configuration in the application-data folder.
#
#   bash scripts/windows-demo.sh     builds the Windows deliverables first (scripts/windows.sh build)
#
# Everything stays in build-win/demo (its own display, and its own wine prefix, kept for the next
# run); nothing of yours is touched. tests/app/windows_system_test.sh runs the same steps as a test.
# Exit status: 0 when the dashboard opened and the configuration was saved, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORBEL_WIN_BUILD:-$root/build-win}
install_dir=${SORBEL_WIN_INSTALL:-$build/install}
stage=$build/demo

case ${1:-} in
  -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  "") ;;
  *) echo "windows-demo.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
esac

# shellcheck source=lib/windows-system.sh
. "$root/scripts/lib/windows-system.sh"
winsys_under_sound_server "$0" "$@"

bash "$root/scripts/windows.sh" build
winsys_init windows-demo.sh "$stage" || exit 1
trap winsys_stop EXIT
log=$stage/vrsim.log
say() { echo "$@"; }
failed() {
  echo ">> $*; vrsim's log ($log):" >&2
  cat "$log" >&2
  exit 1
}

# A display of its own: sorbel.exe makes its window and tray icon even when it starts hidden.
winsys_start_display || exit 1
winsys_prefix || exit 1
winsys_train "$install_dir/sorbel-eval.exe" || exit 1
say "== trained a profile on the sample noise: $winsys_appdata/Sorbel/training_data.bin"
# The driver folder registered as `vrpathreg adddriver` does; sorbel.exe starts hidden.
winsys_register "$install_dir/sorbel" --minimized

winsys_start_vrsim "$install_dir/vrsim/bin/win64/vrsim.exe"
winsys_wait_for 60 "the launch of sorbel.exe" "Sorbel application launched successfully" ||
  failed "the driver did not start sorbel.exe"
say "== vrsim.exe loaded the driver, which started sorbel.exe (log: $log)"
# sorbel.exe says in its log (which reaches vrsim's) when it listens and reaches the runtime.
winsys_wait_for 60 "sorbel.exe to listen" "Audio capture started" "Connected to Sorbel driver on port" \
  "Dashboard manager connected" || failed "sorbel.exe did not get ready"
say "== sorbel.exe is running and listening to:" \
  "$(sed -n 's/.*Selected audio device: //p' "$log" | tr -d '\r' | head -n 1)"

say "== playing the sample noise into the microphone"
winsys_play || exit 1
opened=no
if winsys_wait_for 15 "a trigger" "Trigger: activating the dashboard"; then
  for _ in $(seq 20); do
    if winsys_dashboard_open; then opened=yes; break; fi
  done
fi
if [ "$opened" = yes ]; then say ">> the dashboard OPENED"; else say ">> the dashboard did not open" >&2; fi

say "== quitting the runtime"
winsys_quit 30 || failed "the runtime did not quit"
saved=no
if [ -f "$winsys_appdata/Sorbel/config.json" ]; then
  saved=yes
  say ">> sorbel.exe ended with the runtime and saved $winsys_appdata/Sorbel/config.json"
else
  say ">> sorbel.exe saved no configuration" >&2
fi
[ "$opened" = yes ] && [ "$saved" = yes ]
