#!/bin/sh
# Prints what the detector's block and the capture path cost:
#  - callgrind instructions a 10 ms block (48 kHz, FFT 2048, trained profile) of one kiss_fftr call,
#    of the analyzer's analyze() and of the detector's process(), on noise and on speech, and
#    process() as a multiple of the FFT;
#  - callgrind instructions a 10 ms packet of the capture path (48 kHz stereo s16 from a private
#    PulseAudio server, conversion, regrouping and a callback that only counts);
#  - the capture's CPU share of one core and wake-ups a second over CAPTURE_SECONDS (default 10;
#    60 for the full figure), natively: noisy on a busy machine;
#  - the Google Benchmark timings of bench/detection_bench (skip with BENCH=0).
# Usage: scripts/measure-perf.sh [BUILD_DIR]   (builds detection_cost, capture_cost, detection_bench)
set -eu
build=${1:-build}
seconds=${CAPTURE_SECONDS:-10}
blocks=${BLOCKS:-1000}
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }
cmake --build "$build" --target detection_cost capture_cost detection_bench -j2 >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

instructions() {  # total Ir collected in a callgrind output file
  sed -n 's/^summary: *//p' "$1" | head -n 1
}

echo "== instructions a block ($blocks blocks of 480 samples, callgrind)"
for signal in noise speech; do
  for what in fft analyze process; do
    valgrind --tool=callgrind --callgrind-out-file="$out/$what-$signal" --collect-atstart=no \
      --toggle-collect=sorbel_measured_blocks "$build/bench/detection_cost" "$what" "$signal" "$blocks" \
      >/dev/null 2>"$out/$what-$signal.log"
  done
  fft=$(instructions "$out/fft-$signal")
  analyze=$(instructions "$out/analyze-$signal")
  process=$(instructions "$out/process-$signal")
  awk -v s="$signal" -v f="$fft" -v a="$analyze" -v p="$process" -v n="$blocks" 'BEGIN {
    printf "%-6s kiss_fftr %.1fk  analyze %.1fk  process %.1fk  process/fft %.3f\n", s, f/n/1000, a/n/1000, p/n/1000, p/f }'
done

echo "== instructions a capture packet (10 s, callgrind)"
valgrind --tool=callgrind --callgrind-out-file="$out/capture" --collect-atstart=no --toggle-collect='*drainPackets*' --toggle-collect='*takeReadable*' \
  "$build/bench/capture_cost" 10 >"$out/capture.txt" 2>"$out/capture.log"
packets=$(sed -n 's/^packets total //p' "$out/capture.txt")
awk -v i="$(instructions "$out/capture")" -v p="$packets" 'BEGIN { printf "%d packets, %.2fk instructions a packet\n", p, i/p/1000 }'

echo "== capture alone, natively, $seconds s"
"$build/bench/capture_cost" "$seconds" | grep -v "^packets total"

if [ "${BENCH:-1}" != 0 ]; then
  echo "== Google Benchmark"
  "$build/bench/detection_bench" --benchmark_filter='fft|process' 2>/dev/null
fi
