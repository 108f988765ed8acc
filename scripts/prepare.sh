#!/usr/bin/env bash
# Prepares an installation for its first run; scripts/run.sh sources it after
# the build and calls `prepare_installation PROGRAM_DIR`. Run alone,
#   bash scripts/prepare.sh PROGRAM_DIR [--ports BLOB TABLE]
# it prepares the same way.
#
# The program does the work itself (`nimbrak --setup-emulator`, the same code as
# its setup window): a settings file (PROGRAM_DIR/nimbrak-settings.ini) that
# names a storage account is left exactly as it is. Otherwise the file (mode
# 0600) gets the [Security] TableNameKey and the [Admin] PasswordHash of a new
# administrator password when none is set (the password is shown once, on a
# terminal or a pipe, never written to a file), and, unless the environment
# names an account, the local storage emulator (Azurite, data in
# $XDG_DATA_HOME/nimbrak/azurite) with the ports it got, its private container
# and the table Nimbrak. The emulator runs only for the preparation: the program
# starts it whenever it runs.
# The wanted ports of a new emulator entry are 10000/10002, or those of --ports.

prepare_installation() { # PROGRAM_DIR [BLOB_PORT TABLE_PORT]
  local bin="$1" program="$1/nimbrak"
  if [ ! -x "$program" ]; then
    echo "Nie znaleziono programu $program: najpierw zbuduj go (scripts/build.sh)." >&2
    return 1
  fi
  "$program" --setup-emulator --ports "${2:-10000}" "${3:-10002}"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -uo pipefail
  dir="${1:?użycie: prepare.sh FOLDER_PROGRAMU [--ports BLOB TABLICE]}"
  ports=()
  if [ "${2:-}" = "--ports" ]; then ports=("${3:?}" "${4:?}"); fi
  prepare_installation "$dir" "${ports[@]}"
  exit $?
fi
