#!/usr/bin/env bash
# Prepares an installation for its first run; scripts/run.sh sources it after
# the build and calls `prepare_installation PROGRAM_DIR`. Run alone,
#   bash scripts/prepare.sh PROGRAM_DIR [--ports BLOB TABLE]
# it prepares the same way and stops the emulator at the end.
#
# A settings file (PROGRAM_DIR/nimbrak-settings.ini) that names a storage
# account is left exactly as it is. Otherwise the file (mode 0600) gets:
#   - [Security] TableNameKey, 13 random characters, when none is set;
#   - [Admin] PasswordHash of a random administrator password, when none is set;
#     the password is printed once, here, and kept nowhere;
#   - unless the environment names an account: the local storage emulator
#     (Azurite, data in $XDG_DATA_HOME/nimbrak/azurite) in [Storage]
#     ConnectionString with the ports it got, so the next run asks for the same
#     ones, and [Storage] Container=nimbrak when none is set. The emulator is then
#     started, and the container (private) and the table Nimbrak are
#     made through the program's own client when missing.
# The wanted ports of a new emulator entry are 10000/10002, or those of --ports.

_prepare_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
_prepare_py=/usr/bin/python3
prepare_default_table=Nimbrak
# Marks the emulator entry as this script's own, so it may rewrite it.
_prepare_marker='; lokalny emulator Azurite (scripts/run.sh)'

# shellcheck source=scripts/emulator.sh
source "$_prepare_root/scripts/emulator.sh"

# Prints the value of a key (sections and keys compared without regard to case).
_prepare_ini_get() { # file section key
  [ -f "$1" ] || return 0
  awk -v s="$2" -v k="$3" 'BEGIN{IGNORECASE=1} /^[ \t]*\[/{cur=tolower($0); gsub(/[ \t]/,"",cur); next}
    cur=="["tolower(s)"]" && tolower($0) ~ "^[ \t]*"tolower(k)"[ \t]*=" {sub(/^[^=]*=[ \t]*/,""); sub(/[ \t\r]+$/,""); print; exit}' "$1"
}

