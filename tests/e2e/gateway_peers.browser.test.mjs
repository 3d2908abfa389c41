// DevTools clients other than vesk-mcp through the host's agent endpoint: Playwright takes the
// http address, Puppeteer (as chrome-devtools-mcp uses it) the ws one.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import puppeteer from "puppeteer-core";
import { chromium } from "playwright-core";
import { startHost, startPages, command } from "./lib/host.mjs";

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

async function agentTabs(agent) {
  return (await command(host.socket, ["agent", "tabs"])).tabs.filter((t) => t.agent === agent);
}

test("puppeteer-core: connect, new page, click, title, close", async () => {
  const { ws } = await command(host.socket, ["agent", "endpoint", "--agent", "puppeteer@peers"]);
  const browser = await puppeteer.connect({ browserWSEndpoint: ws, defaultViewport: null, protocolTimeout: 30000 });
  try {
    const page = await browser.newPage();
    await page.goto(pages.url("/index.html"));
    assert.equal(await page.title(), "Fixture home");
    assert.equal((await agentTabs("puppeteer@peers")).length, 1);
    await page.evaluate(() => {
      const button = document.createElement("button");
      button.textContent = "Press";
      button.onclick = () => (document.title = "Pressed");
      document.body.append(button);
    });
    await page.click("button");
    assert.equal(await page.title(), "Pressed");
    await page.close();
  } finally {
    await browser.disconnect();
  }
  assert.equal((await agentTabs("puppeteer@peers")).length, 0);
});

test("playwright-core: connectOverCDP on the http address, new page, click, title, close", async () => {
  const { http } = await command(host.socket, ["agent", "endpoint", "--agent", "playwright@peers"]);
  const browser = await chromium.connectOverCDP(http, { timeout: 30000 });
  try {
    const context = browser.contexts()[0];
    const page = await context.newPage();
    await page.goto(pages.url("/index.html"));
    assert.equal(await page.title(), "Fixture home");
    assert.equal((await agentTabs("playwright@peers")).length, 1);
    await page.evaluate(() => {
      const button = document.createElement("button");
      button.textContent = "Press";
      button.onclick = () => (document.title = "Pressed");
      document.body.append(button);
    });
    await page.click("button");
    assert.equal(await page.title(), "Pressed");
    await page.close();
  } finally {
    await browser.close();
  }
  // Closing the connection leaves the browser up.
  assert.deepEqual(await command(host.socket, ["agent", "tabs"]).then((r) => Array.isArray(r.tabs)), true);
});
