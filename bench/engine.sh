#!/usr/bin/env bash
# Download-engine benchmark: the driver against wget2 and curl for a whole
# install, against parallel openssl for verifying it, plus the metadata check,
# a resumed pass and peak memory; then install_game over the same tree: one
# whole installation, no-op passes and repairs; then play on the installed
# game and the stop of the game it started; then packs of growing size (1,000,
# 10,000 and 100,000 small files, and 5 GB), each beside wget2 (alone, and
# followed by `sync -f`), one core's sha256sum of the pack's largest file, a
# C stat loop and parallel openssl in the same rounds. Everything lives under bench/out
# (ignored by git) and is served by nginx on 127.0.0.1. Not part of the
# tests; bench/run.sh runs it first.
#
#   bench/engine.sh         RUNS=5 PORT=18473 by default
#   PACK_RUNS=3             rounds of each pack (medians)
#   PACKS="p1k p10k p100k p5g"   the packs measured; PACKS= leaves them out
#   BEFORE=<install-driver>      another build's install-driver (main's, say),
#                                run in the same pack rounds against the same
#                                anchors, in turn first and last, to compare
#
# The 5 GB pack writes 5.4 GB into bench/out while it runs (wget2's copy and
# the launcher's in turn, never both) and removes it after.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out="$here/out"
runs=${RUNS:-5}
pack_runs=${PACK_RUNS:-3}
read -r -a packs <<<"${PACKS-p1k p10k p100k p5g}"
port=${PORT:-18473}
before=${BEFORE:-}
par=12
cores=$(nproc)
base="http://127.0.0.1:$port"

