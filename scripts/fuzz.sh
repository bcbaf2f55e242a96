#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, replays the seeds and kept findings, then fuzzes
# each target for a while.
#   scripts/fuzz.sh [--ci] [--time SECONDS] [--jobs N] [target...]
#   --ci      replay, then 60 seconds per target (what CI runs)
# New crashes are written to build/fuzz/findings/<target>/; a fixed finding
# belongs in fuzz/regressions/<target>/.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=60; jobs=1; targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --ci) seconds=60 ;;
    --time) seconds=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    *) targets+=("$1") ;;
  esac
  shift
done
out=${RB_BUILD_ROOT:-$here/build}/fuzz
mkdir -p "$out"
corpus=$(cd "$here/.." && pwd)/shared/corpus

cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRB_BUILD_TESTS=OFF -DRB_BUILD_FUZZ=ON -DRB_LIBFUZZER=ON \
  -DRB_SANITIZE=address,undefined -DRB_COVERAGE_FLAGS=-fsanitize=fuzzer-no-link >"$out.configure.log" 2>&1 \
  || { cat "$out.configure.log"; exit 1; }
all=$(cd "$out" && ninja -t targets all 2>/dev/null | sed -n 's/^\(fuzz_[a-z_]*\): phony.*/\1/p' | grep -v -E 'fuzz_(harness|replay)$' | sort -u)
[ ${#targets[@]} -gt 0 ] || targets=($all)
if [ ${#targets[@]} -eq 0 ]; then echo "no fuzz targets"; exit 0; fi
cmake --build "$out" -j "$(nproc)" --target "${targets[@]}" 2>&1 | tail -n 30 | grep -v '^\[' || true
cmake --build "$out" -j "$(nproc)" --target "${targets[@]}" >/dev/null 2>&1 || exit 1

seeds_of() { case $1 in fuzz_bmp_*) echo bmp ;; fuzz_tga_*) echo tga ;; fuzz_hdr_*) echo hdr ;; esac; }
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  work="$out/corpus/$name"; found="$out/findings/$name"
  mkdir -p "$work" "$found"
  dirs=("$corpus/$(seeds_of "$t")")
  [ -d "$here/fuzz/regressions/$name" ] && dirs+=("$here/fuzz/regressions/$name")
  echo "=== $t: replay"
  if ! "$out/bin/$t" -runs=0 -rss_limit_mb=4096 "${dirs[@]}" >"$out/$name.replay.log" 2>&1; then
    tail -n 40 "$out/$name.replay.log"; status=1; continue
  fi
  echo "=== $t: fuzz ${seconds}s"
  if ! "$out/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=262144 \
       -jobs="$jobs" -workers="$jobs" -print_final_stats=1 -artifact_prefix="$found/" \
       "$work" "${dirs[@]}" >"$out/$name.fuzz.log" 2>&1; then
    tail -n 60 "$out/$name.fuzz.log"; status=1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$out/$name.fuzz.log" | tail -n 3
  for f in "$out"/fuzz-*.log; do [ -e "$f" ] && { cat "$f" >> "$out/$name.fuzz.log"; rm -f "$f"; }; done
done
exit $status
