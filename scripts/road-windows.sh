#!/usr/bin/env bash
# The Windows program as a newcomer meets it, under Wine on a virtual screen:
# the zip unpacked into a clean Wine prefix (7-Zip's 7z.exe put where its
# installer puts it), the setup window filled in for the local Azurite and the
# SMTP test server (both started here; Wine shares the loopback), the first
# passwords, then an entry added, exported, the cloud refreshed, the file
# fetched back and compared byte for byte, a workbook and a backup made.
# Every step leaves a picture in the shots folder. Not part of .ci/run.
#   scripts/road-windows.sh [shots folder]       (default /tmp/road-shots)
# NIMBRAK_ROAD_KEEP=1 keeps the prefix, the services and the screen running
# at the end (their folder is printed).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${NIMBRAK_WIN64_BUILD:-$here/build-win64}"
shots="${1:-/tmp/road-shots}"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

say() { printf '[road] %s\n' "$*" >&2; }
die() { say "BŁĄD: $*"; shot "zz-failure"; exit 1; }

# Wine's own fonts: without them Wine draws every dialog in a substitute face.
debs=(wine wine64 fonts-wine fonts-liberation xvfb x11-utils xdotool xclip imagemagick)
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  say "instalacja pakietów: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[ -f "$here/node_modules/azurite/dist/src/azurite.js" ] || (cd "$here" && npm ci --no-audit --no-fund >/dev/null)

t0=$SECONDS
bash "$here/scripts/build-windows.sh" program
sevenzip=$(bash "$here/scripts/build-windows.sh" 7zip)
say "program i 7z.exe gotowe w $((SECONDS - t0)) s"
zip=$(ls "$out"/nimbrak-*-win64.zip | head -n1)

