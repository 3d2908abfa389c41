// The `code` tool end to end: vesk-mcp (with a temporary HOME whose Messages database the
// test writes with the sqlite3 shell) drives vesk-host's Chromium on a sign-in page served
// from 127.0.0.1, and types the code a fixture message from that site holds.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startHost, startPages } from "./lib/host.mjs";
import { connect, text, ok } from "./lib/mcp.mjs";

let host;
let pages;
let client;
const home = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-code-tool-"));
const chatDb = path.join(home, "Library/Messages/chat.db");

/// Replaces the Messages database with texts [sender, text], each received 20 s ago.
function texts(rows) {
  fs.mkdirSync(path.dirname(chatDb), { recursive: true });
  fs.rmSync(chatDb, { force: true });
  const nanos = (BigInt(Math.floor(Date.now() / 1000) - 20) - 978307200n) * 1000000000n;
  const handles = rows.map(([sender], i) => `(${i + 1}, '${sender}')`).join(", ");
  const messages = rows.map(([, body], i) => `(${i + 1}, ${nanos}, '${body}', null, ${i + 1}, 0)`);
  execFileSync("sqlite3", [
    chatDb,
    "create table handle(ROWID integer primary key, id text);" +
      "create table message(ROWID integer primary key, date integer, text text," +
      " attributedBody blob, handle_id integer, is_from_me integer);" +
      (rows.length
        ? `insert into handle values ${handles}; insert into message values ${messages.join(", ")};`
        : ""),
  ]);
}

before(async () => {
  pages = await startPages();
  host = await startHost();
  client = await connect({
    env: { ...host.env, VESK_AGENT: "coder", HOME: home, PATH: "/usr/bin:/bin" },
  });
});

after(async () => {
  await client?.close().catch(() => {});
  await host?.stop();
  await pages?.close();
  fs.rmSync(home, { recursive: true, force: true });
});

async function call(tool, args = {}) {
  const result = await client.callTool({ name: tool, arguments: args });
  return { text: text(result), isError: Boolean(result.isError) };
}

async function codeField() {
  const outline = ok(await call("snapshot"));
  const line = outline.split("\n").find((l) => l.includes('textbox "One-time code"'));
  assert.ok(line, outline);
  return { ref: line.match(/\[ref=(e\d+)\]/)[1], line };
}

let tab;

test("the code search's replies: nothing, a code from elsewhere, a code without a ref", async (t) => {
  const probe = await call("code", { wait_seconds: 0 });
  if (probe.text.includes("is not available yet")) {
    t.skip("this build of vesk-mcp has no code tool");
    return;
  }
  const opened = ok(await call("open", { url: pages.url("/code/signin.html") }));
  tab = Number(opened.match(/^Opened Tab (\d+)\b/)[1]);
  // The site is read from the page: wait until the tab is at it, not at its first about:blank.
  ok(await call("wait", { text: "Check your texts", timeout_ms: 30000 }));

  fs.rmSync(chatDb, { force: true });
  const none = await call("code", { wait_seconds: 0 });
  assert.equal(none.isError, true);
  assert.equal(none.text,
    "No code arrived in no mail or texts (gog and chat.db both failed). Press the page's " +
    "resend button and call `code` again, or `handoff` if it goes to an inbox not listed here.");

  texts([]);
  assert.equal((await call("code", { wait_seconds: 0, since_seconds: 1.5 })).text,
    "No code arrived in Messages. Press the page's resend button and call `code` again, or " +
    "`handoff` if it goes to an inbox not listed here.");

  // Only a code from elsewhere: reported, and nothing typed even with a ref.
  texts([["+15550100", "Your code is 135790"]]);
  assert.equal(ok(await call("code", { ref: "e1", wait_seconds: 0 })),
    "No code from 127.0.0.1 yet. The newest code is 135790, in Messages, from +15550100; " +
    "enter it only if that's the sender this page uses.");

  // A code from the site: reported when no field is named, its wait ended early.
  texts([["+15550100", "Your code is 135790"], ["Fixture <codes@127.0.0.1>", "Fixture sign-in code: 246810"]]);
  const started = Date.now();
  assert.equal(ok(await call("code", { ref: "", submit: true, wait_seconds: 30 })),
    "Code 246810, in Messages, from Fixture <codes@127.0.0.1>.");
  assert.ok(Date.now() - started < 15000, "a code from the site ends the wait");

  const unknown = await call("code", { ref: "e999", wait_seconds: 0 });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.text, `No ref e999 in tab ${tab}'s last snapshot. Take a new \`snapshot\`.`);
});

test("a code from the page's site is typed into the field by ref and submitted", async (t) => {
  if (tab === undefined) return t.skip("no tab");
  const outline = await call("snapshot");
  if (outline.text.includes("is not available yet")) {
    t.skip("this build of vesk-mcp has no snapshot tool");
    return;
  }
  let field = await codeField();
  assert.ok(!field.line.includes("135790"), field.line);
  texts([["+15550100", "Your code is 135790"], ["Fixture <codes@127.0.0.1>", "Fixture sign-in code: 246810"]]);
  const entered = ok(await call("code", { ref: field.ref, submit: true, wait_seconds: 30 }));
  assert.equal(entered,
    `Entered code 246810, from Messages, from Fixture <codes@127.0.0.1>. Tab ${tab}: ` +
    `Signed in · ${pages.url("/code/done.html")}?otp=246810`);
});

test("a code field whose Enter opens an alert gives the dialog note, not a bare marker", async (t) => {
  if (tab === undefined) return t.skip("no tab");
  const url = pages.url("/code/alert.html");
  ok(await call("navigate", { url }));
  const field = await codeField();
  texts([["Fixture <codes@127.0.0.1>", "Fixture sign-in code: 246810"]]);
  const entered = ok(await call("code", { ref: field.ref, submit: true, wait_seconds: 30 }));
  assert.equal(entered,
    `Entered code 246810, from Messages, from Fixture <codes@127.0.0.1>. Tab ${tab}\n` +
    "The page has a dialog open (alert: Code 246810 checked). Answer it with `dialog`.");
  assert.match(ok(await call("dialog", { accept: true })), new RegExp(`^Answered\\. Tab ${tab}: `));
});
