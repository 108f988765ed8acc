#!/usr/bin/env bash
# The run command's emulator start (scripts/emulator.sh, as scripts/run.sh uses
# it through scripts/prepare.sh) with a throwaway HOME and build folder, against the real Azurite: it takes
# the wanted ports when they are free and others when they are not, it returns
# only once both services answer, and it says so clearly when the emulator
# never answers or ends at once. Nothing is built.
set -uo pipefail
src="${NIMBRAK_SOURCE_DIR:?NIMBRAK_SOURCE_DIR must name the source folder (CTest sets it)}"
py=/usr/bin/python3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work="$(mktemp -d /tmp/nimbrak-run-emulator.XXXXXX)"
holder_pid=""
cleanup() {
  type stop_emulator &>/dev/null && stop_emulator
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"
export NIMBRAK_BUILD_DIR="$work/build"
mkdir -p "$HOME" "$NIMBRAK_BUILD_DIR"

azurite_js="$src/node_modules/azurite/dist/src/azurite.js"
[ -f "$azurite_js" ] || { echo "FAIL: Azurite is not installed ($azurite_js): run scripts/install-deps.sh" >&2; exit 1; }
command -v node >/dev/null || { echo "FAIL: node is not installed: run scripts/install-deps.sh" >&2; exit 1; }

# shellcheck source=../../../scripts/emulator.sh
source "$src/scripts/emulator.sh"

free_port() { "$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# 1. Wanted ports free: the emulator gets exactly them and answers at once.
#    Ports found free here may be taken by another program before the emulator
#    binds them (it then rightly moves): a few tries with other ports.
for _ in 1 2 3; do
  blob=$(free_port); table=$(free_port)
  start_emulator "$NIMBRAK_BUILD_DIR/azurite-data" "$blob" "$table" >"$work/out1" 2>&1; started=$?
  [ $started -ne 0 ] || [ "$emulator_blob_port:$emulator_table_port" = "$blob:$table" ] && break
  stop_emulator
done
if [ $started -eq 0 ]; then
  [ "$emulator_blob_port" = "$blob" ] || fail "free blob port $blob not used (got $emulator_blob_port)"
  [ "$emulator_table_port" = "$table" ] || fail "free table port $table not used (got $emulator_table_port)"
  emulator_answers "$emulator_blob_port" || fail "blob service does not answer right after the start returned"
  emulator_answers "$emulator_table_port" || fail "table service does not answer right after the start returned"
  case "$emulator_connection_string" in
    *"BlobEndpoint=http://127.0.0.1:$blob/devstoreaccount1;TableEndpoint=http://127.0.0.1:$table/devstoreaccount1;") ;;
    *) fail "connection string does not name the ports: $emulator_connection_string" ;;
  esac
  [ -d "$NIMBRAK_BUILD_DIR/azurite-data" ] || fail "no data folder in the build folder"
else
  fail "start on free ports failed: $(cat "$work/out1")"
fi
# A client (the program) still connected when the emulator stops leaves the
# emulator's side of the connection lingering on its port.
"$py" -c 'import socket,sys,time
c = [socket.create_connection(("127.0.0.1", int(p))) for p in sys.argv[1:]]
print("connected", flush=True)
time.sleep(5)' "$blob" "$table" >"$work/client" &
client_pid=$!
for _ in $(seq 1 50); do grep -q connected "$work/client" 2>/dev/null && break; sleep 0.1; done
stop_emulator

# 1b. Started again at once: the same ports, though the last run's connections linger.
if start_emulator "$NIMBRAK_BUILD_DIR/azurite-data" "$blob" "$table" >"$work/out1b" 2>&1; then
  [ "$emulator_blob_port:$emulator_table_port" = "$blob:$table" ] \
    || fail "a quick restart moved the emulator from $blob/$table to $emulator_blob_port/$emulator_table_port"
else
  fail "quick restart failed: $(cat "$work/out1b")"
fi
stop_emulator
wait "$client_pid" 2>/dev/null