need=()
command -v nginx >/dev/null || need+=(nginx-light)
command -v wget2 >/dev/null || need+=(wget2)
command -v curl >/dev/null || need+=(curl)
command -v openssl >/dev/null || need+=(openssl)
[ -x /usr/bin/time ] || need+=(time)
command -v cmake >/dev/null || need+=(cmake ninja-build)
if [ ${#need[@]} -gt 0 ]; then
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

mkdir -p "$out"
echo "== building the drivers"
# The tests are configured (not built) for the test kit that play-driver uses.
cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLKL_BUILD_TESTS=ON -DLKL_BUILD_SHELL=OFF >/dev/null
cmake --build "$out/build" -j "${JOBS:-6}" --target download-driver install-driver play-driver >/dev/null
driver="$out/build/bench/download-driver"
installer="$out/build/bench/install-driver"
player="$out/build/bench/play-driver"
stat_loop="$out/build/bench/stat-loop"
cc -O2 -Wall -Wextra -o "$stat_loop" "$here/stat_loop.c"

echo "== generating the tree (fixed seed; kept between runs)"
python3 "$here/make_tree.py" "$out" "$base" --install --packs
files=$(wc -l <"$out/files.txt")
bytes=$(python3 -c "import json;print(sum(e['size'] for e in json.load(open('$out/tree.json'))['files']))")
echo "$files files, $bytes bytes"

echo "== starting nginx on $base"
mkdir -p "$out/nginx/tmp"
cat >"$out/nginx/nginx.conf" <<CONF
worker_processes 4;
user root root;
daemon on;
pid $out/nginx/nginx.pid;
error_log $out/nginx/error.log warn;
events { worker_connections 1024; }
http {
  log_format sent '\$body_bytes_sent \$uri';
  access_log $out/nginx/access.log sent;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path $out/nginx/tmp/body;
  proxy_temp_path $out/nginx/tmp/proxy;
  fastcgi_temp_path $out/nginx/tmp/fastcgi;
  uwsgi_temp_path $out/nginx/tmp/uwsgi;
  scgi_temp_path $out/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $out/www;
  }
}
CONF
nginx -t -q -c "$out/nginx/nginx.conf" -p "$out/nginx"
nginx -c "$out/nginx/nginx.conf" -p "$out/nginx"
stop_nginx() { [ -f "$out/nginx/nginx.pid" ] && kill "$(cat "$out/nginx/nginx.pid")" 2>/dev/null || true; }
trap stop_nginx EXIT
for _ in $(seq 50); do curl -sf -o /dev/null "$base/versions/1.21.1/1.21.1.jar" && break; sleep 0.1; done

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
results="$out/results.txt"
: >"$results"
record() { echo "$1 $2" >>"$results"; }  # name seconds

fresh() { rm -rf "$1"; sync; mkdir -p "$1"; }
field() { local f; for f in $2; do [ "${f%%=*}" = "$1" ] && echo "${f#*=}"; done; }  # name line
count_files() { find "$1" -type f | wc -l; }

curl_config() {  # dest -> config file for curl -K
  python3 - "$out/manifest.json" "$1" >"$out/curl.cfg" <<'PY'
import json, sys
for e in json.load(open(sys.argv[1])):
    print(f'url = "{e["url"]}"\noutput = "{sys.argv[2]}/{e["path"]}"')
PY
}

echo "== dl: whole install, $par in flight, $runs runs each"
for run in $(seq "$runs"); do
  dest="$out/dest-driver"; fresh "$dest"
  t0=$(now); inner=$("$driver" dl "$out/manifest.json" "$dest" "$par"); t1=$(now)
  record dl-driver "$(elapsed "$t0" "$t1")"; record dl-driver-inner "${inner#inner=}"
  [ "$run" -eq 1 ] && [ "$(count_files "$dest")" -ne "$files" ] && { echo "driver: wrong file count"; exit 1; }

  dest="$out/dest-wget2"; fresh "$dest"
  t0=$(now)
  (cd "$dest" && wget2 --no-config -q --max-threads=$par -nH -x --no-hsts --no-xattr \
     --no-tcp-fastopen -i "$out/urls.txt")
  t1=$(now); record dl-wget2 "$(elapsed "$t0" "$t1")"
  [ "$run" -eq 1 ] && [ "$(count_files "$dest")" -ne "$files" ] && { echo "wget2: wrong file count"; exit 1; }

  dest="$out/dest-curl"; fresh "$dest"; curl_config "$dest"
  t0=$(now); curl --parallel --parallel-max $par -s --no-progress-meter --create-dirs -K "$out/curl.cfg"; t1=$(now)
  record dl-curl "$(elapsed "$t0" "$t1")"
  [ "$run" -eq 1 ] && [ "$(count_files "$dest")" -ne "$files" ] && { echo "curl: wrong file count"; exit 1; }
  echo "  run $run done"
done
rm -rf "$out/dest-wget2" "$out/dest-curl"

echo "== verify: SHA-1 of every file, $runs runs each"
dest="$out/dest-driver"
batch=$(( (files + 4 * cores - 1) / (4 * cores) ))
for run in $(seq "$runs"); do
  t0=$(now); inner=$("$driver" verify "$out/manifest.json" "$dest"); t1=$(now)
  record verify-driver "$(elapsed "$t0" "$t1")"; record verify-driver-inner "${inner#inner=}"
  t0=$(now)
  (cd "$dest" && xargs -a "$out/files.txt" -P"$cores" -n "$batch" openssl dgst -sha1 >/dev/null)
  t1=$(now); record verify-openssl "$(elapsed "$t0" "$t1")"
done

echo "== check: metadata of every file, $runs runs"
for run in $(seq "$runs"); do
  inner=$("$driver" check "$out/manifest.json" "$dest"); record check-driver-inner "${inner#inner=}"
done

echo "== resumed pass: half present, a quarter as part files, a quarter missing"
resume="$out/dest-resume"
rm -rf "$resume"; cp -a "$dest" "$resume"
expected=$(python3 - "$out/manifest.json" "$resume" <<'PY'
import json, os, sys
moved = 0
for i, e in enumerate(json.load(open(sys.argv[1]))):
    path = os.path.join(sys.argv[2], e["path"])
    if i % 4 == 2:
        os.rename(path, path + ".part")
        os.truncate(path + ".part", e["size"] // 2)
        moved += e["size"] - e["size"] // 2
    elif i % 4 == 3:
        os.remove(path)
        moved += e["size"]
print(moved)
PY
)
sync
: >"$out/nginx/access.log"
inner=$("$driver" dl "$out/manifest.json" "$resume" "$par")
record resume-driver-inner "${inner#inner=}"
sleep 0.5  # let nginx finish its log lines
sent=$(awk '{s += $1} END {print s + 0}' "$out/nginx/access.log")
requests=$(wc -l <"$out/nginx/access.log")
"$driver" verify "$out/manifest.json" "$resume" >/dev/null || { echo "resumed tree does not verify"; exit 1; }
rm -rf "$resume"

echo "== peak memory of a whole dl"
fresh "$out/dest-memory"
/usr/bin/time -v "$driver" dl "$out/manifest.json" "$out/dest-memory" "$par" 2>"$out/time.txt" >/dev/null
peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$out/time.txt")
rm -rf "$out/dest-memory"

echo "== install: one whole installation, then $runs no-op and $runs repair passes"
pack="$out/install/pack-manifest.json"
data="$out/install/data"
rm -rf "$data"; sync
line=$("$installer" "$data" "$base" "$pack"); record install-full "$(field inner "$line")"
noop_requests=0
for run in $(seq "$runs"); do
  : >"$out/nginx/access.log"
  line=$("$installer" "$data" "$base" "$pack"); record install-noop "$(field inner "$line")"
  sleep 0.5  # let nginx finish its log lines
  noop_requests=$(( noop_requests + $(wc -l <"$out/nginx/access.log") ))
done
for run in $(seq "$runs"); do
  line=$("$installer" "$data" "$base" "$pack" --repair)
  record install-repair "$(field inner "$line")"
done

echo "== play: $runs plays on the installed game, each game stopped"
play_requests=0
for run in $(seq "$runs"); do
  : >"$out/nginx/access.log"
  line=$("$player" "$data" "$base" "$pack")
  for field in $line; do record "play-${field%%=*}" "${field#*=}"; done
  sleep 0.5  # let nginx finish its log lines
  play_requests=$(( play_requests + $(wc -l <"$out/nginx/access.log") ))
done
if command -v java >/dev/null; then
  for run in $(seq "$runs"); do
    t0=$(now); java -version >/dev/null 2>&1; t1=$(now); record probe-real-java "$(elapsed "$t0" "$t1")"
  done
fi

# Packs of growing size on the installed game: each round runs the launcher
# and its anchor one after the other, so both see the same machine.
#   whole install: the pack's folder empty (the game root in place); the
#     pack's stage ("mods" report to the end) against wget2 fetching the
#     pack's files, with the same flags as dl, timed alone and with a
#     `sync -f` after it (the launcher flushes its state file, which waits
#     for what it wrote to reach the disk); and against one core's digest of
#     the pack's largest file, the launcher's copy just installed (a file
#     cannot take its name before all of it is hashed): sha256sum, and
#     openssl's, which is the launcher's own (coreutils' sha256sum uses no
#     SHA instructions, OpenSSL does where the processor has them)
#   no-op: the same stage with everything in place, against stat-loop over
#     the same paths
#   repair: ten files corrupted (same size) and ten removed, then --repair;
#     the stage against `xargs -P$cores openssl dgst -sha256` over the pack's
#     files, in batches as in verify (the large files each in a batch of
#     its own)
# Peak memory is the whole process's (the game's no-op stages included).
run_peak() {  # name command... -> the command's output; records name's peak in MiB
  local name=$1; shift
  /usr/bin/time -f "%M" -o "$out/peak.txt" "$@"
  record "$name" "$(awk '{print $1 / 1024}' "$out/peak.txt")"
}
damage() {  # instance files.txt round -> corrupts ten files and removes ten
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
instance, listing, round_ = sys.argv[1], sys.argv[2], int(sys.argv[3])
paths = [line.rstrip("\n") for line in open(listing)]
step = max(len(paths) // 20, 1)
for k in range(20):
    path = os.path.join(instance, paths[(k * step + round_ * 7) % len(paths)])
    if k % 2:
        os.remove(path)
    else:
        with open(path, "r+b") as f:
            first = f.read(1)
            f.seek(0)
            f.write(bytes([first[0] ^ 1]))
PY
}
openssl_list() {  # manifest -> a file list whose batches of $2 each hold at most one large file
  python3 - "$1" "$2" <<'PY'
import json, sys
files = json.load(open(sys.argv[1]))["files"]
batch = int(sys.argv[2])
large = [e["path"] for e in files if e["size"] >= 64 << 20]
small = [e["path"] for e in files if e["size"] < 64 << 20]
out = []
for path in large:
    out.append(path)
    out.extend(small[:batch - 1])
    small = small[batch - 1:]
out.extend(small)
print("\n".join(out))
PY
}
for name in "${packs[@]}"; do
  manifest="$out/packs/$name/pack-manifest.json"
  list="$out/packs/$name/files.txt"
  instance="$data/game/instances/$name"
  count=$(wc -l <"$list")
  read -r largest largest_bytes < <(python3 -c "import json, sys; e = max(json.load(open(sys.argv[1]))['files'], key=lambda e: e['size']); print(e['path'], e['size'])" "$manifest")
  record "$name-largest-bytes" "$largest_bytes"
  echo "== pack $name: $count files, $pack_runs rounds of whole install, no-op and repair"
  # The other build's whole install, from an empty pack folder.
  before_full() {
    rm -rf "$instance"; sync
    line=$("$before" "$data" "$base" "$manifest" --pack "$name")
    for f in $line; do record "$name-before-full-${f%%=*}" "${f#*=}"; done
  }
  for run in $(seq "$pack_runs"); do
    # wget2 first, so that its copy is gone before the launcher writes its own.
    rm -rf "$instance"
    dest="$out/dest-wget2"; fresh "$dest"
    t0=$(now)
    (cd "$dest" && wget2 --no-config -q --max-threads=$par -nH -x --no-hsts --no-xattr \
       --no-tcp-fastopen -i "$out/packs/$name/urls.txt")
    t1=$(now); record "$name-wget2" "$(elapsed "$t0" "$t1")"
    sync -f "$dest"
    t2=$(now); record "$name-wget2-sync" "$(elapsed "$t0" "$t2")"
    [ "$run" -eq 1 ] && [ "$(count_files "$dest")" -ne "$count" ] && { echo "wget2: wrong file count"; exit 1; }
    rm -rf "$dest"; sync
    if [ -n "$before" ] && [ $((run % 2)) -eq 0 ]; then before_full; rm -rf "$instance"; sync; fi
    line=$(run_peak "$name-full-peak" "$installer" "$data" "$base" "$manifest" --pack "$name")
    for f in $line; do record "$name-full-${f%%=*}" "${f#*=}"; done
    t0=$(now); sha256sum "$instance/$largest" >/dev/null; t1=$(now)
    record "$name-digest" "$(elapsed "$t0" "$t1")"
    t0=$(now); openssl dgst -sha256 "$instance/$largest" >/dev/null; t1=$(now)
    record "$name-digest-openssl" "$(elapsed "$t0" "$t1")"
    if [ -n "$before" ] && [ $((run % 2)) -eq 1 ]; then before_full; fi
  done
  for run in $(seq "$pack_runs"); do
    : >"$out/nginx/access.log"
    line=$(run_peak "$name-noop-peak" "$installer" "$data" "$base" "$manifest" --pack "$name")
    for f in $line; do record "$name-noop-${f%%=*}" "${f#*=}"; done
    sleep 0.5  # let nginx finish its log lines
    record "$name-noop-requests" "$(wc -l <"$out/nginx/access.log")"
    line=$("$stat_loop" "$instance" "$list"); record "$name-stat" "$(field inner "$line")"
    if [ -n "$before" ]; then
      line=$("$before" "$data" "$base" "$manifest" --pack "$name")
      for f in $line; do record "$name-before-noop-${f%%=*}" "${f#*=}"; done
    fi
  done
  batch=$(( (count + 4 * cores - 1) / (4 * cores) ))
  openssl_list "$manifest" "$batch" >"$out/openssl.txt"
  for run in $(seq "$pack_runs"); do
    damage "$instance" "$list" "$run"
    : >"$out/nginx/access.log"
    line=$("$installer" "$data" "$base" "$manifest" --pack "$name" --repair)
    for f in $line; do record "$name-repair-${f%%=*}" "${f#*=}"; done
    sleep 0.5  # let nginx finish its log lines
    # The game's own files are checked too; only the pack's count here.
    record "$name-repair-requests" "$(grep -cF " /v1/files/$name/" "$out/nginx/access.log" || true)"
    t0=$(now)
    (cd "$instance" && xargs -a "$out/openssl.txt" -P"$cores" -n "$batch" openssl dgst -sha256 >/dev/null)
    t1=$(now); record "$name-openssl" "$(elapsed "$t0" "$t1")"
    if [ -n "$before" ]; then
      damage "$instance" "$list" "$((run + pack_runs))"
      line=$("$before" "$data" "$base" "$manifest" --pack "$name" --repair)
      for f in $line; do record "$name-before-repair-${f%%=*}" "${f#*=}"; done
    fi
  done
  rm -rf "$instance"
done

python3 - "$results" "$bytes" "$files" "$expected" "$sent" "$requests" "$peak_kb" "$cores" \
  "$load_start" "$(cut -d' ' -f1-3 /proc/loadavg)" "$noop_requests" "$play_requests" \
  "$out/engine-table.md" "${packs[*]}" <<'PY'
import statistics, sys
(results, total, files, expected, sent, requests, peak_kb, cores, load0, load1, noop_requests,
 play_requests, table, packs) = sys.argv[1:]
packs = packs.split()
runs = {}
for line in open(results):
    name, value = line.split()
    runs.setdefault(name, []).append(float(value))
med = {k: statistics.median(v) for k, v in runs.items()}
mb = int(total) / 1e6
def row(name):
    v = runs[name]
    print(f"  {name:22s} median {med[name]:8.3f} s   min {min(v):8.3f}   max {max(v):8.3f}   ({len(v)} runs)")
print(f"machine: {cores} cores, load average {load0} at the start, {load1} at the end")
print(f"tree: {files} files, {mb:.1f} MB")
print("dl (wall clock, whole process):")
for name in ("dl-driver", "dl-driver-inner", "dl-wget2", "dl-curl"):
    row(name)
print(f"  driver {mb / med['dl-driver']:.0f} MB/s; driver/wget2 {med['dl-driver'] / med['dl-wget2']:.2f}, "
      f"driver/curl {med['dl-driver'] / med['dl-curl']:.2f}")
print("verify:")
for name in ("verify-driver", "verify-driver-inner", "verify-openssl"):
    row(name)
print(f"  driver/openssl {med['verify-driver'] / med['verify-openssl']:.2f}")
print("check:")
row("check-driver-inner")
print(f"  {med['check-driver-inner'] * 1000:.1f} ms for {files} files (goal < 50 ms)")
print("resumed pass:")
row("resume-driver-inner")
print(f"  bytes sent {sent}, missing bytes {expected}, requests {requests}"
      f" -> {'only missing bytes moved' if int(sent) == int(expected) else 'MISMATCH'}")
print(f"peak memory of a whole dl: {int(peak_kb) / 1024:.1f} MiB (goal < 64 MiB)")
print("install_game (inner):")
for name in ("install-full", "install-noop", "install-repair"):
    row(name)
print(f"  whole installation / dl {med['install-full'] / med['dl-driver-inner']:.2f} (goal <= 1.3)")
print(f"  no-op {med['install-noop'] * 1000:.1f} ms (goal < 100 ms), "
      f"requests during the no-op passes: {noop_requests} (goal 0)")
print(f"  repair / verify {med['install-repair'] / med['verify-driver-inner']:.2f} (goal <= 1.3)")
print("play (dispatch to the running event) and stop (dispatch to the stopped event):")
for name in ("play-play", "play-install", "play-outside", "play-stop"):
    row(name)
ms = {k: v * 1000 for k, v in med.items()}
print(f"  play {ms['play-play']:.1f} ms (goal < 150 ms), outside install_game "
      f"{ms['play-outside']:.1f} ms (goal <= 50 ms), stop {ms['play-stop']:.1f} ms (goal < 20 ms)")
print(f"  install_game's share / no-op install {med['play-install'] / med['install-noop']:.2f}, "
      f"requests to the services during the plays: {play_requests} (goal 0)")
if "probe-real-java" in med:
    print(f"  not counted: a real JRE's probe (java -version) takes {ms['probe-real-java']:.1f} ms")

# The packs: the pack's stage of install_game beside its anchor of the same rounds.
def ratio(a, b):
    return med[a] / med[b] if a in med and b in med else None
def fmt(value, spec=".2f"):
    return "-" if value is None else format(value, spec)
if packs:
    print("packs (the pack's stage of install_game: the \"mods\" report to the end; anchors of the same rounds):")
    for name in packs:
        for key in ("full-mods", "before-full-mods", "full-check", "wget2", "wget2-sync", "digest",
                    "digest-openssl", "noop-mods", "before-noop-mods", "stat", "repair-mods",
                    "before-repair-mods", "openssl"):
            if f"{name}-{key}" in runs:
                row(f"{name}-{key}")
        print(f"  {name}: whole/wget2 {fmt(ratio(f'{name}-full-mods', f'{name}-wget2'))}, "
              f"no-op/stat {fmt(ratio(f'{name}-noop-mods', f'{name}-stat'))}, "
              f"repair/openssl {fmt(ratio(f'{name}-repair-mods', f'{name}-openssl'))}, "
              f"peak no-op/whole {fmt(med.get(f'{name}-noop-peak'), '.1f')}/"
              f"{fmt(med.get(f'{name}-full-peak'), '.1f')} MiB, "
              f"requests no-op {sum(runs.get(f'{name}-noop-requests', [])):.0f} (goal 0) "
              f"repair {fmt(med.get(f'{name}-repair-requests'), '.0f')} per round (goal 20), "
              f"shortest report gap {fmt(min(runs[f'{name}-full-gap']) * 1000 if f'{name}-full-gap' in runs else None, '.1f')} ms (goal >= 80)")
        if f"{name}-before-full-mods" in med:
            print(f"  {name} before (the other build, same rounds): "
                  f"whole/wget2 {fmt(ratio(f'{name}-before-full-mods', f'{name}-wget2'))}, "
                  f"no-op/stat {fmt(ratio(f'{name}-before-noop-mods', f'{name}-stat'))}, "
                  f"repair/openssl {fmt(ratio(f'{name}-before-repair-mods', f'{name}-openssl'))}")
    if "p5g" in packs and "p5g-full-mods" in med:
        # Every byte is hashed before its file takes its name, so the install
        # cannot end before one core has hashed the largest file, nor before
        # wget2 would have fetched everything.
        full = med["p5g-full-mods"]
        bound = max(med["p5g-wget2"], med["p5g-digest"])
        own = max(med["p5g-wget2"], med["p5g-digest-openssl"])
        print(f"  5 GB install {full:.3f} s beside the larger of wget2 {med['p5g-wget2']:.3f} s "
              f"and one core's sha256sum of the largest file {med['p5g-digest']:.3f} s: "
              f"{full / bound:.2f} (goal <= 1.1); of wget2 and one core's openssl digest "
              f"{med['p5g-digest-openssl']:.3f} s: {full / own:.2f}; wget2 then sync -f "
              f"{med['p5g-wget2-sync']:.3f} s: {full / med['p5g-wget2-sync']:.2f}")

# Every goal of the engine, each with its figure from this run.
goals = []
def goal(title, value, limit, shown, below=False):
    if value is None:
        goals.append((title, "not measured", "", ""))
        return
    met = value < limit if below else value <= limit
    goals.append((title, shown(value), ("< " if below else "≤ ") + shown(limit), "yes" if met else "no"))
times = lambda v: f"{v:.2f} ×"
mib = lambda v: f"{v:.1f} MiB"
goal("whole install at 4,001 files (dl) / wget2", ratio("dl-driver", "dl-wget2"), 1.0, times)
goal("check pass at 4,001 files, inner", med.get("check-driver-inner"), 0.050,
     lambda v: f"{v * 1000:.1f} ms", below=True)
if "p100k" in packs:
    goal("no-op at 100k files / C stat loop", ratio("p100k-noop-mods", "p100k-stat"), 2.0, times)
    goal("check pass of a fresh install at 100k files", med.get("p100k-full-check"), 0.5,
         lambda v: f"{v:.3f} s", below=True)
    goal("repair at 100k files / parallel openssl", ratio("p100k-repair-mods", "p100k-openssl"), 1.3, times)
    goal("peak memory at 100k files, no-op", med.get("p100k-noop-peak"), 96, mib, below=True)
    goal("peak memory at 100k files, whole install", med.get("p100k-full-peak"), 96, mib, below=True)
if "p5g" in packs:
    goal("whole install at 5 GB / wget2", ratio("p5g-full-mods", "p5g-wget2"), 1.1, times)
    for key, digest in (("digest", "sha256sum"), ("digest-openssl", "openssl digest")):
        goal(f"whole install at 5 GB / the larger of wget2 and one core's {digest} of its largest file",
             med["p5g-full-mods"] / max(med["p5g-wget2"], med[f"p5g-{key}"])
             if all(f"p5g-{k}" in med for k in ("full-mods", "wget2", key)) else None, 1.1, times)
    goal("repair at 5 GB / parallel openssl", ratio("p5g-repair-mods", "p5g-openssl"), 1.0, times)
lines = []
if packs:
    lines.append("| pack | " + " | ".join(packs) + " |")
    lines.append("|---|" + "---|" * len(packs))
    def cells(make):
        return " | ".join(make(name) for name in packs)
    def pair(a, b, large_only=False):
        def make(name):
            # A digest of a small file says nothing about the install's bound.
            if large_only and med.get(f"{name}-largest-bytes", 0) < 8 << 20:
                return "-"
            r = ratio(f"{name}-{a}", f"{name}-{b}")
            if r is None:
                return "-"
            return f"{r:.2f} ({med[f'{name}-{a}']:.3f} / {med[f'{name}-{b}']:.3f} s)"
        return make
    lines.append("| whole install / wget2 | " + cells(pair("full-mods", "wget2")) + " |")
    lines.append("| whole install / wget2 then sync -f | " + cells(pair("full-mods", "wget2-sync")) + " |")
    lines.append("| whole install / one core's sha256sum of the largest file | "
                 + cells(pair("full-mods", "digest", True)) + " |")
    lines.append("| whole install / one core's openssl digest of the largest file | "
                 + cells(pair("full-mods", "digest-openssl", True)) + " |")
    if any(f"{n}-before-full-mods" in med for n in packs):
        lines.append("| the other build: whole install / wget2 | " + cells(pair("before-full-mods", "wget2")) + " |")
    lines.append("| no-op / C stat loop | " + cells(pair("noop-mods", "stat")) + " |")
    if any(f"{n}-before-noop-mods" in med for n in packs):
        lines.append("| the other build: no-op / C stat loop | " + cells(pair("before-noop-mods", "stat")) + " |")
    lines.append("| repair / parallel openssl | " + cells(pair("repair-mods", "openssl")) + " |")
    if any(f"{n}-before-repair-mods" in med for n in packs):
        lines.append("| the other build: repair / parallel openssl | "
                     + cells(pair("before-repair-mods", "openssl")) + " |")
    lines.append("| check pass of a fresh install | " + cells(
        lambda n: fmt(med.get(f"{n}-full-check"), ".3f") + " s") + " |")
    lines.append("| peak memory, no-op / whole install | " + cells(
        lambda n: f"{fmt(med.get(f'{n}-noop-peak'), '.1f')} / {fmt(med.get(f'{n}-full-peak'), '.1f')} MiB") + " |")
    lines.append("| requests, no-op / repair of 20 damaged | " + cells(
        lambda n: f"{sum(runs.get(f'{n}-noop-requests', [])):.0f} / {fmt(med.get(f'{n}-repair-requests'), '.0f')}") + " |")
    lines.append("| shortest gap between byte reports | " + cells(
        lambda n: fmt(min(runs[f'{n}-full-gap']) * 1000 if f'{n}-full-gap' in runs else None, '.1f') + " ms") + " |")
    lines.append("")
lines.append("| goal | value | limit | met |")
lines.append("|---|---|---|---|")
for title, value, limit, met in goals:
    lines.append(f"| {title} | {value} | {limit} | {met} |")
text = "\n".join(lines)
print(text)
with open(table, "w") as f:
    f.write(text + "\n")
PY
