#!/usr/bin/env bash
# Counts the false triggers of each gesture's profile on the real recordings of real-corpus.sh,
# in each detection mode, and prints them as Markdown tables: by kind of recording (development
# part and held-out part apart) and by file.
set -euo pipefail

usage() {
    cat <<'EOT'
Usage: eval-real.sh BUILD_DIR CORPUS_DIR [REAL_DIR]

Trains a profile on each gesture's take of CORPUS_DIR (a corpus of make-corpus.sh: train.wav,
palm_train.wav, rub_train.wav) with BUILD_DIR's sorbel-eval and replays every recording of
REAL_DIR (default ${XDG_CACHE_HOME:-$HOME/.cache}/sorbel/real-corpus, made by real-corpus.sh)
with `sorbel-eval evaluate --no-holds` in each detection mode, two at a time. Prints the false
triggers by gesture, mode and kind (speech, music, sfx) for the development part (dev/) and the
held-out part (heldout/), then by file (progress on standard error).
Set MODES to evaluate fewer modes (for example MODES=robust).
Exit status: 0 done, 1 a command failed or its output was not understood, 2 bad usage.
EOT
}

case ${1:-} in -h | --help) usage; exit 0 ;; esac
if (($# < 2 || $# > 3)); then
    echo "eval-real.sh: expected BUILD_DIR CORPUS_DIR [REAL_DIR]" >&2
    echo "Try 'eval-real.sh --help'." >&2
    exit 2
fi
build=$1
corpus=$2
real=${3:-${XDG_CACHE_HOME:-$HOME/.cache}/sorbel/real-corpus}
fail() { echo "eval-real.sh: $*" >&2; exit 1; }

tool=
for candidate in "$build/tools/sorbel-eval" "$build/bin/sorbel-eval"; do
    if [[ -x $candidate ]]; then tool=$candidate; break; fi
done
[[ -n $tool ]] || fail "no sorbel-eval in $build/tools or $build/bin; build the sorbel-eval target"
parts=()
for part in dev heldout slice; do
    compgen -G "$real/$part/*.wav" >/dev/null && parts+=("$part")
done
((${#parts[@]})) || fail "no recordings in $real/dev, $real/heldout or $real/slice; make them with scripts/real-corpus.sh"
read -r -a modes <<<"${MODES:-standard robust}"

work=$(mktemp -d "${TMPDIR:-/tmp}/sorbel-eval-real.XXXXXX")
trap 'rm -rf "$work"' EXIT

gestures=()
for gesture in noise palm rub; do
    take=$corpus/${gesture}_train.wav
    [[ $gesture == noise ]] && take=$corpus/train.wav
    [[ -f $take ]] || continue
    "$tool" train "$take" -o "$work/$gesture.bin" >"$work/train.out" || fail "training on $take failed: $(cat "$work/train.out")"
    gestures+=("$gesture")
done
((${#gestures[@]})) || fail "no training takes in $corpus; make them with scripts/make-corpus.sh"

# One evaluate run a gesture, mode and part; two at a time.
jobs_run=()
for gesture in "${gestures[@]}"; do
    for mode in "${modes[@]}"; do
        for part in "${parts[@]}"; do
            report=$work/$gesture-$mode-$part.out
            echo "eval-real: $gesture, $mode, $part" >&2
            "$tool" evaluate --mode "$mode" --profile "$work/$gesture.bin" --no-holds "$real/$part"/*.wav >"$report" \
                2>"$report.err" &
            jobs_run+=("$!:$report")
            while (($(jobs -rp | wc -l) >= 2)); do wait -n || true; done
        done
    done
done
for entry in "${jobs_run[@]}"; do
    wait "${entry%%:*}" || fail "sorbel-eval evaluate failed for ${entry#*:}: $(cat "${entry#*:}.err")"
done

# "file seconds falses" for each file of a report.
files_of() {
    awk '$1 == "files:" { on = 1; getline; next } $1 == "totals:" { on = 0 } on { print $1, $2, $4 }' "$1"
}
declare -A falses seconds
for gesture in "${gestures[@]}"; do
    for mode in "${modes[@]}"; do
        for part in "${parts[@]}"; do
            report=$work/$gesture-$mode-$part.out
            [[ -n $(files_of "$report") ]] || fail "cannot read the file table of $report"
            while read -r file secs count; do
                name=$(basename "$file" .wav)
                kind=${name%%-*}
                falses[$gesture,$mode,$part,$name]=$count
                seconds[$part,$name]=$secs
                falses[$gesture,$mode,$part,$kind]=$((${falses[$gesture,$mode,$part,$kind]:-0} + count))
                seconds[$gesture,$mode,$part,$kind]=$(awk -v a="${seconds[$gesture,$mode,$part,$kind]:-0}" -v b="$secs" 'BEGIN { print a + b }')
            done < <(files_of "$report")
        done
    done
done

kinds=(speech music sfx)
cell() {  # count and rate for a gesture, mode, part and kind
    local key=$1
    [[ -n ${seconds[$key]:-} ]] || { printf -- '-'; return; }
    awk -v f="${falses[$key]}" -v s="${seconds[$key]}" 'BEGIN { printf "%d in %.0f min (%.1f an hour)", f, s / 60, f * 3600 / s }'
}
header="| gesture | mode |"
rule="|---|---|"
for part in "${parts[@]}"; do
    for kind in "${kinds[@]}"; do
        header+=" $kind ($part) |"
        rule+="---|"
    done
done
echo "$header"
echo "$rule"
for gesture in "${gestures[@]}"; do
    for mode in "${modes[@]}"; do
        row="| $gesture | $mode |"
        for part in "${parts[@]}"; do
            for kind in "${kinds[@]}"; do row+=" $(cell "$gesture,$mode,$part,$kind") |"; done
        done
        echo "$row"
    done
done
echo
echo "False triggers by file:"
echo
header="| gesture | mode |"
rule="|---|---|"
names=()
for part in "${parts[@]}"; do
    for f in "$real/$part"/*.wav; do
        name=$(basename "$f" .wav)
        names+=("$part,$name")
        header+=" $part/$name ($(awk -v s="${seconds[$part,$name]}" 'BEGIN { printf "%.1f min", s / 60 }')) |"
        rule+="---|"
    done
done
echo "$header"
echo "$rule"
for gesture in "${gestures[@]}"; do
    for mode in "${modes[@]}"; do
        row="| $gesture | $mode |"
        for key in "${names[@]}"; do row+=" ${falses[$gesture,$mode,$key]:--} |"; done
        echo "$row"
    done
done
