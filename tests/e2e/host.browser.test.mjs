// vesk-host on its own: the control socket's rules and the agent tab commands, spoken
// directly over the socket with a real Chromium behind it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { spawn, spawnSync } from "node:child_process";
import { startHost, startPages, control, command, hostBin, eventually } from "./lib/host.mjs";
import { connect, text } from "./lib/mcp.mjs";

let host;
let pages;

before(async () => {
  pages = await startPages();
  host = await startHost();
});

after(async () => {
  await host?.stop();
  await pages?.close();
});

test("says ready with its socket, in a folder and socket only the Owner can use", () => {
  assert.equal(host.socket, `${host.folder}/control.sock`);
  assert.equal(fs.statSync(host.folder).mode & 0o777, 0o700);
  const socket = fs.lstatSync(host.socket);
  assert.ok(socket.isSocket());
  assert.equal(socket.mode & 0o777, 0o600);
});

// Chromium keeps crash reports and caches under the XDG folders, the home folder's by default.
test("Chromium writes nothing in the home folder", async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-e2e-home-"));
  const own = await startHost({ env: { HOME: home, XDG_CONFIG_HOME: "", XDG_CACHE_HOME: "" } });
  try {
    const tab = await command(own.socket, ["agent", "open", "--agent", "ada@home", pages.url("/index.html")]);
    assert.ok(Number.isInteger(tab.id), JSON.stringify(tab));
    await eventually(() => fs.existsSync(`${own.folder}/chromium/xdg-config/chromium/Crash Reports`),
      { what: "Chromium's crash reports folder in the host's folder" });
  } finally {
    await own.stop();
  }
  // Downloads go to ~/Downloads by design, staged in its hidden folder.
  const written = fs.readdirSync(home, { recursive: true }).filter((p) => !p.startsWith("Downloads"));
  fs.rmSync(home, { recursive: true, force: true });
  assert.deepEqual(written, []);
});

test("refuses what it cannot read, with a text for the agent", async () => {
  const cases = [
    ["agent\x1ffrob\n", { error: "Vesk doesn't know the command `agent frob`" }],
    ["\n", { error: "Vesk got an empty command" }],
    ["agent\x1fclose\x1f999\n", { error: "No agent tab 999. `tabs` lists yours." }],
    ["agent\x1flabel\x1fseven\x1fx\n", { error: "No agent tab seven. `tabs` lists yours." }],
    ["agent\x1fclose\n", { error: "usage: vesk agent remove <id|all>" }],
    ["agent\x1ftabs\n", { tabs: [], shown: [], agents: [] }],
  ];
  for (const [request, reply] of cases) {
    assert.deepEqual(JSON.parse(await control(host.socket, request)), reply, JSON.stringify(request));
  }
  const huge = await control(host.socket, "x".repeat(2 * 1024 * 1024));
  assert.deepEqual(JSON.parse(huge), { error: "Vesk refused a request longer than 1048576 bytes" });
});

test("answers each agent its own DevTools address on the loopback interface", async () => {
  const ada = await command(host.socket, ["agent", "endpoint", "--agent", "ada@e2e"]);
  assert.match(ada.ws, /^ws:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/devtools\/browser$/);
  assert.equal(ada.http, ada.ws.replace(/^ws:/, "http:").replace(/\/devtools\/browser$/, ""));
  const version = await fetch(`${ada.http}/json/version`).then((r) => r.json());
  assert.equal(version.webSocketDebuggerUrl, ada.ws);
  // The same name keeps its address; another name and the unnamed client get their own.
  assert.deepEqual(await command(host.socket, ["agent", "endpoint", "--agent", "ada@e2e"]), ada);
  const bob = await command(host.socket, ["agent", "endpoint", "--agent", "bob@e2e"]);
  const unnamed = await command(host.socket, ["agent", "endpoint"]);
  assert.equal(new Set([ada.ws, bob.ws, unnamed.ws]).size, 3);
  assert.deepEqual(await command(host.socket, ["agent", "endpoint", "--agent", "a b"]),
    { error: "Vesk agent names are 1 to 60 letters, digits and the characters - _ . @" });
  const saved = fs.statSync(`${host.folder}/agent-tokens.json`);
  assert.equal(saved.mode & 0o777, 0o600);
});

