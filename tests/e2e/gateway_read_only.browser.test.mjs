// A read-only agent through the DevTools endpoint: vesk-mcp reads, follows links and searches,
// but cannot submit a form, fill a sign-in field or open an address that acts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHost, startPages, eventually } from "./lib/host.mjs";
import { connect, text, ok, failed } from "./lib/mcp.mjs";

let host;
let pages;
let client;
let call;

before(async () => {
  pages = await startPages();
  host = await startHost({ args: ["--read-only-agent", "reader@e2e"] });
  client = await connect({ env: { ...host.env, VESK_AGENT: "reader@e2e" } });
  call = async (tool, args = {}) => {
    const result = await client.callTool({ name: tool, arguments: args });
    return { text: text(result), isError: Boolean(result.isError) };
  };
});

after(async () => {
  await client?.close().catch(() => {});
  await host?.stop();
  await pages?.close();
});

function ref(outline, pattern) {
  const line = outline.split("\n").find((l) => pattern.test(l));
  assert.ok(line, `no line like ${pattern} in:\n${outline}`);
  return line.match(/\[ref=(e\d+)\]/)[1];
}

test("reads, searches and follows links, but doesn't submit, sign in or sign out", async () => {
  const url = pages.url("/read_only/account.html");
  ok(await call("open", { url }));
  await eventually(async () => (await call("evaluate", { expression: "document.readyState + ' ' + location.href" })).text === `complete ${url}`,
    { what: "the account page" });
  const outline = ok(await call("snapshot"));

  assert.match(failed(await call("click", { ref: ref(outline, /button "Next"/) })), /read-only/);
  assert.match(failed(await call("fill", { ref: ref(outline, /textbox "Email"/), text: "ada@example.com" })), /read-only/);
  assert.equal(ok(await call("evaluate", { expression: "location.pathname" })), "/read_only/account.html");

  ok(await call("fill", { ref: ref(outline, /searchbox "Search"|textbox "Search"/), text: "cats" }));
  assert.equal(ok(await call("evaluate", { expression: "document.querySelector('[type=search]').value" })), "cats");

  ok(await call("click", { ref: ref(outline, /link "Help"/) }));
  await eventually(async () => (await call("evaluate", { expression: "location.pathname" })).text === "/page_tools/welcome.html",
    { what: "the link followed" });

  ok(await call("navigate", { url }));
  assert.ok(failed(await call("navigate", { url: pages.url("/account/logout") })).includes(
    "Vesk keeps this agent read-only: that address looks like it acts (signs out, unsubscribes, " +
      "answers or pays) when opened."));
});
