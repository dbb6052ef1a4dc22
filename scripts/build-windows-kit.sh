#!/usr/bin/env bash
# Makes sure a Windows kit exists and prints its absolute path as the last
# line on standard output; everything else goes to standard error:
#
#   kit=$(bash scripts/build-windows-kit.sh | tail -1)
#
# The kit is an x86_64-w64-mingw32 install prefix (shared, release) holding
# zlib, OpenSSL 3, libcurl, PCRE2, http-parser, libgit2 and Qt's qtbase,
# cross-built with mingw-w64's posix-thread compilers from Debian 12's source
# packages, plus the mingw runtime DLLs in bin/.
#
# Kits live outside the checkout, in
#   ${TARNWICK_KIT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick}/windows-kit-<key>
# where <key> is a short hash of this script, the pinned source versions and
# the cross compiler's packages: a kit is reused while they stay the same.
# A kit counts only once its stamp file exists; it is built in a work folder
# next to it and renamed into place at the end. A cut build resumes: the
# packages that finished are kept, and a cut CMake build goes on where it
# stopped.
#
# Unless TARNWICK_KIT_FROM_SOURCE=1, a prebuilt kit tarball (by default
# ../shared/windows-kit/windows-kit.tar.xz next to the repository; another
# with TARNWICK_KIT_SEED) is unpacked into windows-kit-seed-<its sha256>
# instead of building. The build from source needs no such file.
#
# Needs the packages of scripts/install-deps.sh; adding the deb-src entry for
# Debian's package sources (once) needs root.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${TARNWICK_KIT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick}
seed=${TARNWICK_KIT_SEED:-$repo/../shared/windows-kit/windows-kit.tar.xz}
from_source=${TARNWICK_KIT_FROM_SOURCE:-0}

host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix

# Debian 12's source packages. Where the newest security revision is not
# served on the source side (zlib 1:1.2.13.dfsg-1+deb12u1, openssl
# 3.0.22-1~deb12u2, pcre2 10.42-1+deb12u2 and libgit2 1.5.1+ds-1+deb12u2
# answer 404), the newest one that downloads is pinned.
sources=(
  zlib=1:1.2.13.dfsg-1
  openssl=3.0.20-1~deb12u2
  pcre2=10.42-1
  http-parser=2.9.4-5
  libgit2=1.5.1+ds-1+deb12u1
  curl=7.88.1-10+deb12u15
  qt6-base=6.4.2+dfsg-10
)
# The prefix the kit's text files (pkg-config, CMake, qmake files) carry
# inside the prebuilt seed.
seed_prefix=/build/win64/kit

log() { printf '%s\n' "build-windows-kit: $*" >&2; }
die() {
  log "error: $*"
  exit 1
}

# Points every text file under $1 that names the prefix $2 at $3.
relocate() {
  local dir=$1 from=$2 to=$3 pattern
  pattern=$(printf '%s' "$from" | sed 's/[][\\.*^$|]/\\&/g')
  to=$(printf '%s' "$to" | sed 's/[\\&|]/\\&/g')
  grep -rIlZF -- "$from" "$dir" | xargs -0 -r sed -i "s|$pattern|$to|g"
}

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# One build or import at a time per cache; a second caller waits, then finds
# the finished kit.
exec 9>"$cache/.windows-kit.lock"
if ! flock -n 9; then
  log "another build holds $cache/.windows-kit.lock; waiting"
  flock 9
fi

# ---------------------------------------------------------------- the seed

