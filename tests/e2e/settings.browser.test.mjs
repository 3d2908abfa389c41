// `vesk settings`, `geo`, `engine`, `download` and `private-via` from a terminal against
// vesk-host and a real Chromium: settings kept in the host's folder, the location read by
// pages, downloads under unique names, and the SSH tunnel run with a stand-in ssh.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";
import { startHost, startPages, command, eventually } from "./lib/host.mjs";
import { binDir } from "./lib/mcp.mjs";

const veskBin = path.join(binDir, "vesk");
const root = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-settings-e2e-"));
const home = path.join(root, "home");
const profile = path.join(root, "profile");
const fakeBin = path.join(root, "bin");
const sshLog = path.join(root, "ssh-calls.jsonl");
let host;
let pages;
let files;

// A stand-in ssh: records its arguments and listens where -D says, until it is killed. Started
// again, it listens only after a while, so that a test polling the host surely sees the tunnel
// down in between.
const standInSsh = `#!/usr/bin/env node
const fs = require("node:fs");
const net = require("node:net");
const again = fs.existsSync(${JSON.stringify(sshLog)});
fs.appendFileSync(${JSON.stringify(sshLog)}, JSON.stringify({ pid: process.pid, args: process.argv.slice(2) }) + "\\n");
const at = process.argv[process.argv.indexOf("-D") + 1];
const [address, port] = at.split(":");
setTimeout(() => net.createServer((c) => c.end()).listen(Number(port), address), again ? 5000 : 0);
`;

// Attachments: whole, slow (one byte every 100 ms until cancelled) and cut off halfway.
function startFiles() {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname.slice(1));
    const headers = (length) => ({
      "content-type": "application/octet-stream",
      "content-disposition": `attachment; filename="${name.replace(/^(slow|cut)-/, "")}"`,
      "content-length": length,
    });
    if (name.startsWith("slow-")) {
      res.writeHead(200, headers(100000));
      const timer = setInterval(() => res.write("x"), 100);
      res.on("close", () => clearInterval(timer));
    } else if (name.startsWith("cut-")) {
      res.writeHead(200, headers(1000));
      res.write("x".repeat(500));
      setTimeout(() => res.destroy(), 100);
    } else {
      res.writeHead(200, headers(5));
      res.end("%PDF-");
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({
    url: (name) => `http://127.0.0.1:${server.address().port}/${encodeURIComponent(name)}`,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  })));
}

function start() {
  return startHost({ folder: profile, env: { HOME: home, PATH: `${fakeBin}:${process.env.PATH}` } });
}

before(async () => {
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(fakeBin);
  fs.writeFileSync(path.join(fakeBin, "ssh"), standInSsh, { mode: 0o755 });
  pages = await startPages();
  files = await startFiles();
  host = await start();
});

after(async () => {
  await host?.stop();
  await pages?.close();
  await files?.close();
  fs.rmSync(root, { recursive: true, force: true });
});

/// Runs vesk; asynchronous, so that the pages served by this process still load.
function vesk(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn(veskBin, args, { env: { ...process.env, HOME: home, VESK_PROFILE: profile } });
    let stdout = "";
    let stderr = "";
    child.stdout.setEncoding("utf8").on("data", (d) => (stdout += d));
    child.stderr.setEncoding("utf8").on("data", (d) => (stderr += d));
    child.on("error", reject);
    child.on("close", (status) => {
      const text = stdout.trim() || stderr.trim();
      let reply;
      try { reply = JSON.parse(text); } catch { reply = text; }
      resolve({ status, reply });
    });
  });
}

async function reply(...args) {
  return (await vesk(...args)).reply;
}

async function restart() {
  await host.stop();
  host = await start();
}

