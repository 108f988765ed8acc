#!/usr/bin/env bash
# Installs what the build, the program and the tests need. Safe to run again:
# it installs only what is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

debs=(
  # build
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-translations-l10n
  qt6-l10n-tools fonts-dejavu-core libgl-dev
  libsqlite3-dev libcurl4-openssl-dev libssl-dev
  zlib1g-dev
  # program
  p7zip-full xdg-user-dirs desktop-file-utils xdg-utils
  # tests and services
  clang-format xvfb imagemagick python3-openpyxl python3-aiosmtpd sqlite3 openssl curl
)

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Instalacja pakietów: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node 20 (Debian's or another packaging of it that brings npm along)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  ${sudo_cmd:-} apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# npm packages (Azurite and the official clients used as reference peers in tests)
if [ -f "$here/package.json" ]; then
  if [ ! -d "$here/node_modules/azurite" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
