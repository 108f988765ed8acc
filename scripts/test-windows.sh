#!/usr/bin/env bash
# The Windows build under Wine: unpacks the zip into a clean Wine prefix, starts
# nimbrak.exe on a virtual screen and takes a picture of it, then runs test
# programs built for Windows (offscreen) against Azurite and the SMTP server
# started on this side (Wine shares the loopback). Not part of .ci/run: the
# first Qt build for Windows takes long.
#   scripts/test-windows.sh [picture.png]
# NIMBRAK_WIN64_TESTS names the test programs (default: packaging/windows/tests.txt).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${NIMBRAK_WIN64_BUILD:-$here/build-win64}"
shot="${1:-$out/nimbrak-wine.png}"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

debs=(wine wine64 fonts-wine fonts-liberation xvfb x11-utils imagemagick openssl)
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Instalacja pakietów: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# Debian's wine runs 64-bit programs through wine64.
wine=$(command -v wine)

bash "$here/scripts/build-windows.sh" tests
# 7-Zip for the backups' real archive (a Windows build of Debian's source, never in the zip).
sevenzip=$(bash "$here/scripts/build-windows.sh" 7zip)
# shellcheck disable=SC1091
source "$here/scripts/wine-prefix.sh"
zip=$(ls "$out"/nimbrak-*-win64.zip | head -n1)

work=$(mktemp -d /tmp/nimbrak-wine.XXXXXX)
st="$work/services"
xvfb_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -d "$st" ] && bash "$here/scripts/test-services.sh" stop "$st" >/dev/null 2>&1 || true
}
trap cleanup EXIT

wine_prefix_new "$work" "$sevenzip"
folder="$WINEPREFIX/drive_c/Nimbrak"
mkdir -p "$folder"
(cd "$folder" && cmake -E tar xf "$zip")
program_dir=$(ls -d "$folder"/nimbrak-*-win64)

# The program on a virtual screen, pictured once its window shows.
display=:77
while [ -e "/tmp/.X11-unix/X${display#:}" ]; do display=":$(( ${display#:} + 1 ))"; done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
(cd "$program_dir" && exec "$wine" nimbrak.exe >"$work/program.log" 2>&1) &
program_pid=$!
shown=""
for _ in $(seq 1 120); do
  if xwininfo -root -tree 2>/dev/null | grep -qiE '"(Nimbrak|Ustawienia|Konfiguracja|Logowanie)'; then shown=1; break; fi
  sleep 0.5
done
sleep 2 # the first paint
mkdir -p "$(dirname "$shot")"
import -window root "$shot"
echo "Zrzut ekranu: $shot${shown:+ (okno programu widoczne)}" >&2
[ -n "$shown" ] || { echo "Okno programu się nie pokazało; log: $work/program.log" >&2; xwininfo -root -tree >&2 || true; }
kill "$program_pid" 2>/dev/null || true
program_pid=""
wineserver -k 2>/dev/null || true

# Test programs, each alone, with the services' addresses in their environment.
wine_services_start "$st"
# shellcheck disable=SC1091
source "$st/env.sh"
# Paths reach the programs as Windows paths (drive Z: is the Linux root): a path
# with a leading "/" would be taken on the current drive, C: in the temporary folders.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
for v in NIMBRAK_TEST_AZURITE_JS NIMBRAK_TEST_NODE_MODULES NIMBRAK_TEST_SMTP_CAFILE NIMBRAK_TEST_SMTP_MAILDIR; do
  export "$v=$(winpath "${!v}")"
done
export QT_QPA_PLATFORM=offscreen NIMBRAK_SOURCE_DIR="$(winpath "$here")"
# The tests that start the program get the Windows one (the path the build compiled in
# is a Linux path); a copy of it in a test's folder finds its DLLs and Qt's plugins
# beside the test programs.
export NIMBRAK_TEST_EXE="$(winpath "$out/bin/nimbrak.exe")"
export WINEPATH="$(winpath "$out/tests/bin")" QT_PLUGIN_PATH="$(winpath "$out/tests/bin")"
passed=0
failed=0
skips="$work/skipped.txt"
: >"$skips"
# shellcheck disable=SC2206
tests=(${NIMBRAK_WIN64_TESTS:-$(grep -v '^#' "$here/packaging/windows/tests.txt")})
for t in "${tests[@]}"; do
  exe="$out/tests/bin/$t.exe"
  log="$work/$t.log"
  if [ ! -f "$exe" ]; then
    echo "FAIL $t: nie zbudowano $exe" >&2
    failed=$((failed + 1))
    continue
  fi
  # Qt Test writes its report into a file: Wine's console loses what goes to a pipe.
  if (cd "$(dirname "$exe")" && timeout 900 "$wine" "$exe" -o "$(winpath "$log"),txt" >"$work/$t.stderr" 2>&1); then
    passed=$((passed + 1))
    echo "PASS $t ($(grep -m1 '^Totals' "$log" | cut -d, -f1-3))" >&2
  else
    failed=$((failed + 1))
    echo "FAIL $t (log: $log) $(grep -m1 '^Totals' "$log" 2>/dev/null | cut -d, -f1-3)" >&2
    grep -E '^(FAIL!|QFATAL)' -A1 "$log" 2>/dev/null | head -n 12 >&2 || true
  fi
  sed -n 's/^SKIP   : \([^(]*\)([^)]*) /\1: /p; s/^SKIP   : \([^ ]*\) /\1: /p' "$log" 2>/dev/null >>"$skips" || true
done
if [ -s "$skips" ]; then
  echo "Pominięte pod Wine (przypadek: powód), $(wc -l <"$skips") razy:" >&2
  sort "$skips" | uniq -c | sort -rn >&2
fi
echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
