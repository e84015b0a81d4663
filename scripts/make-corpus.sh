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
    local i off len gap after level
    while read -r i off len gap after rate depth level; do
        "${SOX[@]}" "$dir/source.wav" -b 16 "$dir/$i.wav" trim "${off}s" "${len}s" tremolo "$rate" "$depth" \
            norm "$level" fade q 0.02 "${len}s" 0.02 pad "${gap}s" "${after}s"
        echo "$dir/$i.wav" >>"$dir/list"
    done <"$dir/plan"
    concat_list "$dir/list" "$dir/track.wav"
    with_room "$dir/track.wav" "$out/${name}_holds.wav"
    say "${name}_train.wav, ${name}_holds.wav: $count holds, $(seconds_of "$out/${name}_holds.wav") s"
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

# --- breathing near the microphone ---------------------------------------------------------------

# Smooth swells of band-limited hiss, 1.2-2 s each, at about the gestures' level.
make_breath() {
    local dir="$work/breath"
    mkdir -p "$dir"
    plan 10 '
    BEGIN {
        for (i = 1; i <= n; i++)
            printf "%d %.3f %d %d %.2f\n", i, uni(1.2, 2), 600 + 100 * pick(6), 4000 + 500 * pick(5), uni(-16, -6)
    }' -v n="$breaths" >"$dir/plan"
    local i len low high level half
    while read -r i len low high level; do
        half=$(awk -v l="$len" 'BEGIN { print l / 2 }')
        "${SOX[@]}" -n "${NEW[@]}" "$dir/$i.wav" synth "$len" pinknoise sinc "$low-$high" norm "$level" \
            fade h "$half" "$len" "$half" pad 0 "$(awk -v i="$i" 'BEGIN { print 0.6 + (i % 5) * 0.3 }')"
        echo "$dir/$i.wav" >>"$dir/list"
    done <"$dir/plan"
    finish_negative "$dir" breath "$breaths breaths"
}

# --- speech over a babble of other voices -------------------------------------------------------

make_babble() {
    local dir="$work/babble"
    mkdir -p "$dir"
    local segments
    segments=$(awk -v s="$scale" 'BEGIN { n = int(30 * s + 0.5); print n < 2 ? 2 : n }')
    # Each 12 s segment: five voices far off, one near.
    plan 11 '
    BEGIN {
        split("en en-us en+f2 en+f4 en+m3 en+m7 de fr es", voice, " ")
        for (i = 1; i <= n; i++)
            for (v = 0; v < 6; v++)
                printf "%d %d %s %d %d %d %d\n", i, v, voice[1 + pick(9)], 130 + pick(80), 20 + pick(60),
                    pick(30), pick(30)
    }' -v n="$segments" >"$dir/plan"
    local i v voice speed pitch a b
    while read -r i v voice speed pitch a b; do
        espeak-ng -v "$voice" -s "$speed" -p "$pitch" -w "$dir/raw$i-$v.wav" "${english[a]} ${english[b]}"
        "${SOX[@]}" -t wav "$dir/raw$i-$v.wav" "${NEW[@]}" "$dir/v$i-$v.wav" pad "0.$v" 12 trim 0 12
        if ((v == 5)); then
            "${SOX[@]}" -m -v 0.25 "$dir/v$i-0.wav" -v 0.25 "$dir/v$i-1.wav" -v 0.25 "$dir/v$i-2.wav" \
                -v 0.25 "$dir/v$i-3.wav" -v 0.25 "$dir/v$i-4.wav" -v 0.8 "$dir/v$i-5.wav" -b 16 "$dir/$i.wav" \
                norm "$(awk -v i="$i" 'BEGIN { print -4 - (i * 7) % 18 }')"
            echo "$dir/$i.wav" >>"$dir/list"
        fi
    done <"$dir/plan"
    finish_negative "$dir" babble "$segments segments of six voices"
}

# --- speech --------------------------------------------------------------------------------

