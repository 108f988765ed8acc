#!/usr/bin/env bash
# Starts or stops the services the tests talk to, on free loopback ports, in a
# throwaway folder. "start" prints the environment (export lines) the tests read;
# "stop" ends what "start" began.
#   scripts/test-services.sh start STATE_DIR > env.sh
#   scripts/test-services.sh stop  STATE_DIR
set -Eeuo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmd="${1:?start|stop}"
state="${2:?state folder}"
py=/usr/bin/python3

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

# A CA and a certificate signed by it, for the SMTP server and its failure variants.
make_ca() { # name
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -keyout "$smtp_dir/$1.key" -out "$smtp_dir/$1.pem" -subj "/CN=Nimbrak test $1" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>>"$smtp_dir/openssl.log"
}
make_cert() { # name host ca
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$smtp_dir/$1.key" -out "$smtp_dir/$1.csr" -subj "/CN=$2" 2>>"$smtp_dir/openssl.log"
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" >"$smtp_dir/$1.ext"
  openssl x509 -req -in "$smtp_dir/$1.csr" -CA "$smtp_dir/$3.pem" -CAkey "$smtp_dir/$3.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 2 -extfile "$smtp_dir/$1.ext" -out "$smtp_dir/$1.pem" 2>>"$smtp_dir/openssl.log"
}

# Azurite's well-known development account; its key is public.
dev_account=devstoreaccount1
dev_key='Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=='

case "$cmd" in
start)
  mkdir -p "$state/azurite"
  azurite_js="$here/node_modules/azurite/dist/src/azurite.js"
  [ -f "$azurite_js" ] || { echo "Azurite nie jest zainstalowany ($azurite_js): uruchom scripts/install-deps.sh" >&2; exit 1; }
  # Ports the system picks as Azurite binds them (a port probed first could be
  # taken meanwhile); Azurite writes where each service listens.
  node "$azurite_js" --blobHost 127.0.0.1 --blobPort 0 --queueHost 127.0.0.1 --queuePort 0 \
       --tableHost 127.0.0.1 --tablePort 0 --location "$state/azurite" --silent --disableTelemetry \
       >"$state/azurite.log" 2>&1 &
  echo $! >"$state/azurite.pid"
  azurite_port() { sed -n "s|^Azurite $1 service is successfully listening at http://127\.0\.0\.1:\([0-9]*\)\$|\1|p" "$state/azurite.log" 2>/dev/null || true; }
  blob=""; table=""
  for _ in $(seq 1 300); do
    blob=$(azurite_port Blob); table=$(azurite_port Table)
    [ -n "$blob" ] && [ -n "$table" ] && break
    sleep 0.2
  done
  [ -n "$blob" ] && [ -n "$table" ] && wait_port "$blob" 30 && wait_port "$table" 30 \
    || { echo "Azurite nie wystartował; log: $state/azurite.log" >&2; cat "$state/azurite.log" >&2; exit 1; }

  # The SMTP server: STARTTLS with a certificate for localhost from a CA made now, AUTH
  # for a user and password made now, and the variants the failure tests need.
  smtp_dir="$state/smtp"
  mkdir -p "$smtp_dir"
  trap 'echo "Nie udało się utworzyć certyfikatów serwera SMTP; log: $smtp_dir/openssl.log" >&2' ERR
  make_ca ca
  make_ca otherca
  make_cert localhost localhost ca
  make_cert otherhost mail.invalid ca
  make_cert untrusted localhost otherca
  trap - ERR
  smtp_user=nimbrak-test
  smtp_password=$("$py" -c 'import secrets; print(secrets.token_urlsafe(18))')
  "$py" "$here/scripts/smtp-test-server.py" "$smtp_dir" "$smtp_user" "$smtp_password" >"$state/smtp.log" 2>&1 &
  echo $! >"$state/smtp.pid"
  for _ in $(seq 1 150); do [ -f "$smtp_dir/smtp-ports.env" ] && break; sleep 0.2; done
  [ -f "$smtp_dir/smtp-ports.env" ] || { echo "Serwer SMTP nie wystartował; log: $state/smtp.log" >&2; cat "$state/smtp.log" >&2; exit 1; }
  smtp_port() { sed -n "s/^$1=//p" "$smtp_dir/smtp-ports.env"; }

  cat <<ENV
export NIMBRAK_TEST_AZURITE_BLOB_PORT=$blob
export NIMBRAK_TEST_AZURITE_TABLE_PORT=$table
export NIMBRAK_TEST_AZURITE_JS='$azurite_js'
export NIMBRAK_TEST_NODE_MODULES='$here/node_modules'
export NIMBRAK_TEST_STORAGE_CONNECTIONSTRING='DefaultEndpointsProtocol=http;AccountName=$dev_account;AccountKey=$dev_key;BlobEndpoint=http://127.0.0.1:$blob/$dev_account;TableEndpoint=http://127.0.0.1:$table/$dev_account;'
export NIMBRAK_TEST_SMTP_HOST=localhost
export NIMBRAK_TEST_SMTP_PORT=$(smtp_port main)
export NIMBRAK_TEST_SMTP_PLAIN_PORT=$(smtp_port plain)
export NIMBRAK_TEST_SMTP_WRONGHOST_PORT=$(smtp_port wronghost)
export NIMBRAK_TEST_SMTP_UNTRUSTED_PORT=$(smtp_port untrusted)
export NIMBRAK_TEST_SMTP_USER='$smtp_user'
export NIMBRAK_TEST_SMTP_PASSWORD='$smtp_password'
export NIMBRAK_TEST_SMTP_ADDRESS='powiadomienia@nimbrak.test'
export NIMBRAK_TEST_SMTP_CAFILE='$smtp_dir/ca.pem'
export NIMBRAK_TEST_SMTP_MAILDIR='$smtp_dir/mail'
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
