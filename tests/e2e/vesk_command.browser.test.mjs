// `vesk` from a terminal against vesk-host and a real Chromium: the agent group, the
// groups this host doesn't serve, and `code` and `setup` carried out by the host.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";
import WebSocket from "ws";
import { startHost, startPages, command, eventually } from "./lib/host.mjs";
import { binDir } from "./lib/mcp.mjs";

const veskBin = path.join(binDir, "vesk");
const home = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-command-home-"));
let host;
let pages;

before(async () => {
  pages = await startPages();
  // The host's environment is what `code` and `setup` run with.
  host = await startHost({ env: { HOME: home } });
});

after(async () => {
  await host?.stop();
  await pages?.close();
  fs.rmSync(home, { recursive: true, force: true });
});

/// Runs vesk; asynchronous, so that the fixture pages served by this process still load.
function vesk(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn(veskBin, args, {
      env: { ...process.env, HOME: home, VESK_PROFILE: host.folder },
    });
    let stdout = "";
    let stderr = "";
    child.stdout.setEncoding("utf8").on("data", (d) => (stdout += d));
    child.stderr.setEncoding("utf8").on("data", (d) => (stderr += d));
    child.on("error", reject);
    child.on("close", (status) =>
      resolve({ status, reply: stdout ? JSON.parse(stdout) : undefined, stdout, stderr }));
  });
}

const ok = { status: 0, reply: { ok: true } };
const pick = ({ status, reply }) => ({ status, reply });

test("agent tabs from the terminal: add, list, label, caption, show, done, remove", async () => {
  const docs = pages.url("/index.html");
  const first = await vesk("agent", "add", "--agent", "e2e", "--label", "Read the docs", docs);
  assert.equal(first.status, 0, first.stdout);
  assert.equal(typeof first.reply.id, "number");
  assert.ok(first.reply.targetId.length > 0);
  const second = await vesk("agent", "add", "--agent", "e2e", pages.url("/second.html"));
  assert.equal(second.status, 0, second.stdout);
  const [id, other] = [String(first.reply.id), String(second.reply.id)];

  const list = await vesk("agent", "list");
  assert.equal(list.status, 0);
  assert.deepEqual(list.reply.tabs.map((t) => [t.id, t.agent, t.name]).slice(0, 1),
    [[first.reply.id, "e2e", "Read the docs"]]);
  assert.equal(list.reply.tabs.length, 2);

  // Free text is the plain words, unquoted.
  assert.deepEqual(pick(await vesk("agent", "label", id, "New", "name", "here")), ok);
  assert.deepEqual(pick(await vesk("agent", "caption", id, "**Look** here\\nnow")), ok);
  let listed = (await vesk("agent", "list")).reply;
  assert.equal(listed.tabs[0].name, "New name here");
  assert.equal(listed.tabs[0].caption, "**Look** here\nnow");

  assert.deepEqual(pick(await vesk("agent", "show", id, "--caption", "Pick", "a", "time")), ok);
  listed = (await vesk("agent", "list")).reply;
  assert.deepEqual(listed.shown.map((t) => t.id), [first.reply.id]);
  assert.equal(listed.shown[0].caption, "Pick a time");

  assert.deepEqual(pick(await vesk("agent", "done", id, "all", "good")), ok);
  const log = await command(host.socket, ["log", "tail", "1"]);
  assert.equal(log.entries[0].outcome, "all good");
  assert.deepEqual(pick(await vesk("agent", "remove", "all")),
    { status: 0, reply: { ok: true, closed: [second.reply.id] } });
  assert.deepEqual((await vesk("agent", "list")).reply, { tabs: [], shown: [], agents: [] });
  // Chromium closed both pages.
  await eventually(async () => {
    const targets = await fetch(
      `${(await command(host.socket, ["agent", "endpoint"])).http}/json/list`,
    ).then((r) => r.json());
    return !targets.some((t) => t.url === docs || t.url.endsWith("/second.html"));
  }, { what: "closed pages" });
});

