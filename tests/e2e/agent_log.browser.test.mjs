// The agent log end to end: an agent drives vesk-host (and its Chromium) through vesk-mcp with
// the MCP SDK client, a stray request comes straight over the socket, and the host's `log`
// words answer from the file it wrote.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { devtools } from "./lib/devtools.mjs";
import { startHost, startPages, command, eventually } from "./lib/host.mjs";
import { connect, text, ok } from "./lib/mcp.mjs";

let pages;
const folders = [];
const hosts = [];
const clients = [];

function freshFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-e2e-log-"));
  folders.push(folder);
  return folder;
}

async function host(options) {
  const started = await startHost(options);
  hosts.push(started);
  return started;
}

before(async () => {
  pages = await startPages();
});

after(async () => {
  for (const client of clients) await client.close().catch(() => {});
  for (const started of hosts) await started.stop();
  await pages?.close();
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
});

async function agent(name, env) {
  const client = await connect({ env: { ...env, VESK_AGENT: name } });
  clients.push(client);
  return async (tool, args = {}) => {
    const result = await client.callTool({ name: tool, arguments: args });
    return { text: text(result), isError: Boolean(result.isError) };
  };
}

const fileLines = (file) => fs.readFileSync(file, "utf8").split("\n").filter((l) => l !== "");