if [ "$from_source" != 1 ] && [ -f "$seed" ]; then
  sum=$(sha256sum "$seed" | cut -c1-16)
  kit=$cache/windows-kit-seed-$sum
  if [ -f "$kit/.complete" ]; then
    log "reusing $kit"
    echo "$kit"
    exit 0
  fi
  log "importing the prebuilt kit $seed"
  rm -rf "$kit" "$kit".import.*
  tmp=$(mktemp -d "$kit.import.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  tar -xJf "$seed" -C "$tmp"
  top=("$tmp"/*)
  [ ${#top[@]} = 1 ] && [ -d "${top[0]}/bin" ] && [ -d "${top[0]}/lib" ] ||
    die "$seed does not hold one kit folder with bin/ and lib/"
  relocate "${top[0]}" "$seed_prefix" "$kit"
  printf 'seed %s\n' "$(sha256sum "$seed" | cut -d' ' -f1)" >"${top[0]}/.complete"
  mv "${top[0]}" "$kit"
  log "kit ready: $kit"
  echo "$kit"
  exit 0
fi

# ---------------------------------------------------------------- the key

for tool in "$cc" "$cxx" "$host-ar" "$host-ranlib" "$host-windres" "$host-strip" \
  cmake ninja make perl dpkg-source apt-get flock; do
  command -v "$tool" >/dev/null || die "$tool is missing (run scripts/install-deps.sh)"
done

compiler_id=$(
  "$cc" --version | head -1
  "$cxx" --version | head -1
  dpkg-query -W -f='${Package} ${Version}\n' gcc-mingw-w64-x86-64-posix \
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 2>/dev/null || true
)
key=$( {
  cat "${BASH_SOURCE[0]}"
  printf '%s\n' "${sources[@]}"
  printf '%s\n' "$compiler_id"
} | sha256sum | cut -c1-12)
kit=$cache/windows-kit-$key

if [ -f "$kit/.complete" ]; then
  log "reusing $kit"
  echo "$kit"
  exit 0
fi

# ---------------------------------------------------------------- the build

qt_version=${sources[-1]#*=}
qt_version=${qt_version%%+*}
host_qt=/usr/lib/x86_64-linux-gnu/cmake/Qt6/Qt6ConfigVersionImpl.cmake
[ -f "$host_qt" ] && [ -x /usr/lib/qt6/libexec/moc ] ||
  die "Debian's Qt host tools are missing (qt6-base-dev, qt6-base-dev-tools; run scripts/install-deps.sh)"
grep -q "PACKAGE_VERSION \"$qt_version\"" "$host_qt" ||
  die "Debian's host Qt is not $qt_version, the version the kit's Qt is built from"

# Work folder: survives a failed run so the next one resumes; removed once
# the kit is in place. The kit is installed into $work/kit and its text files
# are pointed at the final folder before the rename.
work=$kit.work
stage=$work/kit
mkdir -p "$work/src" "$work/logs" "$work/done" "$stage"
log "building the kit $key in $work (logs in $work/logs)"
jobs=$(nproc)

current_log=
on_exit() {
  local rc=$?
  if [ $rc != 0 ]; then
    if [ -n "$current_log" ] && [ -f "$current_log" ]; then
      log "last lines of $current_log:"
      tail -n 40 "$current_log" >&2
    fi
    log "failed; the work folder $work is kept, and a new run resumes there"
  fi
}
trap on_exit EXIT

# Runs "$@" with its output in the step's log.
quiet() {
  "$@" >>"$current_log" 2>&1
}

# Adds Debian's own package sources as deb-src when apt knows none, once.
has_sources() {
  local out
  out=$(apt-cache showsrc zlib 2>/dev/null || true)
  grep -q '^Version:' <<<"$out"
}
ensure_deb_src() {
  if has_sources; then
    return
  fi
  [ "$(id -u)" = 0 ] || die "apt has no deb-src entries; as root, run this script once (it adds them)"
  local list=/etc/apt/sources.list.d/debian.sources
  if [ -f "$list" ]; then
    log "adding Debian's package sources (deb-src) to /etc/apt/sources.list.d/debian-src.sources"
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[ \t]*deb[ \t]*(\n|$)/ { sub(/Types:[ \t]*deb/, "Types: deb-src"); print }' \
      "$list" >/etc/apt/sources.list.d/debian-src.sources
  elif [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    log "adding Debian's package sources (deb-src) to /etc/apt/sources.list.d/debian-src.list"
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/debian-src.list
  else
    die "found no Debian package entries to copy as deb-src"
  fi
  apt-get update -qq >&2 || die "apt-get update failed after adding deb-src entries"
  has_sources ||
    die "apt still knows no source packages after adding deb-src entries"
}

# Fetches and unpacks one pinned source package; sets $srcdir. With "keep",
# a tree unpacked by an earlier, cut run is kept, so its CMake build resumes
# where it stopped (ninja rebuilds whatever a cut left half-written); make
# does not know that, so the other packages start again from a fresh tree.
fetch() {
  local name=$1 keep=${2:-} pin="" s
  for s in "${sources[@]}"; do
    [ "${s%%=*}" = "$name" ] && pin=$s
  done
  [ -n "$pin" ] || die "no pinned version for $name"
  local version=${pin#*=}
  local upstream=${version#*:}
  upstream=${upstream%-*}
  srcdir=$work/src/$name-$upstream
  if [ "$keep" = keep ] && [ -f "$srcdir/.unpacked" ]; then
    log "  resuming in $srcdir"
    return
  fi
  local dl=$work/src/download
  mkdir -p "$dl"
  # apt drops to the _apt user for downloads and warns when it cannot write here.
  chmod 755 "$work" "$work/src" 2>/dev/null || true
  chown _apt "$dl" 2>/dev/null || true
  log "  fetching $pin"
  # Files already there and whole are not fetched again.
  (cd "$dl" && apt-get source --download-only -qq "$pin") >>"$current_log" 2>&1 ||
    die "could not fetch the source package $pin (is a deb-src entry there, does the version still download?)"
  rm -rf "$srcdir"
  # apt checked the files against the signed index; the .dsc's own
  # signature would need Debian's keyring.
  quiet dpkg-source --no-check -x "$dl/${name}_${version#*:}.dsc" "$srcdir" ||
    die "could not unpack ${name}_${version#*:}.dsc"
  touch "$srcdir/.unpacked"
}

# CMake toolchain for the CMake-built packages: find only what is in the kit
# or in the mingw-w64 sysroot, run host programs from this machine.
toolchain=$work/mingw-w64.cmake
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH "$stage" /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
export PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig
export PKG_CONFIG_PATH=
unset PKG_CONFIG_SYSROOT_DIR

cmake_common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$stage"
  -DCMAKE_PREFIX_PATH="$stage"
)

# Configures, builds and installs the CMake project in $srcdir.
cmake_build() {
  local build=$srcdir/build-mingw
  quiet cmake -S "$srcdir" -B "$build" "${cmake_common[@]}" "$@"
  quiet cmake --build "$build" -j"$jobs"
  quiet cmake --install "$build"
}

# zlib: the +dfsg tarball lacks win32/, and zlib's CMake does not build on
# mingw without it; the library is its 15 C files.
build_zlib() {
  fetch zlib
  local o=$srcdir/obj f
  mkdir -p "$o"
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback \
    inffast inflate inftrees trees uncompr zutil; do
    quiet "$cc" -O2 -D_LARGEFILE64_SOURCE=1 -I"$srcdir" -c "$srcdir/$f.c" -o "$o/$f.o"
  done
  mkdir -p "$stage/bin" "$stage/lib/pkgconfig" "$stage/include"
  quiet "$cc" -shared -o "$stage/bin/zlib1.dll" "$o"/*.o \
    -Wl,--export-all-symbols -Wl,--out-implib,"$stage/lib/libz.dll.a"
  rm -f "$stage/lib/libz.a"
  quiet "$host-ar" rcs "$stage/lib/libz.a" "$o"/*.o
  cp "$srcdir/zlib.h" "$srcdir/zconf.h" "$stage/include/"
  local version
  version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$srcdir/zlib.h")
  sed -e "s|@prefix@|$stage|" -e 's|@exec_prefix@|${prefix}|' \
    -e 's|@libdir@|${exec_prefix}/lib|' -e 's|@sharedlibdir@|${libdir}|' \
    -e 's|@includedir@|${prefix}/include|' -e "s|@VERSION@|$version|" \
    "$srcdir/zlib.pc.in" >"$stage/lib/pkgconfig/zlib.pc"
}

# OpenSSL 3: the libraries only (MD5 and Base64 for the program, TLS for curl),
# without the old ciphers and the formats nothing here speaks (CMS, OCSP, TS).
# The folders the DLLs would read openssl.cnf, engines and modules from are
# OpenSSL's own defaults for Windows, which only administrators can write to:
# derived from the prefix they would name a Linux path that, on Windows, any
# user may create on the current drive. (Configure takes C:/... for a relative
# path, so they are set on make's command line.)
build_openssl() {
  fetch openssl
  local dirs=(
    OPENSSLDIR="C:/Program Files/Common Files/SSL"
    ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3"
    MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules"
  )
  (
    cd "$srcdir"
    quiet env CC="$cc" CXX="$cxx" AR="$host-ar" RANLIB="$host-ranlib" RC="$host-windres" \
      perl Configure mingw64 shared --prefix="$stage" --libdir=lib \
      no-tests no-module no-engine no-dso no-legacy no-comp no-ssl3 no-dtls \
      no-aria no-bf no-camellia no-cast no-cms no-ct no-des no-idea no-md4 no-mdc2 \
      no-ocsp no-rc2 no-rc4 no-rmd160 no-scrypt no-seed no-siphash no-sm3 no-sm4 \
      no-srp no-ts no-whirlpool
    quiet make -j"$jobs" "${dirs[@]}" build_libs
    quiet make "${dirs[@]}" install_dev install_runtime_libs
  )
  rm -f "$stage/lib/libcrypto.a" "$stage/lib/libssl.a"
}

# PCRE2: libgit2's regular expressions on Windows, linked in statically.
build_pcre2() {
  fetch pcre2 keep
  cmake_build -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
    -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF \
    -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF
}

# http-parser: libgit2 1.5 needs it, and the +ds tarball drops its copy.
build_http_parser() {
  fetch http-parser
  quiet "$cc" -O2 -DHTTP_PARSER_STRICT=0 -I"$srcdir" -c "$srcdir/http_parser.c" \
    -o "$srcdir/http_parser.o"
  rm -f "$stage/lib/libhttp_parser.a"
  quiet "$host-ar" rcs "$stage/lib/libhttp_parser.a" "$srcdir/http_parser.o"
  cp "$srcdir/http_parser.h" "$stage/include/"
}

# libgit2: no transport of its own for HTTPS or SSH (the program brings its
# HTTPS transport); WinHTTP needs deps/winhttp, which the +ds tarball lacks.
build_libgit2() {
  fetch libgit2 keep
  cmake_build -DBUILD_SHARED_LIBS=ON -DBUILD_TESTS=OFF -DBUILD_CLI=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_FUZZERS=OFF \
    -DUSE_WINHTTP=OFF -DUSE_HTTPS=OFF -DUSE_SSH=OFF -DUSE_GSSAPI=OFF \
    -DREGEX_BACKEND=pcre2 -DUSE_HTTP_PARSER=system -DUSE_BUNDLED_ZLIB=OFF \
    -DUSE_SHA1=CollisionDetection -DCMAKE_C_FLAGS=-DPCRE2_STATIC
}

# libcurl: HTTP(S) only; OpenSSL is the default TLS backend and Schannel the
# second one (MultiSSL), the same as the prebuilt kit, so both kits behave
# alike. No CA bundle path is compiled in: the program sets its own or uses
# the Windows store.
build_curl() {
  fetch curl keep
  cmake_build -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=ON \
    -DOPENSSL_ROOT_DIR="$stage" -DCURL_ZLIB=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON \
    -DCURL_USE_GSSAPI=OFF
}

# Qt's qtbase: Core, Gui, Widgets and the Windows plugins, with Debian's host
# tools (moc, rcc, uic). Everything the program does not use is off; Qt's own
# copies of zlib, PCRE2, libpng, HarfBuzz and double-conversion are used.
build_qt() {
  fetch qt6-base keep
  local off=(
    network sql printsupport dbus opengl vulkan testlib concurrent xml
    direct2d directwrite3 jpeg gif freetype fontconfig icu glib zstd
    sessionmanager pdf tabletevent vnc
    system_zlib system_pcre2 system_png system_jpeg system_freetype
    system_harfbuzz system_doubleconversion system_libb2
  )
  local args=() f
  for f in "${off[@]}"; do args+=("-DFEATURE_$f=OFF"); done
  cmake_build -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DINPUT_opengl=no "${args[@]}" \
    -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_style_windowsvista=ON -DFEATURE_ico=ON
}

# The mingw runtime every C++ DLL and program of the kit loads.
copy_runtime() {
  local n path
  for n in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    path=$("$cxx" -print-file-name="$n")
    [ -f "$path" ] || die "the cross compiler has no $n"
    cp "$path" "$stage/bin/"
  done
}

ensure_deb_src
steps=(zlib openssl pcre2 http_parser libgit2 curl qt)
for step in "${steps[@]}"; do
  if [ -f "$work/done/$step" ]; then
    log "$step: done in an earlier run"
    continue
  fi
  current_log=$work/logs/$step.log
  : >"$current_log"
  log "$step: building (log: $current_log)"
  start=$SECONDS
  "build_$step"
  touch "$work/done/$step"
  log "$step: done in $((SECONDS - start)) s"
done
current_log=$work/logs/finish.log
: >"$current_log"
copy_runtime
# Manuals and documents are not part of a kit.
rm -rf "$stage/man" "$stage/share/doc" "$stage/share/man"
for f in bin/zlib1.dll bin/libcrypto-3-x64.dll bin/libssl-3-x64.dll bin/libcurl.dll \
  bin/libgit2.dll bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll \
  plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll \
  plugins/imageformats/qico.dll lib/libpcre2-8.a lib/libhttp_parser.a; do
  [ -f "$stage/$f" ] || die "the kit lacks $f after the build"
done
find "$stage/bin" "$stage/plugins" \( -name '*.dll' -o -name '*.exe' \) \
  -exec "$host-strip" --strip-all {} +

relocate "$stage" "$stage" "$kit"
printf 'key %s\n%s\n%s\n' "$key" "${sources[*]}" "$compiler_id" >"$stage/.complete"
rm -rf "$kit"
mv "$stage" "$kit"
trap - EXIT
rm -rf "$work"
log "kit ready: $kit"
echo "$kit"
