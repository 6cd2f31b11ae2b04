#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest (the build's CMAKE_CROSSCOMPILING_EMULATOR).
#
# A private 32-bit prefix (build/wine-i686, or $BROX_WINEPREFIX), no display, no Mono or Gecko
# prompts, Wine's own diagnostics off unless BROX_WINEDEBUG asks for channels. The program's
# output is collected in files and printed after it exits: Wine's helper processes inherit
# the output pipes and would otherwise keep ctest waiting after the program has ended.
# The program's exit code is this script's.
#
# Wine 8.0's Unix side now and then dies of SIGSEGV while a program's threads are torn down at
# exit (in its own signal handler, after the program has finished; about one run in 200 on a
# loaded machine). That shows as exit status 139 from the loader, whereas a fault in the
# program is a Windows exception and ends it with another status (0xC0000005 gives 5). Only a
# run that ended with 139 is run again, at most twice, with a note on standard error.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${BROX_WINEPREFIX:-$root/build/wine-i686}
export WINEARCH=win32
export WINEDEBUG=${BROX_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$WINEPREFIX")"

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  wine "$@" >"$out" 2>"$err" </dev/null
  rc=$?
  [ $rc -eq 139 ] && [ $attempt -lt 3 ] || break
  echo "wine-run: the Wine loader died of SIGSEGV (status 139); running $1 again" >&2
done
cat "$out"
cat "$err" >&2
exit $rc
