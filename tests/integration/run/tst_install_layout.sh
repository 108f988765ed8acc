#!/usr/bin/env bash
# `cmake --install` into a throwaway prefix: the installed program runs as laid
# out, with no display for its command-line face, keeps the user's files in a
# per-user program folder (it cannot write beside itself under /usr), and its
# desktop entry passes desktop-file-validate. Nothing is built.
set -uo pipefail
build="${NIMBRAK_BUILD_DIR:?NIMBRAK_BUILD_DIR must name the build folder (CTest sets it)}"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work="$(mktemp -d /tmp/nimbrak-install.XXXXXX)"
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
prefix="$work/prefix"
command -v desktop-file-validate >/dev/null || { echo "FAIL: desktop-file-validate is not installed: run scripts/install-deps.sh" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
for f in bin/nimbrak share/nimbrak/file4.wav share/nimbrak/BRAK_PLIKU.TXT share/nimbrak/nimbrak.ico \
         share/applications/nimbrak.desktop share/icons/hicolor/32x32/apps/nimbrak.png; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -e "$prefix/bin/file4.wav" ] && fail "data files installed beside the program in bin/"
desktop-file-validate "$prefix/share/applications/nimbrak.desktop" >"$work/validate" 2>&1 \
  || fail "desktop entry refused: $(cat "$work/validate")"
grep -q '^Exec=nimbrak$' "$prefix/share/applications/nimbrak.desktop" || fail "desktop entry does not start nimbrak"

# The command-line face needs no display and reads the per-user settings.
export HOME="$work/home"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_DATA_HOME AZURE_STORAGE_CONNECTION_STRING
for v in $(env | sed -n 's/^\(NIMBRAK_[A-Z]*_[A-Z]*\)=.*/\1/p'); do
  case "$v" in NIMBRAK_TEST_*|NIMBRAK_BUILD_DIR) ;; *) unset "$v" ;; esac
done
version="$("$prefix/bin/nimbrak" --version 2>&1)" || fail "--version failed: $version"
[ "$version" = "Nimbrak 1.05" ] || fail "--version says: $version"
"$prefix/bin/nimbrak" --help >"$work/help" 2>&1 || fail "--help failed: $(cat "$work/help")"
grep -q -- "--check-settings" "$work/help" || fail "--help does not list --check-settings"
folder="$HOME/.local/share/nimbrak"
"$prefix/bin/nimbrak" --check-settings >"$work/check" 2>&1 && fail "--check-settings without an account succeeded"
grep -qF "Plik ustawień: $folder/nimbrak-settings.ini" "$work/check" || fail "settings not read from $folder: $(cat "$work/check")"
grep -q "Brak konta Azure Storage" "$work/check" || fail "no account, but not said so: $(cat "$work/check")"

# The window program prepares the user's program folder and waits at the login.
mkdir -p "$work/elsewhere" && cd "$work/elsewhere"
QT_QPA_PLATFORM=offscreen "$prefix/bin/nimbrak" >"$work/gui.log" 2>&1 &
program_pid=$!
for _ in $(seq 1 100); do [ -L "$folder/nimbrak" ] && break; sleep 0.1; done
sleep 1
kill -0 "$program_pid" 2>/dev/null || fail "the installed program ended at start: $(cat "$work/gui.log")"
for f in file4.wav BRAK_PLIKU.TXT nimbrak.ico; do
  cmp -s "$prefix/share/nimbrak/$f" "$folder/$f" || fail "$f not copied into the program folder"
done
[ "$(readlink -f "$folder/nimbrak")" = "$(readlink -f "$prefix/bin/nimbrak")" ] || fail "the program folder does not link the program"
kill "$program_pid" 2>/dev/null; wait "$program_pid" 2>/dev/null; program_pid=""

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install layout: all checks passed"
