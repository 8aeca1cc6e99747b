#!/usr/bin/env bash
# Makes sure that what the build needs is there, and installs only what is
# missing:
#   scripts/install-deps.sh          what building and running flic needs
#   scripts/install-deps.sh --test   also the test and benchmark tools
#                                    (GoogleTest, Google Benchmark, ffmpeg,
#                                    Pillow, gifsicle, clang with libFuzzer)
#   scripts/install-deps.sh --fuzz   as --test, with clang and libFuzzer required
#
# Each need is checked the way the build looks for it: a command on PATH, a
# pkg-config module, a CMake package, a Python module. So libraries installed
# elsewhere count when PKG_CONFIG_PATH, CMAKE_PREFIX_PATH or PATH show them,
# and a Debian package is installed only for what cannot be found. Missing
# packages are installed with apt-get (as root, or through sudo). Without
# apt-get, or without the right to use it, the script names what is missing
# and the Debian package that holds it; it fails when the build cannot go on
# without it, and only notes what the tests can do without.
set -euo pipefail

mode=build
case "${1:-}" in
  "") ;;
  --test) mode=test ;;
  --fuzz) mode=fuzz ;;
  *) echo "usage: $0 [--test | --fuzz]" >&2; exit 2 ;;
esac

# The needs, one a call: how it is checked, what is checked, the Debian
# package that holds it, and for a need the build can do without, what is
# lost without it.
kinds=() names=() packages=() losses=()
need() { kinds+=("$1"); names+=("$2"); packages+=("$3"); losses+=("${4:-}"); }

# The first word of a compiler setting such as CXX="ccache g++" is the command.
first_word() { set -- $1; echo "$1"; }

list_needs() {
  kinds=() names=() packages=() losses=()
  need command "$(first_word "${CC:-cc}")" gcc
  need command "$(first_word "${CXX:-c++}")" g++
  need command cmake cmake
  need command ninja ninja-build
  need command pkg-config pkg-config
  need pkg-config libpng libpng-dev
  need pkg-config zlib zlib1g-dev
  need pkg-config imagequant libimagequant-dev
  need pkg-config libswscale libswscale-dev
  need pkg-config libgif libgif-dev
  need pkg-config libdeflate libdeflate-dev
  [ "$mode" = build ] && return
  need cmake GTest libgtest-dev
  need cmake benchmark libbenchmark-dev "the benchmarks are not built"
  need command ffmpeg ffmpeg "the tests that compare pages with ffmpeg's skip"
  need python PIL python3-pil "the tests that compare pages with Pillow's skip"
  need command gifsicle gifsicle "make bench does not compare GIF sizes with gifsicle's"
  local fuzz_loss="make fuzz cannot run"
  [ "$mode" = fuzz ] && fuzz_loss=""
  need command clang clang "$fuzz_loss"
  need command clang++ clang "$fuzz_loss"
  # libFuzzer comes with the runtime of the clang in use; before clang is
  # there, with that of Debian's default clang.
  local runtime=libclang-rt-dev
  if command -v clang >/dev/null; then
    runtime="libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
  fi
  need libfuzzer libFuzzer "$runtime" "$fuzz_loss"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/flic-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The CMake packages that one configure run of a probe project cannot find,
# one a line; all of them when CMake or a compiler is missing.
missing_cmake_packages() {
  local wanted=("$@")
  if ! command -v cmake >/dev/null; then printf '%s\n' "${wanted[@]}"; return; fi
  local probe="$work/cmake-probe"
  mkdir -p "$probe"
  cat >"$probe/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(probe LANGUAGES C CXX)
foreach(package ${WANTED})
  find_package(${package} QUIET)
  if(NOT ${package}_FOUND)
    message(STATUS "missing: ${package}")
  endif()
endforeach()
CMAKE
  local output
  local IFS=';'
  if ! output=$(cmake -S "$probe" -B "$probe/build" "-DWANTED=${wanted[*]}" 2>&1); then
    printf '%s\n' "${wanted[@]}"
  else
    sed -n 's/^-- missing: //p' <<<"$output"
  fi
  rm -rf "$probe/build"
}

has_python_module() {
  local python
  for python in python3 /usr/bin/python3; do
    command -v "$python" >/dev/null && "$python" -c "import $1" 2>/dev/null && return 0
  done
  return 1
}

has_libfuzzer() {
  command -v clang++ >/dev/null || return 1
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o "$work/fuzzer" 2>/dev/null
}

# Fills `missing` with the indexes of the needs that are not met.
check_needs() {
  list_needs
  missing=()
  local i cmake_wanted=() cmake_missing
  for i in "${!kinds[@]}"; do
    [ "${kinds[i]}" = cmake ] && cmake_wanted+=("${names[i]}")
  done
  cmake_missing=""
  if [ ${#cmake_wanted[@]} -gt 0 ]; then
    cmake_missing=$(missing_cmake_packages "${cmake_wanted[@]}")
  fi
  for i in "${!kinds[@]}"; do
    case "${kinds[i]}" in
      command) command -v "${names[i]}" >/dev/null ;;
      pkg-config) command -v pkg-config >/dev/null && pkg-config --exists "${names[i]}" ;;
      cmake) ! grep -qxF "${names[i]}" <<<"$cmake_missing" ;;
      python) has_python_module "${names[i]}" ;;
      libfuzzer) has_libfuzzer ;;
    esac || missing+=("$i")
  done
}

