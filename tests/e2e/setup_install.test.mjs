// The installed app: `cmake --install` lays out Vesk.app, and its own `vesk` command runs
// setup from there, linking the real skill and command into a temporary home.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { binDir } from "./lib/mcp.mjs";

const root = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-install-"));
const prefix = path.join(root, "prefix");
const home = path.join(root, "home");
fs.mkdirSync(home);
execFileSync("cmake", ["--install", path.resolve(binDir, ".."), "--prefix", prefix], {
  stdio: "ignore",
});
const app = path.join(prefix, "Vesk.app");
const front = path.join(app, "Contents/Resources/vesk");
const env = { ...process.env, HOME: home, PATH: "/usr/bin:/bin" };

function run(command, args) {
  const result = spawnSync(command, args, { env, cwd: home, encoding: "utf8" });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

test("the installed layout holds the server, the host, the command and the skill", () => {
  for (const part of [
    "Contents/MacOS/vesk-mcp",
    "Contents/MacOS/vesk-host",
    "Contents/Resources/vesk",
  ]) {
    fs.accessSync(path.join(app, part), fs.constants.X_OK);
  }
  const skill = fs.readFileSync(path.join(app, "Contents/Resources/skills/vesk/SKILL.md"), "utf8");
  for (const word of ["snapshot", "ref", "`code`", "handoff", "`done`"]) {
    assert.ok(skill.includes(word), word);
  }
});

test("vesk setup on and off from the installed app", () => {
  const on = run(front, ["setup", "on"]);
  assert.equal(on.status, 0, on.stdout + on.stderr);
  const report = JSON.parse(on.stdout);
  assert.equal(report.on, true);
  assert.equal(report.mcp, fs.realpathSync(path.join(app, "Contents/MacOS/vesk-mcp")));
  assert.equal(report.undo, "vesk setup off");
  assert.match(fs.readFileSync(path.join(home, ".agents/skills/vesk/SKILL.md"), "utf8"), /snapshot/);

  // The linked command finds its app through the link.
  const linked = path.join(home, ".local/bin/vesk");
  const status = run(linked, ["setup", "status"]);
  assert.equal(status.status, 0, status.stderr);
  assert.equal(JSON.parse(status.stdout).on, true);
  if (report.path.state === "in-profile" && report.path.profile.endsWith(".bash_profile")) {
    const shell = run("/bin/bash", ["-lc", "command -v vesk"]);
    assert.equal(shell.stdout.trim(), linked);
  }

  const off = run(linked, ["setup", "off"]);
  assert.equal(off.status, 0, off.stderr);
  assert.equal(JSON.parse(off.stdout).on, false);
  assert.equal(fs.existsSync(path.join(home, ".agents/skills/vesk")), false);
  assert.equal(fs.existsSync(linked), false);
});

test("the installed vesk is the compiled front: help, and the browser's socket", () => {
  // A binary, not a script: the first bytes are an ELF header.
  assert.equal(fs.readFileSync(front).subarray(1, 4).toString(), "ELF");
  const help = run(front, ["help"]);
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^vesk <group> <verb> \[arguments\];/);
  assert.equal(run(front, []).status, 2);
  const list = run(front, ["agent", "list"]);
  assert.equal(list.status, 1);
  assert.deepEqual(JSON.parse(list.stdout), {
    error: "Vesk is not running. Ask the Owner to open Vesk; don't launch it yourself.",
  });
  const code = run(front, ["code", "--since", "1", "--wait", "0"]);
  assert.doesNotThrow(() => JSON.parse(code.stdout), code.stdout);
});

test.after(() => fs.rmSync(root, { recursive: true, force: true }));
