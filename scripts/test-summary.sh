#!/usr/bin/env bash
# Says how a ctest run went, from the JUnit file it wrote
# (ctest --output-junit Testing/results.xml): how many tests passed, failed
# and skipped, and why each skipped test did. ctest's own last line counts a
# skipped test as passed ("100% tests passed").
#   scripts/test-summary.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: test-summary.sh BUILD_DIR}
results="$build/Testing/results.xml"
[ -f "$results" ] || { echo "test-summary: no $results: ctest wrote no results" >&2; exit 1; }

# A GoogleTest skip prints "FILE:LINE: Skipped" and then its message; other
# skips give no reason.
counts=$(awk '
  function attribute(name,   rest) {
    if (!match($0, name "=\"[^\"]*\"")) return ""
    rest = substr($0, RSTART + length(name) + 2, RLENGTH - length(name) - 3)
    return rest
  }
  function text(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
    gsub(/&apos;/, "'"'"'", s); gsub(/&amp;/, "\\&", s)
    return s
  }
  /<testcase / { status = attribute("status"); reason = ""; message_next = 0 }
  status == "notrun" {
    if (message_next) {
      message_next = 0
      if ($0 !~ /^\[  SKIPPED \]/ && $0 != "") reason = text($0)
    } else if (reason == "" && $0 ~ /: Skipped$/) {
      message_next = 1
    }
  }
  /<\/testcase>/ {
    if (status == "run") passed++
    else if (status == "fail") failed++
    else {
      skipped++
      why = status == "disabled" ? "disabled" : reason == "" ? "no reason given" : reason
      count[why]++
    }
    status = ""
  }
  END {
    printf "%d %d %d\n", passed, failed, skipped
    for (why in count) printf "%d\t%s\n", count[why], why
  }' "$results")

read -r passed failed skipped <<<"$(head -n 1 <<<"$counts")"
if [ "$skipped" -gt 0 ]; then
  echo
  echo "$skipped of $((passed + failed + skipped)) tests skipped:"
  tail -n +2 <<<"$counts" | LC_ALL=C sort -t $'\t' -k1,1nr -k2 |
    while IFS=$'\t' read -r count why; do printf '%6d  %s\n' "$count" "$why"; done
  samples=$(sed -n 's/^FLIC_SAMPLES_DIR:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$samples" ] && [ ! -d "$samples" ]; then
    echo "The sample folder $samples is absent: make test FLIC_SAMPLES_DIR=DIR" \
         "(or cmake -DFLIC_SAMPLES_DIR=DIR) names another."
  fi
fi
echo "tests: $passed passed, $failed failed, $skipped skipped"
