// Dialogs against a real Chromium: one raised by the page while the agent works on it, and
// one already open when the agent first attaches to the tab. Neither may cost a tool its
// full time-out; the agent is told a dialog is open and how to get past it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHost, startPages, command, eventually } from "./lib/host.mjs";
import { connect, text, ok, failed } from "./lib/mcp.mjs";

const agent = "ada@dialogs";
// Far below the tools' 30 s time-outs, and below a first attach that waited out an enable
// in full (3 + 10 s) on top of its probe, with room for a slow machine: a first attach behind
// a dialog rightly takes the first enable's 3 s and the probe's 1 s, over 5 s when loaded.
const prompt = 12000;

let host;
let pages;
let client;

before(async () => {
  pages = await startPages();
  host = await startHost();
  client = await connect({ env: { ...host.env, VESK_AGENT: agent } });
});

after(async () => {
  await client?.close().catch(() => {});
  await host?.stop();
  await pages?.close();
});

/// Calls a tool and checks that it answered within `prompt` ms.
async function call(tool, args = {}) {
  const start = Date.now();
  const result = await client.callTool({ name: tool, arguments: args });
  const ms = Date.now() - start;
  assert.ok(ms < prompt, `${tool} took ${ms} ms`);
  if (process.env.DIALOG_TIMES) console.log(tool, ms);
  return { text: text(result), isError: Boolean(result.isError) };
}

const refusal = (dialog) =>
  `Nothing was sent: the page has a dialog open (${dialog}). Answer it with \`dialog\` first.`;
const note = (dialog) => `The page has a dialog open (${dialog}). Answer it with \`dialog\`.`;
const earlier = "opened before Vesk attached; its text is unknown";

/// The whereabouts line, polled until it names a dialog (or 15 s pass).
async function whereOnceAsked(tab) {
  let where;
  for (let i = 0; i < 60; i++) {
    where = ok(await call("wait", { tab, timeout_ms: 250 }));
    if (where.includes("dialog open")) break;
  }
  return where;
}

function ref(outline, pattern) {
  const line = outline.split("\n").find((l) => pattern.test(l));
  assert.ok(line, `no line like ${pattern} in:\n${outline}`);
  return line.match(/\[ref=(e\d+)\]/)[1];
}

test("a dialog the page raises while the agent works on it", async () => {
  const url = pages.url("/dialogs/asks.html");
  const opened = ok(await call("open", { url }));
  const tab = Number(opened.match(/Tab (\d+)/)[1]);
  const save = ref(ok(await call("snapshot", { tab })), /button "Save"/);

  ok(await call("evaluate", { tab, expression: "setTimeout(ask, 100); 0" }));
  assert.equal(await whereOnceAsked(tab), `Tab ${tab}\n${note("confirm: Leave this page?")}`);
  for (const [tool, args] of [
    ["snapshot", {}],
    ["read", {}],
    ["evaluate", { expression: "1" }],
    ["click", { ref: save }],
    ["wait", { gone: "not asked" }],
  ]) {
    assert.equal(failed(await call(tool, { tab, ...args })), refusal("confirm: Leave this page?"), tool);
  }

  assert.equal(ok(await call("dialog", { tab, accept: true })), `Answered. Tab ${tab}: Form · ${url}`);
  assert.match(ok(await call("read", { tab })), /answered true/);
  assert.match(ok(await call("click", { tab, ref: save })), /^Clicked\. Tab \d+: Form/);
  assert.match(ok(await call("snapshot", { tab })), /button "Saved"/);
});

