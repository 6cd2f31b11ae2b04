#!/usr/bin/env bash
# Cross-builds the libraries that Debian does not package for mingw-w64 into the Windows build
# tree's dependency prefix (build/mingw-deps, or $BROX_MINGW_DEPS): libyaml, static, from
# Debian's own source package; and cpp-httplib's single header (upstream's httplib.h, which
# Debian's source package carries, as include/httplib/httplib.h), for gux-host serve. Quick when
# the prefix already holds them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${BROX_MINGW_DEPS:-$root/build/mingw-deps}
jobs=${BROX_JOBS:-$(nproc)}

have_yaml=0
[ -f "$prefix/lib/libyaml.a" ] && [ -f "$prefix/cmake/yamlConfig.cmake" ] && have_yaml=1
have_httplib=0
[ -f "$prefix/include/httplib/httplib.h" ] && have_httplib=1
if [ "$have_yaml" = 1 ] && [ "$have_httplib" = 1 ]; then
  echo "mingw-deps: libyaml and httplib.h present in $prefix"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# Source packages come from the same Debian archive as the binary ones: a deb-src copy of the
# system's own source list.
src_list=/etc/apt/sources.list.d/brox-debian-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ /etc/apt/sources.list 2>/dev/null; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src_list" >/dev/null
  $SUDO apt-get update -q
fi
command -v dpkg-source >/dev/null || $SUDO apt-get install -y --no-install-recommends dpkg-dev

if [ "$have_httplib" = 0 ]; then
  work="$prefix/src-httplib"
  rm -rf "$work"
  mkdir -p "$work"
  ( cd "$work" && apt-get source -q cpp-httplib 2>&1 | tail -n 3 )
  header=$(find "$work" -maxdepth 2 -mindepth 2 -name httplib.h -path '*cpp-httplib-*' -print -quit)
  [ -n "$header" ] || { echo "mingw-deps: cpp-httplib source not unpacked" >&2; exit 1; }
  mkdir -p "$prefix/include/httplib"
  cp "$header" "$prefix/include/httplib/httplib.h"
  rm -rf "$work"
  echo "mingw-deps: httplib.h installed in $prefix/include/httplib"
fi
if [ "$have_yaml" = 1 ]; then
  exit 0
fi

work="$prefix/src"
rm -rf "$work"
mkdir -p "$work"
( cd "$work" && apt-get source -q libyaml 2>&1 | tail -n 3 )
src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'libyaml-*' -print -quit)
[ -n "$src" ] || { echo "mingw-deps: libyaml source not unpacked" >&2; exit 1; }

cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" >/dev/null
rm -rf "$work"
echo "mingw-deps: libyaml installed in $prefix"
