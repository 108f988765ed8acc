#!/usr/bin/env bash
# Blob transfer benchmark: starts its own Azurite (disk persistence), runs bench_blob
# against it, stops it.  bench/run_blob_bench.sh [MiB=256] [rounds=3] [downloads]
# Build first: configure with -DNIMBRAK_BUILD_BENCH=ON, cmake --build <build dir> --target bench_blob (NIMBRAK_BUILD_DIR, default build/).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NIMBRAK_BUILD_DIR:-$here/build}"
bench="$build/bench/bin/bench_blob"
[ -x "$bench" ] || { echo "brak $bench: zbuduj cel bench_blob" >&2; exit 1; }

state="$(mktemp -d /tmp/nimbrak-blob-bench.XXXXXX)"
cleanup() { bash "$here/scripts/test-services.sh" stop "$state" || true; rm -rf "$state"; }
trap cleanup EXIT
bash "$here/scripts/test-services.sh" start "$state" >"$state/env.sh"
# shellcheck disable=SC1091
source "$state/env.sh"
export NIMBRAK_SOURCE_DIR="$here"
# Azurite's CPU time beside each download's.
NIMBRAK_BENCH_SERVER_PID="$(cat "$state/azurite.pid")"
export NIMBRAK_BENCH_SERVER_PID
"$bench" "${1:-256}" "${2:-3}" ${3:+"$3"}
