// The `vesk` command without a browser: its help, its refusals, what it sends to a scripted
// control socket, and the `code` and `setup` groups, which run vesk-mcp in the terminal.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";
import { binDir } from "./lib/mcp.mjs";

const veskBin = path.join(binDir, "vesk");
const root = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-command-"));
const home = path.join(root, "home");
const profile = path.join(root, "profile");
fs.mkdirSync(home);
fs.mkdirSync(profile);

/// Runs vesk with `args`; the browser's folder is the scripted socket's unless `env` says.
/// Asynchronous, so that the scripted socket in this process can answer meanwhile.
function run(command, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, cwd: home });
    let stdout = "";
    let stderr = "";
    child.stdout.setEncoding("utf8").on("data", (d) => (stdout += d));
    child.stderr.setEncoding("utf8").on("data", (d) => (stderr += d));
    child.on("error", reject);
    child.on("close", (status) => resolve({ status, stdout, stderr }));
  });
}

function vesk(args, env = {}) {
  return run(veskBin, args, { PATH: "/usr/bin:/bin", HOME: home, VESK_PROFILE: profile, ...env });
}

// A control socket that records each request's words and answers from `replies`.
const requests = [];
let replies = [];
let server;
before(async () => {
  server = net.createServer((conn) => {
    let data = "";
    conn.setEncoding("utf8");
    conn.on("data", (d) => {
      data += d;
      if (!data.endsWith("\n")) return;
      const words = data.slice(0, -1).split("\x1f").map((w) => w.replaceAll("\x1e", "\n"));
      requests.push(words);
      conn.end(replies.shift() ?? '{"ok":true}\n');
    });
  });
  await new Promise((resolve) => server.listen(path.join(profile, "control.sock"), resolve));
});
after(async () => {
  await new Promise((resolve) => server.close(resolve));
  fs.rmSync(root, { recursive: true, force: true });
});

test("help prints the table exactly, with one line feed after it", async () => {
  const index = await vesk(["help"]);
  assert.equal(index.status, 0);
  const lines = index.stdout.split("\n");
  assert.equal(lines.length, 22);
  assert.equal(lines.at(-1), "");
  assert.equal(lines[0], "vesk <group> <verb> [arguments]; vesk help <group> lists a group's commands. Every command prints JSON.");
  assert.equal(lines[18], "  code           the one-time code a site just emailed or texted the Owner");
  for (const flag of ["--help", "-h"]) assert.equal((await vesk([flag])).stdout, index.stdout);

  const none = await vesk([]);
  assert.deepEqual([none.status, none.stdout, none.stderr], [2, "", index.stdout]);

  const agent = await vesk(["help", "agent"]);
  assert.equal(agent.status, 0);
  assert.ok(agent.stdout.startsWith(
    "vesk agent endpoint [--agent <name>]\n      the DevTools URLs agents connect to (Playwright, " +
    "agent-browser, chrome-devtools-mcp); with a name, a named agent sees only its own tabs\n"));
  assert.equal(agent.stdout.split("\n").length, 23);
  assert.equal((await vesk(["agent", "--help"])).stdout, agent.stdout);
  assert.equal((await vesk(["agent", "-h"])).stdout, agent.stdout);
  assert.equal((await vesk(["help", "geo"])).stdout,
    "vesk geo show\n      the location every Chromium tab reports\n" +
    "vesk geo set <place|lat,lng>\n      report that place; places: austin, la, london, nyc, paris, seattle, sf, tokyo\n" +
    "vesk geo off\n      report the Mac's real location again\n");
  assert.ok((await vesk(["help", "agent"])).stdout.includes(
    "clear it with no text: **bold**, `code`, \\n for a line break, up to 4 lines\n"));

  const unknown = await vesk(["help", "windows"]);
  assert.deepEqual([unknown.status, unknown.stdout, unknown.stderr],
    [2, "", "vesk: no group `windows`; `vesk help` lists them\n"]);
  assert.equal(requests.length, 0);
});

