#!/usr/bin/env bash
# The GIFs of the sample animations: their size against gifsicle -O3 run
# over them, their duration against the pages' exact time, and the time
# flic gif takes on one thread and on every processor (best of 3 runs).
#   scripts/gif-bench.sh [BUILD]
set -euo pipefail
# shellcheck source=scripts/bench-common.sh
source "$(dirname "$0")/bench-common.sh"
[ -d "$samples" ] || { echo "no sample folder $samples: nothing to measure"; exit 0; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The best wall time of three runs of a command, in seconds.
best_of_three() {
  local best=999999 start end
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(calc "($end - $start < $best) ? $end - $start : $best")
  done
  printf '%.3f' "$best"
}

printf '%-10s %6s %8s %10s %7s %12s %12s %9s %9s\n' sample pages frames bytes "vs -O3" \
  "GIF ms" "exact ms" "1 thread" "all"
for sample in a.fli bench/hd.flc; do
  input="$samples/$sample"
  [ -f "$input" ] || continue
  gif="$out/$(basename "$sample").gif"
  "$flic" gif "$input" "$gif"
  bytes=$(stat -c %s "$gif")
  ratio="-"
  if command -v gifsicle >/dev/null; then
    gifsicle -O3 "$gif" -o "$gif.O3"
    ratio=$(printf '%.3f' "$(calc "$bytes / $(stat -c %s "$gif.O3")")")
  fi
  # The exact time: pages × the header's delay (FLC: ms; FLI: 1/70 s).
  info=$("$flic" info --json "$input")
  pages=$(grep -o '"pages": [0-9]*' <<<"$info" | grep -o '[0-9]*$')
  format=$(grep -o '"format": "[A-Z]*"' <<<"$info" | grep -o '[A-Z]*"$' | tr -d '"')
  speed=$(od -An -tu4 -j16 -N4 "$input" | tr -d ' ')
  if [ "$format" = FLI ]; then
    exact=$(printf '%.2f' "$(calc "$pages * $speed * 1000 / 70")")
  else
    exact=$((pages * speed))
  fi
  # The GIF's time: the sum of its frames' delays, as gifsicle reads them.
  shown_ms="-" frames="-"
  if command -v gifsicle >/dev/null; then
    shown_ms=$(gifsicle --info "$gif" | grep -o 'delay [0-9.]*s' |
               awk '{ sum += substr($2, 1, length($2) - 1) } END { printf "%.0f", sum * 1000 }')
    frames=$(gifsicle --info "$gif" | grep -c '^  + image')
  fi
  alone=$(best_of_three "$flic" gif "$input" "$gif" --jobs 1)
  every=$(best_of_three "$flic" gif "$input" "$gif")
  printf '%-10s %6s %8s %10s %7s %12s %12s %8ss %8ss\n' "$(basename "$sample")" "$pages" \
    "$frames" "$bytes" "$ratio" "$shown_ms" "$exact" "$alone" "$every"
done