test("settings: set, refused, kept across a restart, a damaged file kept aside", async () => {
  const listed = await reply("settings", "list");
  assert.deepEqual(listed, {
    geo: null, "private-via": null, search: "google", "archive-after": 12,
    "quick-bar": "cmd-shift-space", downloads: null, agents: true,
  });
  assert.equal((await reply("settings", "set", "search", "Kagi")).search, "kagi");
  assert.equal((await reply("settings", "set", "archive-after", "7d"))["archive-after"], 168);
  assert.deepEqual(await reply("settings", "set", "agents", "maybe"), { error: "usage: vesk set agents on|off" });
  assert.deepEqual(await reply("settings", "set", "theme", "dark"), {
    error: "no setting theme; settings: geo, private-via, search, archive-after, quick-bar, downloads, agents",
  });
  assert.match((await reply("settings", "set", "open-at-login", "on")).error, /not available in this host/);
  const stored = JSON.parse(fs.readFileSync(path.join(profile, "settings.json"), "utf8"));
  assert.equal(stored.search, "kagi");
  assert.equal(stored.archiveAfterHours, 168);

  // Agents off: the endpoint and new tabs are refused until the Owner allows them again.
  await reply("settings", "set", "agents", "off");
  assert.match((await command(host.socket, ["agent", "endpoint"])).error, /turned agents off/);
  assert.match((await command(host.socket, ["agent", "open", "--agent", "a", "about:blank"])).error,
    /turned agents off/);

  await restart();
  const kept = await reply("settings", "list");
  assert.equal(kept.search, "kagi");
  assert.equal(kept.agents, false);

  // A stored downloads folder that isn't absolute: the file is kept aside, agents stay out.
  await host.stop();
  fs.writeFileSync(path.join(profile, "settings.json"), '{"downloads":"relative","allowAgents":0}');
  host = await start();
  assert.equal((await reply("settings", "list")).agents, false);
  const aside = fs.readdirSync(profile).filter((f) => f.startsWith("settings.json.unreadable"));
  assert.equal(aside.length, 1);
  assert.equal(fs.readFileSync(path.join(profile, aside[0]), "utf8"), '{"downloads":"relative","allowAgents":0}');
  await reply("settings", "set", "agents", "on");
});

/// Evaluates `expression` in a page as the user would, in a child Node with WebSocket.
async function evaluate(targetId, expression) {
  const { ws } = await command(host.socket, ["agent", "endpoint"]);
  const child = spawn(process.execPath, ["--experimental-websocket", "--no-warnings",
    path.join(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), "lib", "cdp_eval.mjs"),
    ws, targetId, expression]);
  let out = "";
  let err = "";
  child.stdout.setEncoding("utf8").on("data", (d) => (out += d));
  child.stderr.setEncoding("utf8").on("data", (d) => (err += d));
  const status = await new Promise((resolve) => child.on("close", resolve));
  assert.equal(status, 0, err);
  return JSON.parse(out);
}

// The titles of the agent tabs' pages, as the host lists them.
async function titles() {
  const { tabs } = await command(host.socket, ["agent", "tabs"]);
  return tabs.map((t) => ({ url: t.url, title: t.title }));
}

