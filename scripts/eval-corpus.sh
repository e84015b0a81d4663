#!/usr/bin/env bash
# Scores the detector on a corpus from make-corpus.sh: trains a profile on train.wav, replays the
# hold takes and the takes that must fire nothing through `sorbel-eval evaluate` in each detection
# mode the tool has, and prints one Markdown table row a mode.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: eval-corpus.sh BUILD_DIR CORPUS_DIR

Trains a profile on CORPUS_DIR/train.wav with BUILD_DIR's sorbel-eval, evaluates holds.wav,
short.wav (and for the rub, rub_varied.wav when the corpus has it) and the negative takes (speech, music, chords, typing) in each detection mode, and
prints a Markdown table on standard output (progress on standard error).
Exit status: 0 done, 1 a command failed or its output was not understood, 2 bad usage.
EOF
}

case ${1:-} in -h | --help) usage; exit 0 ;; esac
if (($# != 2)); then
    echo "eval-corpus.sh: expected BUILD_DIR CORPUS_DIR" >&2
    echo "Try 'eval-corpus.sh --help'." >&2
    exit 2
fi
build=$1
corpus=$2
fail() { echo "eval-corpus.sh: $*" >&2; exit 1; }

tool=
for candidate in "$build/tools/sorbel-eval" "$build/bin/sorbel-eval"; do
    if [[ -x $candidate ]]; then tool=$candidate; break; fi
done
[[ -n $tool ]] || fail "no sorbel-eval in $build/tools or $build/bin; build the sorbel-eval target"
negatives=(speech music chords typing)
for take in train holds short "${negatives[@]}"; do
    [[ -f $corpus/$take.wav ]] || fail "$corpus/$take.wav is missing; make it with scripts/make-corpus.sh"
    [[ $take == train || -f $corpus/$take.txt ]] || fail "$corpus/$take.txt is missing"
done
# A corpus from before the other gestures and the room's own noises is scored on what it has.
gestures=(noise)
extended=0
if [[ -f $corpus/palm_train.wav ]]; then
    extended=1
    gestures+=(palm rub)
    negatives+=(babble)
    for take in palm_train palm_holds rub_train rub_holds babble breath steady; do
        [[ -f $corpus/$take.wav ]] || fail "$corpus/$take.wav is missing; make it with scripts/make-corpus.sh"
        [[ $take == *_train || -f $corpus/$take.txt ]] || fail "$corpus/$take.txt is missing"
    done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sorbel-eval-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT

train_take() { if [[ $1 == noise ]]; then echo train; else echo "$1_train"; fi; }
holds_take() { if [[ $1 == noise ]]; then echo holds; else echo "$1_holds"; fi; }
for gesture in "${gestures[@]}"; do
    take=$(train_take "$gesture")
    echo "eval-corpus: training $gesture on $corpus/$take.wav" >&2
    "$tool" train "$corpus/$take.wav" -o "$work/$gesture.bin" >"$work/train.out" ||
        fail "training failed: $(cat "$work/train.out")"
done
modes=(standard)
mode_args=0
if "$tool" evaluate --help | grep -q -- --mode; then
    modes+=(robust)
    mode_args=1
fi

# Prints "caught holds repeated false seconds median p95" from an evaluate report; "-" for a
# latency when nothing was caught. Fails unless every totals line is there.
totals() {
    awk '
    $1 == "totals:" { in_totals = 1; next }
    !in_totals { next }
    $1 == "recall" {
        if ($2 == "-") { caught = 0; holds = 0 } else if ($3 == "of") { caught = $2; holds = $4 } else exit 1
        seen++
    }
    $1 == "repeated" { repeated = $2; seen++ }
    $1 == "false" && $2 == "triggers" { falses = $3; seconds = $5; seen++ }
    $1 == "latency" {
        if ($2 == "median") { median = $3; p95 = $6 } else { median = "-"; p95 = "-" }
        seen++
    }
    END {
        if (seen != 4) exit 1
        print caught, holds, repeated, falses, seconds, median, p95
    }' "$1"
}

# evaluate MODE TAKE: the totals of that take in that mode, with $gesture's profile.
evaluate() {
    local mode=$1 take=$2 args=()
    ((mode_args)) && args=(--mode "$mode")
    echo "eval-corpus: $gesture, $mode: $take" >&2
    local report="$work/$gesture-$mode-$take.out"
    "$tool" evaluate "${args[@]}" --profile "$work/$gesture.bin" --labels "$corpus/$take.txt" \
        "$corpus/$take.wav" >"$report" || fail "sorbel-eval evaluate failed on $take.wav in $mode mode"
    if ! totals "$report"; then
        sed 's/^/  /' "$report" | tail -n 20 >&2
        fail "cannot read the totals of $take.wav in $mode mode (its report's end is above)"
    fi
}

percent() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f%%", 100 * a / b; else printf "-" }'; }

declare -A per_take
rows=()
for gesture in "${gestures[@]}"; do
for mode in "${modes[@]}"; do
    # Assigned first, so that a failed evaluate ends the script.
    line=$(evaluate "$mode" "$(holds_take "$gesture")")
    read -r caught holds repeated hold_false _ median p95 <<<"$line"
    short="-"
    short_take=
    [[ $gesture == noise ]] && short_take=short
    [[ $gesture == rub && -f $corpus/rub_varied.wav ]] && short_take=rub_varied
    if [[ -n $short_take ]]; then
        line=$(evaluate "$mode" "$short_take")
        read -r s_caught s_holds _ short_false _ _ _ <<<"$line"
        short="$s_caught of $s_holds ($(percent "$s_caught" "$s_holds"))"
        per_take[$gesture,$mode,short]=$short_false
    fi
    neg_false=0
    neg_seconds=0
    for take in "${negatives[@]}"; do
        line=$(evaluate "$mode" "$take")
        read -r _ _ _ f s _ _ <<<"$line"
        per_take[$gesture,$mode,$take]=$f
        neg_false=$((neg_false + f))
        neg_seconds=$(awk -v a="$neg_seconds" -v b="$s" 'BEGIN { print a + b }')
    done
    room="| - | -"
    if ((extended)); then
        line=$(evaluate "$mode" breath)
        read -r _ _ _ breath_false _ _ _ <<<"$line"
        # Each steady noise may fire once within its label; more, or outside, is a fault.
        line=$(evaluate "$mode" steady)
        read -r st_once st_count st_repeated st_false _ _ _ <<<"$line"
        room="| $breath_false | $st_once of $st_count once, $st_repeated more often, $st_false later"
    fi
    latency="-"
    [[ $median == - ]] || latency="$median s / $p95 s"
    rows+=("$(printf '| %s | %s | %d of %d (%s) | %d | %s | %d in %.1f min | %.1f %s | %s |\n' \
        "$gesture" "$mode" "$caught" "$holds" "$(percent "$caught" "$holds")" "$repeated" "$short" \
        "$neg_false" "$(awk -v s="$neg_seconds" 'BEGIN { print s / 60 }')" \
        "$(awk -v f="$neg_false" -v s="$neg_seconds" 'BEGIN { print f * 3600 / s }')" "$room" "$latency")")
    per_take[$gesture,$mode,holds]=$hold_false
done
done

echo "| gesture | mode | holds 1-2 s caught | holds that fired more than once | short holds caught (noise: 0.8-1 s; rub: 0.8-1.3 s, strokes 0.7-1.3 times the trained rate) | false triggers on negatives | false triggers per hour | breaths that fired (of 40, 12 in a quick corpus) | steady noises that fired | latency median / p95 (holds 1-2 s) |"
echo "|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "False triggers by take (in the hold takes: outside every hold's window):"
echo
header="| gesture | mode |"
rule="|---|---|"
for take in holds short "${negatives[@]}"; do
    header+=" $take |"
    rule+="---|"
done
echo "$header"
echo "$rule"
for gesture in "${gestures[@]}"; do
    for mode in "${modes[@]}"; do
        row="| $gesture | $mode |"
        for take in holds short "${negatives[@]}"; do row+=" ${per_take[$gesture,$mode,$take]:--} |"; done
        echo "$row"
    done
done
