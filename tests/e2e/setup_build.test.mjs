// Setup run straight from the build, as the README's steps run it: the build is laid out as
// an installed Vesk, and stand-in `claude` and `codex` commands in a temporary home record
// what they were asked (the real apps are not needed).
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { binDir } from "./lib/mcp.mjs";
import { transcript } from "./lib/mcp.mjs";

const root = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-setup-build-"));
after(() => fs.rmSync(root, { recursive: true, force: true }));
const server = path.join(binDir, "vesk-mcp");

// Each stand-in logs its arguments and keeps the registration where the app keeps it.
const stubs = path.join(root, "stubs");
fs.mkdirSync(stubs);
fs.writeFileSync(path.join(stubs, "claude"), `#!/bin/sh
echo "$*" >> "$HOME/claude.log"
case "$2" in
  add) eval "command=\\\${$#}"
       printf '{"mcpServers":{"vesk":{"type":"stdio","command":"%s","args":[]}}}\\n' "$command" > "$HOME/.claude.json" ;;
  remove) printf '{"mcpServers":{}}\\n' > "$HOME/.claude.json" ;;
esac
`, { mode: 0o755 });
fs.writeFileSync(path.join(stubs, "codex"), `#!/bin/sh
echo "$*" >> "$HOME/codex.log"
[ -z "$CODEX_HOME" ] || [ -d "$CODEX_HOME" ] || { echo "Error: CODEX_HOME points to $CODEX_HOME"; echo "Stack backtrace:"; echo "   0: codex::main"; exit 1; }
config="\${CODEX_HOME:-$HOME/.codex}/config.toml"
case "$2" in
  add) eval "command=\\\${$#}"; mkdir -p "$(dirname "$config")"
       printf '\\n[mcp_servers.vesk]\\ncommand = "%s"\\nargs = []\\n' "$command" >> "$config" ;;
esac
`, { mode: 0o755 });

let homes = 0;
function setup(args, extra = {}) {
  const home = path.join(root, `home-${++homes}`);
  fs.mkdirSync(home);
  const env = { PATH: `${stubs}:/usr/bin:/bin`, HOME: home, TMPDIR: os.tmpdir(), ...extra };
  const result = spawnSync(server, ["setup", ...args], { env, cwd: home, encoding: "utf8" });
  const log = (app) => fs.existsSync(path.join(home, `${app}.log`))
    ? fs.readFileSync(path.join(home, `${app}.log`), "utf8") : "";
  return { home, status: result.status, stdout: result.stdout, stderr: result.stderr,
    report: JSON.parse(result.stdout), log };
}

test("setup on from the build finds the skill and the vesk command beside bin", () => {
  const on = setup(["on"]);
  assert.equal(on.status, 0, on.stdout + on.stderr);
  assert.equal(on.report.error, undefined);
  assert.equal(on.report.undo, "vesk setup off");
  assert.match(fs.readFileSync(path.join(on.home, ".agents/skills/vesk/SKILL.md"), "utf8"), /snapshot/);
  assert.equal(fs.realpathSync(path.join(on.home, ".local/bin/vesk")), fs.realpathSync(path.join(binDir, "vesk")));
  assert.equal(on.log("claude"), `mcp remove --scope user vesk\nmcp add --scope user vesk -- ${server}\n`);
  assert.equal(on.log("codex"), `mcp remove vesk\nmcp add vesk -- ${server}\n`);
});

test("with VESK_PROFILE set, both apps start the server on that folder", () => {
  const folder = path.join(root, "other-host");
  const on = setup(["on"], { VESK_PROFILE: folder });
  assert.equal(on.status, 0, on.stdout + on.stderr);
  assert.equal(on.log("claude"),
    `mcp remove --scope user vesk\nmcp add --scope user vesk -e VESK_PROFILE=${folder} -- ${server}\n`);
  assert.equal(on.log("codex"), `mcp remove vesk\nmcp add vesk --env VESK_PROFILE=${folder} -- ${server}\n`);
});

test("a missing CODEX_HOME is one sentence, and no app is changed", () => {
  const missing = path.join(root, "no-such-codex-home");
  const on = setup(["on"], { CODEX_HOME: missing });
  assert.equal(on.status, 1);
  assert.equal(on.report.error, `Codex: CODEX_HOME points to ${missing}, which is not a folder; ` +
    "create it or unset CODEX_HOME, then run setup again");
  assert.equal(on.report.undo, undefined);
  assert.equal(on.log("claude"), "");
  assert.equal(on.log("codex"), "");
  assert.equal(fs.existsSync(path.join(on.home, ".claude.json")), false);
  assert.equal(fs.existsSync(path.join(on.home, ".agents")), false);
});

test("a server that finds no Vesk says on standard error which folder it looked in", async () => {
  const folder = path.join(root, "no-host-here");
  const { lines, stderr } = await transcript([
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"lost"}}}',
    '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"tabs","arguments":{}}}',
  ], { env: { VESK_PROFILE: folder } });
  const reply = JSON.parse(lines.at(-1));
  assert.equal(reply.result.content.at(-1).text,
    "Vesk is not running. Ask the Owner to open Vesk; don't launch it yourself.");
  assert.ok(stderr.includes(`vesk-mcp: no Vesk answers in ${folder} (VESK_PROFILE), at ${folder}/control.sock`),
    stderr);
});