test("opens, lists, labels, hands off, shows, captions and closes agent tabs", async () => {
  const url = pages.url("/index.html");
  const first = await command(host.socket, ["agent", "open", "--agent", "ada@e2e", url]);
  const second = await command(host.socket,
    ["agent", "open", "--agent", "bob@e2e", "--label", "--caption", "find --help pages"]);
  assert.equal(typeof first.targetId, "string");
  assert.ok(first.targetId.length > 0);
  assert.equal(second.id, first.id + 1);

  // Titles come from Chromium once the page has loaded.
  let listed;
  await eventually(async () => {
    listed = await command(host.socket, ["agent", "tabs"]);
    return listed.tabs[0].title === "Fixture home";
  }, { what: "title" });
  assert.deepEqual(listed.tabs[0], {
    id: first.id, agent: "ada@e2e", name: "ada@e2e · 127.0.0.1", title: "Fixture home", url,
    targetId: first.targetId, age: "now",
  });
  assert.equal(listed.tabs[1].agent, "bob@e2e");
  assert.equal(listed.tabs[1].name, "--caption");
  assert.equal(listed.tabs[1].url, "https://www.google.com/search?q=find%20--help%20pages");

  const ok = { ok: true };
  const id = String(first.id);
  assert.deepEqual(await command(host.socket, ["agent", "label", id, "Checkout — step 2 of a very long flow name"]), ok);
  assert.deepEqual(await command(host.socket, ["agent", "caption", id, "<b>Reading</b>"]), ok);
  assert.deepEqual(await command(host.socket, ["agent", "handoff", id, "--why", "--caption", "Sign in"]), ok);
  listed = await command(host.socket, ["agent", "tabs"]);
  assert.equal(listed.tabs[0].name, "Checkout — step 2 of a very long flow…");
  assert.equal(listed.tabs[0].needs, "--why");
  assert.equal(listed.tabs[0].caption, "Sign in");
  // The log comes through a pipe of its own, which may be read after the socket's reply.
  await host.waitForStderr(/handoff: Tab \d+ \(ada@e2e\): --why/);

  assert.deepEqual(await command(host.socket, ["agent", "show", id]), ok);
  listed = await command(host.socket, ["agent", "tabs"]);
  assert.deepEqual(listed.tabs.map((t) => t.id), [second.id]);
  assert.deepEqual(listed.shown.map((t) => [t.id, t.agent, t.url]), [[first.id, "ada@e2e", url]]);

  assert.deepEqual(await command(host.socket, ["agent", "done", id, "paid\nand logged"]), ok);
  assert.deepEqual(await command(host.socket, ["agent", "close", String(second.id)]), ok);
  assert.deepEqual(await command(host.socket, ["agent", "tabs"]), { tabs: [], shown: [], agents: [] });
  await host.waitForStderr(/done: tab \d+ \(ada@e2e\): paid/);
  const { http } = await command(host.socket, ["agent", "endpoint"]);
  await eventually(async () => {
    const targets = await fetch(`${http}/json/list`).then((r) => r.json());
    return !targets.some((t) => t.id === first.targetId || t.id === second.targetId);
  }, { what: "close of both pages" });
});

test("an agent tab opened before another still answers screenshots at once", async (t) => {
  const client = await connect({ env: { ...host.env, VESK_AGENT: "ada@shots" } });
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    return { text: text(result), isError: Boolean(result.isError), content: result.content };
  };
  try {
    const first = await call("open", { url: pages.url("/index.html") });
    if (first.text.includes("is not available yet")) return t.skip("this build lacks the tab tools");
    assert.equal(first.isError, false, first.text);
    const tab = Number(first.text.match(/Tab (\d+)/)[1]);
    assert.equal((await call("open", { url: pages.url("/") })).isError, false);
    // A tab left in the background of a shared window is never drawn, and Chromium does not
    // answer a capture of it, most surely once it has been captured before.
    for (const round of [1, 2]) {
      const started = Date.now();
      const shot = await call("screenshot", { tab });
      assert.equal(shot.isError, false, shot.text);
      assert.ok(shot.content.some((c) => c.type === "image"), `round ${round}: no image`);
      // A capture that is never answered ends at the tool's 30 s time-out; a slow machine's
      // real one stays far below half of that.
      assert.ok(Date.now() - started < 15000, `round ${round} took ${Date.now() - started} ms`);
    }
    const size = await call("evaluate", { tab, expression: "[outerWidth, outerHeight].join('x')" });
    assert.match(size.text, /1280x800/);
  } finally {
    await client.close().catch(() => {});
    const { tabs } = await command(host.socket, ["agent", "tabs"]);
    for (const { id } of tabs) await command(host.socket, ["agent", "close", String(id)]);
  }
});

