#!/usr/bin/env bash
# Runs every fuzz target BUILD_DIR/bin/*_fuzz for a bounded time on a seed
# corpus made fresh from the sample folder the build was configured with
# (FLIC_SAMPLES_DIR) and a few small generated files.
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
mkdir -p "$seeds"

if [ -d "$samples" ]; then
    n=0
    while IFS= read -r -d '' sample; do
        n=$((n + 1))
        cp "$sample" "$seeds/sample-$n-$(basename "$sample")"
    done < <(find "$samples" -type f -print0)
fi

# Small files of every chunk kind: one FLC and one FLI animation.
python3 - "$seeds" <<'PY'
import struct, sys

def chunk(kind, body):
    return struct.pack('<IH', 6 + len(body), kind) + body

def frame(chunks, kind=0xF1FA):
    body = b''.join(chunks)
    return struct.pack('<IHH8x', 16 + len(body), kind, len(chunks)) + body

def flic(magic, width, height, frames, pages):
    body = b''.join(frames)
    header = struct.pack('<IHHHHHHI', 128 + len(body), magic, pages, width, height, 8, 3, 5)
    header = header.ljust(80, b'\0') + struct.pack('<II', 128, 0)
    return header.ljust(128, b'\0') + body

def byte_run(width, height, value):
    line = bytes([1, 0x100 - width]) + bytes((value + x) & 255 for x in range(width))
    return line * height

palette = struct.pack('<HBB', 1, 0, 0) + bytes(range(256)) * 3
palette64 = struct.pack('<HBB', 1, 4, 8) + bytes(range(24))
delta_flc = struct.pack('<HHHBB2sHHBb2s', 2, 0xFFFF, 1, 2, 1, b'\x07\x08',
                        0x8003, 1, 0, -2, b'\x09\x0a')
delta_fli = struct.pack('<HHBBb2sB', 1, 2, 1, 3, 2, b'\x05\x06', 0)
w, h = 9, 5
frames = [frame([chunk(4, palette), chunk(15, byte_run(w, h, 1))]),
          frame([chunk(7, delta_flc)]),
          frame([chunk(12, delta_fli), chunk(11, palette64)]),
          frame([chunk(18, bytes(12)), chunk(13, b'')]),
          frame([chunk(16, bytes(range(w * h)))]),
          frame([chunk(7, struct.pack('<H', 0))])]
open(sys.argv[1] + '/made.flc', 'wb').write(flic(0xAF12, w, h, frames, 5))
fli = [frame([chunk(11, palette), chunk(15, byte_run(w, h, 3))]),
       frame([chunk(12, delta_fli)]),
       frame([chunk(12, delta_fli)])]
prefix = frame([], 0xF100)
open(sys.argv[1] + '/made.fli', 'wb').write(flic(0xAF11, w, h, [prefix] + fli, 2))
PY

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
status=0
found=0
for target in "$build"/bin/*_fuzz; do
    [ -x "$target" ] || continue
    found=1
    name=$(basename "$target")
    corpus="$work/corpus-$name"
    cp -r "$seeds" "$corpus"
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
