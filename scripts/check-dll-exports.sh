#!/bin/sh
# Checks a Windows DLL with objdump -p: it exports exactly the named functions (undecorated)
# and imports only from system DLLs, so that it loads with nothing beside it.
# Usage: check-dll-exports.sh OBJDUMP DLL NAME...
set -eu
objdump=$1
dll=$2
shift 2
expected=$(printf '%s\n' "$@" | sort)
dump=$("$objdump" -p "$dll")
# The name table: lines "[   0] name" after "[Ordinal/Name Pointer] Table".
exports=$(printf '%s\n' "$dump" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next}
  on && /^\t\[ *[0-9]+\] / {print $NF; next} on && !/^\t\[/ {on=0}' | sort)
if [ "$exports" != "$expected" ]; then
    echo "expected $dll to export exactly: $*"
    echo "found:"
    echo "$exports"
    exit 1
fi
imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print $3}')
for import in $imports; do
    case $(printf '%s' "$import" | tr 'A-Z' 'a-z') in
        kernel32.dll | msvcrt.dll | advapi32.dll | ntdll.dll | user32.dll) ;;
        *)
            echo "$dll imports from $import, which is no system DLL"
            exit 1
            ;;
    esac
done
echo "exports:" $exports
echo "imports:" $imports
