import { check, expectEqual, rejection, until, finish } from "./check.js";

const { invoke, convertFileSrc, listen } = window.lkl;

// Subscribed while the module runs, before the page's first call: the shell
// held these events back until then.
const early = [];
listen("early", (event) => early.push(event.payload));

// Past the bound of what the shell holds back: see "held_back".
const news = [];
listen("news", (event) => news.push(event.payload));
const flood = [];
listen("flood", (event) => flood.push(event.payload.seq));

const ticks = [];
listen("tick", (event) => ticks.push(event.payload));
const ordered = [];
listen("ordered", (event) => ordered.push(event.payload));

// Not awaited at the top level: the page finishes loading while the checks
// run, and some of them wait for what only comes after the load.
(async () => {
  await check("resolves with the JSON result, keys in order", async () => {
    const result = await invoke("fixed");
    expectEqual(JSON.stringify(result), '{"zeta":1,"alpha":{"y":true,"b":null},"list":[1.5,"é \\"q\\"",false]}', "result");
    expectEqual(await invoke("nothing"), null, "a result without value");
    const sent = { b: 2, a: [1, "x", { c: null }] };
    expectEqual(JSON.stringify(await invoke("echo", { value: sent })), JSON.stringify(sent), "echoed argument");
    // An answer of megabytes, beyond the Basic Multilingual Plane and with
    // control characters, comes back whole.
    const large = "ж😀\u0000\n\"".repeat(200000);
    const echoed = await invoke("echo", { value: large });
    expectEqual(echoed.length, large.length, "length of a large answer");
    expectEqual(echoed === large, true, "a large answer unchanged");
  });

  await check("rejects with the Error object", async () => {
    const reason = await rejection(invoke("fail"));
    expectEqual(reason instanceof Error, false, "an Error instance");
    expectEqual(JSON.stringify(reason), '{"backend":true,"code":"unauthorized","message":"signed out"}', "reason");
  });

  await check("rejects an unknown name with a text", async () => {
    for (const name of ["Startup", " fixed", "no_such_command"]) {
      expectEqual(await rejection(invoke(name)), `command ${name} not found`, name);
    }
  });

  await check("rejects a missing or mistyped argument with a text", async () => {
    const missing = await rejection(invoke("typed", {}));
    expectEqual(typeof missing, "string", "type of the missing-key rejection");
    if (!missing.includes("typed") || !missing.includes("missing required key flag")) throw new Error(missing);
    const mistyped = await rejection(invoke("typed", { flag: "true" }));
    expectEqual(typeof mistyped, "string", "type of the wrong-type rejection");
    if (!mistyped.includes("`flag`") || !mistyped.includes("typed")) throw new Error(mistyped);
    const none = await rejection(invoke("typed"));
    expectEqual(typeof none, "string", "type of the rejection without arguments");
    expectEqual(await invoke("typed_runs"), 0, "bodies run for failed arguments");
    expectEqual(await invoke("typed", { flag: true }), true, "a good call");
    expectEqual(await invoke("typed_runs"), 1, "bodies run");
  });

  await check("answers overlapping calls in completion order", async () => {
    const order = [];
    const first = invoke("hold", { name: "first" }).then((value) => order.push(value));
    const second = invoke("hold", { name: "second" }).then((value) => order.push(value));
    await invoke("open", { name: "second" });
    await second;
    await invoke("open", { name: "first" });
    await first;
    expectEqual(JSON.stringify(order), '["second","first"]', "order of answers");
  });

  await check("keeps events sent before the page was ready", async () => {
    await until(() => early.length >= 20);
    expectEqual(JSON.stringify(early), JSON.stringify([...Array(20).keys()].map((seq) => ({ seq }))), "early events");
  });

  await check("holds back a bounded number, the chattiest name giving up its oldest", async () => {
    const { bound, sent } = await invoke("held_back");
    // The early events and the news wait beside the flood.
    const kept = bound - 20 - 2;
    await until(() => news.length >= 2 && flood.length >= kept, "the news and the flood");
    expectEqual(JSON.stringify(news), '[{"n":0},{"n":1}]', "news");
    expectEqual(flood.length, kept, "flood events kept");
    flood.forEach((seq, index) => expectEqual(seq, sent - kept + index, "flood event"));
  });

  await check("delivers events from worker threads in order", async () => {
    await invoke("burst", { threads: 4, count: 100 });
    await until(() => ticks.length >= 400);
    const next = [0, 0, 0, 0];
    for (const { thread, seq } of ticks) {
      expectEqual(seq, next[thread], `event of thread ${thread}`);
      next[thread] += 1;
    }
    expectEqual(ticks.length, 400, "events delivered");
    await invoke("burst_one_thread", { count: 300 });
    await until(() => ordered.length >= 300);
    ordered.forEach((payload, index) => expectEqual(payload.seq, index, "event"));
    expectEqual(JSON.stringify(ordered[0]), '{"stage":"java","seq":0,"total":9,"detail":""}', "payload key order");
  });

  await check("listen gives a function that unsubscribes", async () => {
    const seen = [];
    const stop = await listen("once", (event) => seen.push(event.payload));
    await listen("marker", (event) => seen.push(event.payload));
    await invoke("emit", { event: "once", payload: "1" });
    await until(() => seen.length >= 1);
    stop();
    await invoke("emit", { event: "once", payload: "2" });
    await invoke("emit", { event: "marker", payload: "3" });
    await until(() => seen.length >= 2);
    expectEqual(JSON.stringify(seen), "[1,3]", "payloads seen");
  });

  await check("convertFileSrc encodes the path as one segment", () => {
    expectEqual(convertFileSrc("wallpapers/a b+c.png", "lkl"), "lkl://localhost/wallpapers%2Fa%20b%2Bc.png", "address");
  });

  await check("frames get no interface and their messages are refused", async () => {
    const frame = document.createElement("iframe");
    const loaded = new Promise((resolve) => (frame.onload = resolve));
    frame.src = "/blank.html";
    document.body.append(frame);
    await loaded;
    expectEqual(frame.contentWindow.lkl, undefined, "interface in the frame");
    const handler = frame.contentWindow.webkit.messageHandlers.lkl;
    const reason = await rejection(handler.postMessage(JSON.stringify(["not the token", "fixed", "{}"])));
    // An Error of the frame's realm, so instanceof cannot tell.
    expectEqual(String(reason && reason.message), "message refused", "refusal");
    expectEqual(await invoke("fixed_runs"), 0, "command bodies run for refused messages");
  });

  await finish();
})();
