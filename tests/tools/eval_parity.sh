#!/usr/bin/env bash
# The Windows sorbel-eval.exe (under wine) gives what the Linux sorbel-eval gives on the same
# recordings: the same training summary, and the same triggers and detected times, line for line.
# Usage: eval_parity.sh WINDOWS_EVAL.exe LINUX_EVAL
# The recordings come from scripts/make-corpus.sh --quick (sox and espeak-ng, on this side).
set -euo pipefail
win=${1:?usage: eval_parity.sh WINDOWS_EVAL.exe LINUX_EVAL}
linux=${2:?usage: eval_parity.sh WINDOWS_EVAL.exe LINUX_EVAL}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

fail() { echo "eval_parity: $*" >&2; exit 1; }
win=$(realpath -m "$win")
linux=$(realpath -m "$linux")
[ -x "$linux" ] || fail "no Linux sorbel-eval at $linux (build the Linux target sorbel-eval, or set SORBEL_LINUX_EVAL)"
[ -f "$win" ] || fail "no sorbel-eval.exe at $win"
command -v wine >/dev/null || fail "wine is missing"

work=$(mktemp -d "${TMPDIR:-/tmp}/sorbel-eval-parity.XXXXXX")
trap 'rm -rf "$work"' EXIT
bash "$root/scripts/make-corpus.sh" --quick "$work/corpus" >"$work/corpus.log" 2>&1 \
  || { cat "$work/corpus.log" >&2; fail "could not make the corpus"; }
cd "$work/corpus"

# Relative names, so both print the same file names.
compare() {
  local name=$1; shift
  local status_linux=0 status_win=0
  "$linux" "$@" >"$work/$name.linux" 2>"$work/$name.linux.err" || status_linux=$?
  wine "$win" "$@" >"$work/$name.win" 2>"$work/$name.win.err" || status_win=$?
  [ "$status_linux" -eq 0 ] || { cat "$work/$name.linux.err" >&2; fail "$name: the Linux tool failed ($status_linux)"; }
  [ "$status_win" -eq 0 ] || { cat "$work/$name.win.err" >&2; fail "$name: the Windows tool failed ($status_win)"; }
  if ! diff -u "$work/$name.linux" "$work/$name.win" >"$work/$name.diff"; then
    cat "$work/$name.diff" >&2
    fail "$name: the Windows tool's output differs from the Linux tool's"
  fi
  grep -q . "$work/$name.linux" || fail "$name: no output to compare"
  echo "eval_parity: $name: $(wc -l <"$work/$name.linux") lines alike"
}

compare train-linux train train.wav -o linux.bin
# The profile carries its training time, so each tool is also fed the other's profile.
wine "$win" train train.wav -o windows.bin >/dev/null 2>&1 || fail "the Windows tool could not train"
cmp -s <(head -c 32 linux.bin) <(head -c 32 windows.bin) || fail "the profiles' headers differ"
cmp -s <(tail -c +41 linux.bin) <(tail -c +41 windows.bin) || fail "the profiles' bins differ"
compare detect detect --profile linux.bin holds.wav short.wav speech.wav steady.wav
compare detect-windows-profile detect --profile windows.bin holds.wav music.wav
compare evaluate evaluate --profile linux.bin --labels holds.txt holds.wav
triggers=$(grep -c '^summary' "$work/detect.linux" || true)
[ "$triggers" -gt 0 ] || fail "the detect run printed no summaries"
echo "eval_parity: the Windows and Linux tools agree"
