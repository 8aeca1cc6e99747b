#!/usr/bin/env bash
# Installs the Debian packages that are missing: without arguments what
# building and running the program needs; with --test also the test and
# benchmark tools (GoogleTest, Google Benchmark, ffmpeg, Pillow, clang with
# libFuzzer, gifsicle).
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libpng-dev libimagequant-dev libgif-dev)
case "${1:-}" in
  "") ;;
  --test)
    packages+=(libgtest-dev libbenchmark-dev ffmpeg python3 python3-pil clang
               libclang-rt-14-dev gifsicle) ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=""; elif command -v sudo >/dev/null; then sudo="sudo"; else
  echo "missing packages: ${missing[*]} (run as root or install them)" >&2; exit 1; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
