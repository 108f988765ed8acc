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

azurite_pid=""
cleanup() { [ -n "$azurite_pid" ] && kill "$azurite_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -z "${NIMBRAK_STORAGE_CONNECTIONSTRING:-}" ] && [ -z "${AZURE_STORAGE_CONNECTION_STRING:-}" ] \
   && [ -z "$(ini_get Storage ConnectionString)" ]; then
  state="$build/azurite-data"
  mkdir -p "$state"
  port_free() { ! /usr/bin/python3 -c "import socket,sys; s=socket.socket(); sys.exit(0 if s.connect_ex(('127.0.0.1',$1)) else 1)"; }
  if port_free 10000 && port_free 10002; then blob=10000; table=10002; else
    blob=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    table=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  fi
  queue=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  echo "Brak konta Azure Storage w ustawieniach: uruchamiam lokalny emulator (Azurite) na porcie $blob/$table."
  node "$here/node_modules/azurite/dist/src/azurite.js" --blobHost 127.0.0.1 --blobPort "$blob" \
      --queueHost 127.0.0.1 --queuePort "$queue" --tableHost 127.0.0.1 --tablePort "$table" \
      --location "$state" --silent --disableTelemetry >"$state/azurite.log" 2>&1 &
  azurite_pid=$!
  for _ in $(seq 1 100); do port_free "$blob" || break; sleep 0.1; done
  acct=devstoreaccount1
  export NIMBRAK_STORAGE_CONNECTIONSTRING="DefaultEndpointsProtocol=http;AccountName=$acct;AccountKey=Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==;BlobEndpoint=http://127.0.0.1:$blob/$acct;TableEndpoint=http://127.0.0.1:$table/$acct;"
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
