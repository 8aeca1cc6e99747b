#!/usr/bin/env bash
# flic decode on long files, side by side in one run with ffmpeg decoding
# the same file to the same place, and with BEFORE (another flic, say one
# built from an earlier commit) when given: the median wall time of 5 runs
# of each, taken in turn, their ratio, and flic's peak memory against its
# bound of two pages + 8 MiB. The files:
#   hd2000  2,000 pages of 1280 x 720 in byte deltas (hd.flc repeated);
#   hd600   600 pages of 1280 x 720 written by flic create (make-frames.py
#           frames, repeated);
#   a4000   4,000 pages of 320 x 200 (a.fli repeated), and a4000.flc, its
#           conversion by flic convert;
# each to /dev/null, to a file (removed after each run, untimed) and into a
# pipe (read by cat).
#   bench/decode-bench.sh [BUILD] [BEFORE]
# DATA=DIR takes the files from DIR where it holds them (hd2000.flc,
# hd600.flc, a4000.fli, a4000.flc); the others are made in a temporary folder.
set -euo pipefail
# shellcheck source=scripts/bench-common.sh
source "$(dirname "$0")/../scripts/bench-common.sh"
# The programs and files by absolute names: the runs go on in the temporary
# folder, so that whatever one leaves behind goes with it.
flic=$(realpath "$flic")
repeat=$(realpath "$repeat")
samples=$(realpath -m "$samples")
frames_script="$samples/../bench/make-frames.py"
[ -z "$before" ] || before=$(realpath "$before")
[ -d "$samples" ] || { echo "no sample folder $samples: nothing to measure"; exit 0; }
command -v ffmpeg >/dev/null || { echo "no ffmpeg: nothing to compare with"; exit 0; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
data=$(realpath -m "${DATA:-$out}")
cd "$out"
runs=5

# The wall time of one run of a shell line, in seconds (the shell's start,
# about a millisecond, included).
run_time() {
  local start=$EPOCHREALTIME
  sh -c "$1" >/dev/null 2>&1
  calc "$EPOCHREALTIME - $start"
}

# The medians of $runs runs of each shell line given, taken in turn after one
# run of each that is not counted, and $clean run after each, not timed;
# one median a line.
medians() {
  local line i
  declare -A times=()
  for line in "$@"; do sh -c "$line" >/dev/null 2>&1; sh -c "$clean"; done
  for ((i = 0; i < runs; i++)); do
    for line in "$@"; do
      times[$line]+="$(run_time "$line") "
      sh -c "$clean"
    done
  done
  for line in "$@"; do
    printf '%s\n' ${times[$line]} | sort -n | sed -n "$(((runs + 1) / 2))p"
  done
}

hd2000=$(prepare hd2000.flc "$repeat" "$samples/bench/hd.flc" 2000 "$out/hd2000.flc")
a4000fli=$(prepare a4000.fli "$repeat" "$samples/a.fli" 4000 "$out/a4000.fli")
a4000flc=$(prepare a4000.flc sh -c "'$flic' convert '$samples/a.fli' '$out/a.flc' &&
                                   '$repeat' '$out/a.flc' 4000 '$out/a4000.flc'")
files=("hd2000 $hd2000 1280 720" "a4000.fli $a4000fli 320 200" "a4000.flc $a4000flc 320 200")
if [ -f "$data/hd600.flc" ] || python3 -c 'import PIL' 2>/dev/null; then
  hd600=$(prepare hd600.flc sh -c "python3 '$frames_script' '$out/frames' &&
                                   '$flic' create '$out/hd200.flc' '$out'/frames/f*.png &&
                                   '$repeat' '$out/hd200.flc' 600 '$out/hd600.flc'")
  files+=("hd600 $hd600 1280 720")
else
  echo "(no Pillow for make-frames.py: hd600 left out)"
fi

# Where the pages go: a label, then what follows flic's and ffmpeg's command.
raw="$out/pages.raw"
clean="rm -f '$raw'"
sinks=("/dev/null#>/dev/null#- >/dev/null" "file#-o '$raw'#-y '$raw'"
       "pipe#| cat >/dev/null#- | cat >/dev/null")
printf '%-10s %-10s %9s %9s %9s' file sink "flic s" "ffmpeg s" "/ ffmpeg"
[ -n "$before" ] && printf ' %9s %9s' "before s" "/ before"
printf ' %9s %9s\n' "peak MiB" "bound"
for entry in "${files[@]}"; do
  read -r name path width height <<<"$entry"
  [ -f "$path" ] || { echo "$name: could not be made"; continue; }
  peak=$(/usr/bin/time -f %M "$flic" decode "$path" -o /dev/null 2>&1 >/dev/null | tail -1)
  bound=$(calc "(2 * $width * $height + 8 * 1048576) / 1048576")
  for sink in "${sinks[@]}"; do
    IFS='#' read -r label to ffmpeg_to <<<"$sink"
    lines=("'$flic' decode '$path' $to"
           "ffmpeg -nostdin -v error -i '$path' -f rawvideo -pix_fmt pal8 $ffmpeg_to")
    [ -n "$before" ] && lines+=("'$before' decode '$path' $to")
    mapfile -t got < <(medians "${lines[@]}")
    printf '%-10s %-10s %9s %9s %9s' "$name" "$label" "${got[0]}" "${got[1]}" \
      "$(calc "${got[0]} / ${got[1]}")"
    [ -n "$before" ] && printf ' %9s %9s' "${got[2]}" "$(calc "${got[0]} / ${got[2]}")"
    printf ' %9s %9s\n' "$(calc "$peak / 1024")" "$bound"
  done
done
