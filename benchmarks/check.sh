#!/usr/bin/env bash
# Release::Check over a version folder of 2,000 files and 1 GiB, next to native
# `openssl dgst -sha256` over the same files in the same run; both read a warm page cache.
#
# The main figure runs on one core: openssl, the benchmark and its wineserver all on one CPU. Every
# file that a Windows program opens, reads and closes costs three wineserver round trips, and in a
# virtual machine a round trip to a server on another CPU costs several times one on the same CPU;
# on Windows that work runs in the calling thread. The second figure lets the system place them.
# The benchmark uses a Wine prefix of its own, so that it can start that prefix's server on one CPU.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_BUILD:-$root/build/windows}
exe="$build/bin/check.exe"
[ -f "$exe" ] || { echo "missing $exe: build the windows preset first" >&2; exit 2; }
export QUORVEL_WINEPREFIX="$build/bench-wineprefix" WINEPREFIX="$build/bench-wineprefix" WINEDEBUG=-all
"$root/scripts/wine-prefix" "$WINEPREFIX"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-check.XXXXXX")
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
folder="$work/version"
mkdir -p "$folder"
windows() { echo "Z:${1//\//\\}"; }

one_core=
if command -v taskset >/dev/null; then
  cpu=$(($(nproc) - 1))
  one_core="taskset -c $cpu"
  wineserver -k >/dev/null 2>&1 || true
  $one_core wineserver -p </dev/null >/dev/null 2>&1
fi

$one_core "$root/scripts/wine-run" "$exe" make "$(windows "$folder")"

# The signed list comes from OpenSSL's digests; the best of three runs is the time compared.
best_ns=
for run in 1 2 3; do
  start=$(date +%s%N)
  (cd "$folder" && find . -type f ! -path ./verified-release.json -print0 |
    $one_core xargs -0 openssl dgst -sha256 -r >"$work/digests")
  ns=$(($(date +%s%N) - start))
  if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
done
openssl_seconds=$(printf '%d.%09d' $((best_ns / 1000000000)) $((best_ns % 1000000000)))
bytes=$(find "$folder" -type f ! -path "$folder/verified-release.json" -printf '%s\n' | awk '{s += $1} END {print s}')
echo "openssl dgst -sha256 (native${one_core:+, one core}): $openssl_seconds s," \
  "$((bytes / (best_ns / 1000))) MB/s over $(wc -l <"$work/digests") files, $bytes bytes"

status=0
if [ -n "$one_core" ]; then
  $one_core "$root/scripts/wine-run" "$exe" run "$(windows "$folder")" "$(windows "$work/digests")" \
    "$openssl_seconds" "one core" || status=$?
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
fi
"$root/scripts/wine-run" "$exe" run "$(windows "$folder")" "$(windows "$work/digests")" \
  "$openssl_seconds" "free scheduling" || status=$?
exit $status
