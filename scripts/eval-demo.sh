#!/usr/bin/env bash
# sorbel-eval on recordings: makes a recording of a rubbed microphone (noise) and one of
# speech, trains a profile on the noise, then replays a take that holds the noise and the
# speech take through the detector and triggers, printing what fires.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORBEL_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"${SORBEL_JOBS:-2}" --target sorbel-eval
eval_tool="$build/tools/sorbel-eval"
work="$build/eval-demo"
mkdir -p "$work"

echo "== making recordings in $work"
sox -q -R -n -r 48000 -c 1 -b 16 "$work/training-noise.wav" synth 3 whitenoise vol 0.9
sox -q -R -n -r 48000 -c 2 -b 24 "$work/take-noise.wav" synth 5 whitenoise vol 0.9 trim 0 2 pad 1.5 1.5
espeak-ng -w "$work/speech-raw.wav" "Open the dashboard, please. This is only speech, not the trained noise."
sox -q "$work/speech-raw.wav" "$work/take-speech.wav" norm -1

echo "== training on the noise"
"$eval_tool" train "$work/training-noise.wav" -o "$work/training_data.bin"

echo "== replaying a take with the noise, then a take of speech"
"$eval_tool" detect --profile "$work/training_data.bin" "$work/take-noise.wav" "$work/take-speech.wav"
