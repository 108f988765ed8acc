#!/usr/bin/env bash
# Configures and builds into build/ (or $NIMBRAK_BUILD_DIR).
#   scripts/build.sh [--preset <name>] [-D<option>=<value>...] [--target <name>...]
# --preset names one of CMakePresets.json's configure presets (its build folder is
# replaced by this one), -D options go to the configure step (e.g.
# -DNIMBRAK_BUILD_TESTS=ON), --target
# names what to build (default: everything the options turn on). The configure
# step's output is kept in <build>/configure.log; the build shows its progress.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NIMBRAK_BUILD_DIR:-$here/build}"
configure=() targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) targets+=(--target "$2"); shift 2 ;;
    --preset) configure+=(--preset "$2"); shift 2 ;;
    *) configure+=("$1"); shift ;;
  esac
done
mkdir -p "$build"
echo "Konfiguracja ($build, zapis w $build/configure.log)..."
if ! cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
    "${configure[@]}" >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi
grep -E '^-- (Build files|Configuring done)' "$build/configure.log" || true
echo "Kompilacja..."
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
