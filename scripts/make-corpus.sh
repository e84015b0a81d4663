#!/usr/bin/env bash
# Makes the accuracy corpus for sorbel-eval: a training take of the rubbed/covered microphone
# (brown noise with a tremolo), takes of labelled holds of it at other levels and tremolos, the
# same for two more gestures (a muffled palm, a bright fast rub), takes that must fire nothing
# (speech, music, square chords, typing, breathing, babble) and steady noises that may fire once
# at their start, all over quiet room noise.
# Reproducible: the same seed gives the same files (sox -R, and our own generator in awk).
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: make-corpus.sh [--quick] [--seed N] OUTDIR

Writes 48 kHz mono 16-bit WAV files and their Audacity label files into OUTDIR:
  train.wav                4 s of the noise at the trained level (peak 0.4)
  holds.wav, holds.txt     200 holds of 1-2 s at the trained level -6..+6 dB
  short.wav, short.txt     100 holds of 0.8-1 s
  holds.params.tsv, short.params.tsv
                           each hold's level, tremolo rate and depth
  speech.wav music.wav chords.wav typing.wav (and empty NAME.txt)
                           takes that should fire nothing, 30 minutes together
  palm_train.wav rub_train.wav, palm_holds.wav rub_holds.wav (and .txt, .params.tsv)
                           two more gestures, a muffled palm and a bright fast rub: 4 s
                           training takes and 200 holds of 1-2 s each at -6..+6 dB
  rub_varied.wav, rub_varied.txt (and .params.tsv)
                           200 short rub holds of 0.8-1.3 s, strokes 0.7-1.3 times the
                           training take's rate
  steady.wav, steady.txt   24 steady noises that switch on and stay 10-25 s, labelled: each
                           may fire once, at its start
  breath.wav babble.wav (and empty NAME.txt)
                           40 breaths; speech over a babble of five other voices, 6 minutes
Every take has quiet room noise (pink, about -60 dBFS RMS) throughout.

Options:
  --quick     40 holds, 20 short holds, 12 holds of each other gesture, 4 steady noises,
              12 breaths and about 3 minutes of the other takes
  --seed N    seed for the random choices, a whole number (default 1)
  -h, --help  show this text

Needs sox and espeak-ng. Exit status: 0 done, 1 a tool is missing or failed, 2 bad usage.
EOF
}

bad_usage() {
    echo "make-corpus.sh: $1" >&2
    echo "Try 'make-corpus.sh --help'." >&2
    exit 2
}

quick=0
seed=1
out=
while (($#)); do
    case $1 in
    -h | --help) usage; exit 0 ;;
    --quick) quick=1 ;;
    --seed)
        (($# >= 2)) || bad_usage "--seed needs a value"
        seed=$2
        shift
        ;;
    --seed=*) seed=${1#--seed=} ;;
    -*) bad_usage "unknown option '$1'" ;;
    *)
        [[ -z $out ]] || bad_usage "one OUTDIR only, got a second: '$1'"
        out=$1
        ;;
    esac
    shift
done
[[ -n $out ]] || bad_usage "missing OUTDIR"
[[ $seed =~ ^[0-9]{1,9}$ ]] || bad_usage "--seed needs a whole number from 0 to 999999999"

for tool in sox soxi espeak-ng awk; do
    if ! command -v "$tool" >/dev/null; then
        echo "make-corpus.sh: '$tool' is missing; install the sox and espeak-ng packages" >&2
        exit 1
    fi
done

