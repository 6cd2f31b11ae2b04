#!/usr/bin/env bash
# Plays the built-in scenario and every scenario in scenarios/ with the Windows gux-host.exe
# and its DLL (under Wine) and with a Linux gux-host and its .so, and fails unless the
# timelines agree line for line.
# The memory line is compared only by its form: its numbers are the C runtime's block sizes
# (_msize against malloc_usable_size) and the C++ library's own allocations, which differ
# between the two systems. Windows ends its lines with CR LF.
# Times are compared to 10 ms: the plugin's timer shortens each next delay by the real time its
# tick handler took, so a real pause of a millisecond (a loaded machine, Wine's slower system
# calls) shows in the virtual timeline as a tick "in 0.999 s" (and, since gux-host shows a
# repeating call again whenever its delay changes, as extra schedule lines).
# Usage: compare-timelines.sh WINDOWS_GUX_HOST WINDOWS_PLUGIN LINUX_GUX_HOST LINUX_PLUGIN
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win_host=$1 win_plugin=$2 linux_host=$3 linux_plugin=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

normalise() {
  tr -d '\r' | sed -E 's/^( +[0-9.]+  memory +).*$/\1(numbers left out)/' |
    perl -ne 's/^(\s*)(\d+\.\d+)/sprintf("%s%.2f", $1, $2)/e;
      s/ in (\d+\.\d+) s\b/sprintf(" in %.2f s", $1)/ge;
      # gux-host shows a repeated call again only when its delay changed: so do we, at 10 ms.
      if (/  schedule +(.*) in (\S+) s$/) { next if ($last{$1} // "") eq $2; $last{$1} = $2; }
      print;'
}

failed=0
compare() {
  local name=$1
  shift
  "$root/scripts/wine-run.sh" "$win_host" run "$@" --plugin "$win_plugin" >"$work/win" || true
  "$linux_host" run "$@" --plugin "$linux_plugin" >"$work/linux" || true
  grep -q ' result ' "$work/linux" || { echo "$name: the Linux run printed no result"; failed=1; return; }
  if diff <(normalise <"$work/linux") <(normalise <"$work/win") >"$work/diff"; then
    echo "$name: same timeline ($(wc -l <"$work/linux") lines); memory:"
    grep ' memory ' "$work/linux" | sed 's/^/  linux  /'
    grep ' memory ' "$work/win" | tr -d '\r' | sed 's/^/  windows/'
  else
    echo "$name: the timelines differ (< Linux, > Windows):"
    cat "$work/diff"
    failed=1
  fi
}

compare built-in
for scenario in "$root"/scenarios/*.yaml; do
  compare "$(basename "$scenario" .yaml)" "$scenario"
done
exit $failed
