#!/usr/bin/env bash
# The run command's build: a fresh build folder configured with the defaults
# builds the program alone (no test, benchmark or fuzz target, no Qt Test), and
# the test options bring the tests back in the same folder.
set -euo pipefail
src="${NIMBRAK_SOURCE_DIR:?NIMBRAK_SOURCE_DIR must name the source folder (CTest sets it)}"
work="$(mktemp -d /tmp/nimbrak-build-options.XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

targets() { cmake --build "$work/b" --target help | sed -E 's/^[. ]*//; s/:.*$//; s/ .*$//'; }

cmake -S "$src" -B "$work/b" >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
targets >"$work/default"
grep -qx nimbrak "$work/default" || fail "no program target in the default build"
for t in gui_entry integration_first_run bench_blob fuzz_ini_file nimbrak_testsupport; do
  grep -qx "$t" "$work/default" && fail "$t is built by default"
done
grep -q '^Qt6Test_DIR:.*Qt6Test$' "$work/b/CMakeCache.txt" && fail "Qt Test is looked for without the tests"

cmake -S "$src" -B "$work/b" -DNIMBRAK_BUILD_TESTS=ON -DNIMBRAK_BUILD_FUZZ=ON >"$work/configure2.log" 2>&1 \
  || { cat "$work/configure2.log" >&2; exit 1; }
targets >"$work/tests"
for t in nimbrak gui_entry fuzz_ini_file; do
  grep -qx "$t" "$work/tests" || fail "$t missing once the tests are on"
done
grep -q 'build\.sh" --target nimbrak' "$src/scripts/run.sh" || fail "the run command builds more than the program"
# The test command builds through the presets: both turn the tests on, CI's
# also makes every warning an error.
grep -q 'build\.sh" --preset default' "$src/scripts/run-tests.sh" || fail "the test command does not use the default preset"
grep -q 'build\.sh" --preset ci' "$src/scripts/run-tests.sh" || fail "the test command does not use the ci preset under CI"
for preset in default ci; do
  dir="$work/preset-$preset"
  cmake --preset "$preset" -S "$src" -B "$dir" >"$dir.log" 2>&1 || { cat "$dir.log" >&2; exit 1; }
  grep -q '^NIMBRAK_BUILD_TESTS:BOOL=ON$' "$dir/CMakeCache.txt" || fail "the $preset preset does not turn the tests on"
done
grep -q '^NIMBRAK_WERROR:BOOL=ON$' "$work/preset-ci/CMakeCache.txt" || fail "the ci preset does not make warnings errors"
echo "ok"
