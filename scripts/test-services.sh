#!/usr/bin/env bash
# Starts or stops the services the tests talk to, on free loopback ports, in a
# throwaway folder. "start" prints the environment (export lines) the tests read;
# "stop" ends what "start" began.
#   scripts/test-services.sh start STATE_DIR > env.sh
#   scripts/test-services.sh stop  STATE_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmd="${1:?start|stop}"
state="${2:?state folder}"
py=/usr/bin/python3

free_port() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

wait_port() { # port seconds
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    if "$py" -c "import socket,sys; s=socket.socket(); s.settimeout(0.5); sys.exit(s.connect_ex(('127.0.0.1',$1)))" 2>/dev/null; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# Azurite's well-known development account; its key is public.
dev_account=devstoreaccount1
dev_key='Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=='

case "$cmd" in
start)
  mkdir -p "$state/azurite"
  azurite_js="$here/node_modules/azurite/dist/src/azurite.js"
  [ -f "$azurite_js" ] || { echo "Azurite nie jest zainstalowany ($azurite_js): uruchom scripts/install-deps.sh" >&2; exit 1; }
  blob=$(free_port); queue=$(free_port); table=$(free_port)
  node "$azurite_js" --blobHost 127.0.0.1 --blobPort "$blob" --queueHost 127.0.0.1 --queuePort "$queue" \
       --tableHost 127.0.0.1 --tablePort "$table" --location "$state/azurite" --silent --disableTelemetry \
       >"$state/azurite.log" 2>&1 &
  echo $! >"$state/azurite.pid"
  wait_port "$blob" 30 && wait_port "$table" 30 || { echo "Azurite nie wystartował; log: $state/azurite.log" >&2; cat "$state/azurite.log" >&2; exit 1; }
  cat <<ENV
export NIMBRAK_TEST_AZURITE_BLOB_PORT=$blob
export NIMBRAK_TEST_AZURITE_TABLE_PORT=$table
export NIMBRAK_TEST_AZURITE_JS='$azurite_js'
export NIMBRAK_TEST_NODE_MODULES='$here/node_modules'
export NIMBRAK_TEST_STORAGE_CONNECTIONSTRING='DefaultEndpointsProtocol=http;AccountName=$dev_account;AccountKey=$dev_key;BlobEndpoint=http://127.0.0.1:$blob/$dev_account;TableEndpoint=http://127.0.0.1:$table/$dev_account;'
ENV
  ;;
stop)
  for f in "$state"/*.pid; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$f"
  done
  ;;
*) echo "użycie: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
