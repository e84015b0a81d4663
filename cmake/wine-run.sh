#!/usr/bin/env bash
# wine-run.sh WINE PROGRAM.exe [ARGS...]: runs a cross-built program under wine for CTest.
# Under load wine now and then fails to start a program at all: a CI run once saw a test exit
# non-zero after 0.02 s with nothing printed, before the program's first line. Such a run, and
# only such a run (a failure with no output at all), is started once more, and says so; a
# program that started and failed fails as it is.
set -u
wine=$1
shift
out=$(mktemp "${TMPDIR:-/tmp}/sorbel-wine-run.XXXXXX") || exit 1
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
    "$wine" "$@" 2>&1 | tee "$out"
    status=${PIPESTATUS[0]}
    if ((status == 0)) || [[ -s $out ]]; then exit "$status"; fi
    if ((attempt == 1)); then
        echo "wine-run.sh: wine ended with status $status before the program printed anything; starting it once more"
    fi
done
echo "wine-run.sh: wine ended with status $status twice before the program printed anything"
exit "$status"