say() { echo "make-corpus: $*" >&2; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sorbel-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT

R=48000
# Peak 0.4 of full scale, so +6 dB still fits.
trained_db=-7.9588
if ((quick)); then
    holds=40 shorts=20 scale=0.1 gesture_holds=12 breaths=12
else
    holds=200 shorts=100 scale=1 gesture_holds=200 breaths=40
fi
SOX=(sox -R -V2)
NEW=(-r "$R" -c 1 -b 16)

# A Park-Miller generator: exact in any awk's doubles, so every awk draws the same numbers.
# Each take has its own stream, so changing one take's plan leaves the others alone.
rng='
function rnd() { rs = (rs * 16807) % 2147483647; return rs / 2147483647 }
function uni(a, b) { return a + (b - a) * rnd() }
function pick(n) { return int(rnd() * n) }
function samples(s) { return int(s * R + 0.5) }
BEGIN { rs = (seed * 7919 + stream * 104729) % 2147483646 + 1; for (w = 0; w < 8; w++) rnd() }
'
plan() {
    local stream=$1 program=$2
    shift 2
    awk -v seed="$seed" -v stream="$stream" -v R="$R" -v scale="$scale" "$@" "$rng$program"
}

# Concatenates the files named in a list (one a line) into one file, in chunks, since sox
# opens every input at once.
concat_list() {
    local list=$1 dest=$2 parts=() i
    local -a names
    mapfile -t names <"$list"
    case ${#names[@]} in
    0) echo "make-corpus.sh: nothing to join in $list" >&2; return 1 ;;
    1) cp "${names[0]}" "$dest"; return ;;
    esac
    if ((${#names[@]} <= 200)); then
        "${SOX[@]}" "${names[@]}" "$dest"
        return
    fi
    for ((i = 0; i < ${#names[@]}; i += 200)); do
        parts+=("$list.part$i.wav")
        if ((${#names[@]} - i == 1)); then
            cp "${names[i]}" "${parts[-1]}"
        else
            "${SOX[@]}" "${names[@]:i:200}" "${parts[-1]}"
        fi
    done
    "${SOX[@]}" "${parts[@]}" "$dest"
    rm -f "${parts[@]}"
}

# The room noise's gain for about -60 dBFS RMS, measured once on a sample of the generator.
"${SOX[@]}" -n "${NEW[@]}" "$work/pink.wav" synth 10 pinknoise
pink_gain=$(sox "$work/pink.wav" -n stats 2>&1 | awk '/^RMS lev dB/ { printf "%.2f", -60 - $4 }')
[[ -n $pink_gain ]] || { echo "make-corpus.sh: cannot measure the room noise" >&2; exit 1; }

# Writes DEST: the track with the room noise under it, as long as the track.
with_room() {
    local track=$1 dest=$2 n
    n=$(soxi -s "$track")
    "${SOX[@]}" -m -v 1 "$track" -v 1 "|sox -R -V2 -n -r $R -c 1 -p synth ${n}s pinknoise gain $pink_gain" \
        -b 16 "$dest"
}

# Puts together a take that must fire nothing from $dir's list, with its empty label file; DESCRIPTION
# (e.g. "12 chords") goes in the progress line.
finish_negative() {
    local dir=$1 name=$2 description=$3
    concat_list "$dir/list" "$dir/track.wav"
    with_room "$dir/track.wav" "$out/$name.wav"
    : >"$out/$name.txt"
    say "$name.wav: $description, $(seconds_of "$out/$name.wav") s"
}

seconds_of() { soxi -D "$1"; }

# --- the noise: training take and holds ---------------------------------------------------

make_train() {
    "${SOX[@]}" -n "${NEW[@]}" "$out/train.wav" synth 4 brownnoise tremolo 6 40 norm "$trained_db"
    say "train.wav: 4 s at peak 0.4"
}

# One long stretch of brown noise; each hold cuts its own piece from it.
source_seconds=150
make_source() {
    "${SOX[@]}" -n "${NEW[@]}" "$work/brown.wav" synth "$source_seconds" brownnoise vol 0.5
}

# make_holds NAME COUNT MIN_S MAX_S STREAM
make_holds() {
    local name=$1 count=$2 min=$3 max=$4 stream=$5 dir="$work/$1"
    mkdir -p "$dir"
    plan "$stream" '
    BEGIN {
        pos = 0
        for (i = 1; i <= n; i++) {
            gap = samples(uni(1.5, 4))
            len = samples(uni(lo, hi))
            off = int(uni(1, src - hi - 1) * R)
            after = i == n ? samples(uni(1.5, 4)) : 0
            start = pos + gap
            rate = uni(3, 8); depth = uni(20, 60); level = uni(-6, 6)
            printf "%.6f\t%.6f\thold\n", start / R, (start + len) / R > labels
            if (i == 1) print "hold\tstart\tdB from trained\ttremolo Hz\tdepth %" > params
            printf "%d\t%.6f\t%.3f\t%.3f\t%.2f\n", i, start / R, level, rate, depth > params
            printf "%d %d %d %d %d %.3f %.2f %.3f %.4f %.4f\n", i, off, len, gap, after,
                rate, depth, trained + level, uni(0.02, 0.04), uni(0.02, 0.04)
            pos = start + len + after
        }
    }' -v n="$count" -v lo="$min" -v hi="$max" -v src="$source_seconds" -v trained="$trained_db" \
        -v labels="$out/$name.txt" -v params="$out/$name.params.tsv" >"$dir/plan"
    local i off len gap after rate depth level fin fout
    while read -r i off len gap after rate depth level fin fout; do
        "${SOX[@]}" "$work/brown.wav" -b 16 "$dir/$i.wav" trim "${off}s" "${len}s" tremolo "$rate" "$depth" \
            norm "$level" fade q "$fin" "${len}s" "$fout" pad "${gap}s" "${after}s"
        echo "$dir/$i.wav" >>"$dir/list"
        ((i % 50)) || say "$name.wav: $i of $count holds"
    done <"$dir/plan"
    concat_list "$dir/list" "$dir/track.wav"
    with_room "$dir/track.wav" "$out/$name.wav"
    say "$name.wav: $count holds, $(seconds_of "$out/$name.wav") s"
}

# --- two more gestures: a muffled palm and a bright fast rub -----------------------------------

# Their noises: a palm held over the grille muffles the room into a low rumble that barely moves;
# fingers rubbing it make a bright hiss in fast strokes. A gesture's training take is the first
# 4 s of its noise, its holds are cut from the rest.
gesture_noise() {
    case $1 in
    palm) echo "brownnoise lowpass 400 lowpass 400" ;;
    rub) echo "whitenoise sinc 1000-6000" ;;
    esac
}
# Its movement: a slow drift for the palm; 8-16 strokes a second for the rub.
gesture_plan() {
    case $1 in
    palm) echo 'rate = uni(0.5, 2); depth = uni(5, 20)' ;;
    rub) echo 'rate = uni(8, 16); depth = uni(70, 95)' ;;
    esac
}

# render_holds DIR OUT: each hold of DIR/plan (index, offset, length, gap before, pause after in
# samples; tremolo rate and depth; level) cut from DIR/source.wav, joined and laid on the room.
render_holds() {
    local dir=$1 output=$2 i off len gap after rate depth level
    while read -r i off len gap after rate depth level; do
        "${SOX[@]}" "$dir/source.wav" -b 16 "$dir/$i.wav" trim "${off}s" "${len}s" tremolo "$rate" "$depth" \
            norm "$level" fade q 0.02 "${len}s" 0.02 pad "${gap}s" "${after}s"
        echo "$dir/$i.wav" >>"$dir/list"
    done <"$dir/plan"
    concat_list "$dir/list" "$dir/track.wav"
    with_room "$dir/track.wav" "$output"
}

# make_gesture NAME COUNT STREAM: NAME_train.wav and NAME_holds.wav with its labels.
make_gesture() {
    local name=$1 count=$2 stream=$3 dir="$work/$1"
    mkdir -p "$dir"
    local noise seconds=$((source_seconds + 4))
    noise=$(gesture_noise "$name")
    # shellcheck disable=SC2086 # the noise is a list of sox words
    "${SOX[@]}" -n "${NEW[@]}" "$dir/noise.wav" synth "$seconds" $noise
    local train_plan
    train_plan=$(plan "$stream" "BEGIN { $(gesture_plan "$name"); print rate, depth }")
    read -r rate depth <<<"$train_plan"
    "${SOX[@]}" "$dir/noise.wav" "$dir/train.wav" trim 0 4 tremolo "$rate" "$depth" norm "$trained_db"
    with_room "$dir/train.wav" "$out/${name}_train.wav"
    "${SOX[@]}" "$dir/noise.wav" "$dir/source.wav" trim 4
    plan "$((stream + 1))" '
    BEGIN {
        pos = 0
        for (i = 1; i <= n; i++) {
            gap = samples(uni(1.5, 4))
            len = samples(uni(1, 2))
            off = int(uni(1, src - 3) * R)
            after = i == n ? samples(uni(1.5, 4)) : 0
            start = pos + gap
            '"$(gesture_plan "$name")"'; level = uni(-6, 6)
            printf "%.6f\t%.6f\t%s\n", start / R, (start + len) / R, name > labels
            if (i == 1) print "hold\tstart\tdB from trained\ttremolo Hz\tdepth %" > params
            printf "%d\t%.6f\t%.3f\t%.3f\t%.2f\n", i, start / R, level, rate, depth > params
            printf "%d %d %d %d %d %.3f %.2f %.3f\n", i, off, len, gap, after, rate, depth, trained + level
            pos = start + len + after
        }
    }' -v n="$count" -v src="$source_seconds" -v trained="$trained_db" -v name="$name" \
        -v labels="$out/${name}_holds.txt" -v params="$out/${name}_holds.params.tsv" >"$dir/plan"
    render_holds "$dir" "$out/${name}_holds.wav"
    say "${name}_train.wav, ${name}_holds.wav: $count holds, $(seconds_of "$out/${name}_holds.wav") s"
}

# make_rub_varied COUNT STREAM: rub_varied.wav, short rub holds (0.8-1.3 s) whose strokes run
# 30% slower to 30% faster than the training take's, the rub's own noise cut afresh. The training
# take's rate is drawn again from its stream, so rub_train.wav and rub_holds.wav stay as they are.
make_rub_varied() {
    local count=$1 stream=$2 dir="$work/rub_varied"
    mkdir -p "$dir"
    local noise trained_rate
    noise=$(gesture_noise rub)
    # shellcheck disable=SC2086 # the noise is a list of sox words
    "${SOX[@]}" -n "${NEW[@]}" "$dir/noise.wav" synth "$((source_seconds + 4))" $noise
    "${SOX[@]}" "$dir/noise.wav" "$dir/source.wav" trim 4
    trained_rate=$(plan 12 "BEGIN { $(gesture_plan rub); print rate }")
    plan "$stream" '
    BEGIN {
        pos = 0
        for (i = 1; i <= n; i++) {
            gap = samples(uni(1.5, 4))
            len = samples(uni(0.8, 1.3))
            off = int(uni(1, src - 3) * R)
            after = i == n ? samples(uni(1.5, 4)) : 0
            start = pos + gap
            rate = trained_rate * uni(0.7, 1.3); depth = uni(70, 95); level = uni(-6, 6)
            printf "%.6f\t%.6f\trub\n", start / R, (start + len) / R > labels
            if (i == 1) print "hold\tstart\tdB from trained\ttremolo Hz\tdepth %" > params
            printf "%d\t%.6f\t%.3f\t%.3f\t%.2f\n", i, start / R, level, rate, depth > params
            printf "%d %d %d %d %d %.3f %.2f %.3f\n", i, off, len, gap, after, rate, depth, trained + level
            pos = start + len + after
        }
    }' -v n="$count" -v src="$source_seconds" -v trained="$trained_db" -v trained_rate="$trained_rate" \
        -v labels="$out/rub_varied.txt" -v params="$out/rub_varied.params.tsv" >"$dir/plan"
    render_holds "$dir" "$out/rub_varied.wav"
    say "rub_varied.wav: $count short rub holds at 0.7-1.3 times the trained strokes, $(seconds_of "$out/rub_varied.wav") s"
}

# --- steady noises that switch on and stay -----------------------------------------------------

# A fan or an air conditioner: low-passed broadband noise about 25 dB above the room, switched on
# within a moment and left running for 10-25 s, some with a slow wobble; each is labelled, since
# it may fire once, at its start.
make_steady() {
    local dir="$work/steady"
    mkdir -p "$dir"
    plan 9 '
    BEGIN {
        pos = 0
        for (i = 1; i <= n; i++) {
            gap = samples(uni(3, 6)); len = samples(uni(10, 25)); start = pos + gap
            split("brownnoise pinknoise", kinds, " ")
            wobble = rnd() < 0.5 ? sprintf("%.3f %.1f", uni(0.1, 0.5), uni(10, 40)) : "-"
            printf "%.6f\t%.6f\tsteady\n", start / R, (start + len) / R > labels
            printf "%d %d %d %s %d %.2f %s\n", i, len, gap, kinds[1 + pick(2)], 300 + 100 * pick(13), uni(-36, -30), wobble
            pos = start + len
        }
    }' -v n="$(awk -v s="$scale" 'BEGIN { n = int(24 * s + 0.5); print n < 4 ? 4 : n }')" \
        -v labels="$out/steady.txt" >"$dir/plan"
    local i len gap kind cutoff level rate depth wobble
    while read -r i len gap kind cutoff level rate depth; do
        wobble=()
        [[ $rate == - ]] || wobble=(tremolo "$rate" "$depth")
        "${SOX[@]}" -n "${NEW[@]}" "$dir/$i.wav" synth "${len}s" "$kind" lowpass "$cutoff" "${wobble[@]}" \
            gain -n "$level" fade q 0.3 "${len}s" 0.3 pad "${gap}s" 0
        echo "$dir/$i.wav" >>"$dir/list"
    done <"$dir/plan"
    concat_list "$dir/list" "$dir/track.wav"
    "${SOX[@]}" "$dir/track.wav" "$dir/padded.wav" pad 0 3
    with_room "$dir/padded.wav" "$out/steady.wav"
    say "steady.wav: $(wc -l <"$dir/list") steady noises, $(seconds_of "$out/steady.wav") s"
}

# --- takes that must fire nothing ---------------------------------------------------------------

source "$(dirname "${BASH_SOURCE[0]}")/corpus-negatives.sh"

# --- run, two at a time ----------------------------------------------------------------------

started=$(date +%s)
say "writing into $out (seed $seed$( ((quick)) && echo ", quick"))"
make_train
make_source

failed=0
running=0
run() {
    if ((running >= 2)); then
        wait -n || failed=1
        running=$((running - 1))
    fi
    "$@" &
    running=$((running + 1))
}
run make_speech
run make_holds holds "$holds" 1.0 2.0 1
run make_holds short "$shorts" 0.8 1.0 2
run make_music
run make_chords
run make_typing
run make_gesture palm "$gesture_holds" 7
run make_gesture rub "$gesture_holds" 12
run make_rub_varied "$gesture_holds" 14
run make_steady
run make_breath
run make_babble
while ((running > 0)); do
    wait -n || failed=1
    running=$((running - 1))
done
if ((failed)); then
    echo "make-corpus.sh: a take could not be made (see above)" >&2
    exit 1
fi
say "done in $(($(date +%s) - started)) s"
