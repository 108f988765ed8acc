# Shared by the Wine scripts (sourced): a clean Wine prefix as a newcomer's
# Windows would be, and the Linux-side test services Wine's Schannel accepts.
# Needs: wine, fonts-wine, fonts-liberation, openssl.

# wine_prefix_new WORK [7z.exe]: a prefix in WORK/prefix with a home of its own
# (a new prefix links Desktop and Documents to $HOME); 7-Zip put where its
# installer puts it when given.
wine_prefix_new() {
  local work="$1" sevenzip="${2:-}"
  mkdir -p "$work/home"
  export HOME="$work/home"
  export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
  # No Mono or Gecko prompts in a prefix that needs neither, and no menu or
  # desktop entries of the build machine's own from shell links.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  wine wineboot -i >/dev/null 2>&1
  wineserver -w
  # A fresh prefix says Windows 7; Qt 6 wants 10.
  wine winecfg -v win10 >/dev/null 2>&1
  wineserver -w
  # Debian's Wine 8 loads fonts only from C:\windows\Fonts, never from its own
  # /usr/share/wine/fonts: without Tahoma there "MS Shell Dlg" falls to a maths
  # font whose tall text height pushes every line edit's text out of view.
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  # The windows ask for Windows' own "Segoe UI", which Wine does not have; Liberation
  # Sans stands in (Tahoma drops some of its glyphs, "j" and "-", at that size here).
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /t REG_SZ /d 'Liberation Sans' /f >/dev/null 2>&1
  wineserver -w
  if [ -n "$sevenzip" ]; then
    mkdir -p "$WINEPREFIX/drive_c/Program Files/7-Zip"
    cp "$sevenzip" "$WINEPREFIX/drive_c/Program Files/7-Zip/7z.exe"
  fi
}

# Wine's crypt32 (8.0) rejects an ECDSA signature whose r or s is shorter than
# 32 bytes (CertGetCertificateChain: 0x8, signature not valid), about one
# certificate in 128; Windows takes it.
wine_short_signature() { # pem: true when an integer of its signature is short
  local off
  off=$(openssl asn1parse -in "$1" | awk '/BIT STRING/{o=$1} END{sub(/:.*/, "", o); print o}')
  openssl asn1parse -in "$1" -strparse "$off" | awk '/INTEGER/ && !/l= *3[23] /{short=1} END{exit !short}'
}

# wine_services_start DIR: Azurite and the SMTP server (scripts/test-services.sh),
# started afresh until none of the SMTP server's certificates has such a signature;
# their variables in DIR/env.sh.
wine_services_start() {
  local st="$1" here attempt
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  mkdir -p "$st"
  for attempt in 1 2 3 4 5; do
    bash "$here/scripts/test-services.sh" start "$st" >"$st/env.sh"
    wine_short_signature "$st/smtp/localhost.pem" || wine_short_signature "$st/smtp/ca.pem" || return 0
    echo "certyfikat z krótkim podpisem ECDSA (Wine go odrzuca): nowe usługi ($attempt)" >&2
    bash "$here/scripts/test-services.sh" stop "$st"
    rm -rf "$st" && mkdir -p "$st"
  done
}
