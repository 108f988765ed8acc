# Starting the local storage emulator (Azurite) for the run command; sourced,
# not run. After `start_emulator STATE_DIR [BLOB_PORT TABLE_PORT]` succeeds:
#   emulator_pid, emulator_blob_port, emulator_table_port and
#   emulator_connection_string (Azurite's well-known development account) are set,
#   and both services answer HTTP.
# The wanted ports are used when free, other free ports otherwise (again when a
# port is taken before Azurite binds it). The wait ends
# as soon as both services answer; when they never do (NIMBRAK_EMULATOR_WAIT
# seconds, 30 by default) or the emulator ends early, it says so, stops what it
# started and returns 1. `stop_emulator` ends the emulator.
# NIMBRAK_AZURITE_JS names another Azurite entry point (default: the npm install).

_emulator_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
_emulator_py=/usr/bin/python3

# Succeeds when nothing holds the loopback port. Connections of a server that
# just stopped (TIME_WAIT) do not count: Azurite binds over them, as servers do.
emulator_port_free() {
  "$_emulator_py" -c 'import socket,sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)' "$1"
}

emulator_free_port() {
  "$_emulator_py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Succeeds when an HTTP server answers on the port (any status counts).
emulator_answers() {
  "$_emulator_py" -c 'import http.client,sys
try:
    c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=2)
    c.request("GET", "/devstoreaccount1?comp=list")
    c.getresponse()
except Exception:
    sys.exit(1)' "$1"
}

stop_emulator() {
  if [ -n "${emulator_pid:-}" ]; then
    kill "$emulator_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$emulator_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=""
  fi
}

start_emulator() {
  local state="$1" want_blob="${2:-10000}" want_table="${3:-10002}"
  local js="${NIMBRAK_AZURITE_JS:-$_emulator_root/node_modules/azurite/dist/src/azurite.js}"
  local wait_s="${NIMBRAK_EMULATOR_WAIT:-30}"
  if [ ! -f "$js" ]; then
    echo "Nie znaleziono emulatora Azurite ($js): uruchom scripts/install-deps.sh." >&2
    return 1
  fi
  mkdir -p "$state" || return 1

  if emulator_port_free "$want_blob" && emulator_port_free "$want_table"; then
    emulator_blob_port=$want_blob
    emulator_table_port=$want_table
  else
    emulator_blob_port=$(emulator_free_port)
    emulator_table_port=$(emulator_free_port)
  fi

  # A port found free may be taken by another program before Azurite binds it:
  # then other free ports, a few times. The queue service is not used; the
  # system picks its port as Azurite binds it.
  local attempt
  for attempt in 1 2 3 4 5; do
    echo "Uruchamiam lokalny emulator Azure Storage (Azurite) na portach $emulator_blob_port/$emulator_table_port."
    node "$js" --blobHost 127.0.0.1 --blobPort "$emulator_blob_port" \
        --queueHost 127.0.0.1 --queuePort 0 --tableHost 127.0.0.1 --tablePort "$emulator_table_port" \
        --location "$state" --silent --disableTelemetry >"$state/azurite.log" 2>&1 &
    emulator_pid=$!

    local deadline=$((SECONDS + wait_s))
    until emulator_answers "$emulator_blob_port" && emulator_answers "$emulator_table_port"; do
      if ! kill -0 "$emulator_pid" 2>/dev/null; then
        wait "$emulator_pid" 2>/dev/null || true
        emulator_pid=""
        if ((attempt < 5)) && grep -q EADDRINUSE "$state/azurite.log"; then
          emulator_blob_port=$(emulator_free_port)
          emulator_table_port=$(emulator_free_port)
          continue 2
        fi
        echo "Emulator Azurite zakończył działanie, zanim zaczął odpowiadać. Dziennik: $state/azurite.log" >&2
        tail -n 20 "$state/azurite.log" >&2 || true
        return 1
      fi
      if ((SECONDS >= deadline)); then
        echo "Emulator Azurite nie odpowiada na portach $emulator_blob_port/$emulator_table_port po $wait_s s." \
             "Dziennik: $state/azurite.log" >&2
        tail -n 20 "$state/azurite.log" >&2 || true
        stop_emulator
        return 1
      fi
      sleep 0.1
    done
    break
  done

  local acct=devstoreaccount1
  # Azurite's well-known development key; public by design.
  local key='Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=='
  emulator_connection_string="DefaultEndpointsProtocol=http;AccountName=$acct;AccountKey=$key;BlobEndpoint=http://127.0.0.1:$emulator_blob_port/$acct;TableEndpoint=http://127.0.0.1:$emulator_table_port/$acct;"
}