test("a dialog already open when the agent first attaches to the tab", async () => {
  // Another vesk-mcp of the same agent leaves the page asking as it goes away: Chromium
  // keeps the dialog up once that DevTools session has gone.
  const other = await connect({ env: { ...host.env, VESK_AGENT: agent } });
  const opened = text(await other.callTool({ name: "open", arguments: { url: pages.url("/dialogs/asks.html") } }));
  const tab = Number(opened.match(/Tab (\d+)/)[1]);
  // From now on the page also asks whenever it loads.
  const url = pages.url("/dialogs/asks.html?ask");
  const expression = "history.replaceState(null, '', '?ask'); setTimeout(ask, 100); 0";
  await other.callTool({ name: "evaluate", arguments: { expression } });
  let asked;
  for (let i = 0; i < 60 && !asked?.includes("dialog open"); i++) {
    asked = text(await other.callTool({ name: "wait", arguments: { timeout_ms: 250 } }));
  }
  assert.equal(asked, `Tab ${tab}\n${note("confirm: Leave this page?")}`);
  await other.close();

  // This process never saw the page ask; its first call attaches and notices the page is held.
  assert.equal(ok(await call("wait", { tab, timeout_ms: 0 })), `Tab ${tab}\n${note(earlier)}`);
  for (const [tool, args] of [
    ["snapshot", {}],
    ["screenshot", {}],
    ["click", { ref: "e1" }],
    ["press", { key: "Enter" }],
  ]) {
    assert.equal(failed(await call(tool, { tab, ...args })), refusal(earlier), tool);
  }

  // Chromium lets no session answer a dialog that opened before it was attached...
  assert.match(failed(await call("dialog", { tab, accept: true })), /can't be answered from here/);
  // ...but a reload starts the page over, and the dialog it raises again is this agent's.
  await call("navigate", { tab, url: "reload" });
  assert.equal(await whereOnceAsked(tab), `Tab ${tab}\n${note("confirm: Leave this page?")}`);
  assert.equal(ok(await call("dialog", { tab, accept: false })), `Answered. Tab ${tab}: Form · ${url}`);
  assert.match(ok(await call("read", { tab })), /answered false/);
  const outline = ok(await call("snapshot", { tab }));
  assert.match(ok(await call("click", { tab, ref: ref(outline, /button "Save"/) })), /^Clicked\./);
  assert.match(ok(await call("read", { tab })), /Saved/);
});

test("navigate refuses behind a dialog, and the tab goes on after it is answered", async () => {
  const url = pages.url("/dialogs/asks.html");
  const tab = Number(ok(await call("open", { url })).match(/Tab (\d+)/)[1]);
  ok(await call("evaluate", { tab, expression: "setTimeout(() => alert('Stop'), 100); 0" }));
  assert.match(await whereOnceAsked(tab), /dialog open \(alert: Stop\)/);
  const second = pages.url("/second.html");
  for (const target of [second, "reload", "back"]) {
    assert.equal(failed(await call("navigate", { tab, url: target })), refusal("alert: Stop"), target);
  }
  assert.match(ok(await call("dialog", { tab, accept: true })), /^Answered\. Tab \d+: Form/);
  assert.match(ok(await call("navigate", { tab, url: second })), new RegExp(`^Tab ${tab}: .* · ${second}$`));
  assert.match(ok(await call("navigate", { tab, url: "reload" })), new RegExp(`^Tab ${tab}: .* · ${second}$`));
  ok(await call("close", { tab }));
});

test("a reload of a page whose script never yields says it wasn't done", async () => {
  const url = pages.url("/dialogs/asks.html");
  const tab = Number(ok(await call("open", { url })).match(/Tab (\d+)/)[1]);
  // The title reaches the browser while the page's script spins: it is stuck from then on.
  ok(await call("evaluate", { tab, expression: "setTimeout(() => { document.title = 'Stuck'; for (;;) {} }, 100); 0" }));
  await eventually(async () => (await command(host.socket, ["agent", "tabs"])).tabs.some((t) => t.id === tab && t.title === "Stuck"),
    { what: "the page's script stuck" });
  const start = Date.now();
  const result = await client.callTool({ name: "navigate", arguments: { tab, url: "reload" } });
  assert.ok(Date.now() - start < 40000);
  assert.equal(
    failed({ text: text(result), isError: Boolean(result.isError) }),
    `Tab ${tab} wasn't reloaded: the page isn't answering (a script may be stuck). \`close\` the tab if it stays so.`,
  );
  await client.callTool({ name: "close", arguments: { tab } });
});
