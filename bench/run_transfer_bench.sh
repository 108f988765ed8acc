#!/usr/bin/env bash
# Transfer benchmark through the main window: starts its own Azurite (disk persistence),
# runs bench_transfers against it, stops it.  bench/run_transfer_bench.sh [MiB=1024] [rounds=1]
# Build first: configure with -DNIMBRAK_BUILD_BENCH=ON, cmake --build <build dir> --target bench_transfers (NIMBRAK_BUILD_DIR, default build/).
# Needs about four times the file's size free under the temporary folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NIMBRAK_BUILD_DIR:-$here/build}"
bench="$build/bench/bin/bench_transfers"
[ -x "$bench" ] || { echo "brak $bench: zbuduj cel bench_transfers" >&2; exit 1; }

state="$(mktemp -d /tmp/nimbrak-transfer-bench.XXXXXX)"
cleanup() { bash "$here/scripts/test-services.sh" stop "$state" || true; rm -rf "$state"; }
trap cleanup EXIT
bash "$here/scripts/test-services.sh" start "$state" >"$state/env.sh"
# shellcheck disable=SC1091
source "$state/env.sh"
QT_QPA_PLATFORM=offscreen "$bench" "${1:-1024}" "${2:-1}"