test("a bare group, or a command missing its argument, sends nothing", async () => {
  for (const group of ["agent", "setup", "geo"]) {
    const bare = await vesk([group]);
    assert.deepEqual([bare.status, bare.stdout], [2, ""], group);
    assert.equal(bare.stderr, (await vesk(["help", group])).stdout, group);
  }
  const cases = [
    [["geo", "set"], "usage: vesk geo set <place|lat,lng>"],
    [["private-via", "set"], "usage: vesk private-via set <ssh host>"],
    [["agent", "caption"], "usage: vesk agent caption <id> [text]"],
    [["remote-login"], "usage: vesk remote-login <ssh host> -- <cmd>"],
  ];
  for (const [args, error] of cases) {
    const refused = await vesk(args);
    assert.equal(refused.status, 2, args.join(" "));
    assert.deepEqual(JSON.parse(refused.stdout), { error });
  }
  assert.equal(requests.length, 0);
});

test("sends the browser's words and prints its reply as one JSON line", async () => {
  requests.length = 0;
  replies = [
    '{"tabs":[],"shown":[]}\n',
    "[1,2]\n",
    '{"error":"Vesk on Linux has no `window` commands"}\n',
    '{"ok":true}\n',
    '{"ok":true}\n',
    '{"ok":true}\n',
    '{"geo":{"lat":35.6762,"lng":-122.4194,"at":2.0,"tiny":1.5e-7},"url":"a\\/b","n":-3}\n',
  ];
  const list = await vesk(["agent", "list"]);
  assert.deepEqual([list.status, list.stdout], [0, '{"tabs":[],"shown":[]}\n']);
  const array = await vesk(["windows"]);
  assert.deepEqual([array.status, array.stdout], [0, '{"value":[1,2]}\n']);
  const refused = await vesk(["window", "list"]);
  assert.deepEqual([refused.status, refused.stdout], [1, '{"error":"Vesk on Linux has no `window` commands"}\n']);
  assert.equal((await vesk(["geo", "set", "paris"])).status, 0);
  assert.equal((await vesk(["agent", "caption", "1", "two\nlines"])).status, 0);
  assert.equal((await vesk(["agent", "remove", "all"])).status, 0);
  // Decimals printed in their shortest form, as the host writes them.
  assert.equal((await vesk(["settings", "list"])).stdout,
    '{"geo":{"lat":35.6762,"lng":-122.4194,"at":2,"tiny":1.5e-07},"url":"a/b","n":-3}\n');
  assert.deepEqual(requests, [
    ["agent", "tabs"],
    ["windows"],
    ["windows"],
    ["geo", "paris"],
    ["agent", "caption", "1", "two\nlines"],
    ["agent", "close", "all"],
    ["settings"],
  ]);
});

test("without a running browser, says so", async () => {
  const empty = path.join(root, "no-browser");
  const list = await vesk(["agent", "list"], { VESK_PROFILE: empty });
  assert.equal(list.status, 1);
  assert.deepEqual(JSON.parse(list.stdout), {
    error: "Vesk is not running. Ask the Owner to open Vesk; don't launch it yourself.",
  });
  // The same folder rules as vesk-mcp: an empty VESK_PROFILE means the home folder's.
  const fromHome = await vesk(["agent", "list"], { VESK_PROFILE: "" });
  assert.equal(fromHome.status, 1);
  assert.match(fromHome.stdout, /Vesk is not running/);
});

test("code and setup run vesk-mcp in the terminal, with no browser", async () => {
  const before = requests.length;
  const env = { VESK_PROFILE: path.join(root, "no-browser") };
  const code = await vesk(["code", "--since", "1", "--wait", "0"], env);
  assert.equal(code.status, 1, code.stderr);
  assert.equal(JSON.parse(code.stdout).error, "no code arrived");

  const status = await vesk(["setup", "status"], env);
  assert.equal(status.status, 0, status.stderr);
  const report = JSON.parse(status.stdout);
  assert.equal(report.on, false);
  assert.equal(report.mcp, fs.realpathSync(path.join(binDir, "vesk-mcp")));
  assert.equal(requests.length, before);
});

test("frob goes to the browser, which decides", async () => {
  replies = ['{"error":"Vesk doesn\'t know the command `frob`"}\n'];
  const frob = await vesk(["frob"]);
  assert.equal(frob.status, 1);
  assert.deepEqual(JSON.parse(frob.stdout), { error: "Vesk doesn't know the command `frob`" });
  assert.deepEqual(requests.at(-1), ["frob"]);
});
