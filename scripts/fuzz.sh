#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, replays the seeds and kept findings, then fuzzes
# each target for a while.
#   scripts/fuzz.sh [--ci] [--time SECONDS] [--jobs N] [--replay-only] [target...]
#   --ci           replay, then 60 seconds per target; targets run side by side,
#                  as many at a time as there are processors (what CI runs)
#   --time S       seconds of fuzzing per target (default 60)
#   --jobs N       processes per target (N > 1: libFuzzer's fork mode)
#   --parallel P   targets fuzzed side by side (default 1; --ci: nproc)
#   --replay-only  replay the seeds and kept findings, no fuzzing
# Targets are named with or without the fuzz_ prefix (default: all).
# Environment: RB_BUILD_ROOT (default <repo>/build; the build goes to its
# fuzz/ folder), RB_JOBS (build parallelism, default nproc).
# The working corpus of each target grows in <build>/fuzz/corpus/<target>/
# from run to run. New findings are written to <build>/fuzz/findings/<target>/;
# once fixed, a finding is kept in fuzz/regressions/<target>/. Each target's
# figures (seconds, executions, coverage, findings) go to
# <build>/fuzz/<target>.summary and are printed at the end.
set -uo pipefail
# The whole script is one block, read before it runs: editing the file
# while a campaign is running does not disturb it.
{
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=60; jobs=1; parallel=1; replay_only=0; targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --ci) seconds=60; jobs=1; parallel=$(nproc) ;;
    --time) seconds=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --parallel) parallel=$2; shift ;;
    --replay-only) replay_only=1 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) targets+=("fuzz_${1#fuzz_}") ;;
  esac
  shift
done
out=${RB_BUILD_ROOT:-$here/build}/fuzz
build_jobs=${RB_JOBS:-$(nproc)}
mkdir -p "$out"
corpus=$here/tests/data

cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRB_BUILD_TESTS=OFF -DRB_BUILD_FUZZ=ON -DRB_LIBFUZZER=ON \
  -DRB_SANITIZE=address,undefined -DRB_COVERAGE_FLAGS=-fsanitize=fuzzer-no-link >"$out.configure.log" 2>&1 \
  || { cat "$out.configure.log"; exit 1; }
all=$(cd "$out" && ninja -t targets all 2>/dev/null | sed -n 's/^\(fuzz_[a-z0-9_]*\): phony.*/\1/p' \
      | grep -v -E '^fuzz_(harness|replay)$' | sort -u)
[ ${#targets[@]} -gt 0 ] || targets=($all)
if [ ${#targets[@]} -eq 0 ]; then echo "no fuzz targets"; exit 1; fi
if ! cmake --build "$out" -j "$build_jobs" --target "${targets[@]}" >"$out.build.log" 2>&1; then
  grep -v '^\[' "$out.build.log" | tail -n 60
  exit 1
fi

# Seed folders of a target, under the test corpus.
seeds_of() { case $1 in fuzz_bmp_*) echo bmp ;; fuzz_tga_*) echo tga ;; fuzz_hdr_*) echo hdr ;; *) echo bmp tga hdr ;; esac; }
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target: replay, then fuzz; the outcome in <target>.status (0 = clean).
run_target() {
  local t=$1 name=${1#fuzz_}
  local work="$out/corpus/$name" found="$out/findings/$name" logdir="$out/logs/$name"
  local status=0
  mkdir -p "$work" "$found" "$logdir"
  local dirs=() s
  for s in $(seeds_of "$t"); do dirs+=("$corpus/$s"); done
  [ -d "$here/fuzz/regressions/$name" ] && dirs+=("$here/fuzz/regressions/$name")
  rm -f "$logdir"/fuzz-*.log
  if ! (cd "$logdir" && "$out/bin/$t" -runs=0 -rss_limit_mb=4096 "${dirs[@]}") >"$out/$name.replay.log" 2>&1; then
    echo "=== $t: replay FAILED"; tail -n 40 "$out/$name.replay.log"
    echo 1 >"$out/$name.status"; return
  fi
  if [ "$replay_only" = 1 ]; then echo "=== $t: replay ok"; echo 0 >"$out/$name.status"; return; fi
  local before; before=$(ls "$found" | wc -l)
  local mode=()
  [ "$jobs" -gt 1 ] && mode=(-fork="$jobs")
  local start=$SECONDS
  (cd "$logdir" && "$out/bin/$t" "${mode[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
     -max_len=262144 -print_final_stats=1 -artifact_prefix="$found/" "$work" "${dirs[@]}") \
     >"$out/$name.fuzz.log" 2>&1 || status=1
  local took=$((SECONDS - start))
  local after; after=$(ls "$found" | wc -l)
  [ "$after" -gt "$before" ] && status=1
  # Figures from the last status line ("#N ... cov: C ft: F", plain or fork mode).
  local line; line=$(grep -E '^#[0-9]+:?[[:space:]].*cov: [0-9]+ ft: [0-9]+' "$out/$name.fuzz.log" | tail -n 1)
  local execs cov ft
  execs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$line")
  cov=$(sed -E 's/.*cov: ([0-9]+).*/\1/' <<<"$line")
  ft=$(sed -E 's/.*ft: ([0-9]+).*/\1/' <<<"$line")
  printf '%s: %ss x %s job(s), %s executions, cov %s, ft %s, corpus %s files, new findings %s\n' \
    "$name" "$took" "$jobs" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$(ls "$work" | wc -l)" "$((after - before))" \
    | tee "$out/$name.summary"
  if [ $status -ne 0 ]; then
    echo "=== $t: FINDINGS (see $found and $out/$name.fuzz.log)"
    grep -E -A 30 '^==[0-9]+==ERROR|runtime error|^leak:|deadly signal|Timeout|out-of-memory' "$out/$name.fuzz.log" | head -n 60
  fi
  echo $status >"$out/$name.status"
}

running=0
for t in "${targets[@]}"; do
  if [ ! -x "$out/bin/$t" ]; then echo "=== $t: not built"; echo 1 >"$out/${t#fuzz_}.status"; continue; fi
  if [ "$parallel" -gt 1 ]; then
    run_target "$t" &
    running=$((running + 1))
    if [ $running -ge "$parallel" ]; then wait -n; running=$((running - 1)); fi
  else
    run_target "$t"
  fi
done
wait

status=0
for t in "${targets[@]}"; do
  s=$(cat "$out/${t#fuzz_}.status" 2>/dev/null || echo 1)
  [ "$s" = 0 ] || status=1
done
exit $status
}
