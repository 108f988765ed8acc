#!/usr/bin/env bash
# Cross-builds the Windows program with Debian's MinGW-w64 and packs
# build-win64/nimbrak-<version>-win64.zip.
#
# The third-party parts (Qt's base, libcurl with Schannel, SQLite, zlib)
# are built once from Debian's sources into a cache, one folder per part, named
# after its source version and a hash of how it is configured; a later run
# reuses them while those stand. The cache is ${NIMBRAK_WIN64_CACHE} (default
# ~/.cache/nimbrak/win64).
#
#   scripts/build-windows.sh              everything
#   scripts/build-windows.sh third-party  only the cached parts
#   scripts/build-windows.sh program      the program and the zip (parts built when missing)
#   scripts/build-windows.sh tests        as program, with the test programs too
#                                         (NIMBRAK_WIN64_TESTS, else packaging/windows/tests.txt)
#   scripts/build-windows.sh part NAME    one part: qt, zlib, sqlite, curl, 7zip
#   scripts/build-windows.sh 7zip         7z.exe for Wine (not in the zip); prints its path
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
what="${1:-all}"
cache="${NIMBRAK_WIN64_CACHE:-$HOME/.cache/nimbrak/win64}"
jobs="${NIMBRAK_WIN64_JOBS:-2}"
out="${NIMBRAK_WIN64_BUILD:-$here/build-win64}"
triple=x86_64-w64-mingw32
toolchain="$here/packaging/windows/mingw-w64-x86_64.cmake"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive

log() { printf '[build-windows] %s\n' "$*" >&2; }
failed() { tail -n 40 "$1" >&2; log "nie powiodło się, zob. $1"; exit 1; }

install_debs() {
  local debs=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    dpkg-dev cmake ninja-build pkg-config ccache python3 file tcl
    # Qt's host tools (moc, rcc, uic) and their CMake packages
    qt6-base-dev qt6-base-dev-tools qt6-l10n-tools qt6-translations-l10n
  )
  local missing=() p
  for p in "${debs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "instalacja pakietów: ${missing[*]}"
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# apt-get source needs a deb-src entry; add one for the mirror the machine
# already uses when there is none.
ensure_deb_src() {
  if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
    return
  fi
  local uri suites
  uri=$( (cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null || true) \
        | grep -oE '^(URIs:|deb) +[a-z]+://[^ ]*/debian/?( |$)' | head -n1 | awk '{print $2}')
  uri="${uri:-http://deb.debian.org/debian}"
  . /etc/os-release
  suites="${VERSION_CODENAME} ${VERSION_CODENAME}-updates"
  log "dodaję źródła pakietów (deb-src) dla $uri"
  $sudo_cmd tee /etc/apt/sources.list.d/nimbrak-deb-src.sources >/dev/null <<EOF
Types: deb-src
URIs: $uri
Suites: $suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $sudo_cmd apt-get update -qq
}

# Newest source version of a Debian package.
src_version() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2}' | sort -V | tail -n1
}

# Unpacks a Debian source (with Debian's patches) into $cache/src and prints its folder.
fetch_source() {
  local pkg="$1" ver="$2" dir="$cache/src/$1_$2"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq "$pkg=$ver" >/dev/null 2>&1) || { log "apt-get source $pkg=$ver nie powiodło się"; exit 1; }
    touch "$dir/.unpacked"
  fi
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
}

key_of() { printf '%s\n' "$@" | cat - "$toolchain" | sha256sum | cut -c1-12; }

common_cmake=(
  -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
)
command -v ccache >/dev/null && common_cmake+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# ---- Qt's base: Core, Gui, Widgets, Network, Test --------------------------------
qt_options=(
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_tabletevent=OFF -DFEATURE_openssl=OFF -DFEATURE_jpeg=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
)
build_qt() {
  local ver key prefix src b
  ver=$(src_version qt6-base)
  key=$(key_of "${qt_options[@]}")
  prefix="$cache/qtbase-${ver//[:+~]/_}-$key"
  if [ -f "$prefix/.done" ]; then qt_prefix="$prefix"; return; fi
  src=$(fetch_source qt6-base "$ver")
  b="$cache/build/qtbase-$key"
  log "Qt $ver -> $prefix (to potrwa)"
  local t0=$SECONDS
  cmake -S "$src" -B "$b" "${common_cmake[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" "${qt_options[@]}" >"$cache/qtbase-configure.log" || failed "$cache/qtbase-configure.log"
  nice -n 19 cmake --build "$b" --parallel "$jobs" >"$cache/qtbase-build.log" || failed "$cache/qtbase-build.log"
  cmake --install "$b" >/dev/null
  touch "$prefix/.done"
  log "Qt zbudowane w $((SECONDS - t0)) s"
  qt_prefix="$prefix"
}

