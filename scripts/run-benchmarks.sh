#!/usr/bin/env bash
# Builds and runs every benchmark against its peer, printing their figures.
# Not part of the tests: timings belong here, never in an assertion.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NIMBRAK_BUILD_DIR:-$here/build}"
export NIMBRAK_BUILD_DIR="$build"

bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" -DNIMBRAK_BUILD_BENCH=ON

echo "== local catalogue load (100,000 rows) vs sqlite3"
work="$(mktemp -d /tmp/nimbrak-bench.XXXXXX)"
(cd "$work" && "$build/bench/bin/bench_local_load")
rm -rf "$work"

echo "== spreadsheet export (10,000 rows) vs openpyxl"
"$build/bench/bin/bench_spreadsheet"

echo "== cloud table listing (9,999 rows) vs @azure/data-tables"
state="$(mktemp -d /tmp/nimbrak-services.XXXXXX)"
cleanup() { bash "$here/scripts/test-services.sh" stop "$state" || true; rm -rf "$state"; }
trap cleanup EXIT
bash "$here/scripts/test-services.sh" start "$state" >"$state/env.sh"
(
  # shellcheck disable=SC1091
  source "$state/env.sh"
  "$build/bench/bin/bench_table_list"
  echo "== cloud grid and an export into a large table (10,000 and 100,000 rows) vs @azure/data-tables"
  QT_QPA_PLATFORM=offscreen "$build/bench/bin/bench_cloud_grid"
)
cleanup
trap - EXIT

echo "== blob upload and download (256 MiB) vs @azure/storage-blob and curl"
bash "$here/bench/run_blob_bench.sh" 256 3

echo "== export and fetch through the main window (1 GiB) vs curl"
bash "$here/bench/run_transfer_bench.sh" 1024 1
