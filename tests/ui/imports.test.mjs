// The page's modules import one another without a circle, so each one can be
// read from what it imports down, and the start sequence leads them all.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join, posix } from "node:path";
import { fileURLToPath } from "node:url";

const UI = join(dirname(fileURLToPath(import.meta.url)), "../../ui");

// Static imports, re-exports and literal dynamic imports, each at the start
// of a line as the page writes them.
const IMPORTS = [
  /^\s*import\s+(?:[\w$*{}\s,]+?\s+from\s+)?["']([^"']+)["']/gm,
  /^\s*export\s+(?:\*(?:\s+as\s+[\w$]+)?|\{[^}]*\})\s+from\s+["']([^"']+)["']/gm,
  /\bimport\(\s*["']([^"']+)["']\s*\)/g,
];

function importsOf(source) {
  const found = new Set();
  for (const pattern of IMPORTS) {
    for (const match of source.matchAll(pattern)) found.add(match[1]);
  }
  return [...found];
}

// Module name → the ui/ modules it imports, by file name.
function pageGraph() {
  const modules = readdirSync(UI).filter((name) => name.endsWith(".js"));
  const graph = new Map();
  for (const name of modules) {
    const targets = importsOf(readFileSync(join(UI, name), "utf8")).map((spec) => {
      assert.ok(spec.startsWith("./"), `${name} imports ${spec}, which is not a module of ui/`);
      const target = posix.normalize(spec);
      assert.ok(modules.includes(target), `${name} imports ${spec}, which does not exist`);
      return target;
    });
    graph.set(name, targets);
  }
  return graph;
}

// Every circle closed by a back edge of a depth-first walk, written as the
// path that leaves a module and comes back to it. None means none at all.
function cycles(graph) {
  const found = [];
  const done = new Set();
  const path = [];
  const visit = (name) => {
    path.push(name);
    for (const next of graph.get(name) ?? []) {
      const at = path.indexOf(next);
      if (at >= 0) found.push([...path.slice(at), next].join(" → "));
      else if (!done.has(next)) visit(next);
    }
    path.pop();
    done.add(name);
  };
  for (const name of [...graph.keys()].sort()) if (!done.has(name)) visit(name);
  return found;
}

test("the cycle finder names each circle and passes shared imports", () => {
  const cases = [
    [{ a: ["b"], b: ["a"] }, ["a → b → a"]],
    [{ a: ["a"] }, ["a → a"]],
    [{ a: ["b", "c"], b: ["d"], c: ["d"], d: [] }, []],
    [{ a: ["b"], b: ["c"], c: ["d", "b"], d: [] }, ["b → c → b"]],
    [{ a: ["b"], b: ["c"], c: ["a"], d: ["a"] }, ["a → b → c → a"]],
  ];
  for (const [edges, expected] of cases) {
    assert.deepEqual(cycles(new Map(Object.entries(edges))), expected, JSON.stringify(edges));
  }
});

test("the import reader sees every form the page may write", () => {
  const source = [
    'import { a, b } from "./one.js";',
    "import {",
    "  c,",
    '} from "./two.js";',
    'import * as all from "./three.js";',
    'import "./four.js";',
    'export { d } from "./five.js";',
    'export * from "./six.js";',
    'const later = await import("./seven.js");',
    'export const text = "./not-a-module.js";',
    '// import { e } from "./in-a-comment.js" is no import',
  ].join("\n");
  assert.deepEqual(importsOf(source).sort(), [
    "./five.js",
    "./four.js",
    "./one.js",
    "./seven.js",
    "./six.js",
    "./three.js",
    "./two.js",
  ]);
});

test("no module of the page imports itself back, however far round", () => {
  const graph = pageGraph();
  assert.deepEqual(cycles(graph), [], "import circles among ui/ modules");

  // The page's entry reaches every module: a module the reader missed, or
  // one nothing uses, shows here.
  const reached = new Set();
  const walk = (name) => {
    if (reached.has(name)) return;
    reached.add(name);
    for (const next of graph.get(name)) walk(next);
  };
  walk("app.js");
  assert.deepEqual(
    [...graph.keys()].filter((name) => !reached.has(name)),
    [],
    "modules that app.js does not reach",
  );
});
