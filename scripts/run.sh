#!/usr/bin/env bash
# The run command: installs what is missing, builds, and starts Nimbrak from
# build/bin (its working folder is the program folder, as the desktop shortcut
# sets it). With no storage account configured it starts a local storage
# emulator (Azurite) that keeps its data in build/azurite-data.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NIMBRAK_BUILD_DIR:-$here/build}"
bin="$build/bin"

bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"

settings="$bin/nimbrak-settings.ini"
ini_get() { # section key
  [ -f "$settings" ] || return 0
  awk -v s="$1" -v k="$2" 'BEGIN{IGNORECASE=1} /^\[/{cur=tolower($0); next}
    cur=="["tolower(s)"]" && tolower($0) ~ "^[ \t]*"tolower(k)"[ \t]*=" {sub(/^[^=]*=[ \t]*/,""); print; exit}' "$settings"
}

# A fresh installation gets its own table-name key; the file then holds a
# secret and is kept private.
if [ -z "${NIMBRAK_SECURITY_TABLENAMEKEY:-}" ] && [ -z "$(ini_get Security TableNameKey)" ]; then
  key=$(/usr/bin/python3 -c 'import secrets, string; a = string.ascii_letters + string.digits; print("".join(secrets.choice(a) for _ in range(13)))')
  umask 077
  { [ -f "$settings" ] && cat "$settings"; printf '\n[Security]\nTableNameKey=%s\n' "$key"; } >"$settings.tmp"
  mv "$settings.tmp" "$settings"
fi
[ -f "$settings" ] && chmod 600 "$settings"

# shellcheck source=scripts/emulator.sh
source "$here/scripts/emulator.sh"
trap stop_emulator EXIT

if [ -z "${NIMBRAK_STORAGE_CONNECTIONSTRING:-}" ] && [ -z "${AZURE_STORAGE_CONNECTION_STRING:-}" ] \
   && [ -z "$(ini_get Storage ConnectionString)" ]; then
  # Azurite's usual ports when they are free; the program starts only once it answers.
  start_emulator "$build/azurite-data" 10000 10002 || exit 1
  export NIMBRAK_STORAGE_CONNECTIONSTRING="$emulator_connection_string"
  export NIMBRAK_STORAGE_CONTAINER="${NIMBRAK_STORAGE_CONTAINER:-nimbrak}"
fi

if [ -z "${NIMBRAK_ADMIN_PASSWORDHASH:-}" ] && [ -z "$(ini_get Admin PasswordHash)" ]; then
  echo "Tryb administratora nie jest skonfigurowany. Aby go włączyć:"
  echo "  $bin/nimbrak --hash-admin-password   (hasło z wejścia standardowego)"
  echo "i wpisz wynik jako PasswordHash w sekcji [Admin] pliku $settings."
fi

cd "$bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Brak ekranu (DISPLAY): uruchamiam program w wirtualnym ekranie (xvfb-run)."
  xvfb-run -a -s "-screen 0 1280x800x24" ./nimbrak "$@"
else
  ./nimbrak "$@"
fi
