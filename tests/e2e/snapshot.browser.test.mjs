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
  // Walks or reads whole as the page's size and the cut make it pay.
  clients.rule = await connect({ env: { ...host.env, VESK_AGENT: "rule@snapshot" } });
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

// The refs of the whole outline (from `outline`): each link's, button's and checkbox's, with
// what `read` gives for it (a checkbox has no text).
function refsOf(outline) {
  return [...outline.matchAll(/- (link|button|checkbox) "([^"]*)"[^\n]*\[ref=(e\d+)\]/g)]
    .map((m) => ({ ref: m[3], n: Number(m[3].slice(1)), text: m[1] === "checkbox" ? "" : m[2] }));
}

// After a snapshot cut at `max_chars`, the refs either side of the cut, one row in every
// `every` and the last ones name what they name in the whole outline, asked in order and
// then a few out of it; one past the last names nothing.
async function expectRefsPastCut(mode, refs, max_chars, every) {
  const cut = (await call(mode, "snapshot", { max_chars })).text;
  const shown = [...cut.matchAll(/\[ref=(e\d+)\]/g)].length;
  assert.ok(shown < refs.length, `${mode} cut at ${max_chars} shows every ref`);
  const asked = refs.filter((r) => Math.abs(r.n - shown) <= 3 || r.n % every < 3 ||
    r.n > refs.length - 3);
  for (const r of [...asked, refs.at(-1), refs[shown], refs[0]]) {
    const reply = await call(mode, "read", { ref: r.ref });
    assert.ok(!reply.isError, `${mode} cut at ${max_chars}: ${r.ref}: ${reply.text}`);
    assert.equal(outlineOf(reply), r.text, `${mode} cut at ${max_chars}: ${r.ref}`);
  }
  const none = await call(mode, "read", { ref: `e${refs.length + 1}` });
  assert.ok(none.isError, none.text);
  assert.match(none.text, /No ref e\d+ in tab \d+'s last snapshot/);
}

// 1,000 rows: the whole tree is read in a few seconds even on a busy machine
// (page_tools_perf.mjs times the 5,000-row table).
test("a large table outlines the same walked and whole, refs past the cut included", async () => {
  const rows = 1000;
  await openBoth(pages.url(`/page_tools/big_table.html?rows=${rows}`), `Order ${rows}`);
  await expectSame("big table");
  const refs = refsOf((await call("never", "snapshot", { max_chars: 2000000 })).text);
  assert.equal(refs.length, 3 * rows);
  // Walked on to the end, and read whole.
  for (const mode of ["always", "never"]) await expectRefsPastCut(mode, refs, 3000, 200);
});

// The refs of a cut outline are those of the whole outline: a ref past the cut is walked on
// to from where the cut stopped, with the same numbering, or read whole once that costs less.
test("every ref of the 5,000-row table names the same element with and without a cut", async () => {
  const rows = 5000;
  const opened = await call("rule", "open", { url: pages.url(`/page_tools/big_table.html?rows=${rows}`) });
  assert.ok(!opened.isError, opened.text);
  await call("rule", "wait", { text: `Order ${rows}`, timeout_ms: 60000 });
  const refs = refsOf((await call("rule", "snapshot", { max_chars: 2000000 })).text);
  assert.equal(refs.length, 3 * rows);
  assert.equal(refs.at(-1).ref, `e${refs.length}`);
  for (const max_chars of [0, 3000, 40000]) await expectRefsPastCut("rule", refs, max_chars, 300);
});
