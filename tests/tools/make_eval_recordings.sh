#!/usr/bin/env bash
# The recordings sorbel_eval_test feeds sorbel-eval, made on the build host with sox and
# espeak-ng (a test program under wine cannot run them). Usage: make_eval_recordings.sh OUTDIR
# Reproducible: sox -R. Exit status 0 done, 1 a tool is missing or failed, 2 bad usage.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: make_eval_recordings.sh OUTDIR" >&2; exit 2; }
out=$1
fail() { echo "make_eval_recordings: $*" >&2; exit 1; }
for tool in sox espeak-ng; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done
rm -rf "$out"
mkdir -p "$out"
cd "$out"
run() { "$@" >/dev/null 2>&1 || fail "failed: $*"; }

run sox -R -n -r 48000 -c 1 -b 16 train.wav synth 2 whitenoise vol 0.9
run sox -R -n -r 48000 -c 2 -b 24 noise.wav synth 2 whitenoise vol 0.9 pad 1 1
run sox -R -n -r 48000 -c 1 -b 16 silence.wav trim 0 1
run espeak-ng -w speech_raw.wav 'Open the dashboard please, then select the second item.'
run sox -R speech_raw.wav speech.wav norm -1
# Squeezed until its syllables are as loud as the noise: they open onsets.
run sox -R speech_raw.wav loud_speech.wav compand 0.005,0.05 -80,-80,-40,-6,0,-1 norm -0.5
# A take of holds (1.0-2.5, 5.5-7.0, 8.0-9.5) around 3 s of speech, 12.5 s long.
run sox -R -n -r 48000 -c 1 -b 16 hold.wav synth 1.5 whitenoise vol 0.9
run sox -R speech_raw.wav -r 48000 -b 16 speech48.wav norm -1 pad 0 3 trim 0 3
run sox -R silence.wav hold.wav speech48.wav hold.wav silence.wav hold.wav silence.wav silence.wav silence.wav take.wav
touch complete
