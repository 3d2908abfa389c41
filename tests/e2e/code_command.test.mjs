// `vesk-mcp code` as a process: a temporary HOME holds a Messages database built with the
// real sqlite3 shell; no `gog` or Mereloft is on PATH.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
// Only the binary is needed here, not the MCP client.
const vesk = path.join(process.env.VESK_BIN ?? path.resolve("../../build/debug/bin"), "vesk-mcp");

const EPOCH_2001 = 978307200n;

const homes = [];
function home() {
  homes.push(fs.mkdtempSync(path.join(os.tmpdir(), "vesk-code-")));
  return homes.at(-1);
}
after(() => {
  for (const made of homes) fs.rmSync(made, { recursive: true, force: true });
});

/// A chat.db whose messages are [seconds since 1970, sender, text].
function messages(dir, rows) {
  const folder = path.join(dir, "Library/Messages");
  fs.mkdirSync(folder, { recursive: true });
  const values = rows
    .map(([seconds, sender, text], i) => {
      const nanos = (BigInt(seconds) - EPOCH_2001) * 1000000000n;
      return `(${i + 1}, ${nanos}, '${text}', null, ${i + 1}, 0)`;
    })
    .join(", ");
  const handles = rows.map(([, sender], i) => `(${i + 1}, '${sender}')`).join(", ");
  execFileSync("sqlite3", [
    path.join(folder, "chat.db"),
    "create table handle(ROWID integer primary key, id text);" +
      "create table message(ROWID integer primary key, date integer, text text," +
      " attributedBody blob, handle_id integer, is_from_me integer);" +
      `insert into handle values ${handles}; insert into message values ${values};`,
  ]);
}

function code(args, dir, env = {}) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const child = spawn(vesk, ["code", ...args], {
      env: { HOME: dir, PATH: "/usr/bin:/bin", ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("error", reject);
    child.on("close", (status) => resolve({ status, out, seconds: (Date.now() - started) / 1000 }));
  });
}

const now = () => Math.floor(Date.now() / 1000);

test("no source answers: searched and error only, status 1", async () => {
  const result = await code(["--wait", "0"], home());
  assert.equal(result.out, '{"searched":[],"error":"no code arrived"}\n');
  assert.equal(result.status, 1);
});

test("a code from another sender comes after the whole wait, not from the site", async () => {
  const dir = home();
  messages(dir, [[now() - 10, "+15550100", "Your code is 135790"]]);
  const result = await code(["--site", "example.com", "--wait", "2"], dir);
  assert.equal(result.status, 0);
  const reply = JSON.parse(result.out);
  assert.equal(reply.code, "135790");
  assert.equal(reply.fromSite, false);
  assert.equal(reply.sender, "+15550100");
  assert.equal(reply.subject, "");
  assert.equal(reply.source, "Messages");
  assert.deepEqual(reply.searched, ["Messages"]);
  assert.ok(result.seconds >= 2, `returned after ${result.seconds} s`);
});

test("--site takes the host of a full address; a code from the site ends the wait", async () => {
  const dir = home();
  const sent = now() - 30;
  messages(dir, [
    [sent, "noreply@mail.example.com", "Your Example code is 246810"],
    [sent + 5, "+15550100", "Your code is 135790"],
  ]);
  for (const site of ["https://accounts.example.com/login?next=%2F", "accounts.example.com"]) {
    const result = await code(["--site", site, "--wait", "30"], dir, { TZ: "Asia/Tokyo" });
    assert.equal(result.status, 0);
    const reply = JSON.parse(result.out);
    assert.equal(reply.code, "246810", site);
    assert.equal(reply.fromSite, true);
    assert.equal(reply.received, new Date(sent * 1000).toISOString().replace(".000Z", "Z"));
    assert.ok(result.seconds < 10, `returned after ${result.seconds} s`);
  }
});

test("odd --since and --wait values fall back or clamp instead of failing", async () => {
  const dir = home();
  messages(dir, [[now() - 200, "+15550100", "Your code is 975310"]]);
  const cases = [
    [["--since", "abc", "--wait", "0"], "975310"],
    [["--since", "inf", "--wait", "1e999"], "975310"],
    [["--since", "1e308", "--wait", "nan"], "975310"],
    [["--since", "100", "--wait", "-1e308"], null],
    [["--wait", "0", "--since"], "975310"],
  ];
  for (const [args, expected] of cases) {
    const result = await code(args, dir);
    const reply = JSON.parse(result.out);
    assert.equal(reply.code ?? null, expected, args.join(" "));
    assert.equal(result.status, expected ? 0 : 1);
    assert.ok(result.seconds < 10, `${args.join(" ")} took ${result.seconds} s`);
  }
});

test("Mereloft syncs started by the command do not outlive it", async () => {
  const dir = home();
  const corpus = path.join(dir, "Library/Application Support/Mereloft/corpus.db");
  fs.mkdirSync(path.dirname(corpus), { recursive: true });
  execFileSync("sqlite3", [
    corpus,
    "create table email_accounts(account_id text, email text, provider text, connected int," +
      " coverage text); insert into email_accounts values ('A1', 'me@gmail.com', 'gmail', 1, null);",
  ]);
  const bin = path.join(dir, ".local/bin");
  fs.mkdirSync(bin, { recursive: true });
  // The rename makes the pid file appear whole, never empty.
  fs.writeFileSync(path.join(bin, "mereloft"),
    '#!/bin/sh\necho $$ > "$HOME/sync.new" && mv "$HOME/sync.new" "$HOME/sync.pid"\nexec sleep 60\n', {
    mode: 0o755,
  });
  // Two passes, three seconds apart: the sync has started well before the command ends.
  const result = await code(["--site", "example.com", "--wait", "1"], dir);
  assert.equal(result.status, 1);
  assert.deepEqual(JSON.parse(result.out), { searched: [], error: "no code arrived" });
  const pid = Number(fs.readFileSync(path.join(dir, "sync.pid"), "utf8"));
  assert.ok(pid > 0, `sync.pid holds ${pid}`);
  assert.throws(() => process.kill(pid, 0), { code: "ESRCH" });
});
