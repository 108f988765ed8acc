#!/usr/bin/env bash
# Runs the fuzz targets of fuzz/ under libFuzzer, one after another.
#   scripts/fuzz.sh [minutes] [target...]    (default: 2 minutes, every target)
# Builds with the "fuzz" preset (clang, libFuzzer, ASan, UBSan) in build-fuzz/. New
# corpus entries stay in build-fuzz/work/<target>/corpus, out of git; a crashing,
# hanging or leaking input is copied into fuzz/corpus/<target>/ so the CTest
# replay keeps it. Exits non-zero when any target found something.
set -Eeuo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
minutes="${1:-2}"
shift || true
# libFuzzer reads a total time of 0 as "no limit".
[[ "$minutes" =~ ^[1-9][0-9]*$ ]] || { echo "minutes must be a whole number above 0" >&2; exit 2; }
build="$here/build-fuzz"

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for dir in "$here"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang is missing; installing it" >&2
  if [[ $(id -u) -eq 0 ]]; then apt-get install -y clang; else sudo apt-get install -y clang; fi
fi

mkdir -p "$build"
# The "fuzz" preset names clang, the sanitizers and libFuzzer; ccache when present.
cmake --preset fuzz -S "$here" -B "$build" \
  -DCMAKE_C_COMPILER_LAUNCHER="$(command -v ccache || true)" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" >"$build/configure.log"
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
found=0
for t in "${targets[@]}"; do
  work="$build/work/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  log="$work/fuzz-$(date +%Y%m%d-%H%M%S).log"
  echo "== $t: $minutes min, log $log"
  rc=0
  "$build/fuzz/fuzz_$t" -max_total_time=$((minutes * 60)) -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$here/fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 || true
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  shopt -s nullglob
  for a in "$work"/artifacts/{crash,leak,timeout,oom,slow-unit}-*; do
    cp -n "$a" "$here/fuzz/corpus/$t/"
    echo "   found: $(basename "$a") (copied into fuzz/corpus/$t)"
    found=1
  done
  shopt -u nullglob
  if [[ $rc -ne 0 ]]; then
    echo "   libFuzzer stopped with $rc; see $log"
    found=1
  fi
done
exit $found
