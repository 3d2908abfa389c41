// Agent tabs kept across host restarts in the folder's agent-tabs.json: the same ids, labels,
// hand-offs and captions after a SIGTERM and a new start, old tabs left behind, and a damaged
// file kept aside.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startHost, startPages, command, eventually } from "./lib/host.mjs";

let pages;
const folders = [];

before(async () => {
  pages = await startPages();
});

after(async () => {
  await pages?.close();
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
});

function newFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-e2e-kept-"));
  folders.push(folder);
  return folder;
}

const ok = { ok: true };
const pick = (tab) => ({ id: tab.id, name: tab.name, url: tab.url, needs: tab.needs, caption: tab.caption });

test("agent tabs come back after a restart with their ids, labels, hand-offs and captions", async () => {
  const folder = newFolder();
  const file = `${folder}/agent-tabs.json`;
  let host = await startHost({ folder });
  let before;
  try {
    const open = (...words) => command(host.socket, ["agent", "open", "--agent", "ada@kept", ...words]);
    const labelled = await open("--label", "Pay  the bill", pages.url("/index.html"));
    const handed = await open(pages.url("/second.html"));
    const closed = await open(pages.url("/index.html?closed"));
    assert.deepEqual(await command(host.socket,
      ["agent", "handoff", String(handed.id), "captcha", "--caption", "Solve **it**\\nthen `go`"]), ok);
    assert.deepEqual(await command(host.socket, ["agent", "close", String(closed.id)]), ok);
    before = (await command(host.socket, ["agent", "tabs"])).tabs;
    assert.deepEqual(before.map((tab) => tab.id), [labelled.id, handed.id]);
    assert.equal(before[0].name, "Pay the bill");
    assert.equal(before[1].caption, "Solve **it**\nthen `go`");
  } finally {
    await host.stop();
  }
  const kept = JSON.parse(fs.readFileSync(file, "utf8"));
  assert.equal(kept.tabs.length, 2);
  assert.match(kept.tabs[0].touched, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);

  host = await startHost({ folder });
  try {
    const after = (await command(host.socket, ["agent", "tabs"])).tabs;
    assert.deepEqual(after.map(pick), before.map(pick));
    for (const [i, tab] of after.entries()) {
      assert.ok(tab.targetId.length > 0, "opened again");
      assert.notEqual(tab.targetId, before[i].targetId);
    }
    await host.waitForStderr(/opened 2 agent tabs again from agent-tabs\.json; dropped 0/);
    const next = await command(host.socket, ["agent", "open", "--agent", "ada@kept", "about:blank"]);
    assert.equal(next.id, before[1].id + 2, "the closed tab's id is not given again");
  } finally {
    await host.stop();
  }

  // A tab untouched for 25 hours stays behind; the other comes back.
  const edited = JSON.parse(fs.readFileSync(file, "utf8"));
  const old = new Date(Date.now() - 25 * 3600 * 1000).toISOString().replace(/\.\d+Z$/, "Z");
  edited.tabs[0].touched = old;
  fs.writeFileSync(file, JSON.stringify(edited));
  host = await startHost({ folder });
  try {
    const after = (await command(host.socket, ["agent", "tabs"])).tabs;
    assert.deepEqual(after.map((tab) => tab.id), edited.tabs.slice(1).map((tab) => tab.id));
    await host.waitForStderr(/dropped 1 \(unused for a day or without an address\)/);
  } finally {
    await host.stop();
  }
});

test("a damaged agent tabs file is kept aside and a good one written", async () => {
  const folder = newFolder();
  const file = `${folder}/agent-tabs.json`;
  const damaged = '{"nextId":4,"tabs":[{"id":3,"agent":"a","url":"http://x.test/","title":""}]}';
  fs.writeFileSync(file, damaged);
  const host = await startHost({ folder });
  try {
    assert.deepEqual((await command(host.socket, ["agent", "tabs"])).tabs, []);
    const line = await host.waitForStderr(/agent-tabs\.json can't be read; kept it as agent-tabs\.json\.unreadable-\d+/);
    const aside = line.match(/(agent-tabs\.json\.unreadable-\d+)/)[1];
    assert.equal(fs.readFileSync(`${folder}/${aside}`, "utf8"), damaged);
    // The good file is written on the host's own time, after the copy is logged.
    const written = await eventually(() => {
      const text = fs.readFileSync(file, "utf8");
      return text !== damaged && text;
    }, { what: "agent-tabs.json written over" });
    assert.deepEqual(JSON.parse(written), { nextId: 1, tabs: [] });
  } finally {
    await host.stop();
  }
});
