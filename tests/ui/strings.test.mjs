// The text table and its placeholder filler, and that every text the page
// names exists: a missing one would show its key to the player.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { S, format, ru } from "../../ui/strings.js";
import { changelog } from "../../ui/changelog.js";
import { text } from "../../ui/texts.js";

const UI = join(dirname(fileURLToPath(import.meta.url)), "../../ui");

test("format fills word placeholders only", () => {
  const cases = [
    ["Модов: {count}", { count: 0 }, "Модов: 0"],
    ["Модов: {count}", {}, "Модов: "],
    ["Модов: {count}", { count: null }, "Модов: "],
    ["{flag}", { flag: false }, "false"],
    ["{a} и снова {a}", { a: "раз" }, "раз и снова раз"],
    ["{not a word} {} {-x} {a}", { a: 1, "not a word": 2, "-x": 3 }, "{not a word} {} {-x} 1"],
    ["без подстановок", { count: 1 }, "без подстановок"],
    ["{html}", { html: "<b>{count}</b>" }, "<b>{count}</b>"],
    ["В сети: {count} из {max}", { id: "s", count: 3, max: 20, players: [] }, "В сети: 3 из 20"],
    ["{x}", null, ""],
  ];
  for (const [template, values, expected] of cases) {
    assert.equal(format(template, values), expected, `${template} with ${JSON.stringify(values)}`);
  }
});

test("text walks dotted paths and shows the key where the path leads nowhere", () => {
  assert.equal(S, ru);
  const cases = [
    ["brand", "Larkspire"],
    ["auth.tabLogin", ru.auth.tabLogin],
    ["settings.afterHints.keep", "Лаунчер остаётся открытым"],
    ["auth.missing", "auth.missing"],
    ["auth", "auth"],
    ["auth.tabLogin.more", "auth.tabLogin.more"],
    ["toString", "toString"],
    ["errors.constructor", "errors.constructor"],
  ];
  for (const [key, expected] of cases) assert.equal(text(key), expected, key);
});

function resolves(path) {
  let node = S;
  for (const part of path.split(".")) {
    if (node === null || typeof node !== "object" || !Object.hasOwn(node, part)) return undefined;
    node = node[part];
  }
  return node;
}

test("every text key of the page and every text path of its scripts exists", () => {
  const html = readFileSync(join(UI, "index.html"), "utf8");
  const keys = [...html.matchAll(/data-t(?:-title|-placeholder|-tip)?="([^"]*)"/g)].map((m) => m[1]);
  assert.ok(keys.length > 0);
  for (const key of keys) assert.equal(typeof resolves(key), "string", `index.html names ${key}`);

  for (const file of readdirSync(UI).filter((name) => name.endsWith(".js"))) {
    const source = readFileSync(join(UI, file), "utf8");
    for (const [, path] of source.matchAll(/\bS\.([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)*)/g)) {
      assert.notEqual(resolves(path), undefined, `${file} reads S.${path}`);
    }
    for (const [, key] of source.matchAll(/\btext\("([^"]+)"\)/g)) {
      assert.equal(typeof resolves(key), "string", `${file} reads text("${key}")`);
    }
  }
});

test("the changelog lists the running version first, in both languages", () => {
  for (const list of [changelog.ru, changelog.en]) {
    assert.equal(list[0].version, "0.2.3");
    assert.deepEqual(
      list.map((entry) => entry.version),
      changelog.ru.map((entry) => entry.version),
    );
    for (const entry of list) {
      assert.match(entry.date, /^\d{4}-\d{2}-\d{2}$/);
      assert.ok(entry.items.every((item) => typeof item === "string" && item !== ""));
    }
  }
  assert.deepEqual(
    changelog.en.map((entry) => entry.items.length),
    changelog.ru.map((entry) => entry.items.length),
  );
});
