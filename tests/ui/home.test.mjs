// The home page's pure rules: megabytes, the server's misses, faces and the
// restart card, and the picture crop.

import { test } from "node:test";
import assert from "node:assert/strict";

// The restart's time of day is local time: a zone far from UTC shows that.
process.env.TZ = "Asia/Yekaterinburg";
const { S, format } = await import("../../ui/strings.js");
const { megabytes } = await import("../../ui/home.js");
const { afterStatus, faceList, restartCard } = await import("../../ui/server.js");
const { crop } = await import("../../ui/gallery.js");

test("megabytes: one decimal below 100 MiB, none from there on", () => {
  const cases = [
    [0, "0.0"],
    [1048576, "1.0"],
    [48234567, "46.0"],
    [104857599, "100.0"],
    [104857600, "100"],
    [320000000, "305"],
  ];
  for (const [bytes, text] of cases) assert.equal(megabytes(bytes), text, String(bytes));
});

test("server answers: two empty ones keep the server, the third in a row clears it", () => {
  const good = [{ id: "main", online: true }];
  let step = { servers: [], misses: 0 };
  const seen = [];
  for (const answer of [good, [], [], [], [], good, [], good]) {
    step = afterStatus(step.servers, step.misses, answer);
    seen.push([step.servers.length, step.misses]);
  }
  assert.deepEqual(seen, [
    [1, 0],
    [1, 1],
    [1, 2],
    [0, 3],
    [0, 4],
    [1, 0],
    [1, 1],
    [1, 0],
  ]);
});

test("faces: twelve at most, then a chip titled with the rest or with the count", () => {
  const nicks = (n) => Array.from({ length: n }, (_, i) => `p${i + 1}`);
  const cases = [
    ["15 of 15", { online: true, count: 15, players: nicks(15) }, 12, 3, "p13, p14, p15"],
    ["20 with 12 nicks", { online: true, count: 20, players: nicks(12) }, 12, 8, "Ещё 8"],
    ["20 with 14 nicks", { online: true, count: 20, players: nicks(14) }, 12, 8, "p13, p14"],
    ["5 with none", { online: true, count: 5, players: [] }, 0, 0, ""],
    ["3 of 3", { online: true, count: 3, players: nicks(3) }, 3, 0, ""],
    ["offline", { online: false, count: 7, players: nicks(7) }, 0, 0, ""],
    ["nulls", { online: true, count: null, players: null }, 0, 0, ""],
  ];
  for (const [name, server, shown, more, title] of cases) {
    const list = faceList(server);
    assert.equal(list.names.length, shown, name);
    assert.deepEqual(list.names, (server.players ?? []).slice(0, shown), name);
    assert.equal(list.more, more, name);
    assert.equal(list.title, title, name);
  }
});

test("the restart card: a pill until five minutes before, then open, urgent in the last one", () => {
  const at = Date.UTC(2026, 9, 6, 18, 7, 0);
  const cases = [
    [301, { open: false, urgent: false, share: "1", title: "Перезапуск в 23:07", time: "" }],
    [300, { open: true, urgent: false, share: "1.0000", title: S.play.restartTitle, time: "5:00" }],
    [61, { open: true, urgent: false, share: "0.2033", title: S.play.restartTitle, time: "1:01" }],
    [60, { open: true, urgent: true, share: "0.2000", title: S.play.restartTitle, time: "1:00" }],
    [9, { open: true, urgent: true, share: "0.0300", title: S.play.restartTitle, time: "0:09" }],
    [0, null],
    [-5, null],
  ];
  for (const [left, card] of cases) assert.deepEqual(restartCard(left, at), card, String(left));
  assert.equal(format(S.play.restartAt, { time: "23:07" }), "Перезапуск в 23:07");
});

test("crop: centred, of the target's shape, never enlarged", () => {
  const cases = [
    ["800 × 450 kept", [800, 450, 1600, 900], { x: 0, y: 0, width: 800, height: 450, outWidth: 800, outHeight: 450 }],
    [
      "1920 × 1200 from its central 1920 × 1080",
      [1920, 1200, 1600, 900],
      { x: 0, y: 60, width: 1920, height: 1080, outWidth: 1600, outHeight: 900 },
    ],
    [
      "a tall picture's middle band",
      [1000, 2000, 1600, 900],
      { x: 0, y: 718.75, width: 1000, height: 562.5, outWidth: 1000, outHeight: 563 },
    ],
    [
      "a thumb of a wide screenshot",
      [2560, 1080, 144, 96],
      { x: 470, y: 0, width: 1620, height: 1080, outWidth: 144, outHeight: 96 },
    ],
  ];
  for (const [name, [w, h, tw, th], expected] of cases) {
    const box = crop(w, h, tw, th);
    for (const key of Object.keys(expected)) {
      assert.ok(Math.abs(box[key] - expected[key]) < 1e-6, `${name}: ${key} ${box[key]}, expected ${expected[key]}`);
    }
  }
});
