// The walked outline against the whole-tree outline on real Chromium: two vesk-mcp servers on
// one vesk-host, one made to always walk the page's tree and one to always read it whole,
// snapshot the same pages at the same cuts; the texts must be byte-identical.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHost, startPages } from "./lib/host.mjs";
import { connect, text } from "./lib/mcp.mjs";

let host;
let pages;
const clients = {};

before(async () => {
  pages = await startPages();
  host = await startHost();
  for (const mode of ["always", "never"]) {
    clients[mode] = await connect({
      env: { ...host.env, VESK_AGENT: `${mode}@snapshot`, VESK_OUTLINE_WALK: mode },
    });
  }
});

after(async () => {
  for (const client of Object.values(clients)) await client.close().catch(() => {});
  await host?.stop();
  await pages?.close();
});

async function call(mode, tool, args = {}) {
  const result = await clients[mode].callTool({ name: tool, arguments: args }, undefined,
    { timeout: 300000 });
  return { text: text(result), isError: Boolean(result.isError) };
}

// The outline without its first line, which names the tab.
const outlineOf = (reply) => reply.text.slice(reply.text.indexOf("\n") + 1);

// Opens the page in both servers and waits until each one's outline stops changing (and,
// given `settled`, holds what the page shows only a moment after it loads).
async function openBoth(url, ready, settled = () => true) {
  for (const mode of ["always", "never"]) {
    const opened = await call(mode, "open", { url });
    assert.ok(!opened.isError, opened.text);
    if (ready) await call(mode, "wait", { text: ready, timeout_ms: 60000 });
    let last = "";
    for (let i = 0; i < 120; i++) {
      const now = outlineOf(await call(mode, "snapshot", { max_chars: 2000000 }));
      if (now === last && !now.includes("no accessible content") && settled(now)) break;
      last = now;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
  }
}

const cuts = [0, 100, 40000, 2000000];

async function expectSame(what) {
  for (const interactive of [false, true]) {
    for (const max_chars of cuts) {
      const walked = outlineOf(await call("always", "snapshot", { interactive, max_chars }));
      const whole = outlineOf(await call("never", "snapshot", { interactive, max_chars }));
      assert.equal(walked, whole, `${what}, interactive ${interactive}, max_chars ${max_chars}`);
    }
  }
}

test("fixture pages outline the same walked and whole", async () => {
  // Frames load on their own time, the other site's as a target of its own that may be
  // listed a moment later: the two pages with frames are compared once both show.
  const framed = (outline) => outline.includes("Inner button") && outline.includes("another site's frame");
  for (const page of ["snapshot/mixed.html", "page_tools/signin.html", "page_tools/frames.html",
    "page_tools/editor.html", "page_tools/welcome.html", "page_tools/tall.html"]) {
    const withFrames = ["snapshot/mixed.html", "page_tools/frames.html"].includes(page);
    await openBoth(pages.url(`/${page}`), undefined, withFrames ? framed : undefined);
    await expectSame(page);
  }
});

// 1,000 rows: the whole tree is read in a few seconds even on a busy machine
// (page_tools_perf.mjs times the 5,000-row table).
test("a large table outlines the same walked and whole, and refs stop at the cut", async () => {
  const rows = 1000;
  await openBoth(pages.url(`/page_tools/big_table.html?rows=${rows}`), `Order ${rows}`);
  await expectSame("big table");

  const whole = (await call("never", "snapshot", { max_chars: 2000000 })).text;
  const cut = (await call("always", "snapshot", { max_chars: 3000 })).text;
  const refs = [...whole.matchAll(/\[ref=(e\d+)\]/g)].map((m) => m[1]);
  const last = [...cut.matchAll(/\[ref=(e\d+)\]/g)].map((m) => m[1]).at(-1);
  const inside = await call("always", "read", { ref: last });
  assert.ok(!inside.isError, inside.text);
  const past = await call("always", "read", { ref: refs[refs.indexOf(last) + 1] });
  assert.ok(past.isError, past.text);
});