describe() {
  case "${kinds[$1]}" in
    command) echo "command ${names[$1]}" ;;
    pkg-config) echo "pkg-config module ${names[$1]}" ;;
    cmake) echo "CMake package ${names[$1]}" ;;
    python) echo "Python module ${names[$1]}" ;;
    libfuzzer) echo "libFuzzer for clang" ;;
  esac
}

# apt-get, as root or through sudo, when this system has it.
apt=()
if command -v apt-get >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then apt=(apt-get)
  elif command -v sudo >/dev/null; then apt=(sudo apt-get)
  fi
fi

# Up to two rounds: the package that holds libFuzzer is known once clang is there.
tried=" "
updated=no
for _ in 1 2; do
  check_needs
  [ ${#missing[@]} -eq 0 ] && exit 0
  [ ${#apt[@]} -gt 0 ] || break
  install=()
  for i in "${missing[@]}"; do
    case "$tried ${install[*]} " in *" ${packages[i]} "*) ;; *) install+=("${packages[i]}") ;; esac
  done
  [ ${#install[@]} -gt 0 ] || break
  tried+="${install[*]} "
  echo "installing: ${install[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$updated" = no ]; then "${apt[@]}" update -qq; updated=yes; fi
  "${apt[@]}" install -y -qq "${install[@]}"
done

# What is still missing, and what follows from it.
needed=() spared=() wanted=()
for i in "${missing[@]}"; do
  line="  $(describe "$i") (Debian package ${packages[i]})"
  if [ -n "${losses[i]}" ]; then spared+=("$line: ${losses[i]}"); else needed+=("$line"); fi
  case " ${wanted[*]} " in *" ${packages[i]} "*) ;; *) wanted+=("${packages[i]}") ;; esac
done
{
  if [ ${#needed[@]} -gt 0 ]; then
    echo "install-deps: the build needs, and cannot find:"
    printf '%s\n' "${needed[@]}"
  fi
  if [ ${#spared[@]} -gt 0 ]; then
    echo "install-deps: the build goes on without, and cannot find:"
    printf '%s\n' "${spared[@]}"
  fi
  if [ ${#apt[@]} -gt 0 ]; then
    echo "install-deps: apt-get did not provide them"
  elif command -v apt-get >/dev/null; then
    echo "install-deps: install them as root: apt-get install ${wanted[*]}"
  else
    echo "install-deps: this system has no apt-get: install them with its package manager," \
         "or point PATH, PKG_CONFIG_PATH or CMAKE_PREFIX_PATH at them"
  fi
} >&2
[ ${#needed[@]} -eq 0 ]
