#!/usr/bin/env bash
# Builds libcurl for 64-bit Windows with MinGW-w64 from Debian's own curl
# source, with Schannel (Windows' own TLS, its own certificate store: HTTPS
# without OpenSSL), as a static library with its CMake package files, into a
# cache folder beside Qt for Windows. Does nothing when that folder already
# holds a complete build. About two minutes.
#
# Usage: scripts/windows/build_curl.sh      (prints the curl folder on its last line)
# TOLMIR_WIN_CURL   where it goes (default: ${XDG_CACHE_HOME:-~/.cache}/tolmirlogger/curl-win64)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${TOLMIR_WIN_CURL:-${XDG_CACHE_HOME:-$HOME/.cache}/tolmirlogger/curl-win64}
stamp="$prefix/.tolmir-complete"
if [ -f "$stamp" ]; then
  echo "libcurl for Windows already built in $prefix"
  echo "$prefix"
  exit 0
fi

"$here/scripts/windows/install_packages.sh"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Debian's source packages: the archive's entry gains deb-src once.
sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$sources" ] && ! grep -q '^Types:.*deb-src' "$sources"; then
  echo "Adding deb-src to $sources"
  $sudo sed -i '0,/^Types: deb$/s//Types: deb deb-src/' "$sources"
  $sudo apt-get update -qq
elif [ ! -f "$sources" ] && ! grep -rqs '^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "No deb-src entry and no $sources to add one to; add deb-src for Debian's archive" >&2
  exit 1
fi

work="$prefix.work"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
echo "Fetching curl's source into $work"
apt-get source -qq curl >/dev/null 2>&1 || apt-get source curl
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n1)
[ -n "$src" ] || { echo "apt-get source gave no curl folder" >&2; exit 1; }

# Only what an S3 client needs: HTTP and HTTPS through Schannel; no other
# library to build or ship (no zlib, SSH, IDN, HTTP/2, LDAP).
echo "Configuring libcurl for Windows (x86_64-w64-mingw32, Schannel)"
cmake -S "$src" -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres \
  -DCMAKE_FIND_ROOT_PATH=/usr/x86_64-w64-mingw32 -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_USE_LIBSSH2=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DENABLE_UNIX_SOCKETS=OFF > configure.log 2>&1 || { tail -n 40 configure.log >&2; exit 1; }
echo "Building libcurl"
cmake --build build -j"$(nproc)" > build.log 2>&1 || { tail -n 60 build.log >&2; exit 1; }
rm -rf "$prefix"
cmake --install build > install.log 2>&1 || { tail -n 30 install.log >&2; exit 1; }
grep -q '#define USE_SCHANNEL 1' build/lib/curl_config.h || { echo "libcurl was built without Schannel" >&2; exit 1; }
touch "$stamp"
cd /
rm -rf "$work"
echo "libcurl for Windows built in $prefix"
echo "$prefix"
