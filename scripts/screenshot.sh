#!/usr/bin/env bash
# Makes docs/main-window.png, the README's picture of the main window, in a
# virtual screen (Xvfb): the real window with entries recorded through it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NIMBRAK_BUILD_DIR:-$here/build}"
out="${1:-$here/docs/main-window.png}"
cmake -S "$here" -B "$build" -DNIMBRAK_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j2 --target nimbrak_screenshot >/dev/null
mkdir -p "$(dirname "$out")"
raw="$(mktemp --suffix=.png)"
trap 'rm -f "$raw"' EXIT
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1280x800x24" "$build/packaging/nimbrak_screenshot" "$raw"
# A palette of 256 colours keeps the picture small without visible loss on a GUI.
convert "$raw" -strip -colors 256 -define png:compression-level=9 "$out"
echo "Zapisano $out ($(stat -c %s "$out") B)"
