// The tab tools end to end: the MCP SDK client drives vesk-mcp, which drives vesk-host and
// its Chromium, on fixture pages served from 127.0.0.1.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHost, startPages, eventually, command } from "./lib/host.mjs";
import { connect, text, ok } from "./lib/mcp.mjs";

let host;
let pages;
const clients = [];

before(async () => {
  pages = await startPages();
  host = await startHost();
});

after(async () => {
  for (const client of clients) await client.close().catch(() => {});
  await host?.stop();
  await pages?.close();
});

// Until this build's vesk-mcp carries the tab tools, there is nothing to drive.
async function skipWithoutTabTools(t) {
  const probe = await connect({ env: { ...host.env, VESK_AGENT: "probe" } });
  clients.push(probe);
  const reply = text(await probe.callTool({ name: "tabs", arguments: {} }));
  if (reply.includes("is not available yet")) {
    t.skip("this build of vesk-mcp has no tab tools");
    return true;
  }
  return false;
}

async function agent(name) {
  const client = await connect({ env: { ...host.env, VESK_AGENT: name } });
  clients.push(client);
  return async (tool, args = {}) => {
    const result = await client.callTool({ name: tool, arguments: args });
    return { text: text(result), isError: Boolean(result.isError) };
  };
}

// Chromium takes the title from the page a moment after the load: list until it shows.
async function listedWith(call, part) {
  let listed = "";
  const deadline = Date.now() + 30000;
  for (;;) {
    listed = ok(await call("tabs"));
    if (listed.includes(part) || Date.now() >= deadline) return listed;
    await new Promise((r) => setTimeout(r, 50));
  }
}

function openedId(reply) {
  const match = ok(reply).match(/^Opened Tab (\d+)\b/);
  assert.ok(match, reply.text);
  assert.ok(reply.text.endsWith(". Read it with `snapshot`."), reply.text);
  return Number(match[1]);
}

test("open, list, label, caption, hand off, show, done and close", async (t) => {
  if (await skipWithoutTabTools(t)) return;
  const ada = await agent("ada@tabs");
  const home = pages.url("/index.html");
  const second = pages.url("/second.html");

  const first = openedId(await ada("open", { url: home }));
  assert.equal(await listedWith(ada, "Fixture home"), `${first}: ada@tabs · 127.0.0.1 · Fixture home · ${home}`);

  assert.equal(ok(await ada("label", { tab: String(first), label: "Tour" })), `Renamed tab ${first}.`);
  assert.equal(ok(await ada("caption", { text: "Reading the home page" })), `Captioned tab ${first}.`);
  assert.equal(ok(await ada("caption", {})), "Cleared the caption.");
  assert.equal(ok(await ada("handoff", { why: "Sign in, please", caption: "Waiting for you" })),
    `Handed tab ${first} to the Owner: it's at the top of his sidebar with a Needs you badge, ` +
    "and macOS showed a notification. Tell him in your reply too. Your connection keeps " +
    "working on the tab; use `wait` or `snapshot` to see when he's done.");
  assert.equal(ok(await ada("tabs")),
    `${first}: Tour · Fixture home · ${home} · waiting on the Owner: Sign in, please`);
  // The log comes through a pipe of its own, which may be read after the tool's reply.
  await host.waitForStderr(new RegExp(`handoff: Tab ${first} \\(ada@tabs\\): Sign in, please`));

  const next = openedId(await ada("open", { url: second, label: "Second" }));
  assert.equal(ok(await ada("show", { tab: first })), `Tab ${first} is in the Owner's window.`);
  assert.equal(await listedWith(ada, "Second page"),
    `${next}: Second · Second page · ${second}\n${first}: Tour · in the Owner's window · ${home}`);

  assert.equal(ok(await ada("done", { outcome: "checked the second page" })), `Logged and closed tab ${next}.`);
  await host.waitForStderr(new RegExp(`done: tab ${next} \\(ada@tabs\\): checked the second page`));
  assert.deepEqual(await ada("close", {}),
    { text: "No tab yet. Open one with `open`, or pass `tab` (see `tabs`).", isError: true });
  assert.equal(ok(await ada("close", { tab: first })), `Closed tab ${first}.`);
  assert.equal(ok(await ada("tabs")), "No agent tabs. Open one with `open`.");
});

