#!/usr/bin/env bash
# Cross-builds the libraries the Windows edition links that Debian has no
# mingw package of: OpenSSL 3 and libssh, from Debian's own source packages
# (with Debian's patches), static, into DIR/prefix. Only the libraries and
# their headers are built. A library already installed there is kept.
#   cmake/mingw-deps.sh DIR JOBS
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$1
jobs=${2:-$(nproc)}
prefix=$work/prefix
host=x86_64-w64-mingw32
mkdir -p "$work/src" "$prefix"
work=$(cd "$work" && pwd)
prefix=$work/prefix

# apt with a configuration of its own that knows bookworm's source packages;
# the machine's own sources and lists stay as they are.
apt_src() {
  local apt=$work/apt
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial"
  cat >"$apt/sources/bookworm-src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  local opts=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt/sources"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1)
  if [ ! -e "$apt/lists/updated" ]; then
    apt-get "${opts[@]}" -qq update
    touch "$apt/lists/updated"
  fi
  (cd "$work/src" && apt-get "${opts[@]}" -qq source --download-only "$@")
}

# unpack NAME: the unpacked tree of the one downloaded version, patches applied.
unpack() {
  local dsc
  dsc=$(ls "$work/src/$1"_*.dsc | head -n 1)
  local dir=$work/src/$1
  if [ ! -d "$dir" ]; then
    dpkg-source --no-check -x "$dsc" "$dir.tmp" >/dev/null
    mv "$dir.tmp" "$dir"
  fi
  echo "$dir"
}

# logged NAME CMD...: the command's output goes to DIR/NAME.log, shown only
# when it fails.
logged() {
  local log=$work/$1.log; shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "tolm: failed, see $log" >&2
    exit 1
  fi
}

need=()
[ -e "$prefix/lib/libcrypto.a" ] || need+=(openssl)
[ -e "$prefix/lib/libssh.a" ] || need+=(libssh)
[ ${#need[@]} -eq 0 ] && exit 0
echo "tolm: cross-building for Windows: ${need[*]}"
apt_src "${need[@]}"

if [[ " ${need[*]} " == *" openssl "* ]]; then
  src=$(unpack openssl)
  (
    cd "$src"
    # no-docs is not known to 3.0; build_libs and install_dev skip the rest.
    logged openssl ./Configure mingw64 no-shared no-tests no-module no-legacy \
      --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib
    logged openssl make -j "$jobs" build_libs
    logged openssl make install_dev
  )
fi

if [[ " ${need[*]} " == *" libssh "* ]]; then
  src=$(unpack libssh)
  # Client only; what the program does not use stays out.
  logged libssh cmake -S "$src" -B "$work/libssh-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DTOLM_WIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DWITH_EXAMPLES=OFF -DWITH_GSSAPI=OFF -DWITH_SERVER=OFF \
    -DWITH_NACL=OFF -DWITH_SYMBOL_VERSIONING=OFF -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF \
    -DWITH_ZLIB=ON -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include \
    -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON
  logged libssh cmake --build "$work/libssh-build" -j "$jobs"
  logged libssh cmake --install "$work/libssh-build"
fi
