#!/usr/bin/env bash
# Pictures into FLIC files, side by side in one run (medians of 3 runs):
#  1. 100 frames of ffmpeg's testsrc2 at 640 x 360 (and 40 at 320 x 180):
#     --palette shared and page, on every processor and with --jobs 1, their
#     size and PSNR against the source frames, and ffmpeg's one-palette GIF
#     (palettegen=stats_mode=full, then paletteuse) with its PSNR;
#  2. GIF input and raw input (a pipe from ffmpeg) in frames a second.
# The time and peak memory of create from palette PNGs, on every processor
# and with --jobs 1, beside another flic's, are scripts/memory-bench.sh's.
#   scripts/input-bench.sh [BUILD]
set -euo pipefail
# shellcheck source=scripts/bench-common.sh
source "$(dirname "$0")/bench-common.sh"
command -v ffmpeg >/dev/null || { echo "no ffmpeg: nothing to compare with"; exit 0; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The median wall time of three runs of a command (a shell line), in seconds.
median_of_three() {
  local times=() start end
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    sh -c "$1" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(calc "$end - $start")")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}

# PSNR (average over every frame, RGB) of the first COUNT frames of an
# animation against PNG frames, both turned into raw frames first so that
# their timing plays no part (ffmpeg shows a FLIC file's ring frame too).
#   psnr ANIMATION 'DIR/f%03d.png' COUNT WxH
psnr() {
  ffmpeg -nostdin -v error -y -i "$1" -frames:v "$3" -f rawvideo -pix_fmt rgb24 "$out/a.rgb"
  ffmpeg -nostdin -v error -y -i "$2" -f rawvideo -pix_fmt rgb24 "$out/b.rgb"
  ffmpeg -nostdin -f rawvideo -pix_fmt rgb24 -s "$4" -r 25 -i "$out/a.rgb" \
    -f rawvideo -pix_fmt rgb24 -s "$4" -r 25 -i "$out/b.rgb" -lavfi psnr -f null - 2>&1 |
    grep -o 'average:[0-9.inf]*' | tail -1 | cut -d: -f2
}

size() { stat -c %s "$1"; }

echo "== testsrc2: one palette for all frames, or one a frame"
for shape in 40:320x180 100:640x360; do
  count=${shape%%:*} wh=${shape#*:}
  dir="$out/src-$count"
  mkdir -p "$dir"
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$wh:rate=25" -frames:v "$count" \
    "$dir/f%03d.png"
  printf '%-34s %9s %9s %9s %8s\n' "$count frames $wh" "seconds" "--jobs 1" "bytes" "PSNR dB"
  for palette in shared page; do
    run="'$flic' create '$out/$palette.flc' '$dir'/f*.png --palette $palette --force -q"
    all=$(median_of_three "$run")
    one=$(median_of_three "$run --jobs 1")
    printf '%-34s %9s %9s %9s %8s\n' "flic --palette $palette" "$all" "$one" \
      "$(size "$out/$palette.flc")" "$(psnr "$out/$palette.flc" "$dir/f%03d.png" "$count" "$wh")"
  done
  echo "shared / page size: $(calc "$(size "$out/shared.flc") / $(size "$out/page.flc")")"
  two_pass="ffmpeg -nostdin -v error -y -i '$dir/f%03d.png' -vf palettegen=stats_mode=full \
    '$out/palette.png' && ffmpeg -nostdin -v error -y -i '$dir/f%03d.png' -i '$out/palette.png' \
    -lavfi paletteuse '$out/ffmpeg.gif'"
  ffmpeg_time=$(median_of_three "$two_pass")
  printf '%-34s %9s %9s %9s %8s\n' "ffmpeg palettegen + paletteuse" "$ffmpeg_time" "" \
    "$(size "$out/ffmpeg.gif")" "$(psnr "$out/ffmpeg.gif" "$dir/f%03d.png" "$count" "$wh")"
  echo
done

echo "== other input: frames a second"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 100 "$out/in.gif"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 100 \
  -f rawvideo -pix_fmt rgb24 "$out/in.rgb"
gif_time=$(median_of_three "'$flic' create '$out/gif.flc' '$out/in.gif' --force -q")
echo "GIF, 100 frames 640 x 360:            $(calc "100 / $gif_time") frames/s ($gif_time s)"
for palette in page shared; do
  raw_time=$(median_of_three \
    "cat '$out/in.rgb' | '$flic' create '$out/raw.flc' - --raw 640x360 --palette $palette --force -q")
  echo "raw through a pipe, --palette $palette: $(calc "100 / $raw_time") frames/s," \
    "$(calc "69.12 / $raw_time") MB/s ($raw_time s)"
done
