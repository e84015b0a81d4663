#!/usr/bin/env bash
# A few minutes of real speech, music and game sounds (scripts/real-corpus.sh --slice, from the
# Debian packages scripts/setup.sh installs) through sorbel-eval in robust mode, with a profile
# trained on each gesture of the synthetic corpus: any trigger fails the test.
# Usage: real_recordings.sh SORBEL_EVAL WORK_DIR
set -euo pipefail
tool=$1
work=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$work"

# Missing packages fail here rather than passing with nothing replayed.
bash "$root/scripts/real-corpus.sh" --slice --no-install "$work/real"
[[ -s $work/synthetic/rub_train.wav ]] || bash "$root/scripts/make-corpus.sh" --quick "$work/synthetic"

recordings=("$work/real/slice"/*.wav)
((${#recordings[@]} == 3)) || { echo "real_recordings: expected 3 recordings in $work/real/slice" >&2; exit 1; }
status=0
for gesture in noise palm rub; do
    take=$work/synthetic/${gesture}_train.wav
    [[ $gesture == noise ]] && take=$work/synthetic/train.wav
    "$tool" train "$take" -o "$work/$gesture.bin" >/dev/null
    report=$("$tool" evaluate --mode robust --profile "$work/$gesture.bin" --no-holds "${recordings[@]}")
    totals=$(grep -A1 '^totals:' <<<"$report" | tail -n 1)
    echo "$gesture: $totals"
    if ! grep -q 'false triggers   0 in ' <<<"$totals"; then
        grep -B2 -A12 '^files:' <<<"$report" | grep -v '^==' >&2
        status=1
    fi
done
exit "$status"
