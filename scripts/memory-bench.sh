#!/usr/bin/env bash
# Peak memory beside time for the commands that save pages: create from
# palette PNGs (300 and 1,200 pages of 320 x 200, a.fli's pages; 200 pages
# of 1280 x 720 from make-frames.py), append of one page to a file of 600
# such pages, and convert of 200 and 600 of them; and true colour: create
# from 100 frames of ffmpeg's testsrc2 at 640 x 360 and 60 at 1280 x 720 (PNG
# files), from 300 raw frames at 1280 x 720 (--raw) and from 60 such frames
# as one animated GIF and one animated PNG (whose canvas counts in the
# budget), each with --palette page and shared, and convert of the 200 HD
# pages with --palette shared. Each
# with --jobs 1 and on every processor. For each: the median wall time and
# the median peak resident set of 5 runs, against its bound: for palette
# pictures (jobs + 4) pages + 16 MiB, for true colour 64 MiB at 640 x 360 and
# 160 MiB at 1280 x 720 whatever the jobs; with BEFORE (another flic, say one
# built from an earlier commit) run in turn with it, side by side.
#   scripts/memory-bench.sh [BUILD] [BEFORE]
# DATA=DIR takes what DIR holds of apng/ (a.fli's pages as page-NNNN.png),
# hdpng/ (make-frames.py's frames), hd200.flc, hd600.flc, src640/ and
# src1280/ (testsrc2 frames as fNNN.png), hd300.rgb (300 raw frames),
# hd60.gif and hd60.apng (60 frames as animations); the
# rest is made in a temporary folder. RUNS=N sets the number of runs.
set -euo pipefail
# shellcheck source=scripts/bench-common.sh
source "$(dirname "$0")/bench-common.sh"
[ -x /usr/bin/time ] || { echo "no /usr/bin/time (Debian's time package): no peak to measure"; exit 0; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
data=${DATA:-$out}
runs=${RUNS:-5}
processors=$(nproc)

# One run of a shell line: its wall time in seconds and the peak resident
# set of its largest process in KiB, on one line.
run_once() {
  local start=$EPOCHREALTIME
  /usr/bin/time -o "$out/peak" -f %M sh -c "$1" >/dev/null 2>&1
  echo "$(calc "$EPOCHREALTIME - $start") $(tail -1 "$out/peak")"
}

# The median of the numbers in a line.
median() { tr ' ' '\n' <<<"$1" | sort -n | awk 'NF { v[++n] = $1 } END { print v[int((n + 1) / 2)] }'; }

# For each shell line given, run in turn $runs times after one run of each
# that is not counted: its median time and median peak, one line each.
measure() {
  local line i
  declare -A times=() peaks=()
  for line in "$@"; do sh -c "$line" >/dev/null 2>&1 || true; done
  for ((i = 0; i < runs; i++)); do
    for line in "$@"; do
      read -r seconds kib < <(run_once "$line")
      times[$line]+="$seconds "
      peaks[$line]+="$kib "
    done
  done
  for line in "$@"; do
    echo "$(median "${times[$line]}") $(median "${peaks[$line]}")"
  done
}

# make-frames.py draws with Pillow: the first Python that has it.
python=
for candidate in python3 /usr/bin/python3; do
  "$candidate" -c 'import PIL' 2>/dev/null && { python=$candidate; break; }
done
apng=$(prepare apng "$flic" export "$samples/a.fli" "$out/apng" -q)
hdpng=$(prepare hdpng ${python:-false} "$frames_script" "$out/hdpng")
hd200=$(prepare hd200.flc "$flic" create "$out/hd200.flc" "$hdpng"/f*.png -q)
hd600=$(prepare hd600.flc "$repeat" "$hd200" 600 "$out/hd600.flc")
# COUNT frames of ffmpeg's testsrc2 of SIZE into OUTPUT (a pattern of PNG
# files in a folder made for them, or raw frames with -f rawvideo ...).
testsrc2() {
  mkdir -p "$(dirname "$3")"
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$2" "${@:4}" "$3"
}
src640=$(prepare src640 testsrc2 640x360 100 "$out/src640/f%03d.png")
src1280=$(prepare src1280 testsrc2 1280x720 60 "$out/src1280/f%03d.png")
hd300=$(prepare hd300.rgb testsrc2 1280x720 300 "$out/hd300.rgb" -f rawvideo -pix_fmt rgb24)
hd60gif=$(prepare hd60.gif testsrc2 1280x720 60 "$out/hd60.gif")
hd60apng=$(prepare hd60.apng testsrc2 1280x720 60 "$out/hd60.apng" -plays 0 -f apng)

# label | page width and height | the command, where PROGRAM is the flic
# that runs and OUT the file it writes; --jobs goes at its end.
cases=()
if [ -d "$apng" ]; then
  # 300 pages, and 1,200: a.fli's 384 pages over and over.
  mkdir -p "$out/a300" "$out/a1200"
  pages=("$apng"/*.png)
  for ((i = 0; i < 1200; i++)); do
    page=${pages[i % ${#pages[@]}]}
    [ "$i" -lt 300 ] && ln -s "$page" "$out/a300/p$(printf %04d "$i").png"
    ln -s "$page" "$out/a1200/p$(printf %04d "$i").png"
  done
  cases+=("create 300 x 320x200|320 200|PROGRAM create OUT '$out/a300'/*.png --force -q"
          "create 1,200 x 320x200|320 200|PROGRAM create OUT '$out/a1200'/*.png --force -q")
else
  echo "(no pages of $samples/a.fli: the 320 x 200 cases left out)"
fi
if [ -d "$hdpng" ] && [ -f "$hd600" ]; then
  cases+=("create 200 x 1280x720|1280 720|PROGRAM create OUT '$hdpng'/f*.png --force -q"
          "append 1 to 600 HD|1280 720|cp '$hd600' OUT && PROGRAM append OUT '$hdpng/f100.png' -q"
          "convert 200 HD|1280 720|PROGRAM convert '$hd200' OUT --force -q"
          "convert 600 HD|1280 720|PROGRAM convert '$hd600' OUT --force -q")
else
  echo "(no frames from $frames_script, which needs Pillow: the 1280 x 720 cases left out)"
fi

if [ -e "$src640/f001.png" ] && [ -e "$src1280/f001.png" ] && [ -f "$hd300" ]; then
  for palette in page shared; do
    cases+=("100 x 640x360 $palette|640 360|PROGRAM create OUT '$src640'/f*.png --palette $palette --force -q|64"
            "60 x 1280x720 $palette|1280 720|PROGRAM create OUT '$src1280'/f*.png --palette $palette --force -q|160"
            "raw 300 HD $palette|1280 720|PROGRAM create OUT - --raw 1280x720 --palette $palette --force -q <'$hd300'|160")
    [ -f "$hd60gif" ] &&
      cases+=("GIF 60 HD $palette|1280 720|PROGRAM create OUT '$hd60gif' --palette $palette --force -q|160")
    [ -f "$hd60apng" ] &&
      cases+=("APNG 60 HD $palette|1280 720|PROGRAM create OUT '$hd60apng' --palette $palette --force -q|160")
  done
  [ -f "$hd200" ] &&
    cases+=("convert 200 HD shared|1280 720|PROGRAM convert '$hd200' OUT --palette shared --force -q|160")
else
  echo "(no ffmpeg to draw testsrc2: the true-colour cases left out)"
fi

printf '%-22s %5s %9s %9s' case jobs "after s" "after MiB"
[ -n "$before" ] && printf ' %9s %10s %9s' "before s" "before MiB" "time a/b"
printf ' %9s\n' "bound MiB"
for entry in "${cases[@]}"; do
  IFS='|' read -r label size command bound <<<"$entry"
  read -r width height <<<"$size"
  for jobs in 1 "$processors"; do
    # The command line for one program, writing into its own file; --jobs
    # goes before a redirection of standard input.
    line_for() {
      local line="${command//OUT/$2}"
      case $line in
        *" <"*) line="${line% <*} --jobs $jobs <${line##* <}" ;;
        *) line="$line --jobs $jobs" ;;
      esac
      echo "${line//PROGRAM/$1}"
    }
    lines=("$(line_for "'$flic'" "'$out/after.flc'")")
    [ -n "$before" ] && lines+=("$(line_for "'$before'" "'$out/before.flc'")")
    mapfile -t got < <(measure "${lines[@]}")
    read -r after_s after_kib <<<"${got[0]}"
    printf '%-22s %5s %9s %9s' "$label" "$jobs" "$after_s" "$(calc "$after_kib / 1024")"
    if [ -n "$before" ]; then
      read -r before_s before_kib <<<"${got[1]}"
      printf ' %9s %10s %9s' "$before_s" "$(calc "$before_kib / 1024")" \
        "$(calc "$after_s / $before_s")"
    fi
    if [ -n "$bound" ]; then
      printf ' %9s\n' "$bound"
    else
      printf ' %9s\n' "$(calc "(($jobs + 4) * $width * $height + 16 * 1048576) / 1048576")"
    fi
  done
done