# 2. Wanted ports taken by someone else: other free ports, and the holder keeps its own.
#    The holder takes ports the system picks as it binds, and says which.
"$py" -c 'import socket,sys,time
socks = []
for _ in range(2):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(); socks.append(s)
print("held", *[s.getsockname()[1] for s in socks], flush=True)
time.sleep(120)' >"$work/holder" &
holder_pid=$!
for _ in $(seq 1 600); do grep -q held "$work/holder" 2>/dev/null && break; sleep 0.1; done
read -r _ taken_blob taken_table <"$work/holder"
[ -n "$taken_table" ] || fail "the port holder did not start: $(cat "$work/holder")"
if start_emulator "$NIMBRAK_BUILD_DIR/azurite-data" "$taken_blob" "$taken_table" >"$work/out2" 2>&1; then
  [ "$emulator_blob_port" != "$taken_blob" ] || fail "taken blob port $taken_blob chosen"
  [ "$emulator_table_port" != "$taken_table" ] || fail "taken table port $taken_table chosen"
  emulator_answers "$emulator_blob_port" || fail "blob service on its other port does not answer"
  emulator_answers "$emulator_table_port" || fail "table service on its other port does not answer"
else
  fail "start beside taken ports failed: $(cat "$work/out2")"
fi
stop_emulator
kill "$holder_pid" 2>/dev/null; holder_pid=""

# 2b. A free port taken by another program before the emulator binds it: the
#     emulator ends at once ("EADDRINUSE"); the start tries again on other ports.
printf '%s\n' 'const fs = require("fs");' \
  'if (!fs.existsSync(process.env.NIMBRAK_TEST_RACE_MARK)) {' \
  '  fs.writeFileSync(process.env.NIMBRAK_TEST_RACE_MARK, "");' \
  '  console.error("Exit due to unhandled error: listen EADDRINUSE: address already in use");' \
  '  process.exit(1);' \
  '}' \
  'require(process.env.NIMBRAK_TEST_AZURITE);' >"$work/race.js"
if NIMBRAK_AZURITE_JS="$work/race.js" NIMBRAK_TEST_RACE_MARK="$work/race.mark" NIMBRAK_TEST_AZURITE="$azurite_js" \
   start_emulator "$NIMBRAK_BUILD_DIR/race" >"$work/out2b" 2>&1; then
  [ -e "$work/race.mark" ] || fail "the first start was not the one that lost its port"
  emulator_answers "$emulator_blob_port" || fail "blob service after a lost port does not answer"
  emulator_answers "$emulator_table_port" || fail "table service after a lost port does not answer"
else
  fail "a port lost before the bind ended the start: $(cat "$work/out2b")"
fi
stop_emulator

# 3. An emulator that never answers: a clear message within the wait, nothing left running.
printf 'setTimeout(() => {}, 600000);\n' >"$work/silent.js"
if NIMBRAK_AZURITE_JS="$work/silent.js" NIMBRAK_EMULATOR_WAIT=3 \
   start_emulator "$NIMBRAK_BUILD_DIR/silent" "$(free_port)" "$(free_port)" >"$work/out3" 2>&1; then
  fail "a silent emulator was reported as started"
fi
grep -q "nie odpowiada na portach" "$work/out3" || fail "no clear message for a silent emulator: $(cat "$work/out3")"
[ -z "$emulator_pid" ] || fail "the silent emulator's process id is still kept"
pgrep -f "$work/silent.js" >/dev/null && fail "the silent emulator is still running"

# 4. An emulator that ends at once: said at once, with its log.
printf 'console.error("port zajęty"); process.exit(3);\n' >"$work/dying.js"
if NIMBRAK_AZURITE_JS="$work/dying.js" start_emulator "$NIMBRAK_BUILD_DIR/dying" >"$work/out4" 2>&1; then
  fail "an emulator that ended was reported as started"
fi
grep -q "zakończył działanie" "$work/out4" || fail "no clear message for an emulator that ended: $(cat "$work/out4")"
grep -q "port zajęty" "$work/out4" || fail "the emulator's log is not shown: $(cat "$work/out4")"

# 5. The run command starts the emulator through this function (in its
#    preparation) and no other way.
grep -q 'start_emulator "$data"' "$src/scripts/prepare.sh" \
  || fail "scripts/prepare.sh does not start the emulator with start_emulator"
grep -q 'prepare_installation "$bin"' "$src/scripts/run.sh" \
  || fail "scripts/run.sh does not run the preparation"
grep -q 'azurite.js' "$src/scripts/run.sh" "$src/scripts/prepare.sh" && fail "the run command starts Azurite by itself"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "emulator start: all checks passed"
