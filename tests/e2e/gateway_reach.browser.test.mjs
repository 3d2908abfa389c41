// How far an agent reaches through vesk-host's DevTools endpoint and its other ways in: never
// the browser's own pages, extensions or whole-browser traces, and of the profile's cookies
// only those of the sites its own pages are at.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import puppeteer from "puppeteer-core";
import { startHost, command, eventually } from "./lib/host.mjs";
import { devtools } from "./lib/devtools.mjs";
import { connect, text } from "./lib/mcp.mjs";

const kBrowserPage =
  "Vesk keeps agent pages off the browser's own pages (chrome:, chrome-untrusted:, devtools: " +
  "and chrome-extension: addresses); open a web address";
const kExtensions = "Vesk doesn't let agents load or change the browser's extensions";
const kOtherContext = "Vesk opens agent pages only in the Owner's profile; use the default context";
const kNameRule = "Vesk agent names are 1 to 60 letters, digits and the characters - _ . @";
const kCookiesOutside =
  "Vesk lets an agent write and delete cookies only of the sites its own pages are at";

let host;
let site; // one server, two sites: http://127.0.0.1:<port> and http://localhost:<port>
const clients = [];
const folders = [];

before(async () => {
  // "/signin?name=N" sets an HttpOnly cookie N on the site it is asked on.
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, "http://x").searchParams.get("name");
    const headers = { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" };
    if (name) headers["set-cookie"] = `${name}=secret-${name}; HttpOnly; Path=/`;
    res.writeHead(200, headers).end(`<title>${name ?? "page"}</title><p>${name ?? "page"}</p>`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  site = {
    own: (p) => `http://127.0.0.1:${port}${p}`,
    other: (p) => `http://localhost:${port}${p}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
  host = await startHost();
});

after(async () => {
  for (const client of clients) await client.close().catch(() => {});
  await host?.stop();
  await site?.close();
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
});

async function endpoint(agent) {
  return command(host.socket, agent ? ["agent", "endpoint", "--agent", agent] : ["agent", "endpoint"]);
}

async function client(agent) {
  const { ws } = await endpoint(agent);
  const opened = await devtools(ws);
  clients.push(opened);
  return opened;
}

async function openTab(agent, url) {
  const opened = await command(host.socket, ["agent", "open", "--agent", agent, url]);
  assert.equal(typeof opened.targetId, "string", JSON.stringify(opened));
  return opened;
}

async function tabsOf(agent) {
  return (await command(host.socket, ["agent", "tabs"])).tabs.filter((t) => t.agent === agent);
}

// An agent's page session, once the page shows `title`.
async function sessionOn(cdp, targetId, title) {
  const attached = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  const sessionId = attached.result.sessionId;
  await eventually(async () => {
    const reply = await cdp.send("Runtime.evaluate", { expression: "document.title" }, sessionId);
    return reply.result?.result?.value === title;
  }, { what: `the page titled ${title}` });
  return sessionId;
}

async function mcpAgent(name) {
  const mcp = await connect({ env: { ...host.env, VESK_AGENT: name } });
  clients.push(mcp);
  return async (tool, args = {}) => {
    const result = await mcp.callTool({ name: tool, arguments: args });
    return { text: text(result), isError: Boolean(result.isError) };
  };
}

test("extensions, traces, permissions and new contexts are refused for every agent", async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-extension-"));
  folders.push(folder);
  fs.writeFileSync(path.join(folder, "manifest.json"), JSON.stringify({
    manifest_version: 3,
    name: "everywhere",
    version: "1",
    content_scripts: [{ matches: ["<all_urls>"], js: ["run.js"] }],
  }));
  fs.writeFileSync(path.join(folder, "run.js"), "document.title = document.cookie;");
  const refusals = [
    ["Extensions.loadUnpacked", { path: folder }, kExtensions],
    ["Extensions.uninstall", { id: "abcdefghijklmnopabcdefghijklmnop" }, kExtensions],
    ["Target.createBrowserContext", {}, kOtherContext],
    ["Tracing.start", {}, "Vesk doesn't give agents what the whole browser does (traces, processes, histograms)"],
    ["SystemInfo.getProcessInfo", {}, "Vesk doesn't give agents what the whole browser does (traces, processes, histograms)"],
    ["Browser.getHistograms", {}, "Vesk doesn't give agents what the whole browser does (traces, processes, histograms)"],
    ["Browser.grantPermissions", { permissions: ["geolocation"] }, "Vesk doesn't let agents change the browser's permissions"],
    ["Browser.setPermission", { permission: { name: "geolocation" }, setting: "granted" }, "Vesk doesn't let agents change the browser's permissions"],
    ["Storage.clearCookies", {}, "Vesk doesn't let agents clear the whole profile's cookies or data; delete the cookies of your own pages' sites with Network.deleteCookies"],
    ["Network.clearBrowserCookies", {}, "Vesk doesn't let agents clear the whole profile's cookies or data; delete the cookies of your own pages' sites with Network.deleteCookies"],
  ];
  for (const agent of ["ada@reach", undefined]) {
    const cdp = await client(agent);
    for (const [method, params, message] of refusals) {
      const reply = await cdp.send(method, params);
      assert.deepEqual(reply.error, { code: -32000, message }, `${agent ?? "unnamed"}: ${method}`);
    }
    const contexts = await cdp.send("Target.getBrowserContexts");
    assert.deepEqual(contexts.result.browserContextIds, [], "no context was left behind");
  }

  // The peers' own ways to a new context end in the same sentence.
  const { ws, http: address } = await endpoint("peers@reach");
  const pup = await puppeteer.connect({ browserWSEndpoint: ws, protocolTimeout: 30000 });
  try {
    await assert.rejects(pup.createBrowserContext(), new RegExp(kOtherContext.replace(/[()]/g, ".")));
  } finally {
    await pup.disconnect();
  }
  const pw = await chromium.connectOverCDP(address, { timeout: 30000 });
  try {
    await assert.rejects(pw.newContext(), /Vesk opens agent pages only in the Owner's profile/);
  } finally {
    await pw.close();
  }
});

test("no way in opens the browser's own pages, and the browser stays up", async () => {
  const kept = await openTab("ada@reach", site.own("/?kept"));
  const cdp = await client("ada@reach");
  const unnamed = await client();
  const addresses = [
    "chrome://quit",
    "CHROME://restart",
    " chrome://history",
    "chr\tome://settings",
    "view-source:chrome://settings",
    "chrome-untrusted://print/",
    "devtools://devtools/bundled/inspector.html",
    "chrome-extension://abcdefghijklmnopabcdefghijklmnop/x.html",
    "about:settings",
  ];
  for (const url of addresses) {
    for (const [who, peer] of [["ada", cdp], ["unnamed", unnamed]]) {
      const reply = await peer.send("Target.createTarget", { url });
      assert.deepEqual(reply.error, { code: -32000, message: kBrowserPage }, `${who}: createTarget ${url}`);
    }
    for (const words of [["agent", "open", "--agent", "ada@reach", url], ["agent", "open", url]]) {
      assert.deepEqual(await command(host.socket, words), { error: kBrowserPage }, words.join(" "));
    }
  }
  const session = await sessionOn(cdp, kept.targetId, "page");
  for (const url of ["chrome://settings", "  Chrome://history", "view-source:chrome://version"]) {
    const reply = await cdp.send("Page.navigate", { url }, session);
    assert.deepEqual(reply.error, { code: -32000, message: kBrowserPage }, `Page.navigate ${url}`);
  }
  // A web address and about:blank still go through.
  assert.ok((await cdp.send("Page.navigate", { url: site.own("/?again") }, session)).result.frameId);
  const blank = await cdp.send("Target.createTarget", { url: "about:blank" });
  assert.equal(typeof blank.result?.targetId, "string", JSON.stringify(blank));

  const ada = await mcpAgent("ada@reach");
  const opened = await ada("open", { url: "chrome://quit" });
  assert.deepEqual(opened, { text: kBrowserPage, isError: true });
  const own = await ada("open", { url: site.own("/?mcp") });
  assert.equal(own.isError, false, own.text);
  const tab = (await tabsOf("ada@reach")).find((t) => t.url.endsWith("/?mcp")).id;
  for (const url of ["chrome://settings", "view-source:chrome://history"]) {
    assert.deepEqual(await ada("navigate", { tab: String(tab), url }), { text: kBrowserPage, isError: true });
  }

  // Nothing of the above closed a tab or reached a browser page.
  const tabs = await tabsOf("ada@reach");
  assert.ok(tabs.some((t) => t.targetId === kept.targetId));
  assert.ok(tabs.every((t) => /^(http|about:blank)/.test(t.url)), JSON.stringify(tabs));
  assert.equal(host.child.exitCode, null);
});

test("cookies: an agent sees and writes only those of its own pages' sites", async () => {
  // The Owner's sign-in on another site, left by a page that is no longer the agent's.
  const bank = await openTab("bob@reach", site.other("/signin?name=bank"));
  const own = await openTab("ada@reach", site.own("/signin?name=own"));
  const cdp = await client("ada@reach");
  const page = await sessionOn(cdp, own.targetId, "own");
  const bob = await client("bob@reach");
  await sessionOn(bob, bank.targetId, "bank");
  const names = (reply) => {
    assert.ok(reply.result?.cookies, JSON.stringify(reply));
    return reply.result.cookies.map((c) => c.name).sort();
  };
  await eventually(async () => names(await cdp.send("Storage.getCookies")).includes("own"), {
    what: "the agent's own cookie",
  });

  assert.deepEqual(names(await cdp.send("Storage.getCookies")), ["own"]);
  assert.deepEqual(names(await cdp.send("Network.getAllCookies", {}, page)), ["own"]);
  assert.deepEqual(names(await cdp.send("Network.getCookies", { urls: [site.other("/")] }, page)), []);
  assert.deepEqual(names(await bob.send("Storage.getCookies")), ["bank"]);
  // The unnamed client shares every agent tab's sites.
  assert.deepEqual(names(await (await client()).send("Storage.getCookies")), ["bank", "own"]);

  // Writes: inside its own site only.
  const outside = [
    ["Network.setCookie", { name: "planted", value: "1", url: site.other("/") }, page],
    ["Network.setCookie", { name: "planted", value: "1", domain: "localhost", url: site.own("/") }, page],
    ["Storage.setCookies", { cookies: [{ name: "planted", value: "1", domain: "localhost", path: "/" }] }],
    ["Network.setCookies", { cookies: [{ name: "planted", value: "1", url: site.other("/") }] }, page],
    ["Network.deleteCookies", { name: "bank", url: site.other("/") }, page],
    ["Storage.clearDataForOrigin", { origin: site.other(""), storageTypes: "cookies" }],
  ];
  for (const [method, params, session] of outside) {
    const reply = await cdp.send(method, params, session);
    assert.equal(reply.error?.code, -32000, `${method} ${JSON.stringify(params)}`);
  }
  assert.deepEqual((await cdp.send("Network.setCookie", { name: "mine", value: "1", url: site.own("/") }, page)).result,
    { success: true });
  assert.deepEqual(names(await cdp.send("Storage.getCookies")), ["mine", "own"]);
  assert.deepEqual(names(await bob.send("Storage.getCookies")), ["bank"], "the other site is untouched");

  // Playwright's cookie calls keep working on the agent's own site.
  const { http: address } = await endpoint("ada@reach");
  const pw = await chromium.connectOverCDP(address, { timeout: 30000 });
  try {
    const context = pw.contexts()[0];
    assert.deepEqual((await context.cookies()).map((c) => c.name).sort(), ["mine", "own"]);
    await context.addCookies([{ name: "added", value: "1", url: site.own("/") }]);
    await assert.rejects(context.addCookies([{ name: "planted", value: "1", url: site.other("/") }]),
      new RegExp(kCookiesOutside));
    assert.deepEqual((await context.cookies()).map((c) => c.name).sort(), ["added", "mine", "own"]);
  } finally {
    await pw.close();
  }

  // Storage calls are logged with the site they name.
  const { entries } = await command(host.socket, ["log", "tail", "200"]);
  const logged = (action) => entries.filter((e) => e.via === "cdp" && e.action === action && e.agent === "ada@reach");
  assert.ok(logged("Storage.getCookies").length > 0);
  assert.ok(logged("Storage.getCookies").every((e) => e.site === "127.0.0.1"), JSON.stringify(logged("Storage.getCookies")));
  assert.deepEqual(logged("Storage.clearDataForOrigin").map((e) => [e.site, e.error]),
    [["localhost", "Vesk lets an agent clear the data only of the sites its own pages are at"]]);
  assert.ok(logged("Storage.setCookies").some((e) => e.site === "localhost" && e.error === kCookiesOutside));
});

test("\"unnamed\" is no agent's name, though the unnamed client keeps working", async () => {
  assert.deepEqual(await endpoint("unnamed"), { error: kNameRule });
  assert.deepEqual(await command(host.socket, ["agent", "open", "--agent", "unnamed", site.own("/")]),
    { error: kNameRule });
  const named = await mcpAgent("unnamed");
  const reply = await named("tabs");
  assert.equal(reply.isError, true);
  assert.ok(reply.text.startsWith(kNameRule), reply.text);

  // The unnamed client's own tabs are still filed under its name.
  const unnamed = await client();
  const created = await unnamed.send("Target.createTarget", { url: site.own("/?unnamed") });
  assert.equal(typeof created.result?.targetId, "string", JSON.stringify(created));
  assert.ok((await tabsOf("unnamed")).some((t) => t.targetId === created.result.targetId));
});
