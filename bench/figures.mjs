// The closing table of bench/run.sh: each figure of the launcher's weight on
// the player's machine beside its goal, from the runs the page benchmarks,
// the footprint benchmark and the memory benchmark wrote (launcher.mjs's
// `figure`, FIGURES=<file>).
//
//   node bench/figures.mjs FILE
//
// A processor time goal is per while (60 s idle, 30 s minimised or hidden):
// a shorter or longer while (IDLE, MINIMISED, HIDDEN) gets its share of it.

import { readFileSync } from "node:fs";
import { median } from "./launcher.mjs";

// figure ("{over}" the while it was taken over), its name in the file, its
// goal and the while a processor time goal holds for (s).
const GOALS = [
  ["sign-in view after start", "start", 1200],
  ["the page's share of the start", "start-page-share", 300],
  ["submit → name and hero figure, presented", "submit-name-presented", 200],
  ["submit → chips and pack picker, presented", "submit-packs-presented", 400],
  ["PSS of the whole tree on home", "pss-total", 260],
  ["processor time of the tree over {over} s idle on home", "idle-cpu-total", 2000, 60],
  ["the page sees the window minimised", "minimised-visibility"],
  ["processor time over {over} s, window minimised", "minimised-cpu-total", 500, 30],
  ["restored: home as it was", "restored"],
  ["the page sees the window hidden, a game running", "hidden-visibility"],
  ["processor time over {over} s, window hidden, a game running", "hidden-cpu-total", 500, 30],
  ["PSS, window hidden, a game running", "hidden-pss-total", 200],
  ["shown again after the game: home as it was", "shown-after-game"],
  ["idle on home: growth of the tree's PSS", "soak-growth", 5],
  ["the launcher's resident size: growth from the first round of installs and repairs to the last", "rss-growth", 16],
];

const found = new Map();
for (const line of readFileSync(process.argv[2], "utf8").split("\n")) {
  if (line) {
    const entry = JSON.parse(line);
    found.set(entry.name, entry);
  }
}

// Processor times in seconds, as their goals are given.
const number = (value, unit, over) =>
  over ? `${(value / 1000).toFixed(2)} s` : `${value.toFixed(unit === "ms" ? 0 : 1)} ${unit}`;

console.log("| figure | value | goal | met |");
console.log("|---|---|---|---|");
for (const [title, name, goal, per] of GOALS) {
  const entry = found.get(name);
  if (!entry) {
    console.log(`| ${title.replace("{over}", per)} | not measured | | |`);
    continue;
  }
  if (entry.unit === "check") {
    const held = entry.values.filter((v) => v.held).length;
    console.log(`| ${title} | ${held} of ${entry.values.length} runs | all runs | ${held === entry.values.length ? "yes" : "no"} |`);
    continue;
  }
  const value = median(entry.values);
  const share = per ? (goal * entry.over) / per : goal;
  const shown = (v) => number(v, entry.unit, entry.over);
  const runs = entry.values.length > 1 ? ` (median of ${entry.values.length})` : "";
  console.log(
    `| ${title.replace("{over}", entry.over)} | ${shown(value)}${runs} | ≤ ${shown(share)} | ${value <= share ? "yes" : "no"} |`,
  );
}