work=$(mktemp -d /tmp/nimbrak-road.XXXXXX)
st="$work/services"
xvfb_pid=""
program_pid=""
mounted=""
cleanup() {
  if [ -n "${NIMBRAK_ROAD_KEEP:-}" ]; then
    say "zostawione: $work (DISPLAY=$DISPLAY, WINEPREFIX=$WINEPREFIX, Xvfb $xvfb_pid)"
    return
  fi
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null || true
  [ -d "$st" ] && bash "$here/scripts/test-services.sh" stop "$st" >/dev/null 2>&1 || true
  # Never through a mount that is still there: it holds the unpacked program.
  if [ -z "$mounted" ] || ! mount | grep -qF " $mounted "; then rm -rf "$work"; fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# shellcheck disable=SC1091
source "$here/scripts/wine-prefix.sh"
mkdir -p "$shots"
wine_services_start "$st"
# Read, not exported: the program sees only what a user's machine would have.
conn=$(bash -c ". '$st/env.sh'; printf %s \"\$NIMBRAK_TEST_STORAGE_CONNECTIONSTRING\"")
smtp_var() { bash -c ". '$st/env.sh'; printf %s \"\$NIMBRAK_TEST_SMTP_$1\""; }

display=:77
while [ -e "/tmp/.X11-unix/X${display#:}" ]; do display=":$((${display#:} + 1))"; done
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

wine_prefix_new "$work" "$sevenzip"
c="$WINEPREFIX/drive_c"
mkdir -p "$c/Nimbrak"
(cd "$c/Nimbrak" && cmake -E tar xf "$zip")
program_dir=$(ls -d "$c"/Nimbrak/nimbrak-*-win64)
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# ---- helpers: windows by title, clicks inside them, pictures -------------------
shot() { import -window root "$shots/$1.png" 2>/dev/null || true; say "zrzut: $shots/$1.png"; }
window() { # title [seconds]: the window's id once it shows
  local id="" n=$((${2:-30} * 5))
  for _ in $(seq 1 "$n"); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
gone() { # title id: waits until that window of the title no longer shows
  for _ in $(seq 1 150); do
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -qx "$2" || return 0
    sleep 0.2
  done
  return 1
}
click() { # window x y [button]: relative to the window's corner
  [ -n "$1" ] || die "brak okna do kliknięcia"
  xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}" 2>/dev/null
  sleep 0.4
}
field() { # window x y text: replaces a line edit's text
  click "$1" "$2" "$3"
  xdotool key ctrl+a BackSpace
  xdotool type --delay 3 -- "$4" # a text may start with "-"
  sleep 0.2
}
# Polish letters go in through the clipboard: xdotool types them by remapping
# a key, which Wine's keyboard table never learns.
paste() { # window x y text
  printf %s "$4" | xclip -selection clipboard
  click "$1" "$2" "$3"
  xdotool key ctrl+a ctrl+v
  sleep 0.3
}
# A message box (title "Nimbrak"), pictured, then answered: its last button
# (OK, or "Nie") or the one before it ("Tak"), at the bottom right.
answer() { # which (ok|tak) [picture name] [title]
  local id geometry width height x title="${3:-Nimbrak}"
  id=$(window "$title" 30) || return 1
  sleep 0.5
  [ -z "${2:-}" ] || shot "$2"
  geometry=$(xdotool getwindowgeometry --shell "$id")
  width=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
  height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
  x=$((width - 49))
  [ "$1" = tak ] && x=$((width - 130))
  click "$id" "$x" $((height - 23))
  gone "$title" "$id" || return 1
}
box() { answer ok "$@"; }
agree() { answer tak "$@"; }

# ---- 1. the first start: the setup window --------------------------------------
# Wine keeps no access list: it reports the one it derives from the file's mode
# bits, and SetNamedSecurityInfoW succeeds without changing them. A settings
# file made under umask 022 reads as readable by Everyone, and the program
# refuses it, as it should; on Windows its own access list is owner-only. Under
# umask 077 the derived list is the owner's alone.
umask 077
(cd "$program_dir" && exec wine nimbrak.exe >"$work/program.log" 2>&1) &
program_pid=$!
w=$(window "Nimbrak - konto Azure Storage" 90) || die "okno ustawień się nie pokazało"
sleep 1
shot 01-setup
field "$w" 395 81 "$conn"
click "$w" 82 212 # Sprawdź połączenie
sleep 3
shot 02-setup-checked
click "$w" 220 21 # Poczta (opcjonalnie)
field "$w" 414 67 "localhost:$(smtp_var PORT)"
field "$w" 414 93 "$(smtp_var USER)"
field "$w" 414 119 "$(smtp_var PASSWORD)"
field "$w" 414 145 "$(smtp_var ADDRESS)"
field "$w" 414 171 "$(winpath "$(smtp_var CAFILE)")"
click "$w" 97 198 # Wyślij wiadomość próbną
sleep 3
shot 03-setup-mail
ls "$st"/smtp/mail/*.json >/dev/null 2>&1 || die "wiadomość próbna nie dotarła do serwera SMTP"
click "$w" 510 453 # OK
a=$(window "Nimbrak - hasło administratora" 30) || die "hasło administratora się nie pokazało"
sleep 1
shot 04-admin-password
click "$a" 411 67 # Kopiuj
admin_password=$(xclip -o -selection clipboard 2>/dev/null || true)
[ ${#admin_password} -eq 14 ] || die "schowek nie ma hasła administratora"
click "$a" 411 96 # OK

# ---- 2. the passwords ------------------------------------------------------------
p=$(window "Ustaw hasło" 30) || { shot 05-no-password-box; die "nie ma okna \"Ustaw hasło\""; }
shot 05-set-password
user_password="droga-$RANDOM-$RANDOM"
field "$p" 100 38 "$user_password"
click "$p" 70 65 # OK
box >/dev/null || die "nie ma potwierdzenia hasła" # Hasło zapisane.
l=$(window "Logowanie" 30) || die "nie ma okna logowania"
field "$l" 100 38 "$admin_password"
click "$l" 70 65 # OK
m=$(window "Nimbrak;.*" 30) || die "okno główne się nie pokazało"
sleep 2
shot 06-main-window

# ---- 3. an entry: added, exported, the cloud read again --------------------------
mkdir -p "$c/dane"
head -c 300000 /dev/urandom >"$c/dane/raport.bin"
original=$(sha256sum <"$c/dane/raport.bin" | cut -d' ' -f1)
tab() { click "$m" "$1" 11; sleep 0.5; } # DaneDoWysylki 57, BazaLokalna 170, BazaAzure 265, Funkcje 381
tab 57
field "$m" 541 68 "Raport kwartalny"
paste "$m" 541 112 "Zestawienie za IV kwartał: zażółć gęślą jaźń"
field "$m" 500 158 'C:\dane\raport.bin'
shot 07-new-entry
click "$m" 144 196 # Dodaj do Bazy Lokalnej
agree || die "nie ma pytania o dodanie"
sleep 1
shot 08-local-catalogue
click "$m" 191 390 # Export do Azure
agree || die "nie ma pytania o eksport"
sleep 4
shot 09-exported
mails=$(ls "$st"/smtp/mail/*.json | wc -l)
[ "$mails" -ge 2 ] || die "powiadomienie o eksporcie nie dotarło (wiadomości: $mails)"
tab 265
click "$m" 186 390 # Odśwież Azure
sleep 3
shot 10-cloud-refreshed
eval "$(xdotool getwindowgeometry --shell "$m")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$shots/main-window-wine.png"

# ---- 4. the file fetched back -----------------------------------------------------
menu=""
for _ in 1 2 3; do # a click that lands while the grid is being filled opens nothing
  click "$m" 300 94
  click "$m" 300 94 3 # right click on the row
  menu=$(window "Nimbrak" 3) && break
done
[ -n "$menu" ] || die "nie ma menu podręcznego"
shot 11-cloud-menu
click "$menu" 170 57 # Pobranie pliku z Azure dla podświetlonego wiersza
agree || die "nie ma pytania o pobranie"
sleep 3
# Wine has no program for a .bin file: the box says so.
box 12-fetched || true
fetched="$program_dir/PLIKI_IN/raport.bin"
[ -f "$fetched" ] || die "nie pobrano $fetched"
copy=$(sha256sum <"$fetched" | cut -d' ' -f1)
[ "$copy" = "$original" ] || die "pobrany plik różni się od wysłanego ($copy, $original)"
say "pobrany plik taki sam jak wysłany: sha256 $copy"

# ---- 5. a workbook, a backup, the desktop shortcut ---------------------------------
tab 381
click "$m" 161 145 # Export do Excel-a bazy Azure
agree || die "nie ma pytania o eksport do Excel-a"
sleep 3
box 13-workbook || true # nothing opens a workbook in this prefix
workbook="$program_dir/EXCEL/DaneAzure.xlsx"
[ -f "$workbook" ] || { shot 13-no-workbook; die "nie ma skoroszytu $workbook"; }
/usr/bin/python3 - "$workbook" <<'PY' || die "skoroszyt nie czyta się jak należy"
import sys, openpyxl
rows = list(openpyxl.load_workbook(sys.argv[1]).active.iter_rows(values_only=True))
print("[road] skoroszyt:", rows[0][:4], "...", len(rows) - 1, "wiersz(e)", file=sys.stderr)
assert any("Raport kwartalny" in str(v) for r in rows[1:] for v in r)
PY
click "$m" 161 203 # Twórz kopię bezpieczeństwa
agree || die "nie ma pytania o kopię"
sleep 4
box 14-backup "Stworzono kopię bezpieczeństwa.*" || die "nie ma wyniku kopii"
archive=$(ls "$program_dir"/KOPIA/*.7z 2>/dev/null | head -n1)
[ -n "$archive" ] || die "nie ma archiwum 7-Zip w KOPIA"
7z l "$archive" | grep -q "PLIKI_OUT[/\\]raport.bin" || die "archiwum bez PLIKI_OUT\\raport.bin"
say "kopia: $(ls "$program_dir"/KOPIA | tr '\n' ' ')"
click "$m" 161 81 # Utwórz skrót na pulpicie
box 15-shortcut || die "nie ma wyniku skrótu"
link="$HOME/Nimbrak.lnk" # the prefix's Desktop is $HOME
[ -f "$link" ] || die "nie ma skrótu na pulpicie"
strings "$link" | grep -qxF "C:\\Nimbrak\\$(basename "$program_dir")\\nimbrak.exe" \
  || die "skrót nie wskazuje programu: $(strings "$link" | grep -i '^C:.*exe$')"

# ---- 6. closing: the backup at closing, the program ends ---------------------------
click "$m" 600 11
xdotool key alt+F4
for _ in $(seq 1 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$program_pid" 2>/dev/null && die "program się nie zamknął"
program_pid=""
ls "$program_dir"/KOPIA/azure_*.db >/dev/null 2>&1 || die "brak kopii przy zamknięciu"
shot 16-closed

# ---- 7. installed under Program Files: each user's files in %LOCALAPPDATA% ----------
# A folder the program cannot write, as Program Files is to a user: here a
# read-only bind mount (Wine, as root, would write anywhere else).
installed="$c/Program Files/Nimbrak"
mkdir -p "$installed"
(cd "$installed" && cmake -E tar xf "$zip")
if mount --bind "$installed" "$installed" 2>/dev/null && mount -o remount,bind,ro "$installed" 2>/dev/null; then
  mounted="$installed"
  (cd "$installed/$(basename "$program_dir")" && exec wine nimbrak.exe >"$work/program2.log" 2>&1) &
  program_pid=$!
  w=$(window "Nimbrak - konto Azure Storage" 90) || die "okno ustawień się nie pokazało (Program Files)"
  sleep 1
  shot 17-installed-setup
  click "$w" 591 453 # Pomiń: the local catalogue alone
  p=$(window "Ustaw hasło" 30) || die "nie ma okna \"Ustaw hasło\" (Program Files)"
  field "$p" 100 38 "$user_password"
  click "$p" 70 65
  box >/dev/null || die "nie ma potwierdzenia hasła (Program Files)"
  l=$(window "Logowanie" 30) || die "nie ma okna logowania (Program Files)"
  field "$l" 100 38 "$user_password"
  click "$l" 70 65
  m=$(window "Nimbrak;.*" 30) || die "okno główne się nie pokazało (Program Files)"
  sleep 2
  click "$m" 381 11
  click "$m" 161 81 # Utwórz skrót na pulpicie
  box 18-installed-shortcut || die "nie ma wyniku skrótu (Program Files)"
  strings "$link" | grep -qxF "C:\\Program Files\\Nimbrak\\$(basename "$program_dir")\\nimbrak.exe" \
    || die "skrót nie wskazuje zainstalowanego programu: $(strings "$link" | grep -i '^C:.*exe$')"
  own=$(ls -d "$c"/users/*/AppData/Local/Nimbrak | head -n1)
  for f in config.ini file4.wav nimbrak.ico azurelok.db; do
    [ -f "$own/$f" ] || die "brak $f w folderze użytkownika $own"
  done
  say "zainstalowany: pliki użytkownika w $own, skrót do $(strings "$link" | grep -i '^C:.*exe$')"
  click "$m" 600 11
  xdotool key alt+F4
  for _ in $(seq 1 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.2; done
  program_pid=""
else
  say "bez montowania tylko do odczytu (nie root?): część z Program Files pominięta"
fi

say "droga przebyta w $((SECONDS - t0)) s; zrzuty w $shots"
