#!/usr/bin/env python3
"""Writes a tree shaped like a real game install, from a fixed seed.

  make_tree.py OUT                  writes OUT/www/... and OUT/tree.json (path, size, sha1)
  make_tree.py OUT URL              also writes the manifest, wget2 and curl inputs for URL
  make_tree.py OUT URL --install    also writes what a whole installation asks URL for
  make_tree.py OUT URL --packs      also writes the packs of growing size (below)

About 3,900 asset objects of 1 KiB to 2 MiB under assets/objects/<hh>/<sha1>,
100 library jars and one 26 MiB client jar: about 500 MB of random bytes.

With --install the tree becomes Minecraft 1.21.1 as the launcher finds it:
the version manifest and version file, an asset index of the objects (served
at /<hh>/<sha1> as well), a Java runtime answer and its tar.gz holding a fake
java (a shell script that answers "-version" and plays the loader installer),
the NeoForge installer with its digest and ten loader libraries, and a pack
of 300 files with its manifest in OUT/install/pack-manifest.json.

With --packs come four more packs for the same game, to see how the engine
grows with the number of files and with their bytes: "p1k", "p10k" and
"p100k" of 1,000, 10,000 and 100,000 files of 2 to 20 KiB, and "p5g" of
10,000 such files beside five files of 1 GiB (5.4 GB in all). Their served
files are hard links to 1,000 small sources and one sparse 1 GiB source, so
the served tree takes about 11 MB of disk whatever the packs hold. Each pack
gets OUT/packs/<pack>/pack-manifest.json, urls.txt (for wget2) and files.txt
(the paths inside the instance folder, for the stat loop and openssl).
"""
import hashlib
import io
import json
import os
import random
import sys
import tarfile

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


MINECRAFT = "1.21.1"
NEOFORGE = "21.1.77"
LOADER = f"neoforge-{NEOFORGE}"
INDEX = "17"
PACK_FILES = 300


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def fake_java(loader_json):
    # Answers the probe as Java 21; as the installer writes the loader's
    # version file below the folder it is given.
    return f"""#!/bin/sh
PATH=/usr/bin:/bin
if [ "$#" -eq 1 ] && [ "$1" = -version ]; then
  echo 'openjdk version "21.0.5" 2024-10-15' >&2
  exit 0
fi
if [ "$#" -eq 4 ] && [ "$1" = -jar ] && [ "$3" = --install-client ]; then
  echo "Extracting json"
  mkdir -p "$4/versions/{LOADER}"
  cat > "$4/versions/{LOADER}/{LOADER}.json" <<'JSON'
{loader_json}
JSON
  echo "Successfully installed client into launcher."
  exit 0
fi
exit 2
"""


def runtime_archive(script):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
        for name, data, mode in (("jdk-21.0.5+11-jre/bin/java", script.encode(), 0o755),
                                 ("jdk-21.0.5+11-jre/release", b'JAVA_VERSION="21.0.5"\n', 0o644)):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = mode
            info.mtime = 1700000000
            tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def make_install(out, base):
    with open(os.path.join(out, "tree.json")) as f:
        entries = json.load(f)["files"]
    www = os.path.join(out, "www")
    rng = random.Random(SEED + 1)

    def url(relative):
        return f"{base}/{relative}"

    libraries, objects, client = [], {}, None
    for e in entries:
        path = e["path"]
        if path.startswith("libraries/"):
            relative = path[len("libraries/"):]
            parts = relative.split("/")
            libraries.append({
                "downloads": {"artifact": {"path": relative, "sha1": e["sha1"], "size": e["size"],
                                           "url": url(path)}},
                "name": f"{'.'.join(parts[:-3])}:{parts[-3]}:{parts[-2]}",
            })
        elif path.startswith("assets/objects/"):
            objects[f"bench/asset-{len(objects):04d}"] = {"hash": e["sha1"], "size": e["size"]}
        else:
            client = e
    # The objects are asked for at <base>/<hh>/<hash>.
    for hh in {o["hash"][:2] for o in objects.values()}:
        link = os.path.join(www, hh)
        if not os.path.islink(link):
            os.symlink(os.path.join("assets", "objects", hh), link)

    index = json.dumps({"objects": objects}).encode()
    write(www, f"meta/{INDEX}.json", index)
    version = {
        "arguments": {"game": ["--username", "${auth_player_name}", "--version", "${version_name}"],
                      "jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"]},
        "assetIndex": {"id": INDEX, "sha1": sha1(index), "size": len(index), "totalSize": 0,
                       "url": url(f"meta/{INDEX}.json")},
        "downloads": {"client": {"sha1": client["sha1"], "size": client["size"],
                                 "url": url(client["path"])}},
        "id": MINECRAFT,
        "libraries": libraries,
        "mainClass": "net.minecraft.client.main.Main",
        "type": "release",
    }
    version_file = json.dumps(version, indent=2).encode()
    write(www, f"meta/{MINECRAFT}.json", version_file)
    write(www, "mc/game/version_manifest_v2.json", json.dumps({
        "latest": {"release": MINECRAFT},
        "versions": [{"id": MINECRAFT, "type": "release", "url": url(f"meta/{MINECRAFT}.json"),
                      "sha1": sha1(version_file)}],
    }).encode())

    loader_libraries = []
    for n in range(10):
        data = rng.randbytes(int(50 * 1024 * 10 ** rng.random()))
        relative = f"net/neoforged/bench/part{n}/1.0/part{n}-1.0.jar"
        write(www, f"releases/{relative}", data)
        loader_libraries.append({
            "downloads": {"artifact": {"path": relative, "sha1": sha1(data), "size": len(data),
                                       "url": url(f"releases/{relative}")}},
            "name": f"net.neoforged.bench:part{n}:1.0",
        })
    loader_json = json.dumps({"id": LOADER, "inheritsFrom": MINECRAFT,
                              "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
                              "libraries": loader_libraries}, indent=2)
    installer = rng.randbytes(300 * 1024)
    folder = f"releases/net/neoforged/neoforge/{NEOFORGE}"
    write(www, f"{folder}/{LOADER}-installer.jar", installer)
    write(www, f"{folder}/{LOADER}-installer.jar.sha256",
          hashlib.sha256(installer).hexdigest().encode())

    archive = runtime_archive(fake_java(loader_json))
    name = "OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz"
    write(www, f"runtime/{name}", archive)
    write(www, "v3/assets/latest/21/hotspot", json.dumps([{"binary": {"package": {
        "checksum": hashlib.sha256(archive).hexdigest(), "link": url(f"runtime/{name}"),
        "name": name, "size": len(archive)}}}]).encode())

    files = []
    for n in range(PACK_FILES):
        if n < 200:
            path = f"mods/mod{n:03d}.jar"
            size = int(4 * 1024 * 128 ** (rng.random() ** 2))
        else:
            path = f"config/mod{n:03d}.toml"
            size = rng.randint(64, 4096)
        data = rng.randbytes(size)
        write(www, f"v1/files/bench/{path}", data)
        files.append({"path": path, "size": size, "sha256": hashlib.sha256(data).hexdigest(),
                      "url": f"/v1/files/bench/{path}"})
    os.makedirs(os.path.join(out, "install"), exist_ok=True)
    with open(os.path.join(out, "install", "pack-manifest.json"), "w") as f:
        json.dump({"game": {"minecraft": MINECRAFT, "neoforge": NEOFORGE, "java": 21},
                   "version": "1", "files": files}, f)


