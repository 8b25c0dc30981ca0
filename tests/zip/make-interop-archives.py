#!/usr/bin/env python3
"""Packs one tree of files with Debian's zip and with Python's zipfile, in the forms those archivers
write (deflated, stored, Zip64, streamed with data descriptors), plus a zip archive holding a
symbolic link. Usage: make-interop-archives.py <zip program> <output folder>."""
import os
import random
import shutil
import subprocess
import sys
import zipfile

zip_program, out = sys.argv[1], sys.argv[2]
tree = os.path.join(out, "tree")
shutil.rmtree(out, ignore_errors=True)
os.makedirs(tree)

rnd = random.Random(1234)
files = {
    "OstmereField.exe": rnd.randbytes(300_000),
    "data.win": " ".join(rnd.choice(["level", "data", "sprite", "room", "sound", str(rnd.random())])
                         for _ in range(150_000)).encode(),
    "empty.txt": b"",
    "docs/readme.txt": "Ostmere Field\r\n".encode() * 50,
    "docs/deep/er/still.bin": rnd.randbytes(5000),
    "caf\u00e9/\u00fcber.txt": "\u00fcn\u00efc\u00f6d\u00e9".encode(),
    "\u65e5\u672c/\u30b2\u30fc\u30e0.dat": rnd.randbytes(100),
}
for name, data in files.items():
    path = os.path.join(tree, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
os.makedirs(os.path.join(tree, "empty-folder"))


def run_zip(archive, *options):
    subprocess.run([zip_program, "-q", "-r", *options, archive, "."], cwd=tree, check=True)


run_zip("../zip-deflated.zip")
run_zip("../zip-stored.zip", "-0")
run_zip("../zip-zip64.zip", "-fz")
# Written to a pipe, zip cannot seek back: sizes follow the data in data descriptors.
with subprocess.Popen([zip_program, "-q", "-r", "-", "."], cwd=tree, stdout=subprocess.PIPE) as piped, \
        open(os.path.join(out, "zip-stream.zip"), "wb") as stream:
    shutil.copyfileobj(piped.stdout, stream)
if piped.returncode != 0:
    sys.exit("zip failed writing to a pipe")


def python_zip(archive, compression, force_zip64=False):
    with zipfile.ZipFile(os.path.join(out, archive), "w", compression) as z:
        for folder, subfolders, names in sorted(os.walk(tree)):
            relative = os.path.relpath(folder, tree).replace(os.sep, "/")
            if relative != ".":
                z.mkdir(relative)
            for name in sorted(names):
                member = name if relative == "." else relative + "/" + name
                with open(os.path.join(folder, name), "rb") as f, z.open(member, "w", force_zip64=force_zip64) as w:
                    shutil.copyfileobj(f, w)


python_zip("python-deflated.zip", zipfile.ZIP_DEFLATED)
python_zip("python-stored.zip", zipfile.ZIP_STORED)
python_zip("python-zip64.zip", zipfile.ZIP_DEFLATED, force_zip64=True)

links = os.path.join(out, "links")
os.makedirs(links)
with open(os.path.join(links, "ok.txt"), "wb") as f:
    f.write(b"fine")
os.symlink("ok.txt", os.path.join(links, "link"))
subprocess.run([zip_program, "-q", "-y", "../zip-symlink.zip", "ok.txt", "link"], cwd=links, check=True)