test("every control-socket command lands in the log, and log, log tail and log path answer from it", async (t) => {
  const folder = freshFolder();
  let running = await host({ folder });
  const ada = await agent("ada@log", running.env);
  const opened = await ada("open", { url: pages.url("/index.html"), label: "Book a table" });
  if (opened.text.includes("is not available yet")) {
    t.skip("this build of vesk-mcp has no tab tools");
    return;
  }
  const id = Number(ok(opened).match(/^Opened Tab (\d+)\b/)[1]);
  ok(await ada("label", { tab: String(id), label: "Book a table for two" }));
  ok(await ada("show", { tab: id }));
  ok(await ada("handoff", { tab: id, why: "Sign in, please" }));
  ok(await ada("done", { tab: id, outcome: "Booked for two at 8pm\nTable by the window" }));
  const refusal = await command(running.socket, ["agent", "close", "999"]);
  assert.equal(refusal.error, "No agent tab 999. `tabs` lists yours.");

  const all = (await command(running.socket, ["log", "tail", "1000"])).entries;
  // vesk-mcp drives pages through the DevTools endpoint under the same name.
  const entries = all.filter((e) => e.via === "cli");
  for (const entry of all.filter((e) => e.via !== "cli")) {
    assert.ok(["cdp", "connect"].includes(entry.via), JSON.stringify(entry));
    assert.equal(entry.agent, "ada@log", JSON.stringify(entry));
  }
  for (const entry of all) {
    assert.ok(!entry.action.startsWith("log"), "the log words are never logged");
    assert.match(entry.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  }
  const byAction = (action) => entries.filter((e) => e.action === action);
  const [open] = byAction("agent open");
  assert.equal(open.agent, "ada@log");
  assert.equal(open.site, "127.0.0.1");
  assert.ok(!JSON.stringify(open).includes("index.html"), "arguments stay out of the log");
  for (const action of ["agent label", "agent show", "agent handoff"]) {
    const [entry] = byAction(action);
    assert.ok(entry, action);
    assert.equal(entry.agent, "ada@log", action);
    assert.equal(entry.site, "127.0.0.1", action);
    assert.equal(entry.error, undefined, action);
  }
  const [done] = byAction("agent done");
  assert.equal(done.agent, "ada@log");
  assert.equal(done.task, "Book a table for two");
  assert.equal(done.outcome, "Booked for two at 8pm");
  assert.equal(done.site, "127.0.0.1");
  assert.equal(typeof done.ms, "number");
  assert.deepEqual(entries.at(-1), {
    action: "agent close", agent: "unnamed", at: entries.at(-1).at,
    error: "No agent tab 999. `tabs` lists yours.", ms: entries.at(-1).ms, via: "cli",
  });
  // Nothing vesk-mcp sent goes unnamed: `agent tabs` and the like come from its process.
  assert.deepEqual(entries.filter((e) => e.agent !== "ada@log").map((e) => e.action), ["agent close"]);
  assert.deepEqual((await command(running.socket, ["log", "tail"])).entries, all.slice(-20));

  const summary = await command(running.socket, ["log"]);
  assert.equal(summary.entries, all.length);
  assert.equal(summary.agents["ada@log"], all.length - 1);
  assert.equal(summary.agents.unnamed, 1);
  // vesk-mcp's DevTools calls share the ten places with the commands, each counted as logged.
  assert.equal(summary.actions.length, 10);
  for (const { action, count } of summary.actions) {
    assert.equal(count, all.filter((e) => e.action === action).length, action);
  }
  assert.deepEqual(summary.failures, [{
    action: "agent close", error: "No agent tab 999. `tabs` lists yours.", count: 1,
    agents: ["unnamed"], last: entries.at(-1).at,
  }]);
  assert.deepEqual(summary.handoffs.map((h) => [h.agent, h.site]),
    [["ada@log", "127.0.0.1"], ["ada@log", "127.0.0.1"]]);
  assert.equal(summary.tasks.length, 1);
  assert.equal(summary.tasks[0].task, "Book a table for two");
  assert.equal(summary.tasks[0].outcome, "Booked for two at 8pm");
  assert.equal(summary.sites[0].site, "127.0.0.1");
  assert.equal(summary.sites[0].handoffs, 2);
  assert.deepEqual(await command(running.socket, ["log", "5x"]),
    { error: "usage: vesk log show [<n>m|<n>h|<n>d]" });

  const where = await command(running.socket, ["log", "path"]);
  assert.deepEqual(where, {
    path: path.join(folder, "agent-log.jsonl"),
    previous: path.join(folder, "agent-log.1.jsonl"),
  });
  assert.equal(fs.statSync(where.path).mode & 0o777, 0o600);
  const raw = fs.readFileSync(where.path, "utf8");
  assert.ok(!raw.includes("\\/"), "slashes are written as they are");
  const lines = fileLines(where.path);
  assert.equal(lines.length, all.length);
  for (const line of lines) {
    const keys = Object.keys(JSON.parse(line));
    assert.deepEqual(keys, [...keys].sort(), line);
  }

  // A host started again on the same folder keeps the old entries and adds to them.
  await running.stop();
  running = await host({ folder });
  await command(running.socket, ["agent", "tabs"]);
  const again = (await command(running.socket, ["log", "tail", "1000"])).entries;
  assert.equal(again.length, all.length + 1);
  assert.deepEqual(again.slice(0, all.length), all);
  assert.equal(again.at(-1).action, "agent tabs");
});

test("with a small limit the log rotates and log tail spans both files", async () => {
  const folder = freshFolder();
  const running = await host({ folder, args: ["--log-limit", "2000"] });
  for (let n = 0; n < 40; n++) {
    await command(running.socket, ["agent", "label", String(n), "x"]);
  }
  // The log writes on its own thread; `log tail` is read there too, after every earlier line.
  const { entries } = await command(running.socket, ["log", "tail", "100"]);
  const file = path.join(folder, "agent-log.jsonl");
  const previous = path.join(folder, "agent-log.1.jsonl");
  assert.ok(fs.existsSync(previous), "rotated");
  assert.ok(fs.statSync(file).size <= 2000);
  const inFiles = [...fileLines(previous), ...fileLines(file)].map((l) => JSON.parse(l));
  assert.ok(inFiles.length < 40, "the oldest lines went with an earlier rotation");
  assert.deepEqual(entries, inFiles);
  assert.ok(entries.length > fileLines(file).length, "the tail reaches into the older file");
  assert.ok(entries.every((e) => e.action === "agent label" && e.error));
});

test("DevTools calls through the gateway land in the log, touch their tab, and connected agents show", async () => {
  const folder = freshFolder();
  // A tab kept from an earlier run, last used ten minutes ago: gateway traffic on its page
  // marks it used now.
  const tenMinutesAgo = new Date(Date.now() - 600_000).toISOString().replace(/\.\d+Z$/, "Z");
  const kept = {
    nextId: 4,
    tabs: [{ id: 3, agent: "grace", url: pages.url("/index.html"), title: "", touched: tenMinutesAgo }],
  };
  fs.writeFileSync(path.join(folder, "agent-tabs.json"), JSON.stringify(kept), { mode: 0o600 });
  const running = await host({ folder });
  const tabsNow = () => command(running.socket, ["agent", "tabs"]);
  const reopened = await eventually(async () => (await tabsNow()).tabs.find((t) => t.id === 3 && t.targetId),
    { what: "tab 3 opened again" });
  assert.equal(reopened.age, "10m");

  const { ws } = await command(running.socket, ["agent", "endpoint", "--agent", "grace"]);
  const grace = await devtools(ws);
  const second = await devtools(ws);
  const connected = (await tabsNow()).agents;
  assert.equal(connected.length, 1);
  assert.equal(connected[0].agent, "grace");
  assert.equal(connected[0].connections, 2);
  assert.equal(connected[0].age, "now");
  assert.equal(typeof connected[0].name, "string");
  await second.close();
  await eventually(async () => (await tabsNow()).agents[0]?.connections === 1, { what: "one connection left" });

  const created = await grace.send("Target.createTarget", { url: pages.url("/second.html") });
  assert.equal(typeof created.result?.targetId, "string", JSON.stringify(created));
  const attached = await grace.send("Target.attachToTarget", { targetId: reopened.targetId, flatten: true });
  const session = attached.result.sessionId;
  const fine = await grace.send("Runtime.evaluate", { expression: "1 + 1" }, session);
  assert.equal(fine.result.result.value, 2);
  const thrown = await grace.send("Runtime.evaluate", { expression: "nope.x" }, session);
  assert.ok(thrown.result.exceptionDetails);
  const refused = await grace.send("Runtime.evaluate", { expression: "1" }, "made-up");
  assert.equal(refused.error.code, -32001);

  // Each entry is written before its reply went back: a tail right after holds them all.
  const { entries } = await command(running.socket, ["log", "tail", "100"]);
  const connects = entries.filter((e) => e.via === "connect");
  assert.deepEqual(connects.map((e) => [e.agent, e.action]), [["grace", "connect"], ["grace", "connect"]]);
  const calls = entries.filter((e) => e.via === "cdp");
  assert.deepEqual(calls.map((e) => [e.action, e.agent, e.site, e.error]), [
    ["Target.createTarget", "grace", undefined, undefined],
    ["Target.attachToTarget", "grace", undefined, undefined],
    ["Runtime.evaluate", "grace", "127.0.0.1", undefined],
    ["Runtime.evaluate", "grace", "127.0.0.1", "exception: ReferenceError: nope is not defined"],
    ["Runtime.evaluate", "grace", undefined, "Session with given id not found."],
  ]);
  for (const entry of [...connects, ...calls]) {
    assert.match(entry.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    if (entry.via === "cdp") assert.equal(typeof entry.ms, "number");
  }

  // The page session's calls touched tab 3, in the list and in the kept file.
  assert.equal((await tabsNow()).tabs.find((t) => t.id === 3).age, "now");
  await eventually(() => {
    const file = JSON.parse(fs.readFileSync(path.join(folder, "agent-tabs.json"), "utf8"));
    const tab = file.tabs.find((t) => t.id === 3);
    return tab && Date.now() - Date.parse(tab.touched) < 60_000;
  }, { what: "tab 3 touched in agent-tabs.json" });

  await grace.close();
  await eventually(async () => (await tabsNow()).agents.length === 0, { what: "no agent connected" });
});
