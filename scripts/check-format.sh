#!/usr/bin/env bash
# Checks that the C++ lines changed since a base commit follow .clang-format.
#   scripts/check-format.sh [base]     (default: the commit before HEAD)
# Only changed lines are judged, so older code is reformatted when it is next
# touched rather than in one sweeping commit. Uncommitted changes count too.
# Fix what it reports with: git clang-format <base>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
base="${1:-HEAD~1}"
if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
  echo "Formatowanie: brak commitu bazowego $base, nic do sprawdzenia"
  exit 0
fi
diff="$(git clang-format --quiet --diff --extensions cpp,h "$base" -- app catalogue cloud platform utilities tests bench fuzz packaging 2>&1 || true)"
if [ -n "$diff" ] && ! grep -q "^no modified files\|^clang-format did not modify" <<<"$diff"; then
  echo "$diff"
  echo "Formatowanie: zmienione wiersze nie odpowiadają .clang-format; popraw: git clang-format $base" >&2
  exit 1
fi
echo "Formatowanie: zmienione wiersze od $(git rev-parse --short "$base") zgodne z .clang-format"
