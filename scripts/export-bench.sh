#!/usr/bin/env bash
# flic export beside ffmpeg writing the same pages as PNG files
# (ffmpeg -i FILE -start_number 1 DIR/page-%04d.png), for the sample
# animations a.fli and bench/hd.flc: RUNS paired runs (default 11), one of
# each in turn, and the median of the pairs' time ratios, so that a machine
# whose speed drifts compares alike; with BEFORE (another flic), that one
# runs in each pair too. Then the pages' bytes against ffmpeg's, BEFORE's
# and pngquant's, run over flic's pages (pngquant keeps colours up to 256 as
# they are).
#   scripts/export-bench.sh [BUILD] [BEFORE]
set -euo pipefail
# shellcheck source=scripts/bench-common.sh
source "$(dirname "$0")/bench-common.sh"
command -v ffmpeg >/dev/null || { echo "no ffmpeg: nothing to compare with"; exit 0; }
[ -d "$samples" ] || { echo "no sample folder $samples: nothing to measure"; exit 0; }
runs=${RUNS:-11}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The wall time of a command, in seconds; its output goes.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  calc "$end - $start"
}

# The median of numbers, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The bytes of the files in a folder.
bytes() { find "$1" -type f -printf '%s\n' | awk '{ sum += $1 } END { print sum + 0 }'; }

printf '%-8s %9s %9s %9s %10s %10s %10s %10s\n' sample "flic s" "ffmpeg s" "flic/ff" \
  "before s" "flic/bef" "flic B" "ffmpeg B"
for sample in a.fli bench/hd.flc; do
  input="$samples/$sample"
  [ -f "$input" ] || continue
  name=$(basename "$sample")
  mkdir -p "$out/ffmpeg-$name"
  ours=() theirs=() earlier=() toFfmpeg=() toBefore=()
  for _ in $(seq "$runs"); do
    rm -rf "$out/flic-$name" "$out/before-$name"
    a=$(seconds "$flic" export "$input" "$out/flic-$name" -q)
    b=$(seconds ffmpeg -nostdin -y -v error -i "$input" -start_number 1 "$out/ffmpeg-$name/page-%04d.png")
    ours+=("$a") theirs+=("$b") toFfmpeg+=("$(calc "$a / $b")")
    if [ -n "$before" ]; then
      c=$(seconds "$before" export "$input" "$out/before-$name" -q)
      earlier+=("$c") toBefore+=("$(calc "$a / $c")")
    fi
  done
  beforeTime="-" beforeRatio="-"
  if [ -n "$before" ]; then
    beforeTime=$(printf '%s\n' "${earlier[@]}" | median)
    beforeRatio=$(printf '%s\n' "${toBefore[@]}" | median)
  fi
  printf '%-8s %9.3f %9.3f %9.3f %10s %10s %10s %10s\n' "$name" \
    "$(printf '%s\n' "${ours[@]}" | median)" "$(printf '%s\n' "${theirs[@]}" | median)" \
    "$(printf '%s\n' "${toFfmpeg[@]}" | median)" "$beforeTime" "$beforeRatio" \
    "$(bytes "$out/flic-$name")" "$(bytes "$out/ffmpeg-$name")"
  if [ -n "$before" ]; then
    echo "  bytes against before's: $(calc "$(bytes "$out/flic-$name") / $(bytes "$out/before-$name")")"
  fi
  if command -v pngquant >/dev/null; then
    mkdir -p "$out/pngquant-$name"
    (cd "$out/flic-$name" && ls | xargs -P "$(nproc)" -I{} \
      pngquant --speed 1 --strip --nofs 256 --force --output "$out/pngquant-$name/{}" {})
    echo "  bytes against pngquant's: $(calc "$(bytes "$out/flic-$name") / $(bytes "$out/pngquant-$name")")"
  fi
done
