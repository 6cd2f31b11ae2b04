#!/usr/bin/env bash
# Runs a Windows program under Wine with its output going straight to this script's own (the
# serve tests read gux-host's first line while it runs, which scripts/wine-run.sh would hold
# back until the program ends). The same private prefix and settings as scripts/wine-run.sh.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=${BROX_WINEPREFIX:-$root/build/wine-i686}
export WINEARCH=win32
export WINEDEBUG=${BROX_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
