#!/bin/bash
# A Windows DLL exports exactly the names given, and imports only the system's own DLLs
# (so it loads beside any program, as the runtime's own does).
# Usage: windows_exports_test.sh OBJDUMP DLL NAME...
set -u
objdump=$1 dll=$2
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$dll" ] || fail "no $dll"
dump=$("$objdump" -p "$dll") || fail "$objdump cannot read $dll"
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | sort)
expected=$(printf '%s\n' "$@" | sort)
[ "$exports" = "$expected" ] || fail "$dll exports:
$exports
expected:
$expected"
system='^(kernel32|msvcrt|advapi32|bcrypt|iphlpapi|ws2_32|user32|shell32|ole32)\.dll$'
while read -r name; do
    lower=$(tr 'A-Z' 'a-z' <<<"$name")
    [[ $lower =~ $system ]] || fail "$dll imports $name, not a system DLL"
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
echo "ok: $dll exports $# names and imports only system DLLs"
