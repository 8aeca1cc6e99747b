# What the benchmark scripts that run flic share, sourced with the script's
# own arguments: BUILD (default build) and BEFORE (another flic to set
# beside it, or none). Sets build, before, flic and repeat (the programs),
# samples (the folder the build was configured with, FLIC_SAMPLES_DIR, else
# ../shared/samples beside the tree) and frames_script (make-frames.py);
# stops when the build has no flic or repeat_pages.
build=${1:-build}
before=${2:-}
flic="$build/bin/flic"
repeat="$build/bin/repeat_pages"
samples=$(sed -n 's/^FLIC_SAMPLES_DIR:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$samples" ] || samples="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../../shared/samples"
frames_script="$samples/../bench/make-frames.py"
if [ ! -x "$flic" ] || [ ! -x "$repeat" ]; then
  echo "no $flic or $repeat: make bench first" >&2
  exit 1
fi

# Arithmetic on decimals: calc EXPRESSION (awk's), to three places.
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }

# What the folder $data holds as NAME, or else NAME made in the temporary
# folder $out by the command that follows (a failure leaves it missing).
prepare() {
  local name=$1
  shift
  if [ -e "$data/$name" ]; then echo "$data/$name"; return; fi
  "$@" >/dev/null 2>&1 || true
  echo "$out/$name"
}