SMALL_SOURCES = 1000
LARGE = 1 << 30
PACKS = {"p1k": (1000, 0), "p10k": (10000, 0), "p100k": (100000, 0), "p5g": (10000, 5)}


def pack_path(n):
    # Nine in ten under mods, where the sync also looks for strays, in
    # folders of at most 1,000; the rest under config.
    if n % 10 == 9:
        return f"config/part{n // 1000:03d}/file{n:06d}.toml"
    return f"mods/part{n // 1000:03d}/file{n:06d}.jar"


def link(source, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.lexists(target):
        os.remove(target)
    os.link(source, target)


def make_packs(out, base):
    sources = os.path.join(out, "sources")
    done = os.path.join(sources, "done")
    rng = random.Random(SEED + 2)
    small = []
    for n in range(SMALL_SOURCES):
        data = rng.randbytes(rng.randint(2 * 1024, 20 * 1024))
        small.append((os.path.join(sources, f"small{n:04d}"), len(data),
                      hashlib.sha256(data).hexdigest(), data))
    large = os.path.join(sources, "large")
    large_sha256 = hashlib.sha256()
    zeros = bytes(1 << 20)
    for _ in range(LARGE >> 20):
        large_sha256.update(zeros)
    large_sha256 = large_sha256.hexdigest()
    if not os.path.exists(done):
        os.makedirs(sources, exist_ok=True)
        for path, _, _, data in small:
            with open(path, "wb") as f:
                f.write(data)
        with open(large, "wb") as f:
            f.truncate(LARGE)  # sparse: no disk taken
    www = os.path.join(out, "www")
    for name, (count, big) in PACKS.items():
        files = []
        for n in range(count):
            source, size, sha256, _ = small[(n * 7919) % SMALL_SOURCES]
            files.append((pack_path(n), source, size, sha256))
        for n in range(big):
            files.append((f"mods/large/large{n}.jar", large, LARGE, large_sha256))
        entries = []
        for path, source, size, sha256 in files:
            url = f"/v1/files/{name}/{path}"
            if not os.path.exists(done):
                link(source, os.path.join(www, url[1:]))
            entries.append({"path": path, "size": size, "sha256": sha256, "url": url})
        folder = os.path.join(out, "packs", name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "pack-manifest.json"), "w") as f:
            json.dump({"game": {"minecraft": MINECRAFT, "neoforge": NEOFORGE, "java": 21},
                       "version": "1", "files": entries}, f)
        with open(os.path.join(folder, "urls.txt"), "w") as f:
            f.writelines(f"{base}{e['url']}\n" for e in entries)
        with open(os.path.join(folder, "files.txt"), "w") as f:
            f.writelines(e["path"] + "\n" for e in entries)
    with open(done, "w") as f:
        f.write("")


if __name__ == "__main__":
    out = sys.argv[1]
    flags = sys.argv[3:]
    if not os.path.exists(os.path.join(out, "tree.json")):
        make_tree(out)
    if len(sys.argv) > 2:
        make_inputs(out, sys.argv[2])
    if "--install" in flags:
        make_install(out, sys.argv[2])
    if "--packs" in flags:
        make_packs(out, sys.argv[2])
