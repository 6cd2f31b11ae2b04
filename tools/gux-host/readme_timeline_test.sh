#!/usr/bin/env bash
# The documents show what `gux-host run` prints for the built-in scenario: the README an excerpt,
# the simulator's own document (tools/gux-host/README.md) an excerpt and, folded, the whole
# timeline. The built-in scenario's golden timeline (builtin.timeline, checked against a run by
# the test golden_builtin) is what it prints; this test fails when a document's whole timeline or
# excerpt no longer matches the golden timeline, printing the difference, when a document named
# shows neither, and when no document shows the whole timeline. The figures of the memory line
# are not compared, as in golden timelines: they follow the build.
# After a change of the timeline: gux-host run --golden tools/gux-host/builtin.timeline
# --update-golden, then copy the file into tools/gux-host/README.md (and the README's excerpt).
# Usage: readme_timeline_test.sh GOLDEN DOCUMENT...
set -euo pipefail
golden=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The memory line with its figures as N.
figures() { sed -E '/^ *[0-9.]+  memory /s/[0-9]+/N/g' "$@"; }

figures "$golden" >"$work/golden.txt"

status=0
wholes=0
for document in "$@"; do
    # The whole timeline: the code block after the summary line "The whole timeline".
    awk '/^<details><summary>The whole timeline/ { found = 1; next }
         found && /^```/ { if (inside) exit; inside = 1; next }
         inside { print }' "$document" | figures >"$work/whole.txt"
    # The excerpt: the code block after "The built-in scenario as printed"; each of its lines
    # is a line of the golden timeline.
    awk '/^The built-in scenario as printed/ { found = 1; next }
         found && /^```/ { if (inside) exit; inside = 1; next }
         inside { print }' "$document" | figures >"$work/excerpt.txt"
    if [ ! -s "$work/whole.txt" ] && [ ! -s "$work/excerpt.txt" ]; then
        echo "readme-timeline: $document shows neither an excerpt nor the whole timeline"
        status=1
    fi
    if [ -s "$work/whole.txt" ]; then
        wholes=$((wholes + 1))
        if ! diff -u "$work/whole.txt" "$work/golden.txt" >"$work/whole.diff"; then
            echo "readme-timeline: the whole timeline of $document differs from $golden (- document, + golden):"
            cat "$work/whole.diff"
            status=1
        fi
    fi
    while IFS= read -r line; do
        if ! grep -Fxq -- "$line" "$work/golden.txt"; then
            echo "readme-timeline: the excerpt of $document shows a line that the golden timeline does not hold:"
            echo "  $line"
            status=1
        fi
    done <"$work/excerpt.txt"
done
if [ "$wholes" -eq 0 ]; then
    echo "readme-timeline: no document shows the whole timeline"
    status=1
fi
[ "$status" -ne 0 ] || echo "readme-timeline: the documents show the golden timeline $golden"
exit "$status"
