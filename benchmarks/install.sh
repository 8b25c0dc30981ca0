#!/usr/bin/env bash
# Release::Extract and Store::Install of a 256 MiB package of 2,000 files, next to native `unzip -q`
# of the same archive in the same run (best of three each), and the peak memory of the install for
# that package and for one of a quarter its size, which must be the same.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_BUILD:-$root/build/windows}
exe="$build/bin/installation.exe"
[ -x "$exe" ] || { echo "missing $exe: build the windows preset first" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-install.XXXXXX")
windows() { echo "Z:${1//\//\\}"; }
runs=3
# Wine reports its Z: drive root as a link, which the store's path guard refuses: the store goes on
# the prefix's C: drive, in the same file system as the rest.
prefix=${QUORVEL_WINEPREFIX:-$build/wineprefix}
"$root/scripts/wine-prefix" "$prefix"
store=$(mktemp -d "$prefix/drive_c/quorvel-bench-store.XXXXXX")
store_windows="C:\\$(basename "$store")\\game"
trap 'rm -rf "$work" "$store"' EXIT

# A game's package: one large compressible data file, then files of mixed sizes in 40 folders, half
# of them incompressible (stored, as archivers store such files) and half text-like (deflated).
make_package() {
  python3 - "$1" "$2" "$3" <<'EOF'
import hashlib, os, random, sys, zipfile, zlib
out, files, package_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(files)
words = ["room", "sprite", "sound", "object", "path", "script", "font", "timeline", "shader", "level"]
corpus = " ".join(rnd.choice(words) + str(rnd.randrange(100000)) for _ in range(700_000)).encode()
ratio = len(corpus) / len(zlib.compress(corpus, 6))
# Shares of the package's bytes: a quarter for the data file, the rest spread over the other files.
shares = [0.25] + [rnd.random() ** 3 for _ in range(files - 1)]
scale = 0.75 / sum(shares[1:])
shares = [shares[0]] + [w * scale for w in shares[1:]]
sizes = [int(share * (package_mib << 20) * (1 if i % 2 else ratio)) for i, share in enumerate(shares)]
os.makedirs(out, exist_ok=True)
with zipfile.ZipFile(os.path.join(out, "package.zip"), "w") as z, \
        open(os.path.join(out, "files.txt"), "w", encoding="utf-8") as listing:
    for i, size in enumerate(sizes):
        name = "data.win" if i == 0 else f"data/{i % 40:02d}/file-{i:04d}.bin"
        if i % 2:
            data, method = rnd.randbytes(size), zipfile.ZIP_STORED
        else:
            start = rnd.randrange(len(corpus))
            data = (corpus[start:] + corpus * (size // len(corpus) + 1))[:size]
            method = zipfile.ZIP_DEFLATED
        z.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)), data, compress_type=method)
        listing.write(f"{hashlib.sha256(data).hexdigest()} {size} {name}\n")
EOF
}

best() { sort -g | head -n 1; }
field() { awk -v key="$1" '$1 == key { print $2 }'; }

make_package "$work/large" 2000 256
make_package "$work/small" 500 64
package="$work/large/package.zip"
cat "$package" "$work/small/package.zip" >/dev/null  # every run reads a warm page cache

unzip_times=() extract_times=() install_times=()
for run in $(seq $runs); do
  start=$(date +%s%N)
  unzip -q "$package" -d "$work/unzipped"
  unzip_times+=("$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')")
  rm -rf "$work/unzipped"

  extract_times+=("$("$root/scripts/wine-run" "$exe" extract "$(windows "$package")" "$(windows "$work/extracted")" |
    field seconds)")
  rm -rf "$work/extracted"

  install_out=$("$root/scripts/wine-run" "$exe" install "$(windows "$package")" "$(windows "$work/large/files.txt")" \
    "$store_windows")
  install_times+=("$(field seconds <<<"$install_out")")
  rm -rf "$store/game"
done
small_out=$("$root/scripts/wine-run" "$exe" install "$(windows "$work/small/package.zip")" \
  "$(windows "$work/small/files.txt")" "$store_windows")

unzip_s=$(printf '%s\n' "${unzip_times[@]}" | best)
extract_s=$(printf '%s\n' "${extract_times[@]}" | best)
install_s=$(printf '%s\n' "${install_times[@]}" | best)
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
content=$(awk '{ s += $2 } END { print s }' "$work/large/files.txt")
echo "package: $(mib "$(stat -c %s "$package")"), 2000 files, $(mib "$content") of content (best of $runs runs)"
awk -v u="$unzip_s" -v e="$extract_s" -v i="$install_s" 'BEGIN {
  printf "unzip -q (native):           %6.2f s\n", u
  printf "Release::Extract (Wine):     %6.2f s   %.2f x unzip -q\n", e, e / u
  printf "Store::Install (Wine):       %6.2f s   %.2f x unzip -q  (extraction, check of every file, one move)\n", i, i / u
}'
memory() {
  echo "peak $(mib "$(field peak_private_bytes <<<"$1")") private ($(mib "$(field private_bytes_before <<<"$1")")" \
    "before the install), $(mib "$(field peak_working_set_bytes <<<"$1")") working set"
}
echo "memory of Store::Install, 256 MiB package: $(memory "$install_out")"
echo "memory of Store::Install,  64 MiB package: $(memory "$small_out")"
