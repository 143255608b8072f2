#!/usr/bin/env bash
# Builds the part of Qt 5 the Windows programs need (Core, Gui, Widgets, Test,
# the windows platform plugin, the GIF image plugin and the Vista style) for
# 64-bit Windows with MinGW-w64, from Debian's own qtbase source, into a cache
# folder outside the tree. Does nothing when that folder already holds a
# complete build. Debian ships no Qt for MinGW and no qtserialport source, so
# the Windows serial layer is our own (protocol/win_serial_link.cpp).
#
# Usage: scripts/windows/build_qt.sh      (prints the Qt folder on its last line)
# TOLMIR_WIN_QT   where Qt goes (default: ${XDG_CACHE_HOME:-~/.cache}/tolmirlogger/qt5-win64)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${TOLMIR_WIN_QT:-${XDG_CACHE_HOME:-$HOME/.cache}/tolmirlogger/qt5-win64}
stamp="$prefix/.tolmir-complete"
if [ -f "$stamp" ]; then
  echo "Qt for Windows already built in $prefix"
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

# The work folder stays until the build is installed, so that a build that
# was interrupted or failed goes on where it stopped when run again.
work="$prefix.work"
mkdir -p "$work"
cd "$work"
src=$(find "$work" -maxdepth 1 -type d -name 'qtbase-opensource-src-*' | head -n1)
if [ -z "$src" ]; then
  echo "Fetching qtbase's source into $work"
  rm -rf "$work"/*
  apt-get source -qq qtbase-opensource-src >/dev/null 2>&1 || apt-get source qtbase-opensource-src
  src=$(find "$work" -maxdepth 1 -type d -name 'qtbase-opensource-src-*' | head -n1)
  [ -n "$src" ] || { echo "apt-get source gave no qtbase folder" >&2; exit 1; }
fi

# Debian's source has no src/3rdparty/wintab: build the windows plugin without
# pen-tablet (Wintab) support. Pen input on Windows 8 and later comes through
# WM_POINTER, which the plugin handles without it.
plugin="$src/src/plugins/platforms/windows"
if [ ! -f "$src/src/3rdparty/wintab/wintab.h" ] && ! grep -q QT_WINDOWS_NO_WINTAB "$plugin/windows.pri"; then
  sed -i 's/^qtConfig(tabletevent) {$/qtConfig(tabletevent):exists($$QT_SOURCE_TREE\/src\/3rdparty\/wintab\/wintab.h) {/' "$plugin/windows.pri"
  printf '\n!exists($$QT_SOURCE_TREE/src/3rdparty/wintab/wintab.h): DEFINES += QT_WINDOWS_NO_WINTAB\n' >> "$plugin/windows.pri"
  sed -i 's/^#\(\s*\)if QT_CONFIG(tabletevent)/#\1if QT_CONFIG(tabletevent) \&\& !defined(QT_WINDOWS_NO_WINTAB)/' "$plugin/qwindowscontext.cpp"
  grep -q 'exists($$QT_SOURCE_TREE/src/3rdparty/wintab' "$plugin/windows.pri" \
    || { echo "windows.pri no longer has the tablet block this script guards" >&2; exit 1; }
fi

# The plain compiler names follow Debian's alternatives, which may name the
# win32 thread model; Qt's mkspec takes plain names, so put the posix ones first.
mkdir -p "$work/bin"
for t in gcc g++ cpp; do ln -sfn "/usr/bin/x86_64-w64-mingw32-$t-posix" "$work/bin/x86_64-w64-mingw32-$t"; done
export PATH="$work/bin:$PATH"

mkdir -p build && cd build
nosql=()
for d in db2 ibase mysql oci odbc psql sqlite sqlite2 tds; do nosql+=("-no-sql-$d"); done
if [ ! -f configured ]; then
echo "Configuring Qt for Windows (x86_64-w64-mingw32, posix threads)"
"$src/configure" -prefix "$prefix" -opensource -confirm-license \
  -platform linux-g++ -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
  -release -shared -nomake examples -nomake tests \
  -no-opengl -no-dbus -no-icu -no-openssl -no-pkg-config -no-vulkan "${nosql[@]}" \
  -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -qt-harfbuzz -qt-doubleconversion \
  -no-freetype -no-fontconfig -no-direct2d -no-ico > configure.log 2>&1 \
  || { tail -n 40 configure.log >&2; exit 1; }
touch configured
fi

jobs=$(nproc)
echo "Building Qt's modules (about 25 minutes on two cores)"
(cd src && ../bin/qmake -o Makefile "$src/src/src.pro" > /dev/null)
subs=(sub-corelib sub-winmain sub-gui sub-widgets sub-testlib sub-platformheaders sub-platformsupport sub-uic sub-rcc sub-moc)
make -C src -j"$jobs" "${subs[@]}" > build.log 2>&1 || { tail -n 60 build.log >&2; echo "the build stays in $work" >&2; exit 1; }
for p in platforms/windows imageformats/gif styles/windowsvista; do
  mkdir -p "src/plugins/$p"
  (cd "src/plugins/$p" && "$work/build/bin/qmake" "$src/src/plugins/$p/$(basename "$p").pro" > /dev/null \
     && make -j"$jobs" > build.log 2>&1) || { tail -n 60 "src/plugins/$p/build.log" >&2; exit 1; }
done

echo "Installing into $prefix"
rm -rf "$prefix"
install_fail() { tail -n 30 install.log >&2; echo "installing Qt failed; the build stays in $work" >&2; exit 1; }
# The mkspecs, then qmake and its files (the qmake-aux project).
make install_mkspecs > install.log 2>&1 || install_fail
make sub-qmake-qmake-aux-pro-install_subtargets >> install.log 2>&1 || install_fail
for s in "${subs[@]}"; do make -C src "$s-install_subtargets" >> install.log 2>&1 || install_fail; done
for p in platforms/windows imageformats/gif styles/windowsvista; do
  make -C "src/plugins/$p" install >> install.log 2>&1 || install_fail
done
touch "$stamp"
cd /
rm -rf "$work"
echo "Qt for Windows built in $prefix"
echo "$prefix"
