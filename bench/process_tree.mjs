// The launcher's process tree as /proc shows it: who belongs to it, the
// memory each holds and the processor time the tree spends over a while.

import { readFileSync, readdirSync } from "node:fs";
import { sleep } from "./launcher.mjs";

// Clock ticks per second of /proc/<pid>/stat: Linux reports in USER_HZ, 100.
const TICKS = 100;

export const KINDS = ["program", "web", "network", "helpers"];

export function kind(name) {
  if (name === "zo-zazerede") return "program";
  if (name.startsWith("WebKitWebProces")) return "web";
  if (name.startsWith("WebKitNetworkPr")) return "network";
  return "helpers";
}

// pid, parent pid, name and processor ticks of every process now.
function processes() {
  const list = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    // The name stands in parentheses and may hold spaces or parentheses itself.
    const close = stat.lastIndexOf(")");
    const name = stat.slice(stat.indexOf("(") + 1, close);
    const fields = stat.slice(close + 2).split(" ");
    // From the state on: the parent is the 2nd field; utime, stime, cutime
    // and cstime the 12th to 15th.
    const ticks = [11, 12, 13, 14].reduce((sum, i) => sum + Number(fields[i]), 0);
    list.push({ pid: Number(entry), ppid: Number(fields[1]), name, ticks });
  }
  return list;
}

// `top` and everything below it, without the processes of `apart` and what
// is below them (a game the launcher started is not the launcher's).
export function tree(top, apart = []) {
  const all = processes();
  const below = new Map();
  for (const p of all) {
    if (!below.has(p.ppid)) below.set(p.ppid, []);
    below.get(p.ppid).push(p);
  }
  const found = all.filter((p) => p.pid === top);
  for (let i = 0; i < found.length; i++) {
    found.push(...(below.get(found[i].pid) ?? []).filter((p) => !apart.includes(p.pid)));
  }
  return found;
}

// Pss of a process and its anonymous part, in KiB. The rest is mostly the
// shared libraries' pages, whose share falls as other programs map the same
// libraries: on a machine that runs other WebKit programs it is smaller than
// on a player's. The anonymous part is the tree's own.
function memory(pid) {
  let rollup = "";
  try {
    rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  } catch {
    return { pss: 0, anon: 0 }; // ended meanwhile
  }
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
  return { pss: field("Pss"), anon: field("Pss_Anon") };
}

function byKind(list, value) {
  const sums = Object.fromEntries(KINDS.map((k) => [k, 0]));
  for (const p of list) sums[kind(p.name)] += value(p);
  sums.total = KINDS.reduce((sum, k) => sum + sums[k], 0);
  return sums;
}

// The tree's Pss and its anonymous part now, by kind of process, in MiB;
// and the names of its processes.
export function footprint(top, apart = []) {
  const now = tree(top, apart);
  const sizes = new Map(now.map((p) => [p.pid, memory(p.pid)]));
  return {
    pss: byKind(now, (p) => sizes.get(p.pid).pss / 1024),
    anon: byKind(now, (p) => sizes.get(p.pid).anon / 1024),
    names: now.map((p) => p.name),
  };
}

// The processor time (user and system, reaped children included) the tree
// spends over `seconds`, by kind of process, in ms; and the names of the
// processes that ended meanwhile.
export async function processorTime(top, seconds, apart = []) {
  const before = tree(top, apart);
  const ticksBefore = new Map(before.map((p) => [p.pid, p.ticks]));
  await sleep(seconds * 1000);
  const after = tree(top, apart);
  const gone = before.filter((p) => !after.some((q) => q.pid === p.pid));
  const cpu = byKind(after, (p) => ((p.ticks - (ticksBefore.get(p.pid) ?? 0)) * 1000) / TICKS);
  // A process that ended meanwhile left its whole time in its parent's
  // reaped-children share; only what it used in the while counts.
  for (const p of gone) {
    const parent = before.find((q) => q.pid === p.ppid) ?? p;
    cpu[kind(parent.name)] -= (p.ticks * 1000) / TICKS;
    cpu.total -= (p.ticks * 1000) / TICKS;
  }
  return { cpu, gone: gone.map((p) => p.name) };
}