english=(
    "Open the dashboard, please."
    "I think we should try the other level first, the one with the bridge."
    "Can you hear me? My microphone was muted for a while."
    "Turn left at the second door, then go up the stairs."
    "That was close! I almost fell off the platform."
    "Wait, wait, let me reload before we go in."
    "The weather today is cloudy with a chance of rain in the afternoon."
    "Do you want to play another round, or should we call it a night?"
    "I need to take a short break. Back in five minutes."
    "Select the blue one, no, the one next to it."
    "Honestly, the graphics in this game are amazing."
    "We have three minutes left. Hurry up and grab the key."
    "Please remember to save your progress before quitting."
    "My headset is a little loose. Hold on a second."
    "Okay, everyone ready? Three, two, one, go!"
    "The quick brown fox jumps over the lazy dog."
    "She sells sea shells by the sea shore."
    "Could you repeat that? The audio cut out."
    "I found a secret room behind the waterfall."
    "Let's meet at the tower and then split up."
    "Why is the menu not opening? I pressed the button twice."
    "The meeting starts at nine thirty tomorrow morning."
    "Thanks for the help, that was really kind of you."
    "Shh, be quiet. Something is moving over there."
    "Ha ha ha, that is the funniest thing I have seen all week."
    "Pick up the sword, then open the chest in the corner."
    "Hmm, I am not sure. Let me think about it for a moment."
    "Volume up a bit, please. I can barely hear the music."
    "Right, so the plan is simple: distract them and run."
    "Good game, everyone. See you next time."
)
german=(
    "Guten Morgen, wie geht es dir heute?"
    "Kannst du bitte das Fenster zumachen? Es ist kalt."
    "Wir treffen uns um acht Uhr am Bahnhof."
    "Das Spiel ist wirklich spannend, aber sehr schwer."
    "Ich habe meinen Schlüssel schon wieder vergessen."
)
french=(
    "Bonjour, je voudrais un café, s'il vous plaît."
    "On se retrouve devant la porte dans cinq minutes."
    "Attention, il y a quelqu'un derrière toi!"
    "Je ne comprends pas pourquoi le menu ne s'ouvre pas."
    "C'était une très belle partie, merci à tous."
)
spanish=(
    "Hola, ¿qué tal? Hace mucho tiempo que no hablamos."
    "Vamos a la izquierda, después subimos la escalera."
    "No encuentro la llave, ¿la tienes tú?"
    "El partido de ayer fue increíble."
    "Espera un momento, tengo que cargar el mando."
)

make_speech() {
    local dir="$work/speech" target
    mkdir -p "$dir"
    target=$(awk -v s="$scale" 'BEGIN { print 720 * s }')
    # voice speed pitch level pause-samples language sentence...
    plan 3 '
    BEGIN {
        split("en en-us en+f2 en+f4 en+m3 en+m7 de fr es", voice, " ")
        for (i = 1; i <= 600; i++) {
            v = voice[1 + pick(9)]
            lang = v ~ /^de/ ? "de" : v ~ /^fr/ ? "fr" : v ~ /^es/ ? "es" : "en"
            count = lang == "en" ? nen : lang == "de" ? nde : lang == "fr" ? nfr : nes
            # Mostly ordinary levels, some loud, up to peak 0.9.
            level = rnd() < 0.2 ? uni(-4, -0.92) : uni(-26, -4)
            line = sprintf("%s %d %d %.2f %d %s", v, 120 + pick(100), 20 + pick(60), level, samples(uni(0.3, 2.5)), lang)
            sentences = 1 + pick(3)
            for (k = 0; k < sentences; k++) line = line " " pick(count)
            print line
        }
    }' -v nen="${#english[@]}" -v nde="${#german[@]}" -v nfr="${#french[@]}" -v nes="${#spanish[@]}" >"$dir/plan"
    local total=0 n=0 voice speed pitch level pause lang picks text
    while read -r voice speed pitch level pause lang picks; do
        text=
        for k in $picks; do
            case $lang in
            en) text+="${english[k]} " ;;
            de) text+="${german[k]} " ;;
            fr) text+="${french[k]} " ;;
            es) text+="${spanish[k]} " ;;
            esac
        done
        n=$((n + 1))
        espeak-ng -v "$voice" -s "$speed" -p "$pitch" -w "$dir/raw.wav" "$text"
        "${SOX[@]}" -t wav "$dir/raw.wav" "${NEW[@]}" "$dir/$n.wav" norm "$level" pad 0 "${pause}s"
        echo "$dir/$n.wav" >>"$dir/list"
        total=$(awk -v t="$total" -v s="$(seconds_of "$dir/$n.wav")" 'BEGIN { print t + s }')
        ((n % 25)) || say "speech.wav: $n utterances, $total s"
        awk -v t="$total" -v g="$target" 'BEGIN { exit !(t >= g) }' && break
    done <"$dir/plan"
    awk -v t="$total" -v g="$target" 'BEGIN { exit !(t >= g) }' ||
        { echo "make-corpus.sh: ran out of planned speech at $total s" >&2; return 1; }
    finish_negative "$dir" speech "$n utterances"
}

# --- music ---------------------------------------------------------------------------------

