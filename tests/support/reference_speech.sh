#!/usr/bin/env bash
# Makes the reference speech (32-bit float PCM, 48 kHz mono) of tests/support/reference_signals.h
# into OUT, for builds whose tests cannot run espeak-ng and sox themselves (Windows under wine).
# The same two commands as ReferenceSignals::speech: keep them alike.
set -euo pipefail
out=${1:?usage: reference_speech.sh OUT.f32}
work=$(mktemp -d "${TMPDIR:-/tmp}/sorbel-speech.XXXXXX")
trap 'rm -rf "$work"' EXIT
espeak-ng -w "$work/speech.wav" 'Open the dashboard please, then select the second item. Turn the volume down a little, and show me the list of friends who are online right now.' >/dev/null 2>&1
sox -R "$work/speech.wav" -r 48000 -c 1 -t f32 "$work/speech.f32" compand 0.005,0.05 -80,-80,-40,-6,0,-1 norm -0.5 >/dev/null 2>&1
mv "$work/speech.f32" "$out"
