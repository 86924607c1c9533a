#!/usr/bin/env python3
"""Writes a tree shaped like a real game install, from a fixed seed.

  make_tree.py OUT        writes OUT/www/... and OUT/tree.json (path, size, sha1)
  make_tree.py OUT URL    also writes the manifest, wget2 and curl inputs for URL

About 3,900 asset objects of 1 KiB to 2 MiB under assets/objects/<hh>/<sha1>,
100 library jars and one 26 MiB client jar: about 500 MB of random bytes.
"""
import hashlib
import json
import os
import random
import sys

SEED = 20261216
ASSETS = 3900
LIBRARIES = 100
CLIENT = 26 * 1024 * 1024


def sizes(rng):
    # Most objects are small and a few are large, as in a real asset index:
    # 1 KiB * 2048^(u^3) spreads them from 1 KiB to 2 MiB.
    assets = [int(1024 * 2048 ** (rng.random() ** 3)) for _ in range(ASSETS)]
    libraries = [int(20 * 1024 * 150 ** rng.random()) for _ in range(LIBRARIES)]
    return assets, libraries


def write(www, relative, data):
    path = os.path.join(www, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def make_tree(out):
    www = os.path.join(out, "www")
    rng = random.Random(SEED)
    assets, libraries = sizes(rng)
    entries = []
    for size in assets:
        data = rng.randbytes(size)
        sha1 = hashlib.sha1(data).hexdigest()
        relative = f"assets/objects/{sha1[:2]}/{sha1}"
        write(www, relative, data)
        entries.append({"path": relative, "size": size, "sha1": sha1})
    for n, size in enumerate(libraries):
        data = rng.randbytes(size)
        relative = f"libraries/org/example/lib{n:03d}/1.{n % 7}/lib{n:03d}-1.{n % 7}.jar"
        write(www, relative, data)
        entries.append({"path": relative, "size": size, "sha1": hashlib.sha1(data).hexdigest()})
    data = rng.randbytes(CLIENT)
    relative = "versions/1.21.1/1.21.1.jar"
    write(www, relative, data)
    entries.append({"path": relative, "size": CLIENT, "sha1": hashlib.sha1(data).hexdigest()})
    with open(os.path.join(out, "tree.json"), "w") as f:
        json.dump({"seed": SEED, "files": entries}, f)


def make_inputs(out, base):
    with open(os.path.join(out, "tree.json")) as f:
        entries = json.load(f)["files"]
    manifest = [dict(url=f"{base}/{e['path']}", **e) for e in entries]
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(out, "urls.txt"), "w") as f:
        f.writelines(m["url"] + "\n" for m in manifest)
    with open(os.path.join(out, "files.txt"), "w") as f:
        f.writelines(m["path"] + "\n" for m in manifest)


if __name__ == "__main__":
    out = sys.argv[1]
    if not os.path.exists(os.path.join(out, "tree.json")):
        make_tree(out)
    if len(sys.argv) > 2:
        make_inputs(out, sys.argv[2])
