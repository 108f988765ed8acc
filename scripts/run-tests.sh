#!/usr/bin/env bash
# The test command: installs what is missing, builds, starts the test services,
# runs every test, stops the services. Extra arguments go to ctest (-R name, -L label).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NIMBRAK_BUILD_DIR:-$here/build}"

bash "$here/scripts/install-deps.sh"
# Under CI every warning is an error (the "ci" preset) and the changed lines must
# follow .clang-format; at a desk the same build without -Werror.
if [ "${CI:-}" = true ]; then
  bash "$here/scripts/check-format.sh"
  bash "$here/scripts/build.sh" --preset ci
else
  bash "$here/scripts/build.sh" --preset default
fi

state="$(mktemp -d /tmp/nimbrak-services.XXXXXX)"
cleanup() { bash "$here/scripts/test-services.sh" stop "$state" || true; rm -rf "$state"; }
trap cleanup EXIT
bash "$here/scripts/test-services.sh" start "$state" >"$state/env.sh"
# shellcheck disable=SC1091
source "$state/env.sh"

cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
