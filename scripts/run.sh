#!/usr/bin/env bash
# The run command: installs what is missing, builds, prepares the installation
# (scripts/prepare.sh: settings, and with no storage account configured a local
# storage emulator, Azurite, with its data in $XDG_DATA_HOME/nimbrak/azurite),
# and starts Nimbrak from build/bin, its working folder being the program
# folder, as the desktop shortcut sets it. The program starts the emulator it
# was set up with and stops it when it ends.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NIMBRAK_BUILD_DIR:-$here/build}"
bin="$build/bin"

bash "$here/scripts/install-deps.sh"
# The program alone: the tests, benchmarks and fuzz targets are the test command's.
bash "$here/scripts/build.sh" --target nimbrak

# shellcheck source=scripts/prepare.sh
source "$here/scripts/prepare.sh"
prepare_installation "$bin" || exit 1

cd "$bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Brak ekranu (DISPLAY): uruchamiam program w wirtualnym ekranie (xvfb-run)."
  xvfb-run -a -s "-screen 0 1280x800x24" ./nimbrak "$@"
else
  ./nimbrak "$@"
fi
