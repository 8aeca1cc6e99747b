#!/usr/bin/env bash
# Pictures into FLIC files, side by side in one run:
#  1. 100 frames of ffmpeg's testsrc2 at 640 x 360 (and 40 at 320 x 180):
#     --palette shared and page, on every processor and with --jobs 1, their
#     size and PSNR against the source frames, and ffmpeg's one-palette GIF
#     (palettegen=stats_mode=full, then paletteuse) with its PSNR; the time
#     of flic on every processor over ffmpeg's two passes, as the median of
#     RUNS (default 7) paired runs, one of each in turn, with both peaks;
#  2. scaling: frames of 1280 x 720 (testsrc2, testsrc, mandelbrot) as pages
#     of 320 x 200 (--resize stretch and fit), their PSNR against ffmpeg's
#     area scaling in the frames' sRGB values and in linear light, and the
#     nearest pixel's (--filter nearest) beside them;
#  3. dithering: the size and PSNR of --dither, --dither ordered and
#     --no-dither, with --palette shared and page, for testsrc2 and
#     ffmpeg's mandelbrot;
#  4. GIF input and raw input (a pipe from ffmpeg) in frames a second.
# The peak memory of true-colour input on any number of processors, beside
# another flic's, is scripts/memory-bench.sh's.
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

# One run of a shell line: its wall time in seconds and the peak resident
# set of its largest process in KiB, on one line.
timed() {
  local start=$EPOCHREALTIME
  /usr/bin/time -o "$out/peak" -f %M sh -c "$1" >/dev/null 2>&1
  echo "$(calc "$EPOCHREALTIME - $start") $(tail -1 "$out/peak")"
}

# The median of the numbers on standard input.
median() { sort -n | awk 'NF { v[++n] = $1 } END { print v[int((n + 1) / 2)] }'; }

# Runs the shell lines A and B in turn, $runs times each after one run of
# each not counted: "A-seconds B-seconds A/B A-MiB B-MiB", medians (of the
# ratio pair by pair), so that a change in the machine's speed touches both.
paired() {
  local i a b ta tb ka kb ratios="" as="" bs="" ak="" bk=""
  sh -c "$1" >/dev/null 2>&1 || true
  sh -c "$2" >/dev/null 2>&1 || true
  for ((i = 0; i < runs; i++)); do
    read -r ta ka < <(timed "$1")
    read -r tb kb < <(timed "$2")
    as+="$ta"$'\n' bs+="$tb"$'\n' ak+="$ka"$'\n' bk+="$kb"$'\n'
    ratios+="$(calc "$ta / $tb")"$'\n'
  done
  a=$(median <<<"$as") b=$(median <<<"$bs")
  echo "$a $b $(median <<<"$ratios") $(calc "$(median <<<"$ak") / 1024")" \
    "$(calc "$(median <<<"$bk") / 1024")"
}
runs=${RUNS:-7}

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
  printf '%-34s %9s %9s %9s %9s %9s\n' "paired runs ($runs)" "flic s" "ffmpeg s" "flic/ff" \
    "flic MiB" "ff MiB"
  for palette in shared page; do
    read -r a b ratio ka kb < <(paired \
      "'$flic' create '$out/$palette.flc' '$dir'/f*.png --palette $palette --force -q" "$two_pass")
    printf '%-34s %9s %9s %9s %9s %9s\n' "flic --palette $palette / ffmpeg" "$a" "$b" "$ratio" \
      "$ka" "$kb"
  done
  echo
done

echo "== scaling 1280 x 720 to pages of 320 x 200: PSNR against ffmpeg's area scaling"
mkdir -p "$out/big"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -vf "select=eq(n\,30)" \
  -frames:v 1 "$out/big/testsrc2.png"
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=1280x720 -frames:v 1 "$out/big/testsrc.png"
ffmpeg -nostdin -v error -f lavfi -i mandelbrot=size=1280x720 -frames:v 1 "$out/big/mandel.png"
ffmpeg -nostdin -v error -f lavfi -i color=c=gray:size=320x200 -frames:v 1 "$out/page.png"
# ffmpeg's area scaling of `$1` to W:H, in the picture's sRGB values or, with
# zscale, in linear light; then bars to 320 x 200 for fit.
reference() {
  local scaled="scale=$2:$3:flags=area" pad=""
  [ "$3" != 200 ] && pad=",pad=320:200:0:(200-$3)/2:black"
  if [ "$4" = linear ]; then
    scaled="zscale=tin=iec61966-2-1:t=linear:min=gbr:m=gbr:pin=709:p=709:rin=full:r=full,format=gbrpf32le,$scaled,zscale=tin=linear:t=iec61966-2-1:min=gbr:m=gbr:rin=full:r=full"
  fi
  ffmpeg -nostdin -v error -y -i "$1" -vf "$scaled,format=rgb24$pad" "$out/reference.png"
}
picture_psnr() {
  ffmpeg -nostdin -i "$1" -i "$2" -lavfi "[0]format=rgb24[a];[1]format=rgb24[b];[a][b]psnr" \
    -f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2
}
filters=$(ffmpeg -hide_banner -filters 2>/dev/null || true)
linear=
grep -q zscale <<<"$filters" && linear=yes
printf '%-22s %12s %12s %12s %12s\n' "picture, --resize" "sRGB area" "linear area" \
  "nearest sRGB" "nearest lin"
for picture in "$out"/big/*.png; do
  for mode in stretch fit; do
    height=200
    [ $mode = fit ] && height=180
    row=()
    for filter in auto nearest; do
      "$flic" create "$out/scaled.flc" "$out/page.png" "$picture" --resize $mode --filter $filter \
        --force -q && "$flic" export "$out/scaled.flc" "$out/scaled.png" --pages 2 -q
      reference "$picture" 320 $height srgb
      row+=("$(picture_psnr "$out/scaled.png" "$out/reference.png")")
      if [ -n "$linear" ]; then
        reference "$picture" 320 $height linear
        row+=("$(picture_psnr "$out/scaled.png" "$out/reference.png")")
      else
        row+=("-")
      fi
    done
    printf '%-22s %12s %12s %12s %12s\n' "$(basename "$picture" .png), $mode" "${row[@]}"
  done
done
echo

echo "== dithering: 100 frames of 640 x 360, bytes and PSNR"
mkdir -p "$out/mandel"
ffmpeg -nostdin -v error -f lavfi -i mandelbrot=size=640x360:rate=25 -frames:v 100 \
  "$out/mandel/f%03d.png"
printf '%-28s %10s %8s %10s %8s %10s %8s\n' "frames, --palette" "diffusion" "dB" "ordered" "dB" \
  "none" "dB"
for frames in "$out/src-100" "$out/mandel"; do
  for palette in shared page; do
    row=()
    for dither in "--dither" "--dither ordered" "--no-dither"; do
      # shellcheck disable=SC2086
      "$flic" create "$out/dither.flc" "$frames"/f*.png --palette $palette $dither --force -q
      row+=("$(size "$out/dither.flc")" "$(psnr "$out/dither.flc" "$frames/f%03d.png" 100 640x360)")
    done
    printf '%-28s %10s %8s %10s %8s %10s %8s\n' "$(basename "$frames"), $palette" "${row[@]}"
  done
done
echo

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
