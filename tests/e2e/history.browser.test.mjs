// vesk-host's history: the pages agents open in a real Chromium become rows of history.db
// with their real titles and visit counts, and typed text opens an address or a search.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { startHost, startPages, command, eventually } from "./lib/host.mjs";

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

// The rows of history.db, read with the sqlite3 shell beside the running host.
function historyRows() {
  const result = spawnSync("sqlite3", ["-json", path.join(host.folder, "history.db"),
    "SELECT url, title, visits FROM urls ORDER BY url"], { encoding: "utf8", timeout: 10000 });
  assert.equal(result.status, 0, result.stderr);
  return result.stdout.trim() ? JSON.parse(result.stdout) : [];
}

async function open(text) {
  const reply = await command(host.socket, ["agent", "open", "--agent", "ada@e2e", text]);
  assert.equal(reply.error, undefined, reply.error);
  return reply;
}

test("records the pages opened, with real titles and a second visit on return", async () => {
  const home = pages.url("/index.html");
  const second = pages.url("/second.html");
  const scripted = pages.url("/history/scripted.html");
  await open(home);
  await open(second);
  await open(scripted);
  await open("about:blank");
  // Back to the first page, in a tab of its own.
  await open(home);

  const expected = [
    { url: scripted, title: "Named by a script", visits: 1 },
    { url: home, title: "Fixture home", visits: 2 },
    { url: second, title: "Second page", visits: 1 },
  ].sort((a, b) => (a.url < b.url ? -1 : 1));
  let rows;
  await eventually(() => {
    rows = historyRows();
    return JSON.stringify(rows) === JSON.stringify(expected);
  }, { what: `history rows ${JSON.stringify(expected)}; last ${JSON.stringify(rows)}` });
  assert.ok(!rows.some((r) => r.url.startsWith("about:")));
});

test("typed words open the search page, and localhost with a port opens over http", async () => {
  const search = await open("weather in Oslo");
  const local = await open("localhost:3000");
  const { tabs } = await command(host.socket, ["agent", "tabs"]);
  const byId = new Map(tabs.map((t) => [t.id, t]));
  assert.equal(byId.get(search.id).url, "https://www.google.com/search?q=weather%20in%20Oslo");
  assert.match(byId.get(local.id).url, /^http:\/\/localhost:3000\/?$/);

  // A fixture page through "localhost" is recorded under the address it opened.
  const port = new URL(pages.origin).port;
  await open(`localhost:${port}/second.html`);
  await eventually(() => historyRows().some((r) =>
    r.url === `http://localhost:${port}/second.html` && r.title === "Second page"),
  { what: "the localhost page in the history" });
});