# Songs of a melody, a bassline and mostly a drum pattern, in random keys and tempos. The plan
# names each distinct note once; the lines are lists of those notes.
make_music() {
    local dir="$work/music"
    mkdir -p "$dir"
    plan 4 '
    function note(inst, pitch, len,   name) {
        name = dir "/" inst "_" pitch "_" len ".wav"
        if (!(name in made)) { made[name] = 1; print "note", name, inst, pitch, len }
        return name
    }
    function rest(len,   name) {
        name = dir "/rest_" len ".wav"
        if (!(name in made)) { made[name] = 1; print "rest", name, len }
        return name
    }
    function drum(kind, len,   name) {
        name = dir "/drum_" kind "_" len ".wav"
        if (!(name in made)) { made[name] = 1; print "drum", name, kind, len }
        return name
    }
    BEGIN {
        split("0 2 4 5 7 9 11", major, " "); split("0 2 3 5 7 8 10", minor, " ")
        split("pluck sine triangle pluck", melodic, " ")
        split("1 1 2 2 2 3 4", lengths, " ")
        split("-2 -1 -1 0 1 1 2 3 -3", steps, " ")
        split("0 4 5 3", progression, " ")
        target = 480 * scale
        for (song = 1; total < target; song++) {
            eighth = samples(30 / uni(90, 150))
            root = -12 + pick(10)
            isminor = rnd() < 0.4
            for (d = 1; d <= 7; d++) scale_of[d - 1] = isminor ? minor[d] : major[d]
            bars = 8 + pick(13)
            if (target - total < bars * 8 * eighth / R) bars = int((target - total) * R / (8 * eighth)) + 1
            inst = melodic[1 + pick(4)]
            mel = dir "/song" song ".mel"; bass = dir "/song" song ".bass"; drums = dir "/song" song ".drums"
            deg = 7; left = bars * 8
            while (left > 0) {
                len = lengths[1 + pick(7)]; if (len > left) len = left
                left -= len
                if (rnd() < 0.12) { print rest(len * eighth) > mel; continue }
                deg += steps[1 + pick(9)]; if (deg < 0) deg = 1; if (deg > 14) deg = 13
                print note(inst, root + scale_of[deg % 7] + 12 * int(deg / 7), len * eighth) > mel
            }
            bassinst = rnd() < 0.5 ? "triangle" : "sine"; style = pick(3)
            for (b = 0; b < bars; b++) {
                chord = progression[1 + b % 4]; low = root - 24 + scale_of[chord]
                if (style == 0) print note(bassinst, low, 8 * eighth) > bass
                else for (q = 0; q < 4; q++) print note(bassinst, low + (style == 2 && q % 2 ? 7 : 0), 2 * eighth) > bass
            }
            hasdrums = rnd() < 0.75
            if (hasdrums) for (b = 0; b < bars; b++) for (s = 0; s < 8; s++) {
                kind = s % 4 == 0 ? "kick" : s % 4 == 2 ? "snare" : "hat"
                if (b % 4 == 3 && s >= 6) kind = "snare"
                print drum(kind, eighth) > drums
            }
            close(mel); close(bass); close(drums)
            gap = samples(uni(0.5, 2))
            print "song", song, mel, bass, hasdrums ? drums : "-", sprintf("%.2f", uni(-20, -2)), gap
            total += (bars * 8 * eighth + gap) / R
        }
    }' -v dir="$dir" >"$dir/plan"
    local kind name a b c d e songs=0
    while read -r kind name a b c d e; do
        case $kind in
        note)
            # name inst pitch len
            "${SOX[@]}" -n "${NEW[@]}" "$name" synth "${c}s" "$a" "%$b" fade q 0.005 "${c}s" 0.03 vol 0.5
            ;;
        rest) "${SOX[@]}" -n "${NEW[@]}" "$name" trim 0 "${a}s" ;;
        drum)
            case $a in
            # the hits are 5760, 4800 and 1920 samples long, shorter than any eighth
            kick) "${SOX[@]}" -n "${NEW[@]}" "$name" synth 5760s sine 130:45 fade l 0 0.12 0.1 vol 0.8 pad 0 $((b - 5760))s ;;
            snare) "${SOX[@]}" -n "${NEW[@]}" "$name" synth 4800s whitenoise vol 0.5 highpass 900 fade l 0 0.1 0.09 pad 0 $((b - 4800))s ;;
            hat) "${SOX[@]}" -n "${NEW[@]}" "$name" synth 1920s whitenoise vol 0.25 highpass 7000 fade l 0 0.04 0.035 pad 0 $((b - 1920))s ;;
            esac
            ;;
        song)
            # number melody bass drums level gap
            concat_list "$a" "$dir/mel$name.wav"
            concat_list "$b" "$dir/bass$name.wav"
            local lines=(-v 0.35 "$dir/mel$name.wav" -v 0.3 "$dir/bass$name.wav")
            if [[ $c != - ]]; then
                concat_list "$c" "$dir/drums$name.wav"
                lines+=(-v 0.35 "$dir/drums$name.wav")
            fi
            "${SOX[@]}" -m "${lines[@]}" -b 16 "$dir/song$name.wav" norm "$d" pad 0 "${e}s"
            echo "$dir/song$name.wav" >>"$dir/list"
            songs=$name
            ((songs % 4)) || say "music.wav: $songs songs"
            ;;
        esac
    done <"$dir/plan"
    finish_negative "$dir" music "$songs songs"
}