test("another agent's tab is refused in the agent's words", async (t) => {
  if (await skipWithoutTabTools(t)) return;
  const ada = await agent("ada@owner");
  const bob = await agent("bob@other");
  const mine = openedId(await ada("open", { url: pages.url("/index.html") }));

  assert.equal(ok(await bob("tabs")), "No agent tabs. Open one with `open`.");
  const refusal = `Tab ${mine} belongs to another agent. Open your own with \`open\`.`;
  for (const [tool, args] of [
    ["handoff", { why: "x" }], ["show", {}], ["caption", { text: "x" }],
    ["label", { label: "x" }], ["done", { outcome: "x" }], ["close", {}],
  ]) {
    assert.deepEqual(await bob(tool, { tab: mine, ...args }), { text: refusal, isError: true }, tool);
  }
  assert.deepEqual(await bob("close", { tab: 9999 }),
    { text: "No agent tab 9999. `tabs` lists yours.", isError: true });

  assert.match(await listedWith(ada, "Fixture home"), new RegExp(`^${mine}: ada@owner · 127\\.0\\.0\\.1 · Fixture home · `));
  assert.equal(ok(await ada("close", { tab: mine })), `Closed tab ${mine}.`);
});

// Chromium never answers a page's own calls on an address it won't load, nor behind an alert:
// the tab's scripts (passkey watcher, caption) are put in place apart, and given up on.
test("an address Chromium won't load opens at once", async () => {
  const addresses = ["1.2.3.400", "http://1.2.3.400/", "http://[bad",
    "data:text/html,<script>alert('hi')</script>"];
  const ids = [];
  for (const address of addresses) {
    const started = performance.now();
    const reply = await command(host.socket, ["agent", "open", "--agent", "ada@odd", address]);
    const ms = performance.now() - started;
    assert.ok(Number.isInteger(reply.id), JSON.stringify(reply));
    ids.push(reply.id);
    // It took 20 s; a loaded machine answers well within 5.
    assert.ok(ms < 5000, `${address}: ${Math.round(ms)} ms`);
  }
  const started = performance.now();
  const next = await command(host.socket, ["agent", "caption", String(ids[0]), "Still here"]);
  assert.deepEqual(next, { ok: true });
  assert.ok(performance.now() - started < 5000);
  await host.waitForStderr(/can't watch tab \d+ for passkeys: Page\.enable: no answer/);
  for (const id of ids) assert.deepEqual(await command(host.socket, ["agent", "close", String(id)]), { ok: true });
});

test("a tab is listed while its page is still loading", async (t) => {
  if (await skipWithoutTabTools(t)) return;
  const opener = await agent("ada@loading");
  const watcher = await agent("ada@loading");
  // The page answers only once it is released: until then the tab has its address and no
  // title, however long the machine takes to list it.
  const slow = pages.url("/held/listing/index.html");

  const opening = opener("open", { url: slow });
  const listing = await eventually(async () => {
    const { text: listed } = await watcher("tabs");
    return listed.includes(slow) && listed;
  }, { every: 50, what: "listing of the loading tab" });
  assert.match(listing, new RegExp(`^\\d+: ada@loading · 127\\.0\\.0\\.1 ·  · ${slow}$`));

  pages.release("listing");
  const id = openedId(await opening);
  assert.equal(await listedWith(watcher, "Fixture home"), `${id}: ada@loading · 127.0.0.1 · Fixture home · ${slow}`);
  ok(await opener("close", { tab: id }));
});

test("after Chromium is killed, the next call fails and the one after reconnects", async (t) => {
  if (await skipWithoutTabTools(t)) return;
  const ada = await agent("ada@crash");
  const id = openedId(await ada("open", { url: pages.url("/index.html") }));
  await listedWith(ada, "Fixture home");
  const withEvaluate = !(await ada("evaluate", { expression: "1 + 1" })).text.includes("is not available yet");

  const chromium = host.chromiumPid();
  if (withEvaluate) {
    // The page asks for /evaluating once the script runs: the call is then surely in flight.
    const waiting = ada("evaluate", {
      expression: "fetch('/evaluating').catch(() => {}).then(() => " +
        "new Promise((done) => setTimeout(() => done(document.title), 30000)))",
    });
    await pages.requested("/evaluating");
    process.kill(chromium, "SIGKILL");
    const failed = await waiting;
    assert.equal(failed.isError, true);
    assert.match(failed.text, /^Runtime\.evaluate: Vesk's DevTools connection closed \(.*\)$/);
  } else {
    process.kill(chromium, "SIGKILL");
  }

  await host.waitForStderr(/Chromium is back/, 60000);
  assert.notEqual(host.chromiumPid(), chromium);
  // The host opened the agent's tab again under the same id, at the same page.
  assert.equal(await listedWith(ada, "Fixture home"),
    `${id}: ada@crash · 127.0.0.1 · Fixture home · ${pages.url("/index.html")}`);
  if (withEvaluate) {
    assert.equal(ok(await ada("evaluate", { tab: id, expression: "document.title" })), "Fixture home");
  } else {
    t.diagnostic("no `evaluate` in this build: the re-attach to the old tab is not exercised");
  }
  const next = openedId(await ada("open", { url: pages.url("/second.html") }));
  ok(await ada("close", { tab: next }));
  ok(await ada("close", { tab: id }));
});
