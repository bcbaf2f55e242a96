#!/usr/bin/env bash
# Builds every target and runs the whole test suite:
#   x64        Linux x86-64, Release, the configuration users ship (also
#              builds the benchmarks)
#   x64-san    Linux x86-64 under AddressSanitizer + UndefinedBehaviorSanitizer
#   x86        Linux x86 (-m32)
#   win64      Windows x86-64 (MinGW-w64), tests under Wine
#   win32      Windows x86 (MinGW-w64), tests under Wine
#   fuzz       fuzz targets: seed replay and a short libFuzzer run (clang)
# Usage: scripts/test.sh [config...]   (default: all of them)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh" || { echo "setup failed"; exit 1; }

configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(x64 x64-san x86 win64 win32 fuzz)
jobs=${RB_JOBS:-$(nproc)}
out=${RB_BUILD_ROOT:-$here/build}
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$out/wineprefix}

passed=0; failed=0; broken=()
# The test programs' own code unoptimised in the extra configurations: the
# modules are built as configured, and the build takes half the time.
quick_tests=(-DRB_TEST_CODE_FLAGS="-O0;-g0")
# Under Wine a test process now and then crashes after its last test has
# passed, while the machine is loaded; a Windows test must pass in one of two
# runs (the failed run stays in the log).
wine_retry=(--repeat until-pass:2)

cmake_config() {  # name, build type, extra cmake args...
  local name=$1 type=$2; shift 2
  cmake -S "$here" -B "$out/$name" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DRB_WERROR=ON "$@" >"$out/$name.configure.log" 2>&1 \
    || { cat "$out/$name.configure.log"; return 1; }
  cmake --build "$out/$name" -j "$jobs" 2>&1 | tail -n 40 | grep -v '^\[' || true
  cmake --build "$out/$name" -j "$jobs" >/dev/null 2>&1 || { cmake --build "$out/$name" -j1 2>&1 | tail -n 60; return 1; }
}

run_ctest() {  # name, extra ctest args...
  local name=$1 log="$out/$1.ctest.log"; shift
  (cd "$out/$name" && ctest --output-on-failure -j "$jobs" --timeout 1200 "$@") 2>&1 | tee "$log" | grep -E 'tests passed|tests failed|Failed|\*\*\*|Test +#' | grep -v ' Passed ' || true
  local line; line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1)
  if [ -z "$line" ]; then broken+=("$name: no test result"); return 1; fi
  local total f; total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line"); f=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  passed=$((passed + total - f)); failed=$((failed + f))
  [ "$f" -eq 0 ] || broken+=("$name: $f failed")
}

mkdir -p "$out"
for c in "${configs[@]}"; do
  echo "=== $c"
  case $c in
    x64)     cmake_config x64 Release -DRB_BUILD_BENCH=ON && run_ctest x64 || broken+=("x64 build") ;;
    x64-san) cmake_config x64-san RelWithDebInfo -DRB_SANITIZE=address,undefined -DRB_TEST_CODE_FLAGS=-O0 && \
               ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest x64-san || broken+=("x64-san build") ;;
    x86)     cmake_config x86 RelWithDebInfo "${quick_tests[@]}" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-linux-x86.cmake" && run_ctest x86 || broken+=("x86 build") ;;
    win64)   cmake_config win64 RelWithDebInfo "${quick_tests[@]}" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-x86_64.cmake" && \
               { wineboot -i >/dev/null 2>&1 || true; run_ctest win64 "${wine_retry[@]}"; } || broken+=("win64 build") ;;
    win32)   cmake_config win32 RelWithDebInfo "${quick_tests[@]}" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-i686.cmake" && \
               { wineboot -i >/dev/null 2>&1 || true; run_ctest win32 "${wine_retry[@]}"; } || broken+=("win32 build") ;;
    fuzz)    if [ -x "$here/scripts/fuzz.sh" ]; then
               if bash "$here/scripts/fuzz.sh" --ci; then passed=$((passed + 1)); else failed=$((failed + 1)); broken+=("fuzz"); fi
             fi ;;
    *) echo "unknown config $c"; exit 2 ;;
  esac
done

echo
if [ ${#broken[@]} -gt 0 ]; then printf 'FAILED: %s\n' "${broken[@]}"; fi
echo "$passed passed, $failed failed"
[ ${#broken[@]} -eq 0 ]
