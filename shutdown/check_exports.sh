#!/bin/sh
# Checks that the plugin library exports exactly one dynamic symbol, load_gux_shutdown.
set -eu
library=$1
symbols=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if [ "$symbols" != "load_gux_shutdown" ]; then
    echo "expected exactly load_gux_shutdown to be exported by $library, found:"
    echo "$symbols"
    exit 1
fi
kind=$(nm -D --defined-only "$library" | awk '{print $2}')
if [ "$kind" != "T" ]; then
    echo "load_gux_shutdown is not a function symbol ($kind)"
    exit 1
fi
echo "exports: $symbols"
