#!/usr/bin/env bash
# Quorvel.exe: PE32+, GUI subsystem, no MinGW runtime DLL imported, manifest and UpdateKey present,
# and none of the test build's disk-change point (its variables are UTF-16 text in that build).
set -euo pipefail
exe=$1
dump=$(x86_64-w64-mingw32-objdump -p "$exe")
fail() { echo "FAIL: $*"; exit 1; }
grep -q 'file format pei-x86-64' <<<"$dump" || fail "not a PE32+ x86-64 image"
grep -Eq '^Subsystem\s+00000002' <<<"$dump" || fail "not the Windows GUI subsystem"
imports=$(grep 'DLL Name:' <<<"$dump" | awk '{print tolower($3)}')
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libgcrypt-20.dll libgpg-error-0.dll zlib1.dll; do
  ! grep -qx "$dll" <<<"$imports" || fail "imports $dll"
done
rsrc=$(mktemp)
trap 'rm -f "$rsrc"' EXIT
x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$exe" "$rsrc"
grep -aq 'level="asInvoker" uiAccess="false"' "$rsrc" || fail "no asInvoker manifest"
grep -aq 'BEGIN PUBLIC KEY' "$rsrc" || fail "no UpdateKey resource"
for variable in QUORVEL_STOP_AT QUORVEL_STEP_LOG QUORVEL_TEST_SERVER; do
  utf16=$(sed 's/./&\\x00/g' <<<"$variable")
  ! grep -aqP "$utf16" "$exe" || fail "holds the test setting $variable"
done
echo "ok: $(sed -n 's/.*DLL Name: //p' <<<"$dump" | tr '\n' ' ')"
