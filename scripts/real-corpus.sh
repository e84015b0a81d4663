#!/usr/bin/env bash
# Makes the corpus of real recordings that must fire nothing: voice prompts by several speakers,
# game and film music, and game sound effects, all from Debian packages, decoded once to 48 kHz
# mono WAV and cached outside the repository. Split into a development part (thresholds are
# chosen on it) and a held-out part (only reported).
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: real-corpus.sh [--slice] [--no-install] [OUTDIR]

Decodes real recordings from Debian packages into OUTDIR (default
${XDG_CACHE_HOME:-$HOME/.cache}/sorbel/real-corpus), one 48 kHz mono 16-bit WAV a source:
  dev/speech-fr.wav dev/speech-es.wav           voice prompts (asterisk-core-sounds-*-g722)
  dev/music-drascula.wav dev/music-singularity.wav dev/music-hyperrogue.wav
  dev/sfx-openttd.wav                           the OpenTTD sound effects
  heldout/speech-it.wav heldout/speech-ru.wav
  heldout/music-warzone2100.wav heldout/music-ufoai.wav
  heldout/sfx-hedgewars.wav                     the Hedgewars sound effects
Each file's name starts with its kind (speech, music, sfx); a soundtrack is cut to its first hour. Files already there are kept, so a
second run only adds what is missing. A music package that is not installed is left out.

Options:
  --slice       only a few minutes of each kind from the smallest packages (fr speech,
                drascula music, OpenTTD effects) into OUTDIR/slice/, for the test suite
  --no-install  do not install missing packages with apt-get; use what is there
  -h, --help    show this text

Needs ffmpeg and sox. Exit status: 0 done, 1 a tool or package is missing or failed, 2 bad usage.
EOF
}

bad_usage() {
    echo "real-corpus.sh: $1" >&2
    echo "Try 'real-corpus.sh --help'." >&2
    exit 2
}
fail() { echo "real-corpus.sh: $*" >&2; exit 1; }

slice=0
install=1
out=
while (($#)); do
    case $1 in
    -h | --help) usage; exit 0 ;;
    --slice) slice=1 ;;
    --no-install) install=0 ;;
    -*) bad_usage "unknown option '$1'" ;;
    *)
        [[ -z $out ]] || bad_usage "one OUTDIR only, got a second: '$1'"
        out=$1
        ;;
    esac
    shift
done
out=${out:-${XDG_CACHE_HOME:-$HOME/.cache}/sorbel/real-corpus}

# Speech, effects and the smallest music package are needed; the other music packages are
# used when they install.
required=(ffmpeg sox libsox-fmt-all asterisk-core-sounds-fr-g722 openttd-opensfx drascula-music)
optional=()
if ((!slice)); then
    required+=(unzip asterisk-core-sounds-es-g722 asterisk-core-sounds-it-g722 asterisk-core-sounds-ru-g722 hedgewars-data)
    optional=(singularity-music hyperrogue-music warzone2100-music ufoai-music)
