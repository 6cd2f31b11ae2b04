#!/usr/bin/env bash
# Plays the built-in scenario and every scenario in scenarios/ with the Windows gux-host.exe
# and its DLL (under Wine) and with a Linux gux-host and its .so, and fails unless the
# timelines agree line for line.
# The memory line is compared only by its form: its numbers are the C runtime's block sizes
# (_msize against malloc_usable_size) and the C++ library's own allocations, which differ
# between the two systems. Windows ends its lines with CR LF.
# Times are compared to within 0.25 s, and the delays of scheduled calls not at all: the plugin's
# timer shortens each next delay by the real time its tick handler took, so a real pause (a
# loaded machine, on either system; tens of milliseconds on a busy 2-core one) shows in the
# virtual timeline as a tick "in 0.950 s" and shifts every later time by as much. As gux-host
# shows a repeating call again whenever its delay changes, such a pause also adds schedule
# lines: each call's schedule line is compared once.
# Usage: compare-timelines.sh WINDOWS_GUX_HOST WINDOWS_PLUGIN LINUX_GUX_HOST LINUX_PLUGIN
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win_host=$1 win_plugin=$2 linux_host=$3 linux_plugin=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Splits a timeline into its lines without their times (file $2) and the times (file $3).
split_timeline() {
  tr -d '\r' <"$1" | sed -E 's/^( +[0-9.]+  memory +).*$/\1(numbers left out)/' |
    perl -ne 'BEGIN { open(T, ">", $ARGV[1]) or die; open(L, ">", $ARGV[0]) or die; @ARGV = (); }
      next unless s/^\s*(\d+\.\d+)  //; my $time = $1;
      s/ in \d+\.\d+ s$/ in (delay) s/;
      if (/^schedule +(.*) in \(delay\) s$/) { next if $seen{$1}++; }
      print L $_; print T "$time\n";' "$2" "$3"
}

failed=0
compare() {
  local name=$1
  shift
  "$root/scripts/wine-run.sh" "$win_host" run "$@" --plugin "$win_plugin" >"$work/win" || true
  "$linux_host" run "$@" --plugin "$linux_plugin" >"$work/linux" || true
  grep -q ' result ' "$work/linux" || { echo "$name: the Linux run printed no result"; failed=1; return; }
  split_timeline "$work/linux" "$work/linux.lines" "$work/linux.times"
  split_timeline "$work/win" "$work/win.lines" "$work/win.times"
  if ! diff "$work/linux.lines" "$work/win.lines" >"$work/diff"; then
    echo "$name: the timelines differ (< Linux, > Windows):"
    cat "$work/diff"
    failed=1
  elif ! paste "$work/linux.times" "$work/win.times" |
      awk '{ d = $1 - $2; if (d < -0.25 || d > 0.25) { print "line " NR ": " $1 " s against " $2 " s"; bad = 1 } } END { exit bad }' >"$work/diff"; then
    echo "$name: the times differ by more than 0.25 s (Linux against Windows):"
    head -5 "$work/diff"
    failed=1
  else
    echo "$name: same timeline ($(wc -l <"$work/linux") lines); memory:"
    grep ' memory ' "$work/linux" | sed 's/^/  linux  /'
    grep ' memory ' "$work/win" | tr -d '\r' | sed 's/^/  windows/'
  fi
}

compare built-in
for scenario in "$root"/scenarios/*.yaml; do
  compare "$(basename "$scenario" .yaml)" "$scenario"
done
exit $failed
