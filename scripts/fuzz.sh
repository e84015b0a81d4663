#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and runs each for a bounded
# time on a seed corpus made here. Fails on any crash, leak, timeout or sanitizer report.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORBEL_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${SORBEL_FUZZ_SECONDS:-60}

cmake -S "$root/fuzz" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"${SORBEL_JOBS:-2}" --target load_training_data_fuzzer >/dev/null

# Little-endian fields of the profile file.
u32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"; }
header() {  # magic version rate fft size
    printf '%s' "$1"; u32 "$2"; u32 "$3"; u32 "$4"; u32 "$5"
    u32 0x3D4CCCCD; u32 0x3EFAE148; u32 0x3F4CCCCD  # 0.05, 0.49, 0.8
    u32 1700000000; u32 0                           # training time, seconds
    u32 0; u32 0; u32 0; u32 0                      # reserved
}
floats() { for bits in "$@"; do u32 "$bits"; done; }

seeds="$build/seeds"
corpus="$build/corpus"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus"
{ header SRBL 1 48000 2048 4; floats 0x3F000000 0x3E800000 0x3E000000 0x3D800000; } >"$seeds/valid"
{ header SRBL 1 48000 256 1; floats 0x3F800000; } >"$seeds/one-bin"
{ header SRBL 1 48000 2048 3; floats 0x7FC00000 0xFF800000 0x80000000; } >"$seeds/nan-inf"
{ header SRBL 1 48000 2048 10; } >"$seeds/short-profile"
{ header SRBL 2 48000 2048 4; floats 0 0 0 0; } >"$seeds/version-2"
{ header SRBL 1 48000 2048 0; } >"$seeds/size-0"
{ header SRBL 1 48000 2048 100001; } >"$seeds/size-over"
{ header SRBX 1 48000 2048 1; floats 0; } >"$seeds/bad-magic"
printf 'SRBL' >"$seeds/magic-only"
: >"$seeds/empty"
printf '"SRBL"\n"\\x01\\x00\\x00\\x00"\n' >"$build/profile.dict"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log="$build/load_training_data_fuzzer.log"
echo "fuzzing loadTrainingData for ${seconds}s"
if ! "$build/load_training_data_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -dict="$build/profile.dict" -artifact_prefix="$build/" -print_final_stats=1 \
    "$corpus" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: load_training_data_fuzzer found a failure (artifact in $build/)" >&2
    exit 1
fi
grep -E "^#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb" "$log" || true
echo "fuzz: no findings"