test("geo: an open tab, a new tab and a popup read the location; off denies it", async () => {
  const geoPage = pages.url("/settings/geo.html");
  const existing = await command(host.socket, ["agent", "open", "--agent", "geo", geoPage + "#existing"]);
  assert.equal(existing.error, undefined);
  await eventually(async () => (await titles()).some((t) => t.url.endsWith("#existing") && t.title.startsWith("error")),
    { what: "the open tab denied before geo is set" });

  assert.deepEqual(await reply("geo", "set", "tokyo"),
    { geo: { latitude: 35.6762, longitude: 139.6503, place: "tokyo" } });
  const tokyo = "at 35.6762,139.6503";
  await eventually(async () => (await titles()).some((t) => t.url.endsWith("#existing") && t.title === tokyo),
    { what: "the open tab in Tokyo" });

  await command(host.socket, ["agent", "open", "--agent", "geo", geoPage + "#new"]);
  await eventually(async () => (await titles()).some((t) => t.url.endsWith("#new") && t.title === tokyo),
    { what: "a new tab in Tokyo" });
  const opener = await command(host.socket, ["agent", "open", "--agent", "geo", pages.url("/index.html")]);
  // The tab starts at about:blank: a popup opened from that document is lost with it.
  await eventually(async () => (await command(host.socket, ["agent", "tabs"])).tabs.some((t) =>
    t.id === opener.id && t.title === "Fixture home"), { what: "the opener loaded" });
  // The popup is read through its opener: it is the same site.
  await evaluate(opener.targetId, `(window.popup = window.open(${JSON.stringify(geoPage)}, "_blank")) !== null`);
  await eventually(async () => (await evaluate(opener.targetId, "window.popup.document.title")) === tokyo,
    { what: "the popup in Tokyo" });

  assert.deepEqual(await reply("geo", "off"), { geo: null });
  await eventually(async () => (await titles()).some((t) => t.url.endsWith("#existing") && t.title.startsWith("error")),
    { what: "the open tab denied again" });
  assert.match((await reply("geo", "set", "lat", "91", "lng", "0")).error, /^usage: vesk set geo /);
});

async function downloads() {
  return (await reply("download", "list")).downloads;
}

async function download(url) {
  const before = (await downloads()).length;
  const opened = await command(host.socket, ["agent", "open", "--agent", "dl", url]);
  await eventually(async () => (await downloads()).length > before, { what: `a download of ${url}` });
  // The tab has done its work; left open, a restart would open it again and download again.
  await command(host.socket, ["agent", "close", String(opened.id)]);
  return (await downloads())[0];
}

async function settled(id, state) {
  return eventually(async () => (await downloads()).find((d) => d.id === id && d.state === state),
    { what: `download ${id} ${state}` });
}

test("downloads: unique names, cancel, failed, retry, remove, restore, a restart", async () => {
  const folder = path.join(root, "dl");
  assert.equal((await reply("settings", "set", "downloads", folder)).downloads, folder);
  await eventually(() => fs.existsSync(folder), { what: "the downloads folder" });

  const first = await download(files.url("report.pdf"));
  await settled(first.id, "done");
  const second = await download(files.url("report.pdf"));
  const done = await settled(second.id, "done");
  assert.equal(done.name, "report (1).pdf");
  assert.equal(done.path, path.join(folder, "report (1).pdf"));
  assert.equal(done.status, "5 bytes");
  assert.equal(fs.readFileSync(done.path, "utf8"), "%PDF-");

  const slow = await download(files.url("slow-big.bin"));
  assert.equal(slow.state, "running");
  assert.match((await reply("download", "remove", String(slow.id))).error, /still running/);
  assert.deepEqual(await reply("download", "cancel", String(slow.id)), { canceled: slow.id });
  const canceled = await settled(slow.id, "canceled");
  assert.equal(canceled.status, "Canceled");
  assert.ok(!fs.existsSync(canceled.path));
  await eventually(() => fs.readdirSync(path.join(folder, ".vesk-downloads")).length === 0,
    { what: "no partial file in the staging folder" });

  const cut = await download(files.url("cut-part.bin"));
  await settled(cut.id, "failed");

  const again = await reply("download", "retry", String(first.id));
  assert.equal(again.url, files.url("report.pdf"));
  assert.equal(again.name.startsWith("report"), true);
  await settled(again.id, "done");
  assert.match((await reply("download", "retry", "--window", "1", String(first.id))).error, /no windows/);

  const removed = (await reply("download", "remove", "--all")).removed;
  assert.equal(removed.length, 5);
  assert.deepEqual(await reply("download", "remove", "--all"), { error: "nothing to remove: the list is empty" });
  const restored = (await reply("download", "restore", String(first.id), String(second.id))).restored;
  assert.deepEqual([...restored].sort(), [first.id, second.id].sort());
  assert.equal((await downloads()).length, 2);

  await restart();
  const after = await downloads();
  assert.deepEqual(after.map((d) => d.id), [-1, -2]);
  assert.deepEqual(after.map((d) => d.name), ["report (1).pdf", "report.pdf"]);
  assert.deepEqual(await reply("download", "remove", "-2"), { removed: [-2] });
});