test("serves many clients at once without losing an answer", async () => {
  const replies = await Promise.all(
    Array.from({ length: 50 }, () => command(host.socket, ["agent", "tabs"])));
  for (const reply of replies) assert.deepEqual(reply, { tabs: [], shown: [], agents: [] });
});

test("a second host in the same folder is refused and the first keeps serving", () => {
  const second = spawnSync(hostBin, ["--profile", host.folder], { encoding: "utf8", timeout: 30000 });
  assert.equal(second.status, 1);
  assert.equal(second.stdout, "");
  assert.equal(second.stderr.trim(),
    `vesk-host: another vesk-host is already serving ${host.socket}; stop it first, or give this one another --profile`);
  assert.ok(fs.lstatSync(host.socket).isSocket());
});

// Running, that is: a zombie nobody has reaped yet counts as gone.
const alive = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch (error) {
    if (error.code === "ENOENT") return false;
    throw error;
  }
};

test("after a crash, Chromium goes with its host and a new host takes over at once, with its agent tabs", async (t) => {
  const folder = fs.mkdtempSync(`${host.folder}-crash-`);
  const started = performance.now();
  const crashed = await startHost({ folder });
  // A normal start (Chromium's included) is the yardstick: on a loaded machine it alone can
  // take many seconds, and "at once" means no wait on the dead host on top of it.
  const normalStart = performance.now() - started;
  // Whatever fails below, the host goes: a live child would keep the test runner waiting.
  t.after(() => { try { crashed.child.kill("SIGKILL"); } catch {} });
  const { id } = await command(crashed.socket, ["agent", "open", "--agent", "a", pages.url("/")]);
  assert.equal(id, 1);
  // The agent tabs file is written on the host's own time; the crash comes after it.
  const tabsFile = `${folder}/agent-tabs.json`;
  await eventually(() => fs.existsSync(tabsFile) &&
    JSON.parse(fs.readFileSync(tabsFile, "utf8")).tabs.some((t) => t.url === pages.url("/")),
  { what: "the agent tabs file" });
  const chromium = crashed.chromiumPid();
  crashed.child.kill("SIGKILL");
  await crashed.exited;
  await eventually(() => !alive(chromium), { what: "Chromium gone with its host" });
  assert.ok(fs.lstatSync(crashed.socket).isSocket(), "the dead host left its socket");

  const next = await startHost({ folder, timeoutMs: 5000 + normalStart });
  try {
    // The crashed host's agent tab comes back under its id.
    const { tabs } = await command(next.socket, ["agent", "tabs"]);
    assert.deepEqual(tabs.map((t) => [t.id, t.agent, t.url]), [[1, "a", pages.url("/")]]);
  } finally {
    await next.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test("a Chromium left running on the folder's profile is ended before the host starts its own", async () => {
  const folder = fs.mkdtempSync(`${host.folder}-left-`);
  fs.mkdirSync(`${folder}/chromium`, { mode: 0o700 });
  const args = ["--headless=new", "--no-sandbox", "--remote-debugging-port=0", `--user-data-dir=${folder}/chromium`, "about:blank"];
  const left = spawn("/usr/bin/chromium", args, { stdio: "ignore", detached: true });
  // Another profile's browser is none of the host's business.
  const otherProfile = fs.mkdtempSync(`${host.folder}-other-`);
  const other = spawn("/usr/bin/chromium", [...args.slice(0, 3), `--user-data-dir=${otherProfile}`, "about:blank"], { stdio: "ignore", detached: true });
  try {
    await eventually(() => fs.existsSync(`${folder}/chromium/DevToolsActivePort`), { what: "the leftover Chromium" });
    const next = await startHost({ folder });
    try {
      assert.ok(!alive(left.pid), "the leftover is gone");
      assert.ok(alive(other.pid), "the other profile's browser runs on");
      // Its log comes through a pipe of its own, which may be read after "ready".
      await next.waitForStderr(new RegExp(`ending a Chromium left running on this folder \\(pid ${left.pid}\\)`));
      assert.deepEqual(await command(next.socket, ["agent", "tabs"]), { tabs: [], shown: [], agents: [] });
    } finally {
      await next.stop();
    }
  } finally {
    for (const child of [left, other]) {
      try { process.kill(-child.pid, "SIGKILL"); } catch {}
    }
    fs.rmSync(folder, { recursive: true, force: true });
    fs.rmSync(otherProfile, { recursive: true, force: true });
  }
});

test("a hand-off posts a desktop notification when notify-send exists", async () => {
  const folder = fs.mkdtempSync(`${host.folder}-notify-`);
  const bin = `${folder}/bin`;
  fs.mkdirSync(bin);
  // A stand-in that records the arguments it was given, one to a line; the rename makes the
  // file appear whole.
  fs.writeFileSync(`${bin}/notify-send`,
    `#!/bin/sh\nprintf '%s\\n' "$@" > "${folder}/notifying" && mv "${folder}/notifying" "${folder}/notified"\n`,
    { mode: 0o755 });
  const notifying = await startHost({ folder: `${folder}/host`, env: { PATH: `${bin}:${process.env.PATH}` } });
  try {
    const { id } = await command(notifying.socket, ["agent", "open", "--agent", "ada@e2e", "about:blank"]);
    assert.deepEqual(await command(notifying.socket, ["agent", "handoff", String(id), "--urgency=low $(id)", "--caption", "--urgency=low $(id)"]), { ok: true });
    await eventually(() => fs.existsSync(`${folder}/notified`), { what: "notification" });
    assert.equal(fs.readFileSync(`${folder}/notified`, "utf8"),
      "--app-name=Vesk\n--\nVesk: ada@e2e needs you\n--urgency=low $(id)\n");
  } finally {
    await notifying.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test("an agent's hand-off reason can't forge a host log line or reach the terminal", async () => {
  const why = "sign in please\n2026-12-14T03:30:00Z stopping on Terminated\n\u2026\u001b[2J\u001b]0;owned\u0007ready";
  const shown = "sign in please\\n2026-12-14T03:30:00Z stopping on Terminated\\n\u2026" +
    "\\u001b[2J\\u001b]0;owned\\u0007ready";
  const opened = await command(host.socket, ["agent", "open", "--agent", "e2e-log", pages.url("/index.html")]);
  await command(host.socket, ["agent", "handoff", String(opened.id), why]);
  try {
    const line = await host.waitForStderr(/^vesk-host: handoff: Tab \d+ \(e2e-log\)/);
    assert.equal(line, `vesk-host: handoff: Tab ${opened.id} (e2e-log): ${shown}`);
    // The forged line would begin with its own time stamp.
    const forged = (l) => l.includes("\u001b") || l.startsWith("2026-12-14T03:30:00Z");
    assert.ok(!host.stderr.some(forged));
    await eventually(() => fs.readFileSync(`${host.folder}/host.log`, "utf8").includes(shown),
      { what: "the hand-off in host.log" });
    const log = fs.readFileSync(`${host.folder}/host.log`, "utf8");
    assert.ok(!log.split("\n").some(forged), log);
  } finally {
    await command(host.socket, ["agent", "close", String(opened.id)]);
  }
});

test("stops on SIGTERM: closes Chromium and removes its socket", async () => {
  const folder = fs.mkdtempSync(`${host.folder}-stop-`);
  // Under the sanitizer build, the exit also checks that nothing the host made is left behind.
  const stopping = await startHost({ folder });
  const chromium = stopping.chromiumPid();
  const { code, signal } = await stopping.stop();
  assert.equal(code, 0, `exit ${code} ${signal}`);
  assert.equal(fs.existsSync(stopping.socket), false);
  assert.throws(() => process.kill(chromium, 0), /ESRCH/);
  fs.rmSync(folder, { recursive: true, force: true });
});

/// `vesk` on the host in `folder`, its reply parsed.
function veskIn(folder, ...args) {
  const run = spawnSync(path.join(path.dirname(hostBin), "vesk"), args, {
    encoding: "utf8",
    env: { ...process.env, VESK_PROFILE: folder },
  });
  return JSON.parse(run.stdout.trim() || run.stderr.trim());
}

test("odd files in its folder: FIFOs left alone, stale temporary files cleared, SIGTERM ends it", async () => {
  const folder = fs.mkdtempSync(`${host.folder}-fifos-`);
  const names = ["settings.json", "engines.json", "downloads.json", "agent-tabs.json"];
  for (const name of names) spawnSync("mkfifo", [`${folder}/${name}`]);
  // Two of a killed host's unfinished writes, and one too new to be anybody's leftover.
  const uuid = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
  const stale = [`.agent-tabs.json.vesk-${uuid}`, `.settings.json.vesk-${uuid}`];
  const old = new Date(Date.now() - 60000);
  for (const name of stale) {
    fs.writeFileSync(`${folder}/${name}`, "{");
    fs.utimesSync(`${folder}/${name}`, old, old);
  }
  const fresh = `.engines.json.vesk-${uuid}`;
  fs.writeFileSync(`${folder}/${fresh}`, "{");
  const odd = await startHost({ folder, timeoutMs: 30000 });
  try {
    const log = fs.readFileSync(`${folder}/host.log`, "utf8");
    for (const name of names) {
      assert.match(log, new RegExp(`${folder}/${name} is not a regular file`), name);
      assert.ok(fs.lstatSync(`${folder}/${name}`).isFIFO(), `${name} is still the FIFO`);
    }
    for (const name of stale) {
      assert.equal(fs.existsSync(`${folder}/${name}`), false, name);
      assert.match(log, new RegExp(`removed \\${name}, left by an unfinished write`));
    }
    assert.ok(fs.existsSync(`${folder}/${fresh}`));
    // It answers; with settings it couldn't read, agents stay shut out; nothing is written over.
    assert.equal(veskIn(folder, "settings", "list").agents, false);
    assert.deepEqual(veskIn(folder, "engine", "list").picks, []);
    const refused = veskIn(folder, "settings", "set", "agents", "on");
    assert.match(refused.error, /could not save settings\.json/);
    for (const name of names) assert.ok(fs.lstatSync(`${folder}/${name}`).isFIFO(), name);
  } finally {
    const { code, signal } = await odd.stop();
    assert.equal(code, 0, `exit ${code} ${signal}`);
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test("a linked settings.json or agent-tabs.json is replaced by a file; its target is left alone", async () => {
  const folder = fs.mkdtempSync(`${host.folder}-links-`);
  const outside = fs.mkdtempSync(`${host.folder}-outside-`);
  const targets = { "settings.json": "{\"search\":\"google\"}", "agent-tabs.json": "{\"nextId\":1,\"tabs\":[]}" };
  for (const [name, bytes] of Object.entries(targets)) {
    fs.writeFileSync(`${outside}/${name}`, bytes);
    fs.symlinkSync(`${outside}/${name}`, `${folder}/${name}`);
  }
  const linked = await startHost({ folder });
  try {
    const set = veskIn(folder, "settings", "set", "search", "duckduckgo");
    assert.equal(set.search, "duckduckgo", JSON.stringify(set));
    const opened = await command(linked.socket, ["agent", "open", "--agent", "me", pages.url("/index.html")]);
    assert.equal(typeof opened.id, "number", JSON.stringify(opened));
    await eventually(() => fs.lstatSync(`${folder}/agent-tabs.json`).isFile(), { what: "agent-tabs.json written" });
    assert.ok(fs.lstatSync(`${folder}/settings.json`).isFile());
    assert.match(fs.readFileSync(`${folder}/settings.json`, "utf8"), /duckduckgo/);
    for (const [name, bytes] of Object.entries(targets)) {
      assert.equal(fs.readFileSync(`${outside}/${name}`, "utf8"), bytes, name);
    }
  } finally {
    await linked.stop();
    fs.rmSync(folder, { recursive: true, force: true });
    fs.rmSync(outside, { recursive: true, force: true });
  }
});

test("a tab opened straight at a download is not downloaded again when the host starts again", async () => {
  let hits = 0;
  const files = http.createServer((req, res) => {
    hits++;
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Disposition": "attachment; filename=a.bin" });
    res.end("abc");
  });
  await new Promise((resolve) => files.listen(0, "127.0.0.1", resolve));
  const folder = fs.mkdtempSync(`${host.folder}-download-`);
  let started = await startHost({ folder });
  try {
    await command(started.socket, ["agent", "open", "--agent", "me", `http://127.0.0.1:${files.address().port}/file`]);
    await eventually(() => hits === 1, { what: "the download" });
    await eventually(() => fs.readFileSync(`${folder}/agent-tabs.json`, "utf8").includes('"url":"about:blank"'), {
      what: "the tab kept at about:blank",
    });
    await started.stop();
    started = await startHost({ folder });
    await started.waitForStderr(/opened 1 agent tabs again/);
    const { tabs } = await command(started.socket, ["agent", "tabs"]);
    assert.deepEqual(tabs.map((t) => [t.id, t.url]), [[1, "about:blank"]]);
    assert.equal(hits, 1);
  } finally {
    await started.stop();
    files.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