/// A raw DevTools client on an agent's endpoint.
async function connectAgent(url) {
  const socket = new WebSocket(url, { perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  const closed = new Promise((resolve) => socket.once("close", (code) => resolve(code)));
  let nextId = 1;
  const waiting = new Map();
  socket.on("message", (data) => {
    const message = JSON.parse(data.toString());
    waiting.get(message.id)?.(message);
    waiting.delete(message.id);
  });
  return {
    closed,
    send(method, params = {}) {
      const id = nextId++;
      socket.send(JSON.stringify({ id, method, params }));
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    close() {
      socket.close();
      return closed;
    },
  };
}

async function targetIds(client) {
  const reply = await client.send("Target.getTargets");
  return reply.result.targetInfos.map((t) => t.targetId);
}

test("agent add without --agent, and agent close all", async () => {
  const opened = await vesk("agent", "add", "--label", "Read the docs", pages.url("/index.html"));
  assert.equal(opened.status, 0, opened.stdout);
  const second = await vesk("agent", "add", pages.url("/second.html"));
  assert.equal(second.status, 0, second.stdout);
  const { tabs } = (await vesk("agent", "list")).reply;
  assert.deepEqual(tabs.map((t) => [t.id, t.agent]),
    [[opened.reply.id, "unnamed"], [second.reply.id, "unnamed"]]);
  assert.equal(tabs[0].name, "Read the docs");

  assert.deepEqual(pick(await vesk("agent", "add", "--label", "x")),
    { status: 1, reply: { error: "usage: vesk agent add [--agent <name>] [--label <task>] <url>" } });
  assert.deepEqual(pick(await vesk("agent", "label", String(opened.reply.id))),
    { status: 1, reply: { error: "usage: vesk agent label <id> <task>" } });
  assert.deepEqual(pick(await vesk("agent", "close", "all")),
    { status: 0, reply: { ok: true, closed: [opened.reply.id, second.reply.id] } });
  assert.deepEqual((await vesk("agent", "list")).reply.tabs, []);
});

test("agent disconnect closes the agents' connections and keeps their tabs; agent stop closes both", async () => {
  const opened = await vesk("agent", "add", "--agent", "e2e", pages.url("/index.html"));
  assert.equal(opened.status, 0, opened.stdout);
  const { ws } = (await vesk("agent", "endpoint", "--agent", "e2e")).reply;
  let agent = await connectAgent(ws);
  assert.ok((await targetIds(agent)).includes(opened.reply.targetId));

  assert.deepEqual(pick(await vesk("agent", "disconnect")), ok);
  assert.equal(await agent.closed, 1001);
  // The same address works again, and the tab is still there.
  agent = await connectAgent(ws);
  assert.ok((await targetIds(agent)).includes(opened.reply.targetId));
  assert.deepEqual((await vesk("agent", "list")).reply.tabs.map((t) => t.id), [opened.reply.id]);

  assert.deepEqual(pick(await vesk("agent", "stop")),
    { status: 0, reply: { ok: true, closed: [opened.reply.id] } });
  assert.equal(await agent.closed, 1001);
  assert.deepEqual((await vesk("agent", "list")).reply.tabs, []);
  assert.deepEqual(pick(await vesk("agent", "stop", "now")),
    { status: 1, reply: { error: "usage: vesk agent stop" } });
});

test("groups this host doesn't serve, and words it doesn't know", async () => {
  const windows = await vesk("window", "list");
  assert.deepEqual(pick(windows), {
    status: 1,
    reply: {
      error: "Vesk on Linux has no `window` commands: this host serves agent, log, settings, " +
        "geo, private-via, engine, download, code and setup.",
    },
  });
  assert.equal((await vesk("space", "add", "Work")).reply.error,
    "Vesk on Linux has no `space` commands: this host serves agent, log, settings, geo, " +
    "private-via, engine, download, code and setup.");

  const geo = await vesk("geo", "set");
  assert.deepEqual(pick(geo), { status: 2, reply: { error: "usage: vesk geo set <place|lat,lng>" } });
  assert.deepEqual(pick(await vesk("frob")), {
    status: 1, reply: { error: "Vesk doesn't know the command `frob`" },
  });
});

test("the host carries out code and setup with the vesk-mcp beside it", async () => {
  const code = await command(host.socket, ["code", "--since", "1", "--wait", "0"]);
  assert.deepEqual(code, { searched: [], error: "no code arrived" });
  const status = await command(host.socket, ["setup", "status"]);
  assert.equal(status.on, false);
  assert.equal(status.mcp, fs.realpathSync(path.join(binDir, "vesk-mcp")));
});
