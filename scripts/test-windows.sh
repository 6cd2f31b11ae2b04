#!/usr/bin/env bash
# The Windows leg: cross-builds everything as 32-bit Windows programs and DLLs with mingw-w64
# (preset "mingw") and runs the test suites under Wine through ctest, among them the check that
# gux-host.exe with the DLL plays every scenario with the same timeline as the 32-bit Linux
# build (whose gux-host it builds first when the i386 leg has not).
# Installs its own packages (mingw-w64, Wine) when missing, cross-builds libyaml from Debian's
# source package (scripts/build-mingw-deps.sh), keeps a private Wine prefix in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${BROX_JOBS:-$(nproc)}

packages=(g++-mingw-w64-i686 wine wine32:i386 dpkg-dev)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  echo "test-windows: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

./scripts/build-mingw-deps.sh

reference=$root/build/i386/bin
if [ ! -x "$reference/gux-host" ] || [ ! -f "$reference/ovq-be-gux-shutdown.so" ]; then
  echo "=== i386 gux-host, the reference timelines"
  ./scripts/setup.sh
  cmake --preset i386 >/dev/null
  cmake --build --preset i386 -j "$jobs" --target gux_host ovq_be_gux_shutdown
fi

echo "=== mingw"
cmake --preset mingw -DBROX_LINUX_REFERENCE_BIN="$reference" >/dev/null
cmake --build --preset mingw -j "$jobs"

# One Wine server for the whole run, ended when the leg ends (only this prefix's server).
export BROX_WINEPREFIX=${BROX_WINEPREFIX:-$root/build/wine-i686}
stop_wine() { WINEPREFIX="$BROX_WINEPREFIX" wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
mkdir -p "$BROX_WINEPREFIX"
# Started before anything else uses the prefix (a server that is still running for it from an
# earlier run serves as well: then -p only says so).
WINEPREFIX="$BROX_WINEPREFIX" wineserver -p 2>/dev/null || true
./scripts/wine-run.sh wineboot -i >/dev/null 2>&1 || true

# Wine's programs mostly wait on the Wine server: twice as many at once as there are cores.
ctest --preset mingw -j "$((jobs * 2))"
echo "windows suites passed"
