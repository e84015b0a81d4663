#!/usr/bin/env bash
# Configures and builds into $SORBEL_BUILD_DIR (default build/); SORBEL_SANITIZE=ON for the sanitizer build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORBEL_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DSORBEL_SANITIZE="${SORBEL_SANITIZE:-OFF}" >/dev/null
cmake --build "$build" -j"${SORBEL_JOBS:-2}"