# ---- SQLite: the amalgamation from Debian's sqlite3 source, as one DLL -----------
build_sqlite() {
  local ver key prefix src b
  ver=$(src_version sqlite3)
  local defs=(-DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE -DSQLITE_DQS=0
              "-DSQLITE_API=__declspec(dllexport)")
  key=$(key_of "${defs[@]}")
  prefix="$cache/sqlite-${ver//[:+~]/_}-$key"
  if [ -f "$prefix/.done" ]; then sqlite_prefix="$prefix"; return; fi
  src=$(fetch_source sqlite3 "$ver")
  b="$cache/build/sqlite-$key"
  rm -rf "$b" && mkdir -p "$b" "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include"
  log "SQLite $ver -> $prefix"
  # Debian's source is the full tree; its amalgamation is made with tclsh, so
  # build sqlite3.c in the source tree's own way when it is not shipped.
  local amal
  amal=$(find "$src" -maxdepth 2 -name sqlite3.c | head -n1 || true)
  if [ -z "$amal" ]; then
    command -v tclsh >/dev/null || $sudo_cmd apt-get install -y -qq --no-install-recommends tcl >/dev/null
    (cd "$b" && "$src/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
    amal="$b/sqlite3.c"
  fi
  [ "$amal" = "$b/sqlite3.c" ] || cp "$(dirname "$amal")/sqlite3.c" "$(dirname "$amal")/sqlite3.h" "$b/"
  (cd "$b" && nice -n 19 $triple-gcc-posix -O2 -shared "${defs[@]}" sqlite3.c \
      -o "$prefix/bin/libsqlite3-0.dll" -Wl,--out-implib,"$prefix/lib/libsqlite3.dll.a")
  cp "$b/sqlite3.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
Name: SQLite
Description: SQL database engine
Version: ${ver%%-*}
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
EOF
  touch "$prefix/.done"
  sqlite_prefix="$prefix"
}

# ---- zlib (for the program and libcurl), static --------------------------------
build_zlib() {
  local ver key prefix src b
  ver=$(src_version zlib)
  key=$(key_of zlib-static)
  prefix="$cache/zlib-${ver//[:+~]/_}-$key"
  if [ -f "$prefix/.done" ]; then zlib_prefix="$prefix"; return; fi
  src=$(fetch_source zlib "$ver")
  b="$cache/build/zlib-$key"
  rm -rf "$b" && cp -r "$src" "$b"
  log "zlib $ver -> $prefix"
  # Debian's source leaves out the Windows makefiles; the library is its top-level sources.
  (cd "$b" && for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback \
                       inffast inflate inftrees trees uncompr zutil; do
     nice -n 19 $triple-gcc-posix -O2 -c $c.c -o $c.o
   done && $triple-ar rcs libz.a ./*.o)
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  cp "$b/libz.a" "$prefix/lib/"
  cp "$b/zlib.h" "$b/zconf.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
Name: zlib
Description: zlib compression library
Version: ${ver%%-*}
Libs: -L\${prefix}/lib -lz
Cflags: -I\${prefix}/include
EOF
  touch "$prefix/.done"
  zlib_prefix="$prefix"
}

# ---- libcurl with Schannel: Windows' own TLS and certificate store -----------------
build_curl() {
  local ver key prefix src b
  ver=$(src_version curl)
  local opts=(-DBUILD_SHARED_LIBS=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF
              -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
              -DENABLE_UNICODE=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_DISABLE_LDAP=ON
              -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none)
  key=$(key_of "${opts[@]}" "$zlib_prefix")
  prefix="$cache/curl-${ver//[:+~]/_}-$key"
  if [ -f "$prefix/.done" ]; then curl_prefix="$prefix"; return; fi
  src=$(fetch_source curl "$ver")
  b="$cache/build/curl-$key"
  log "libcurl $ver -> $prefix"
  cmake -S "$src" -B "$b" "${common_cmake[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" "${opts[@]}" \
    -DCMAKE_FIND_ROOT_PATH="$zlib_prefix" \
    -DZLIB_INCLUDE_DIR="$zlib_prefix/include" -DZLIB_LIBRARY="$zlib_prefix/lib/libz.a" >"$cache/curl-configure.log" || failed "$cache/curl-configure.log"
  nice -n 19 cmake --build "$b" --parallel "$jobs" >"$cache/curl-build.log" || failed "$cache/curl-build.log"
  cmake --install "$b" >/dev/null
  touch "$prefix/.done"
  curl_prefix="$prefix"
}

# ---- 7-Zip's command line, for the road and the tests under Wine only ------------
# Never shipped: users install 7-Zip themselves (the backup finds 7z.exe on PATH
# or in %ProgramFiles%\7-Zip). Debian's source lacks RAR's code (dfsg), so it is
# built as Debian builds it: the standalone bundle (7zz) without RAR, one static
# exe, installed as 7z.exe. MSYSTEM makes its makefile use rm/mkdir -p, not del.
build_7zip() {
  local ver key prefix src b
  ver=$(src_version 7zip)
  local opts=(DISABLE_RAR=1 IS_MINGW=1 IS_X64=1 MSYSTEM=1)
  key=$(key_of "${opts[@]}")
  prefix="$cache/7zip-${ver//[:+~]/_}-$key"
  if [ -f "$prefix/.done" ]; then sevenzip_prefix="$prefix"; return; fi
  src=$(fetch_source 7zip "$ver")
  b="$cache/build/7zip-$key"
  rm -rf "$b" && cp -r "$src" "$b"
  log "7-Zip $ver -> $prefix"
  nice -n 19 make -C "$b/CPP/7zip/Bundles/Alone2" -f makefile.gcc -j"$jobs" "${opts[@]}" \
    CC=$triple-gcc-posix CXX=$triple-g++-posix RC=$triple-windres >"$cache/7zip-build.log" 2>&1 || failed "$cache/7zip-build.log"
  mkdir -p "$prefix/bin"
  cp "$b/CPP/7zip/Bundles/Alone2/_o/7zz.exe" "$prefix/bin/7z.exe"
  touch "$prefix/.done"
  sevenzip_prefix="$prefix"
}

third_party() {
  install_debs
  ensure_deb_src
  mkdir -p "$cache/src" "$cache/build"
  local t0=$SECONDS
  build_qt
  build_zlib
  build_sqlite
  build_curl
  log "części zewnętrzne gotowe w $((SECONDS - t0)) s"
}

# The test programs known to build for Windows (more as they are made to).
default_tests=$(tr '\n' ' ' <"$here/packaging/windows/tests.txt")

# ---- the program ---------------------------------------------------------------
build_program() {
  local with_tests="$1" t0=$SECONDS
  local prefixes="$qt_prefix;$curl_prefix;$zlib_prefix;$sqlite_prefix"
  # pkg-config sees only the Windows parts, never the build machine's libraries.
  export PKG_CONFIG_LIBDIR="$sqlite_prefix/lib/pkgconfig:$zlib_prefix/lib/pkgconfig"
  unset PKG_CONFIG_PATH
  # qt-cmake chains to our toolchain; named again in case the checkout moved
  # since Qt was built. Its log stays in the build folder, out of the checkout.
  mkdir -p "$out"
  "$qt_prefix/bin/qt-cmake" -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$prefixes" -DCMAKE_FIND_ROOT_PATH="$prefixes" \
    -DZLIB_ROOT="$zlib_prefix" -DNIMBRAK_BUILD_TESTS="$with_tests" \
    >"$out/configure.log" || { tail -n 30 "$out/configure.log" >&2; exit 1; }
  local targets=(nimbrak)
  # shellcheck disable=SC2206 # a list of names
  if [ "$with_tests" = ON ]; then targets=(nimbrak ${NIMBRAK_WIN64_TESTS:-$default_tests}); fi
  nice -n 19 cmake --build "$out" --parallel "$jobs" --target "${targets[@]}"
  log "program zbudowany w $((SECONDS - t0)) s"
}

# DLLs a PE file imports, by name.
imports() { $triple-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }

# Copies into $2 every DLL that $1 needs, found in the parts' folders and the
# MinGW runtime, following their own imports; what is found nowhere here is
# Windows' own.
copy_dlls() {
  local start="$1" dest="$2"
  local dirs=(
    "$qt_prefix/bin" "$curl_prefix/bin" "$sqlite_prefix/bin"
    "$(dirname "$($triple-gcc-posix -print-libgcc-file-name)")" "/usr/$triple/lib"
  )
  local queue=("$start") file name d found
  declare -A seen=()
  while ((${#queue[@]})); do
    file="${queue[0]}"; queue=("${queue[@]:1}")
    while read -r name; do
      [ -n "$name" ] || continue
      local key="${name,,}"
      [ -z "${seen[$key]:-}" ] || continue
      seen[$key]=1
      found=""
      for d in "${dirs[@]}"; do
        found=$(find "$d" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)
        [ -n "$found" ] && break
      done
      if [ -n "$found" ]; then
        [ -f "$dest/$(basename "$found")" ] || cp "$found" "$dest/"
        queue+=("$dest/$(basename "$found")")
      fi
    done < <(imports "$file")
  done
}

package() {
  local version stage_dir zip
  version=$(sed -n 's/^project(Nimbrak VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
  stage_dir="$out/pack/nimbrak-$version-win64"
  zip="$out/nimbrak-$version-win64.zip"
  rm -rf "$out/pack" "$zip"
  mkdir -p "$stage_dir/platforms" "$stage_dir/styles" "$stage_dir/translations"
  cp "$out/bin/nimbrak.exe" "$stage_dir/"
  cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage_dir/platforms/"
  cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage_dir/styles/"
  # The plugins' own imports (Qt's Gui, the runtime) land beside the program.
  local f
  for f in "$stage_dir/nimbrak.exe" "$stage_dir"/platforms/*.dll "$stage_dir"/styles/*.dll; do
    copy_dlls "$f" "$stage_dir"
  done
  # The runtime's and Qt's DLLs carry their symbols (libstdc++ 24 MB of 2); the
  # user's copy needs none. The cached parts keep theirs.
  find "$stage_dir" \( -name '*.dll' -o -name '*.exe' \) -exec $triple-strip --strip-unneeded {} +
  # Qt's translations (.qm files are the same on every system) for the standard buttons.
  cp /usr/share/qt6/translations/qtbase_pl.qm "$stage_dir/translations/"
  printf '[Paths]\nPrefix=.\nPlugins=.\nTranslations=translations\n' >"$stage_dir/qt.conf"
  cp "$here"/app/resources/{file4.wav,BRAK_PLIKU.TXT,nimbrak.ico} "$stage_dir/"
  cp "$here/packaging/windows/nimbrak-settings.example.ini" "$stage_dir/"
  (cd "$out/pack" && cmake -E tar cf "$zip" --format=zip "nimbrak-$version-win64")
  log "paczka: $zip"
  (cd "$stage_dir" && find . -type f | sort) >&2
}

# The test programs run from their own folder: their DLLs and the offscreen
# platform beside them.
deploy_tests() {
  local bin="$out/tests/bin" exe
  mkdir -p "$bin/platforms" "$bin/imageformats"
  cp "$qt_prefix/plugins/platforms/qoffscreen.dll" "$qt_prefix/plugins/platforms/qwindows.dll" "$bin/platforms/"
  # The tests read the program's icon back.
  cp "$qt_prefix/plugins/imageformats/qico.dll" "$bin/imageformats/"
  # and Qt's Polish texts of the standard buttons, as the program folder has them.
  mkdir -p "$bin/translations"
  cp /usr/share/qt6/translations/qtbase_pl.qm "$bin/translations/"
  printf '[Paths]\nPrefix=.\nPlugins=.\nTranslations=translations\n' >"$bin/qt.conf"
  for exe in "$bin"/*.exe "$bin"/platforms/*.dll "$bin"/imageformats/*.dll; do
    copy_dlls "$exe" "$bin"
  done
}

# One build at a time in the cache (a second ninja in the same folder would
# trip over the first); the program's own build folder is not the cache's, so
# two checkouts build their programs side by side once the parts are there.
lock_cache() {
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock -n 9 || { log "czekam na inne budowanie w $cache"; flock 9; }
}
unlock_cache() { exec 9>&-; }

find_parts() {
  # The cached parts, by the same keys the builds use (built when missing).
  lock_cache
  third_party
  unlock_cache
}

case "$what" in
  third-party) find_parts ;;
  program) find_parts; build_program OFF; package ;;
  tests) find_parts; build_program ON; package; deploy_tests ;;
  part) lock_cache; install_debs; ensure_deb_src; mkdir -p "$cache/src" "$cache/build"; [ "$2" = qt ] || build_zlib; "build_$2" ;;
  7zip) lock_cache; install_debs; ensure_deb_src; mkdir -p "$cache/src" "$cache/build"; build_7zip
        unlock_cache; echo "$sevenzip_prefix/bin/7z.exe" ;;
  all) t=$SECONDS; find_parts; build_program OFF; package; log "razem $((SECONDS - t)) s" ;;
  *) echo "użycie: $0 [all|third-party|program|tests|7zip|part NAME]" >&2; exit 2 ;;
esac
