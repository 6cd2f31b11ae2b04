#!/bin/sh
# Checks a plugin's shared library with nm -D: it exports exactly one dynamic symbol, the named
# entry point, and that symbol is a function.
# Usage: check-plugin-exports.sh LIBRARY ENTRY
set -eu
library=$1
entry=$2
symbols=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if [ "$symbols" != "$entry" ]; then
    echo "expected exactly $entry to be exported by $library, found:"
    echo "$symbols"
    exit 1
fi
kind=$(nm -D --defined-only "$library" | awk '{print $2}')
if [ "$kind" != "T" ]; then
    echo "$entry is not a function symbol ($kind)"
    exit 1
fi
echo "exports: $symbols"
