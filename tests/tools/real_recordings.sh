#!/usr/bin/env bash
# A few minutes of real speech, music and game sounds (scripts/real-corpus.sh --slice, from the
# Debian packages scripts/setup.sh installs) through sorbel-eval in robust mode, with a profile
# trained on each gesture of the synthetic corpus: any trigger fails the test.
# With `room` after the arguments it checks the background take instead: at the most permissive
# sensitivity the dark gestures' profiles fire on the game's effects until trained with 20 s of
# them as the room, and then fire on none of them while every hold of the gesture is still caught.
# Usage: real_recordings.sh SORBEL_EVAL WORK_DIR [room]
set -euo pipefail
tool=$1
work=$2
check=${3:-recordings}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$work"

# Missing packages fail here rather than passing with nothing replayed.
bash "$root/scripts/real-corpus.sh" --slice --no-install "$work/real"
[[ -s $work/synthetic/rub_train.wav ]] || bash "$root/scripts/make-corpus.sh" --quick "$work/synthetic"

if [[ $check == room ]]; then
    effects=$work/real/slice/sfx-openttd.wav
    sox "$effects" "$work/room.wav" trim 20 20
    status=0
    for gesture in noise palm; do
        take=$work/synthetic/${gesture}_train.wav
        holds=$work/synthetic/${gesture}_holds
        [[ $gesture == noise ]] && take=$work/synthetic/train.wav && holds=$work/synthetic/holds
        "$tool" train "$take" -o "$work/$gesture.bin" >/dev/null
        "$tool" train "$take" -o "$work/$gesture-room.bin" --background "$work/room.wav" >/dev/null
        [[ -s $work/$gesture-room.bin.room ]] || { echo "$gesture: no room file beside the profile" >&2; status=1; }
        without=$("$tool" evaluate --mode robust --threshold 1 --profile "$work/$gesture.bin" --no-holds "$effects" | grep -A1 '^totals:' | tail -n 1)
        with=$("$tool" evaluate --mode robust --threshold 1 --profile "$work/$gesture-room.bin" --no-holds "$effects" | grep -A1 '^totals:' | tail -n 1)
        recall=$("$tool" evaluate --mode robust --threshold 1 --profile "$work/$gesture-room.bin" --labels "$holds.txt" "$holds.wav" |
            grep -E '^  (recall|repeated|false triggers) ')
        echo "$gesture without the room: $without"
        echo "$gesture with the room:    $with"
        echo "$recall" | sed "s/^/$gesture with the room, holds: /"
        grep -q 'false triggers   0 in ' <<<"$without" && { echo "$gesture: the effects fired nothing even without the room; the check shows nothing" >&2; status=1; }
        grep -q 'false triggers   0 in ' <<<"$with" || status=1
        grep -qE 'recall +([0-9]+) of \1 holds' <<<"$recall" || status=1
        grep -q 'repeated         0 holds' <<<"$recall" || status=1
        grep -q 'false triggers   0 in ' <<<"$recall" || status=1
    done
    exit "$status"
fi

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
