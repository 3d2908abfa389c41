// A read-only agent through the DevTools endpoint: vesk-mcp reads, follows links and searches,
// but cannot submit a form, fill a sign-in field or open an address that acts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHost, startPages, eventually, command } from "./lib/host.mjs";
import { connect, text, ok, failed } from "./lib/mcp.mjs";
import { devtools } from "./lib/devtools.mjs";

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

const kSideEffect =
  "Vesk keeps this agent read-only: its scripts may only read the page, and this one may " +
  "change it, open an address or send a request.";

test("scripts read but never submit, navigate or send; the reading tools still work", async () => {
  const url = pages.url("/read_only/account.html");
  ok(await call("navigate", { url }));
  await eventually(async () => (await call("evaluate", { expression: "document.readyState" })).text === "complete",
    { what: "the account page" });

  // Reads answer.
  assert.equal(ok(await call("evaluate", { expression: "document.title" })), "Account");
  assert.equal(ok(await call("evaluate", { expression: "document.querySelectorAll('form').length" })), "3");
  assert.equal(ok(await call("evaluate", { expression: "document.querySelector('#f').method" })), "post");
  assert.equal(ok(await call("evaluate", { expression: "(async () => document.querySelector('h1').textContent)()" })),
    "Your account");

  // Acts are stopped before they reach the site, with the read-only sentence.
  for (const expression of [
    "document.getElementById('f').submit()",
    "document.querySelector('#f').submit()",
    "location.href = '/account/logout'",
    "fetch('/api/deleteAccount', {method: 'POST'})",
    "document.querySelector('h1').textContent = 'owned'",
  ]) {
    assert.equal(failed(await call("evaluate", { expression })), kSideEffect, expression);
  }

  // A raw client can't turn the check off, nor run a script another way.
  const { ws } = await command(host.socket, ["agent", "endpoint", "--agent", "reader@e2e"]);
  const raw = await devtools(ws);
  try {
    const { result } = await raw.send("Target.getTargets");
    const page = result.targetInfos.find((t) => t.type === "page" && t.url === url);
    assert.ok(page, JSON.stringify(result.targetInfos));
    const { result: attached } = await raw.send("Target.attachToTarget", { targetId: page.targetId, flatten: true });
    const session = attached.sessionId;
    const { result: { root } } = await raw.send("DOM.getDocument", {}, session);
    const { result: { nodeId } } = await raw.send("DOM.querySelector", { nodeId: root.nodeId, selector: "#f" }, session);
    const { result: { object: form } } = await raw.send("DOM.resolveNode", { nodeId }, session);
    const submitted = await raw.send("Runtime.callFunctionOn", {
      objectId: form.objectId, functionDeclaration: "function() { this.submit(); }", throwOnSideEffect: false,
    }, session);
    assert.equal(submitted.result.exceptionDetails.exception.description, kSideEffect);
    for (const [method, params] of [
      ["Runtime.compileScript", { expression: "fetch('/api/deleteAccount', {method: 'POST'})", sourceURL: "", persistScript: true }],
      ["Page.addScriptToEvaluateOnNewDocument", { source: "fetch('/api/deleteAccount', {method: 'POST'})" }],
      ["Runtime.addBinding", { name: "leak" }],
    ]) {
      const reply = await raw.send(method, params, session);
      assert.match(reply.error?.message ?? "", /^Vesk keeps this agent read-only: /, method);
    }
    const reload = await raw.send("Page.reload", { scriptToEvaluateOnLoad: "document.getElementById('f').submit()" }, session);
    assert.match(reload.error?.message ?? "", /^Vesk keeps this agent read-only: /);
  } finally {
    await raw.close();
  }

  // The reading tools.
  const outline = ok(await call("snapshot"));
  assert.match(outline, /heading "Your account"/);
  assert.match(ok(await call("read")), /Your account/);
  assert.match(ok(await call("read", { ref: ref(outline, /button "Delete my account"/) })), /\nDelete my account$/);
  ok(await call("screenshot", { ref: ref(outline, /button "Delete my account"/) }));
  assert.match(ok(await call("wait", { text: "Delete my account", timeout_ms: 5000 })), /^Found "Delete my account"/);

  // A request made after them all has arrived; none of theirs has.
  ok(await call("navigate", { url: pages.url("/index.html") }));
  await pages.requested("/index.html");
  for (const acted of ["/account/delete", "/account/logout", "/api/deleteAccount"]) {
    assert.ok(!pages.paths().includes(acted), `${acted} reached the site`);
  }
});
