// Popups and the Owner's window through the agents' DevTools endpoint: a page an agent tab opens
// is a tab of the same agent (listed, kept across restarts, seen only by that agent), and a tab
// shown to the Owner is his: gone from the agent's lists, while its attached session still works.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startHost, startPages, command, eventually } from "./lib/host.mjs";
import { devtools } from "./lib/devtools.mjs";

let host;
let pages;
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-e2e-popups-"));
const notFound = { code: -32602, message: "No target with given id found" };

before(async () => {
  pages = await startPages();
  host = await startHost({ folder });
});

after(async () => {
  await host?.stop();
  await pages?.close();
  fs.rmSync(folder, { recursive: true, force: true });
});

const endpoint = async (agent) =>
  command(host.socket, agent ? ["agent", "endpoint", "--agent", agent] : ["agent", "endpoint"]);
const agentTabs = () => command(host.socket, ["agent", "tabs"]);
const targetIds = async (client) =>
  (await client.send("Target.getTargets")).result.targetInfos.map((t) => t.targetId);

async function attach(client, targetId) {
  const attached = await client.send("Target.attachToTarget", { targetId, flatten: true });
  assert.equal(typeof attached.result?.sessionId, "string", JSON.stringify(attached));
  return attached.result.sessionId;
}

async function evaluate(client, session, expression) {
  const reply = await client.send("Runtime.evaluate",
    { expression, returnByValue: true, awaitPromise: true, userGesture: true }, session);
  assert.equal(reply.error, undefined, JSON.stringify(reply));
  return reply.result.result.value;
}

// A new tab is at about:blank, already "complete", until its own address commits: a popup
// opened from that first document is lost with it. A call that meets the commit may fail.
async function loaded(client, session, url, what) {
  await eventually(async () => {
    const reply = await client.send("Runtime.evaluate",
      { expression: "document.readyState + ' ' + location.href", returnByValue: true }, session);
    return reply.result?.result?.value === `complete ${url}`;
  }, { what });
}