# --- square-wave chords --------------------------------------------------------------------

make_chords() {
    local dir="$work/chords"
    mkdir -p "$dir"
    plan 5 '
    BEGIN {
        split("0 4 7|0 3 7|0 4 7 11|0 3 7 10|0 4 7 10|0 5 7|0 3 6", types, "|")
        target = 300 * scale
        for (i = 1; total < target; i++) {
            len = samples(uni(0.3, 3)); gap = samples(uni(0, 0.5))
            n = split(types[1 + pick(7)], iv, " ")
            root = -21 + pick(13)
            line = sprintf("%d %d %d %.2f", i, len, gap, uni(-22, -2))
            for (k = 1; k <= n; k++) line = line " %" (root + iv[k])
            print line
            total += (len + gap) / R
        }
    }' >"$dir/plan"
    local i len gap level notes count=0
    while read -r i len gap level notes; do
        local voices=()
        for f in $notes; do voices+=(square "$f"); done
        "${SOX[@]}" -c $((${#voices[@]} / 2)) -r "$R" -n -b 16 -c 1 "$dir/$i.wav" synth "${len}s" "${voices[@]}" \
            remix - fade q 0.005 "${len}s" 0.02 norm "$level" pad 0 "${gap}s"
        echo "$dir/$i.wav" >>"$dir/list"
        count=$i
    done <"$dir/plan"
    finish_negative "$dir" chords "$count chords"
}

# --- typing --------------------------------------------------------------------------------

# Key strokes: a click of filtered noise on the press and a softer one on the release, in bursts
# at a typist's pace with pauses between. A few key sounds, each padded to its interval.
make_typing() {
    local dir="$work/typing"
    mkdir -p "$dir"
    plan 6 '
    function stroke(key, ms,   name) {
        name = dir "/key" key "_" ms ".wav"
        if (!(name in made)) { made[name] = 1; print "stroke", name, key, samples(ms / 1000) - keylen[key] }
        return name
    }
    function pause(ms,   name) {
        name = dir "/pause_" ms ".wav"
        if (!(name in made)) { made[name] = 1; print "pause", name, ms / 1000 }
        return name
    }
    BEGIN {
        # Press and release fit in the shortest interval, 60 ms.
        for (k = 0; k < 8; k++) {
            click = samples(uni(0.003, 0.008)); release = samples(uni(0.025, 0.045))
            keylen[k] = release + click
            printf "key %d %d %d %d %.2f %.3f\n", k, 1500 + pick(4000), click, release, uni(-32, -10), uni(0.2, 0.6)
        }
        target = 300 * scale
        while (total < target) {
            pace = uni(90, 220); keys = 3 + pick(38)
            for (j = 0; j < keys; j++) {
                ms = 5 * int(pace * uni(0.6, 1.4) / 5 + 0.5)
                if (ms < 60) ms = 60; if (ms > 300) ms = 300
                print stroke(pick(8), ms) > list
                total += ms / 1000
            }
            ms = 50 * int(uni(400, 3000) / 50)
            print pause(ms) > list
            total += ms / 1000
        }
    }' -v dir="$dir" -v list="$dir/list" >"$dir/plan"
    local kind a b c d e f
    while read -r kind a b c d e f; do
        case $kind in
        key)
            # number, high-pass Hz, click length, release after, level dB, release gain
            "${SOX[@]}" -n "${NEW[@]}" "$dir/press$a.wav" synth "${c}s" whitenoise vol 0.5 highpass "$b" \
                fade l 0 "${c}s" "${c}s" norm "$e"
            "${SOX[@]}" "$dir/press$a.wav" "$dir/release$a.wav" vol "$f" pad "${d}s" 0
            "${SOX[@]}" -m -v 1 "$dir/press$a.wav" -v 1 "$dir/release$a.wav" "$dir/k$a.wav"
            ;;
        stroke) "${SOX[@]}" "$dir/k$b.wav" "$a" pad 0 "${c}s" ;; # name key padding
        pause) "${SOX[@]}" -n "${NEW[@]}" "$a" trim 0 "$b" ;;
        esac
    done <"$dir/plan"
    finish_negative "$dir" typing "$(wc -l <"$dir/list") keys and pauses"
}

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
