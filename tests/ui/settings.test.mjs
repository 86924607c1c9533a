// The settings page's pure rules: the memory range and label, the Java line
// and the version line.

import { test } from "node:test";
import assert from "node:assert/strict";
import { S } from "../../ui/strings.js";
import { javaLine, memoryMax, memoryText, versionLine } from "../../ui/settings.js";

test("memory: the slider's top follows the machine within 4 and 32 GiB", () => {
  const cases = [
    [null, 16384],
    [undefined, 16384],
    [8000, 7680],
    [3000, 4096],
    [65536, 32768],
    [16000, 15872],
    [32768, 32768],
  ];
  for (const [system, max] of cases) assert.equal(memoryMax(system), max, String(system));
});

test("memory: the label in gigabytes with the Russian decimal comma", () => {
  const cases = [
    [4096, "4 ГБ"],
    [4608, "4,5 ГБ"],
    [1024, "1 ГБ"],
    [7680, "7,5 ГБ"],
    [32768, "32 ГБ"],
  ];
  for (const [megabytes, text] of cases) assert.equal(memoryText(megabytes), text, String(megabytes));
});

test("the Java line: what was found, and the mark for a path without Java 21", () => {
  const path = "/opt/jdk/bin/java";
  const cases = [
    ["found by itself", { path: "/usr/bin/java", major: 21 }, "", "Java 21 · /usr/bin/java", "/usr/bin/java", false],
    ["a path with Java 21", { path, major: 21 }, path, `Java 21 · ${path}`, path, false],
    ["a path with Java 17", { path, major: 17 }, path, `Java 17 · ${path}`, path, true],
    ["a path pointing nowhere", null, path, S.settings.javaInvalid, "", true],
    ["nothing set, nothing found", null, "", S.settings.javaMissing, "", false],
  ];
  for (const [name, info, javaPath, text, title, invalid] of cases) {
    assert.deepEqual(javaLine(info, javaPath), { text, title, invalid }, name);
  }
});

test("the version line names a newer version once one is offered", () => {
  assert.equal(versionLine("0.2.3", undefined), "Лаунчер 0.2.3");
  assert.equal(versionLine("0.2.3", "0.2.4"), "Лаунчер 0.2.3 · доступна версия 0.2.4");
});
