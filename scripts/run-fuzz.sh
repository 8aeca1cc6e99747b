#!/usr/bin/env bash
# Runs every fuzz target BUILD_DIR/bin/*_fuzz for a bounded time on a seed
# corpus made fresh of the input it reads: small generated files of each
# kind (scripts/fuzz-seeds.py), and for the FLIC targets the sample folder
# the build was configured with (FLIC_SAMPLES_DIR).
# Exits non-zero when any target finds a crash, a leak or a timeout; the
# inputs that did are kept in BUILD_DIR/fuzz-artifacts.
#
#   scripts/run-fuzz.sh BUILD_DIR        FUZZ_SECONDS (default 45) per target;
#                                        edit_fuzz, which covers every edit and
#                                        loads each page around it, runs twice as long
set -euo pipefail

build=${1:?usage: run-fuzz.sh BUILD_DIR}
build=$(cd "$build" && pwd)
# The sample folder the build was configured with (FLIC_SAMPLES_DIR).
samples=$(sed -n 's/^FLIC_SAMPLES_DIR:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$samples" ] || samples="$(dirname "$0")/../../shared/samples"
seconds=${FUZZ_SECONDS:-45}

work=$(mktemp -d "${TMPDIR:-/tmp}/flic-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
seeds="$work/seeds"
# Small files of every kind the targets read: seeds/flic, seeds/png,
# seeds/gif and seeds/palette.
python3 "$(dirname "$0")/fuzz-seeds.py" "$seeds"
if [ -d "$samples" ]; then
    n=0
    while IFS= read -r -d '' sample; do
        n=$((n + 1))
        cp "$sample" "$seeds/flic/sample-$n-$(basename "$sample")"
    done < <(find "$samples" -type f -print0)
fi

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
status=0
found=0
for target in "$build"/bin/*_fuzz; do
    [ -x "$target" ] || continue
    found=1
    name=$(basename "$target")
    # The seeds of the input the target reads.
    case "$name" in
        png_fuzz) kind=png ;;
        gif_fuzz) kind=gif ;;
        palette_fuzz) kind=palette ;;
        *) kind=flic ;;
    esac
    corpus="$work/corpus-$name"
    cp -r "$seeds/$kind" "$corpus"
    budget=$seconds
    [ "$name" = edit_fuzz ] && budget=$((2 * seconds))
    echo "== $name: ${budget}s"
    if ! (cd "$work" && "$target" -max_total_time="$budget" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$corpus"); then
        echo "== $name FAILED; inputs in $artifacts" >&2
        status=1
    fi
done
if [ "$found" = 0 ]; then
    echo "no fuzz targets in $build/bin" >&2
    exit 1
fi
exit $status
