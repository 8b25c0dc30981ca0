#!/usr/bin/env bash
# OstmereUpdateLaunch.dll: a PE32+ x86-64 DLL whose export table holds exactly om_build_fingerprint as
# ordinal 1 and om_update_apply, by their plain names, and which imports no MinGW runtime DLL.
set -euo pipefail
dll=$1
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
fail() { echo "FAIL: $*"; exit 1; }
grep -q 'file format pei-x86-64' <<<"$dump" || fail "not a PE32+ x86-64 image"
sed -n '/^Characteristics/,/^$/p' <<<"$dump" | grep -qx $'\tDLL' || fail "not a DLL"
base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\)$/\1/p' <<<"$dump")
[ -n "$base" ] || fail "no export table"
slots=$(sed -n '/^Export Address Table -- /,/^$/p' <<<"$dump" | grep -c 'Export RVA' || true)
[ "$slots" = 2 ] || fail "the export address table has $slots entries"
# Each line of the name table is "[unbiased ordinal] name".
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
  sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' |
  while read -r ordinal name; do echo "$((ordinal + base)) $name"; done | sort -n)
[ "$exports" = $'1 om_build_fingerprint\n2 om_update_apply' ] ||
  fail "exports are: $(tr '\n' ',' <<<"$exports")"
imports=$(grep 'DLL Name:' <<<"$dump" | awk '{print tolower($3)}')
for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  ! grep -qx "$runtime" <<<"$imports" || fail "imports $runtime"
done
echo "ok: $(tr '\n' ',' <<<"$exports") imports: $(tr '\n' ' ' <<<"$imports")"
