# The corpus takes that must fire nothing: breathing, speech over babble, speech, music,
# square chords and typing. Sourced by make-corpus.sh, which sets $out, $work, $seed, $quick
# and the helpers these use (plan, with_room, finish_negative, concat_list, say, seconds_of).
# shellcheck shell=bash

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