fi
installed() { [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true) == installed ]]; }
missing=()
for pkg in "${required[@]}" "${optional[@]}"; do installed "$pkg" || missing+=("$pkg"); done
if ((${#missing[@]})) && ((install)); then
    echo "real-corpus: installing ${missing[*]}" >&2
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo=sudo
    $sudo apt-get update -qq || true
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${required[@]}" ||
        fail "cannot install ${required[*]}"
    for pkg in "${optional[@]}"; do
        installed "$pkg" || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$pkg" ||
            echo "real-corpus: $pkg did not install; its music is left out" >&2
    done
fi
for pkg in "${required[@]}"; do installed "$pkg" || fail "the package $pkg is missing (apt-get install $pkg)"; done

mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/sorbel-real-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT

raw_to_wav() { sox -q -t raw -r 48000 -e signed -b 16 -c 1 - "$1"; }
# Decodes a file to 48 kHz mono PCM on standard output: sox for what it reads (some of the Ogg
# files' headers stop ffmpeg), ffmpeg for the rest (Opus).
decode() {
    case $1 in
    *.opus) ffmpeg -nostdin -loglevel error -i "$1" -ac 1 -ar 48000 -f s16le - ;;
    *) sox -q "$1" -t raw -r 48000 -e signed -b 16 -c 1 - ;;
    esac || fail "cannot decode $1"
}
decode_each() {
    local f
    for f in "$@"; do decode "$f"; done
}
# make_wav OUT SECONDS: standard input's PCM (cut to SECONDS, 0 for all) into OUT.partial.wav;
# keep_wav OUT then names it OUT, so an interrupted or failed run leaves no half file behind.
make_wav() {
    local target=$1 seconds=$2
    mkdir -p "$(dirname "$target")"
    if ((seconds > 0)); then
        # The rest is read and dropped: a decoder cut off mid-stream would fail the pipeline.
        { head -c $((seconds * 48000 * 2)); cat >/dev/null; } | raw_to_wav "$target.partial.wav"
    else
        raw_to_wav "$target.partial.wav"
    fi
}
keep_wav() {
    mv "$1.partial.wav" "$1"
    echo "real-corpus: $1 ($(soxi -d "$1"))" >&2
}
want() { [[ ! -s $1 ]]; }

# G.722 prompts are headerless: one stream of all of a speaker's prompts decodes in one go.
speech() {
    local target=$1 folder=$2 seconds=${3:-0}
    want "$target" || return 0
    [[ -d $folder ]] || fail "no prompts in $folder"
    find "$folder" -name '*.g722' -type f -print0 | sort -z | xargs -0 cat |
        ffmpeg -nostdin -loglevel error -f g722 -i - -ac 1 -ar 48000 -f s16le - | make_wav "$target" "$seconds"
    keep_wav "$target"
}

music() {
    local target=$1 package=$2 seconds=${3:-0}
    want "$target" || return 0
    if ! installed "$package"; then
        echo "real-corpus: $package is not installed; $target left out" >&2
        return 0
    fi
    local files=()
    if [[ $package == ufoai-music ]]; then
        # The tracks sit in a zip archive.
        local pk3
        pk3=$(dpkg -L "$package" | grep '\.pk3$' | head -n 1)
        unzip -q -o "$pk3" -d "$work/ufoai" || fail "cannot unpack $pk3"
        mapfile -t files < <(find "$work/ufoai" -name '*.ogg' | sort)
    else
        # Drascula ships each track once and links it into every language's folder; HyperRogue's
        # package also holds its game's effects, which are no music.
        mapfile -t files < <(dpkg -L "$package" | grep -E '\.(ogg|opus)$' | grep -v '/hyperrogue/sounds/' |
            while IFS= read -r f; do realpath "$f"; done | sort -u)
    fi
    ((${#files[@]})) || fail "no tracks in $package"
    decode_each "${files[@]}" | make_wav "$target" "$seconds"
    keep_wav "$target"
}

# OpenTTD's effects sit in one catalogue: a table of (offset, size) pairs, each entry a name
# (length byte, text) and a whole RIFF WAV file.
openttd_effects() {
    local catalogue=/usr/share/games/openttd/baseset/opensfx/opensfx.cat
    [[ -f $catalogue ]] || fail "no $catalogue"
    local first count i offset size name_length
    read -r first < <(od -An -tu4 -N4 "$catalogue")
    count=$(((first & 0x7fffffff) / 8))
    mkdir -p "$work/openttd"
    for ((i = 0; i < count; i++)); do
        read -r offset size < <(od -An -tu4 -N8 -j $((8 * i)) "$catalogue")
        offset=$((offset & 0x7fffffff))
        read -r name_length < <(od -An -tu1 -N1 -j "$offset" "$catalogue")
        dd if="$catalogue" of="$work/openttd/$(printf '%03d' "$i").wav" iflag=skip_bytes,count_bytes \
            skip=$((offset + 1 + name_length)) count="$size" status=none
    done
    find "$work/openttd" -name '*.wav' | sort
}

# Effects follow one another with half a second of quiet between them, as in a game.
effects() {
    local target=$1 seconds=$2
    shift 2
    want "$target" || return 0
    local f
    for f in "$@"; do
        decode "$f"
        head -c 48000 /dev/zero
    done | make_wav "$target" "$seconds"
    keep_wav "$target"
}

sounds=/usr/share/asterisk/sounds
if ((slice)); then
    speech "$out/slice/speech-fr.wav" "$sounds/fr_CA_f_June" 180
    music "$out/slice/music-drascula.wav" drascula-music 180
    mapfile -t fx < <(openttd_effects)
    effects "$out/slice/sfx-openttd.wav" 180 "${fx[@]}"
    exit 0
fi

speech "$out/dev/speech-fr.wav" "$sounds/fr_CA_f_June"
speech "$out/dev/speech-es.wav" "$sounds/es_MX_f_Allison"
speech "$out/heldout/speech-it.wav" "$sounds/it_IT_m_Carlo"
speech "$out/heldout/speech-ru.wav" "$sounds/ru_RU_f_IvrvoiceRU"
# An hour of each soundtrack at most keeps a whole evaluation within minutes.
music "$out/dev/music-drascula.wav" drascula-music 3600
music "$out/dev/music-singularity.wav" singularity-music 3600
music "$out/dev/music-hyperrogue.wav" hyperrogue-music 3600
music "$out/heldout/music-warzone2100.wav" warzone2100-music 3600
music "$out/heldout/music-ufoai.wav" ufoai-music 3600
if want "$out/dev/sfx-openttd.wav"; then
    mapfile -t fx < <(openttd_effects)
    effects "$out/dev/sfx-openttd.wav" 0 "${fx[@]}"
fi
if want "$out/heldout/sfx-hedgewars.wav"; then
    hedgewars=/usr/share/games/hedgewars/Data/Sounds
    [[ -d $hedgewars ]] || fail "no $hedgewars"
    # The effects only; the voices folder is the worms' speech.
    mapfile -t fx < <(find "$hedgewars" -maxdepth 1 -name '*.ogg' | sort)
    effects "$out/heldout/sfx-hedgewars.wav" 0 "${fx[@]}"
fi
