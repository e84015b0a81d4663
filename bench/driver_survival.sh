#!/usr/bin/env bash
# Builds and runs bench_driver_survival: the driver in vrsim with 1000 idle connections, after
# a click flood, and quitting in the middle of one. Prints the figures.
# Usage: bash bench/driver_survival.sh [IDLE_CONNECTIONS [FLOOD_CLICKS]]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORBEL_BUILD_DIR:-$root/build}
cmake --build "$build" --target bench_driver_survival vrsim driver_sorbel -j"${SORBEL_JOBS:-2}" >/dev/null
exec "$build/bench/bench_driver_survival" "$@"
