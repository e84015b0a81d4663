#!/bin/sh
# Prints what `sorbel-eval detect` reports on the recordings its tests make (noise, silence,
# speech, squeezed speech) against a profile trained on noise, with the detector's debug lines.
# Run it on two builds and diff the outputs to see that a change moved no event:
#   scripts/eval-events.sh build/tools/sorbel-eval > before.txt
# SORBEL_EVAL_MODE=robust replays in that detection mode (the headings name the mode).
set -eu
eval_bin=${1:-build/tools/sorbel-eval}
mode_option=${SORBEL_EVAL_MODE:+--mode=$SORBEL_EVAL_MODE}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sox -R -n -r 48000 -c 1 -b 16 "$dir/train.wav" synth 2 whitenoise vol 0.9
sox -R -n -r 48000 -c 2 -b 24 "$dir/noise.wav" synth 2 whitenoise vol 0.9 pad 1 1
sox -R -n -r 48000 -c 1 -b 16 "$dir/silence.wav" trim 0 1
espeak-ng -w "$dir/speech_raw.wav" 'Open the dashboard please, then select the second item.'
sox -R "$dir/speech_raw.wav" "$dir/speech.wav" norm -1
sox -R "$dir/speech_raw.wav" "$dir/loud_speech.wav" compand 0.005,0.05 -80,-80,-40,-6,0,-1 norm -0.5
"$eval_bin" train "$dir/train.wav" -o "$dir/profile.bin" | sed "s|$dir/||g"
for block in 480 1024; do
  echo "== block $block"
  "$eval_bin" detect --verbose $mode_option --block "$block" --profile "$dir/profile.bin" "$dir/noise.wav" "$dir/silence.wav" \
    "$dir/speech.wav" "$dir/loud_speech.wav" 2>&1 | sed -e "s|$dir/||g" -e 's/^\[[0-9:.]*\] //'
done