test("after Chromium dies: the location applies again and its running downloads failed", async () => {
  await reply("geo", "set", "paris");
  const slow = await download(files.url("slow-lost.bin"));
  assert.equal(slow.state, "running");
  const ups = host.stderr.filter((l) => /Chromium is up/.test(l)).length;
  process.kill(host.chromiumPid(), "SIGKILL");
  await eventually(() => host.stderr.filter((l) => /Chromium is up/.test(l)).length > ups,
    { ms: 60000, what: "Chromium up again" });
  await settled(slow.id, "failed");

  const geoPage = pages.url("/settings/geo.html");
  await eventually(async () => {
    const opened = await command(host.socket, ["agent", "open", "--agent", "geo", geoPage + "#after"]);
    return opened.error === undefined;
  }, { what: "a tab opened after the restart" });
  await eventually(async () => (await titles()).some((t) => t.url.endsWith("#after") && t.title === "at 48.8566,2.3522"),
    { what: "a new tab in Paris after the restart" });
  const again = await download(files.url("report.pdf"));
  await settled(again.id, "done");
  await reply("geo", "off");
});

function sshCalls() {
  if (!fs.existsSync(sshLog)) return [];
  return fs.readFileSync(sshLog, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l));
}

function refuses(port) {
  return new Promise((resolve) => {
    const socket = net.createConnection(port, "127.0.0.1");
    socket.on("connect", () => { socket.destroy(); resolve(false); });
    socket.on("error", (e) => resolve(e.code === "ECONNREFUSED"));
  });
}

test("private-via: ssh with exact arguments, the tunnel up, restarted when killed", async () => {
  assert.deepEqual(await reply("private-via", "set", "-oProxyCommand=touch /tmp/x"),
    { error: "usage: vesk set private-via <ssh host>|off" });
  assert.deepEqual(await reply("private-via", "set", "box;reboot"),
    { error: "usage: vesk set private-via <ssh host>|off" });
  const refuser = (await reply("private-via", "set", "me@box")).proxy;
  assert.match(refuser ?? "", /^socks5:\/\/127\.0\.0\.1:\d+$/);

  const up = await eventually(async () => {
    const r = await reply("private-via", "show");
    return r.tunnel === "up" && r;
  }, { what: "the tunnel up" });
  const calls = sshCalls();
  assert.equal(calls.length, 1);
  assert.deepEqual(calls[0].args, ["-N", "-D", `127.0.0.1:${up.port}`, "-o", "ExitOnForwardFailure=yes",
    "-o", "BatchMode=yes", "--", "me@box"]);
  assert.equal(up.proxy, `socks5://127.0.0.1:${up.port}`);
  assert.equal(up["private-via"], "me@box");

  // Killed: private traffic goes to the refuser, never direct, until ssh is back.
  process.kill(calls[0].pid, "SIGKILL");
  const down = await eventually(async () => {
    const r = await reply("private-via", "show");
    return r.tunnel === "starting" && r;
  }, { what: "the tunnel down" });
  const refuserPort = Number(down.proxy.split(":").at(-1));
  assert.equal(await refuses(refuserPort), true);
  await eventually(async () => sshCalls().length === 2 && (await reply("private-via", "show")).tunnel === "up",
    { what: "ssh started again" });

  assert.equal((await reply("private-via", "off"))["private-via"], null);
  await eventually(() => { try { process.kill(sshCalls()[1].pid, 0); return false; } catch { return true; } },
    { what: "ssh ended" });
});