test("a popup of an agent's tab is a tab of that agent, kept across a restart", async () => {
  const opener = await command(host.socket, ["agent", "open", "--agent", "ada@pop", pages.url("/index.html")]);
  const ada = await devtools((await endpoint("ada@pop")).ws);
  const bob = await devtools((await endpoint("bob@pop")).ws);
  const unnamed = await devtools((await endpoint()).ws);
  let popups;
  try {
    // Told of new pages as puppeteer is: paused until the agent lets them run.
    assert.deepEqual((await ada.send("Target.setAutoAttach",
      { autoAttach: true, waitForDebuggerOnStart: true, flatten: true })).result, {});
    const session = await attach(ada, opener.targetId);
    await loaded(ada, session, pages.url("/index.html"), "the opener loaded");

    // By script, and by a link to a new window (which gives the popup no opener to script).
    const ways = [
      ["window.open", `window.open(${JSON.stringify(pages.url("/second.html?open"))}) !== null`, "?open"],
      ["a target=_blank link", `(() => {
        const a = document.createElement("a");
        a.href = ${JSON.stringify(pages.url("/second.html?link"))};
        a.target = "_blank";
        a.textContent = "away";
        document.body.append(a);
        a.click();
        return true;
      })()`, "?link"],
    ];
    popups = [];
    for (const [way, script, query] of ways) {
      const known = new Set((await agentTabs()).tabs.map((t) => t.id));
      assert.equal(await evaluate(ada, session, script), true, way);
      // Its address comes once the agent lets it run.
      const tab = await eventually(async () =>
        (await agentTabs()).tabs.find((t) => !known.has(t.id) && t.targetId), { what: `the tab of ${way}` });
      assert.equal(tab.agent, "ada@pop", way);
      assert.ok(tab.id > opener.id, way);
      assert.equal(tab.age, "now", way);

      // The agent's paused auto-attach reaches it, so the page can go on.
      const attached = await eventually(async () => ada.events.find((e) =>
        e.method === "Target.attachedToTarget" && e.params?.targetInfo?.targetId === tab.targetId),
        { what: `ada told of ${way}` });
      assert.equal(attached.sessionId, undefined, "on the agent's browser session");
      const child = attached.params.sessionId;
      await ada.send("Runtime.runIfWaitingForDebugger", {}, child);
      assert.equal(await eventually(async () => {
        const title = await evaluate(ada, child, "document.readyState === 'complete' && document.title");
        return title || undefined;
      }, { what: `${way} loaded` }), "Second page", way);
      const loaded = await eventually(async () =>
        (await agentTabs()).tabs.find((t) => t.id === tab.id && t.url.endsWith(query)), { what: `${way}'s address` });
      assert.equal(loaded.name, "ada@pop · 127.0.0.1", `${way}: no label`);
      popups.push(loaded);

      assert.ok((await targetIds(ada)).includes(tab.targetId), way);
      assert.ok((await targetIds(unnamed)).includes(tab.targetId), `${way}: the unnamed client sees all`);
      assert.ok(!(await targetIds(bob)).includes(tab.targetId), way);
      assert.deepEqual((await bob.send("Target.attachToTarget", { targetId: tab.targetId, flatten: true })).error,
        notFound, way);
      assert.equal(await evaluate(ada, await attach(ada, tab.targetId), "location.search"), query, way);
    }
    assert.ok(!bob.events.some((e) => popups.some((p) => e.params?.targetInfo?.targetId === p.targetId)),
      "bob is never told of them");
  } finally {
    await Promise.all([ada.close(), bob.close(), unnamed.close()]);
  }

  // The file is written on the host's own time.
  const kept = await eventually(() => {
    const file = JSON.parse(fs.readFileSync(`${folder}/agent-tabs.json`, "utf8"));
    return popups.every((p) => file.tabs.some((t) => t.id === p.id)) && file;
  }, { what: "the popups in agent-tabs.json" });
  for (const popup of popups) {
    const entry = kept.tabs.find((t) => t.id === popup.id);
    assert.equal(entry?.agent, "ada@pop", JSON.stringify(kept));
    assert.match(entry.opened, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  }

  await host.stop();
  host = await startHost({ folder });
  const back = (await agentTabs()).tabs;
  for (const popup of popups) {
    const again = back.find((t) => t.id === popup.id);
    assert.equal(again?.agent, "ada@pop", JSON.stringify(back));
    assert.equal(again.url, popup.url);
    assert.notEqual(again.targetId, popup.targetId, "opened anew");
  }
  const ada2 = await devtools((await endpoint("ada@pop")).ws);
  try {
    const visible = await targetIds(ada2);
    for (const popup of popups) {
      assert.ok(visible.includes(back.find((t) => t.id === popup.id).targetId));
    }
  } finally {
    await ada2.close();
  }
});

test("a popup of the Owner's tab stays his", async () => {
  const tab = await command(host.socket, ["agent", "open", "--agent", "cat@pop", pages.url("/index.html")]);
  const cat = await devtools((await endpoint("cat@pop")).ws);
  try {
    const session = await attach(cat, tab.targetId);
    assert.deepEqual(await command(host.socket, ["agent", "show", String(tab.id)]), { ok: true });
    await loaded(cat, session, pages.url("/index.html"), "the page loaded");
    const url = pages.url("/second.html?his");
    assert.equal(await evaluate(cat, session, `(window.his = window.open(${JSON.stringify(url)})) !== null`), true);
    await eventually(async () => (await evaluate(cat, session,
      "window.his.document.readyState === 'complete' && window.his.location.search")) === "?his",
    { what: "the popup loaded" });
    // It is in the browser, and no one's tab.
    const everyTab = await agentTabs();
    assert.ok(![...everyTab.tabs, ...everyTab.shown].some((t) => t.url === url), JSON.stringify(everyTab));
    const listed = await fetch(`${(await endpoint()).http}/json/list`).then((r) => r.json());
    assert.ok(!listed.some((t) => t.url === url));
  } finally {
    await cat.close();
  }
});

test("a tab shown to the Owner leaves the agent's lists; its attached session keeps working", async () => {
  const tab = await command(host.socket, ["agent", "open", "--agent", "dan@pop", pages.url("/index.html")]);
  const dan = await devtools((await endpoint("dan@pop")).ws);
  const { http } = await endpoint("dan@pop");
  try {
    const session = await attach(dan, tab.targetId);
    assert.ok((await targetIds(dan)).includes(tab.targetId));

    assert.deepEqual(await command(host.socket, ["agent", "show", String(tab.id)]), { ok: true });
    assert.ok(!(await targetIds(dan)).includes(tab.targetId));
    const listed = await fetch(`${http}/json/list`).then((r) => r.json());
    assert.ok(!listed.some((t) => t.id === tab.targetId));
    assert.deepEqual((await dan.send("Target.attachToTarget", { targetId: tab.targetId, flatten: true })).error,
      notFound);
    assert.equal(await evaluate(dan, session, "6 * 7"), 42, "the attached session still evaluates");

    const { tabs, shown } = await agentTabs();
    assert.ok(shown.some((t) => t.id === tab.id) && !tabs.some((t) => t.id === tab.id));
    await eventually(() => {
      const kept = JSON.parse(fs.readFileSync(`${folder}/agent-tabs.json`, "utf8"));
      return !kept.tabs.some((t) => t.id === tab.id);
    }, { what: "the shown tab left out of the file" });
  } finally {
    await dan.close();
  }
});