# Sets a key: its line is replaced in place, else it is added to the end of its
# section, else a new section is added. The value comes through the environment,
# never the command line. Optional COMMENT goes on its own line before a new key.
_prepare_ini_set() { # file section key [comment]  (value in $_prepare_value)
  _PREP_FILE="$1" _PREP_SECTION="$2" _PREP_KEY="$3" _PREP_COMMENT="${4:-}" _PREP_VALUE="$_prepare_value" \
  "$_prepare_py" - <<'PY'
import os, re
path, section, key = os.environ["_PREP_FILE"], os.environ["_PREP_SECTION"], os.environ["_PREP_KEY"]
value, comment = os.environ["_PREP_VALUE"], os.environ["_PREP_COMMENT"]
try:
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
except FileNotFoundError:
    lines = []
new = ([comment] if comment else []) + [f"{key}={value}"]
cur, start, end, done = None, None, None, False
for i, line in enumerate(lines):
    m = re.match(r"\s*\[(.*)\]\s*$", line)
    if m:
        if cur == section.lower():
            end = i
            break
        cur = m.group(1).strip().lower()
        if cur == section.lower():
            start = i
        continue
    if cur == section.lower() and re.match(r"\s*" + re.escape(key) + r"\s*=", line, re.I):
        lines[i] = f"{key}={value}"
        done = True
        break
if not done:
    if start is None:
        if lines and lines[-1].strip():
            lines.append("")
        lines += [f"[{section}]"] + new
    else:
        at = end if end is not None else len(lines)
        while at > start + 1 and not lines[at - 1].strip():
            at -= 1
        lines[at:at] = new
tmp = path + ".tmp"
fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
with os.fdopen(fd, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
    f.flush()
    os.fsync(f.fileno())
os.chmod(tmp, 0o600)
os.replace(tmp, path)
PY
}

# Where the password can be shown to a person: the terminal or a pipe, never a
# file that the output was sent to. Sets _prepare_shown (empty: nowhere). Not a
# command substitution: that would test its own pipe instead of our output.
_prepare_password_out() {
  _prepare_shown=""
  if [ -t 1 ] || [ -p /dev/stdout ]; then
    _prepare_shown=/dev/fd/1
  elif { : >/dev/tty; } 2>/dev/null; then
    _prepare_shown=/dev/tty
  fi
  return 0
}

prepare_installation() { # PROGRAM_DIR [BLOB_PORT TABLE_PORT]
  local bin="$1" want_blob="${2:-10000}" want_table="${3:-10002}"
  local settings="$bin/nimbrak-settings.ini" program="$bin/nimbrak"
  local file_cs ours="" _prepare_value
  if [ ! -x "$program" ]; then
    echo "Nie znaleziono programu $program: najpierw zbuduj go (scripts/build.sh)." >&2
    return 1
  fi
  file_cs="$(_prepare_ini_get "$settings" Storage ConnectionString)"
  if [ -n "$file_cs" ]; then
    if grep -qxF -- "$_prepare_marker" "$settings" \
       && [[ "$file_cs" =~ ^DefaultEndpointsProtocol=http\;AccountName=devstoreaccount1\;AccountKey=[^\;]+\;BlobEndpoint=http://127\.0\.0\.1:([0-9]+)/devstoreaccount1\;TableEndpoint=http://127\.0\.0\.1:([0-9]+)/devstoreaccount1\;$ ]]; then
      ours=yes
      want_blob="${BASH_REMATCH[1]}"
      want_table="${BASH_REMATCH[2]}"
    else
      echo "Plik ustawień $settings wskazuje konto Azure Storage: zostawiam go bez zmian."
      return 0
    fi
  fi
  umask 077

  if [ -z "${NIMBRAK_SECURITY_TABLENAMEKEY:-}" ] && [ -z "$(_prepare_ini_get "$settings" Security TableNameKey)" ]; then
    _prepare_value=$("$_prepare_py" -c 'import secrets, string; a = string.ascii_letters + string.digits; print("".join(secrets.choice(a) for _ in range(13)))') || return 1
    _prepare_ini_set "$settings" Security TableNameKey || return 1
  fi

  if [ -z "${NIMBRAK_ADMIN_PASSWORDHASH:-}" ] && [ -z "$(_prepare_ini_get "$settings" Admin PasswordHash)" ]; then
    local password
    _prepare_password_out
    if [ -z "$_prepare_shown" ]; then
      echo "Hasło administratora nie zostało utworzone: wyjście nie trafia do terminala, a hasła nie zapisuję" \
           "do pliku. Uruchom polecenie w terminalu albo ustaw [Admin] PasswordHash poleceniem" \
           "$program --hash-admin-password." >&2
    else
      # Twelve characters from 32 that cannot be mistaken for one another: 60 bits.
      password=$("$_prepare_py" -c 'import secrets
a = "abcdefghijkmnpqrstuvwxyz23456789"
w = "".join(secrets.choice(a) for _ in range(12))
print(w[0:4] + "-" + w[4:8] + "-" + w[8:12])') || return 1
      _prepare_value=$(printf '%s\n' "$password" | "$program" --hash-admin-password) || return 1
      _prepare_ini_set "$settings" Admin PasswordHash || return 1
      printf '%s\n' "Hasło administratora (pokazane tylko teraz; zapisano wyłącznie jego skrót): $password" >>"$_prepare_shown"
      password=""
    fi
  fi

  if [ -n "${NIMBRAK_STORAGE_CONNECTIONSTRING:-}" ] || [ -n "${AZURE_STORAGE_CONNECTION_STRING:-}" ]; then
    if [ -f "$settings" ]; then chmod 600 "$settings"; fi
    echo "Konto Azure Storage podane w zmiennej środowiskowej: lokalnego emulatora nie uruchamiam."
    return 0
  fi

  local data="${XDG_DATA_HOME:-$HOME/.local/share}/nimbrak/azurite"
  if [ -z "$ours" ]; then
    echo "Brak konta Azure Storage w ustawieniach: ustawiam lokalny emulator (dane w $data)."
  fi
  start_emulator "$data" "$want_blob" "$want_table" || return 1
  if [ "$file_cs" != "$emulator_connection_string" ]; then
    if [ -n "$ours" ]; then
      echo "Zapisane porty emulatora są zajęte: zapisuję nowe ($emulator_blob_port/$emulator_table_port)."
    fi
    _prepare_value="$emulator_connection_string"
    _prepare_ini_set "$settings" Storage ConnectionString "$_prepare_marker" || return 1
  fi
  if [ -z "$(_prepare_ini_get "$settings" Storage Container)" ]; then
    _prepare_value=nimbrak
    _prepare_ini_set "$settings" Storage Container || return 1
  fi
  chmod 600 "$settings"
  "$program" --prepare-storage "$prepare_default_table" || return 1
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -uo pipefail
  dir="${1:?użycie: prepare.sh FOLDER_PROGRAMU [--ports BLOB TABLICE]}"
  ports=()
  if [ "${2:-}" = "--ports" ]; then ports=("${3:?}" "${4:?}"); fi
  trap stop_emulator EXIT
  prepare_installation "$dir" "${ports[@]}"
  exit $?
fi
