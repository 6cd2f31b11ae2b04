#!/usr/bin/env bash
# The documents show what `gux-host run` prints for the built-in scenario: the README an excerpt,
# the simulator's own document (tools/gux-host/README.md) an excerpt and, folded, the whole
# timeline. This test plays the built-in scenario and fails when a document's whole timeline or
# excerpt no longer matches, printing the difference, so that the documents stay true; it fails
# too when a document named shows neither, or no document the whole timeline. The figures of the
# memory line are not compared: they follow the build (the source paths compiled into gux-host
# and the plugin move the peak by a few bytes from one checkout to another).
# Usage: readme_timeline_test.sh GUX_HOST PLUGIN DOCUMENT...
set -euo pipefail
gux_host=$1 plugin=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The memory line with its figures as N.
figures() { sed -E '/^ *[0-9.]+  memory /s/[0-9]+/N/g' "$@"; }

"$gux_host" run --plugin "$plugin" | figures >"$work/run.txt"

status=0
wholes=0
for document in "$@"; do
    # The whole timeline: the code block after the summary line "The whole timeline".
    awk '/^<details><summary>The whole timeline/ { found = 1; next }
         found && /^```/ { if (inside) exit; inside = 1; next }
         inside { print }' "$document" | figures >"$work/whole.txt"
    # The excerpt: the code block after "The built-in scenario as printed"; each of its lines
    # is a line of the run.
    awk '/^The built-in scenario as printed/ { found = 1; next }
         found && /^```/ { if (inside) exit; inside = 1; next }
         inside { print }' "$document" | figures >"$work/excerpt.txt"
    if [ ! -s "$work/whole.txt" ] && [ ! -s "$work/excerpt.txt" ]; then
        echo "readme-timeline: $document shows neither an excerpt nor the whole timeline"
        status=1
    fi
    if [ -s "$work/whole.txt" ]; then
        wholes=$((wholes + 1))
        if ! diff -u "$work/whole.txt" "$work/run.txt" >"$work/whole.diff"; then
            echo "readme-timeline: the whole timeline of $document differs from gux-host run (- document, + now):"
            cat "$work/whole.diff"
            status=1
        fi
    fi
    while IFS= read -r line; do
        if ! grep -Fxq -- "$line" "$work/run.txt"; then
            echo "readme-timeline: the excerpt of $document shows a line that gux-host run does not print:"
            echo "  $line"
            status=1
        fi
    done <"$work/excerpt.txt"
done
if [ "$wholes" -eq 0 ]; then
    echo "readme-timeline: no document shows the whole timeline"
    status=1
fi
[ "$status" -ne 0 ] || echo "readme-timeline: the documents show what gux-host run prints"
exit "$status"
