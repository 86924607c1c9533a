#!/usr/bin/env bash
# All the benchmarks in one run. Not part of the tests; CI never runs them.
#
#   bench/run.sh            everything: the download engine, install_game and
#                           play (bench/engine.sh), then the launcher itself in
#                           its real window
#   bench/run.sh page       only the launcher in its window: the start
#                           (bench/page_start.mjs), the home view after the
#                           sign-in form's submit (bench/page_home.mjs) and the
#                           footprint (bench/footprint.mjs)
#   bench/run.sh footprint  only the footprint: PSS and processor time on the
#                           home view, minimised, and hidden while a game runs
#   bench/run.sh memory     only the launcher's own resident size over rounds
#                           of installs and repairs (bench/memory.mjs)
#
#   RUNS=5 starts (medians); IDLE=60, MINIMISED=30 and HIDDEN=30 seconds of
#   the footprint's parts (0 leaves one out); SOAK=<minutes> adds one start
#   that idles that long on the home view (off by default); SHELL_BUILD=
#   <folder> takes that build's programs as they are (by default
#   build/default, brought up to date first); BEFORE_SHELL_BUILD=<folder>
#   runs another build's launcher (main's, say) in the same rounds of the
#   memory benchmark. For a quick look:
#   RUNS=1 IDLE=10 MINIMISED=10 HIDDEN=10 bench/run.sh footprint
#
# The window's figures end in one table, each beside its goal, and the
# engine's under it (the packs' figures beside their anchors). Everything
# written stays in bench/out (ignored by git).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out="$here/out"
part=${1:-all}
case "$part" in
  all | page | footprint | memory) ;;
  *) echo "usage: bench/run.sh [page|footprint|memory]" >&2; exit 2 ;;
esac
export RUNS=${RUNS:-5}

[ "$part" = all ] && "$here/engine.sh"

# A window manager, so that the footprint can minimise the window; xprop
# tells whether the display has one.
need=()
[ -n "${DISPLAY:-}" ] || command -v xvfb-run >/dev/null || need+=(xvfb xauth)
command -v xdotool >/dev/null || need+=(xdotool)
command -v xprop >/dev/null || need+=(x11-utils)
command -v openbox >/dev/null || need+=(openbox)
if [ ${#need[@]} -gt 0 ]; then
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# The launcher's figures come from the players' build in a real window (the
# footprint's from the same program with its services' bases open to
# install-world), driven by WebKitWebDriver against fake-backend, under Xvfb
# when no display is set.
echo "== the launcher in its window ($RUNS starts each)"
shell_build=${SHELL_BUILD:-$root/build/default}
if [ -z "${SHELL_BUILD:-}" ]; then
  "$root/scripts/setup" >/dev/null
  (cd "$root" && cmake --preset default >/dev/null &&
    cmake --build --preset default --target zo-zazerede launcher-under-test fake-backend install-world >/dev/null)
fi
display=()
[ -n "${DISPLAY:-}" ] || display=(xvfb-run -a -s "-screen 0 1920x1080x24")
mkdir -p "$out"
export FIGURES="$out/figures.jsonl"
: >"$FIGURES"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$out/page.txt"
: >"$out/footprint.txt"
: >"$out/memory.txt"
if [ "$part" = all ] || [ "$part" = page ]; then
  {
    "${display[@]}" node "$here/page_start.mjs" "$shell_build" 2>/dev/null
    "${display[@]}" node "$here/page_home.mjs" "$shell_build" 2>/dev/null
  } >"$out/page.txt"
fi
if [ "$part" != memory ]; then
  "${display[@]}" node "$here/footprint.mjs" "$shell_build" >"$out/footprint.txt"
fi
if [ "$part" = all ] || [ "$part" = memory ]; then
  "${display[@]}" node "$here/memory.mjs" "$shell_build" ${BEFORE_SHELL_BUILD:+"$BEFORE_SHELL_BUILD"} >"$out/memory.txt"
fi

echo "the launcher in its window: $(nproc) cores, load average $load_start at the start," \
  "$(cut -d' ' -f1-3 /proc/loadavg) at the end"
cat "$out/page.txt" "$out/footprint.txt" "$out/memory.txt"
echo
node "$here/figures.mjs" "$FIGURES"
# The engine's goals of this run (bench/engine.sh wrote them) under the window's.
if [ "$part" = all ] && [ -f "$out/engine-table.md" ]; then
  echo
  cat "$out/engine-table.md"
fi
